#!/usr/bin/env bash
# The Debian packages as an operator gets them, on this machine (root only):
#   installed_test.sh install DEB_DIR   lintian, hardening, install, the store's
#                                       and the logs' rights, a second account
#                                       reads no secret, logrotate -d, an
#                                       upgrade that keeps the settings; the
#                                       packages stay installed
#   installed_test.sh purge             purge, and nothing of them is left
set -euo pipefail

fail() {
  echo "installed_test: $*" >&2
  exit 1
}
server_key='HKLM\SOFTWARE\Falmer\WebServer\CurrentVersion'
crypt_key='HKLM\SOFTWARE\Ostrel\Sefrane\CurrentVersion\CryptServerParameters'

install_and_check() {
  local dir debs
  dir=$(readlink -f "$1")
  debs=("$dir"/talvern-server_*.deb "$dir"/talvern-tools_*.deb)
  local symbols_debs=("$dir"/talvern-server-dbgsym_*.deb "$dir"/talvern-tools-dbgsym_*.deb)
  # No error and no warning of lintian's (it refuses to speak as root without --allow-root).
  local lint
  lint=$(lintian --allow-root --tag-display-limit 0 "${debs[@]}" "${symbols_debs[@]}" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$lint" ] || fail "lintian:
$lint"

  # Hardened and stripped: full RELRO with BIND_NOW, fortified calls.
  local unpacked
  unpacked=$(mktemp -d)
  dpkg-deb -x "${debs[0]}" "$unpacked"
  local f dynamic symbols kind
  for f in usr/bin/quendor usr/lib/talvern/Vexil.so; do
    dynamic=$(readelf -d "$unpacked/$f")
    symbols=$(readelf --dyn-syms -W "$unpacked/$f")
    kind=$(file "$unpacked/$f")
    [[ $dynamic == *BIND_NOW* ]] || fail "$f has no BIND_NOW"
    [[ $symbols == *_chk@* ]] || fail "$f has no fortified calls"
    [[ $kind == *", stripped"* ]] || fail "$f is not stripped"
  done
  # The server runs without a display: no widget, GUI or X library among
  # its dependencies (the status window's module is in the tools package).
  local depends
  depends=$(dpkg-deb -f "${debs[0]}" Depends)
  [[ $depends != *libqt6widgets* && $depends != *libqt6gui* && $depends != *libx11* && $depends != *libxcb* ]] ||
    fail "the server package depends on window libraries: $depends"
  [[ $(dpkg-deb -c "${debs[1]}") == *" ./usr/lib/talvern/window/quendor-window.so"* ]] ||
    fail "the status window's module is not in the tools package"
  # Each binary's symbols are in the -dbgsym package under its build id.
  local id listing
  listing=$(dpkg-deb -c "${symbols_debs[0]}")
  for f in usr/bin/quendor usr/lib/talvern/Vexil.so; do
    id=$(readelf -n "$unpacked/$f" | sed -n 's/.*Build ID: //p')
    [[ $listing == *"/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]] || fail "no debug symbols for $f"
  done
  rm -rf "$unpacked"

  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

  # The store and the logs belong to the service account and its groups.
  [ "$(stat -c '%U:%G %a' /var/lib/talvern/registry)" = "talvern:talvern 750" ] ||
    fail "registry folder: $(stat -c '%U:%G %a' /var/lib/talvern/registry)"
  [ "$(stat -c '%U:%G %a' /var/lib/talvern/registry/machine.db)" = "talvern:talvern 640" ] ||
    fail "store: $(stat -c '%U:%G %a' /var/lib/talvern/registry/machine.db)"
  [ "$(stat -c '%U:%G %a' /var/log/talvern)" = "talvern:adm 2750" ] ||
    fail "log folder: $(stat -c '%U:%G %a' /var/log/talvern)"

  # A secret sealed by root opens for the service and for no other account.
  printf 'ring password\n' | regtool set --secret "$crypt_key" KeyPassword
  [ "$(regtool get "$crypt_key" KeyPassword)" = "(sealed)" ] || fail "the secret is not sealed"
  [ "$(runuser -u talvern -- regtool get --reveal "$crypt_key" KeyPassword)" = "ring password" ] ||
    fail "the service account cannot open the secret"
  local other
  other=$(setpriv --reuid=65534 --regid=65534 --clear-groups regtool get --reveal "$crypt_key" KeyPassword 2>&1 || true)
  case $other in *"ring password"*) fail "another account read the secret" ;; esac
  if setpriv --reuid=65534 --regid=65534 --clear-groups cat /var/lib/talvern/registry/machine.db >/dev/null 2>&1; then
    fail "another account reads the store"
  fi
  regtool delete "$crypt_key" KeyPassword

  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify quendor.service || fail "systemd-analyze verify refuses quendor.service"
  fi
  logrotate -d /etc/logrotate.d/talvern >/dev/null 2>&1 || fail "logrotate refuses /etc/logrotate.d/talvern"

  # An upgrade (the same packages again) keeps the operator's settings.
  regtool set "$server_key" AdminEmail kept@example.test
  apt-get install -y -qq --reinstall "${debs[@]}" >/dev/null
  [ "$(regtool get "$server_key" AdminEmail)" = kept@example.test ] || fail "the upgrade lost a setting"
  echo "installed_test: installed and checked ${debs[*]##*/}"
}

purge_and_check() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get purge -y -qq talvern-tools talvern-server >/dev/null
  local left=()
  for p in /var/lib/talvern /var/log/talvern /etc/pam.d/quendor /etc/pam.d/vexil /etc/logrotate.d/talvern; do
    [ -e "$p" ] && left+=("$p")
  done
  getent passwd talvern >/dev/null && left+=("user talvern")
  getent group talvern-logon >/dev/null && left+=("group talvern-logon")
  grep -qs 'Talvern hit counters' /etc/odbc.ini && left+=("the datasource in /etc/odbc.ini")
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  echo "installed_test: purged"
}

[ "$(id -u)" -eq 0 ] || fail "needs root"
case ${1:-} in
  install) install_and_check "${2:?DEB_DIR}" ;;
  purge) purge_and_check ;;
  *) fail "usage: $0 install DEB_DIR | purge" ;;
esac
