#!/usr/bin/env bash
# The Debian packages as an operator gets them, on this machine (root only):
#   installed_test.sh install DEB_DIR   lintian, hardening, the previous
#                                       release installed, upgraded and purged
#                                       around an operator's own
#                                       /etc/pam.d/quendor, install over an
#                                       older version's datasource and that
#                                       PAM file, the store's
#                                       and the logs' rights, a second account
#                                       reads no secret, the unit's hardening,
#                                       logrotate -d, a module built against
#                                       the installed headers, an upgrade that
#                                       keeps the settings; the packages stay
#                                       installed
#   installed_test.sh purge             purge, and nothing of them is left,
#                                       unixODBC's files and the operator's
#                                       PAM file as they were
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")

fail() {
  echo "installed_test: $*" >&2
  exit 1
}
# The first line of an operator's own PAM file, put in place before the install.
operator_pam="# The operator's own, written before the package came."
server_key='HKLM\SOFTWARE\Falmer\WebServer\CurrentVersion'
crypt_key='HKLM\SOFTWARE\Ostrel\Sefrane\CurrentVersion\CryptServerParameters'

# The example module of docs/modules.md, built with the installed headers and
# nothing else, loaded into the installed server on a scratch store and a
# free loopback port: an ISAPI extension and a TVAPI generator answer. The
# installed engine beside it counts a hit in the datasource of
# /etc/talvern/odbc.ini, as root, which leaves nothing behind in /etc/talvern.
check_module() {
  local work port ssl_port server status=0
  work=$(mktemp -d)
  g++ -std=c++17 -O1 -fPIC -shared -Wl,-Bsymbolic -I/usr/include/talvern \
    /usr/share/doc/talvern-dev/examples/extension.cpp -o "$work/extension.so" ||
    fail "the example module does not build against /usr/include/talvern"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ssl_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/root"/{docroot,logs,temp,tvdocs,icons,admin} "$work/registry"
  cp "$work/extension.so" "$work/root/docroot/module.dll"
  cp /usr/share/talvern/docroot/hello.vx "$work/root/docroot/"
  local key='HKLM\SOFTWARE\Falmer\WebServer\CurrentVersion'
  (
    export TALVERN_REGISTRY=$work/registry
    regtool import /usr/share/talvern/default-config.reg
    regtool set "$key" ServerRoot "$work/root"
    regtool set -t dword "$key" 'TCP Port' "$port"
    regtool set -t dword "$key" 'SSL Port' "$ssl_port"
    regtool set -t dword "$key" ServiceMode 0
    regtool set "$key\TypeMap" .dll wwwserver/isapi
    regtool set "$key\CGI\DLL\gen" ExtCGIDll "$work/extension.so"
    regtool set "$key\CGI\DLL\gen" ExtCGIEntry Generate
    regtool set "$key\AssocMap" .vx /usr/lib/talvern/Vexil.so
    regtool set 'HKLM\SOFTWARE\Dravik\Vexil\CurrentVersion' DSN vexil
  ) >/dev/null || fail "cannot set up the module's scratch store"
  (cd "$work/root" && TALVERN_REGISTRY=$work/registry ODBCSYSINI=/etc/talvern QT_QPA_PLATFORM=offscreen \
    exec /usr/bin/quendor) \
    >"$work/out" 2>&1 &
  server=$!
  local isapi tvapi deadline=$((SECONDS + 60))
  # Until it listens, or ends.
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    kill -0 "$server" 2>/dev/null && [ $SECONDS -lt $deadline ] || break
    sleep 0.1
  done
  isapi=$(curl -sS --max-time 20 "http://127.0.0.1:$port/module.dll?mode=ownstatus" 2>&1) || status=1
  tvapi=$(curl -sS -i --max-time 20 "http://127.0.0.1:$port/~tvapi/gen/x" 2>&1) || status=1
  local page hits
  page=$(curl -sS --max-time 20 "http://127.0.0.1:$port/hello.vx?name=Installed" 2>&1) || status=1
  kill "$server" 2>/dev/null || true
  wait "$server" || true
  [ $status -eq 0 ] && [ "$isapi" = "own head" ] ||
    fail "the installed server did not run the module's ISAPI entry: $isapi
$(cat "$work/out" "$work/root/logs/server.log" 2>/dev/null | tail -20)"
  [[ $tvapi == "HTTP/1.0 200"* && $tvapi == *"path_info=/x"* ]] ||
    fail "the installed server did not run the module's generator: $tvapi"
  [[ $page == *"Hello Installed, from a page the engine ran."* ]] || fail "the installed engine did not run: $page"
  hits=$(sqlite3 /var/lib/talvern/vexil.db "select count(*) from icounters where path = '$work/root/docroot/hello.vx'")
  [ "$hits" = 1 ] || fail "no hit counted in the datasource of /etc/talvern/odbc.ini"
  # The driver manager makes an odbcinst.ini where none is: the package's own
  # is there, so that a purge leaves no file of root's.
  local f conffiles
  conffiles=$(dpkg-query -W -f='${Conffiles}\n' talvern-server)
  for f in /etc/talvern/*; do
    [[ $conffiles == *" $f "* ]] || fail "$f in /etc/talvern is no file of the package's"
  done
  rm -rf "$work"
}

# The packages of the previous release, 1.0.2, made from these by giving them
# that version and its maintainer scripts (release-1.0.2/), which are all of
# it that touches /etc/pam.d: it made both PAM files where none was, kept no
# list of them and removed both at purge.
previous_release() {
  local out=$1 deb tree
  shift
  for deb; do
    tree=$(mktemp -d)
    dpkg-deb -R "$deb" "$tree"
    sed -i -e 's/^Version: .*/Version: 1.0.2/' -e 's/(= [^)]*)/(= 1.0.2)/g' "$tree/DEBIAN/control"
    if [ -e "$tree/DEBIAN/postinst" ]; then
      cp "$here/release-1.0.2/postinst" "$here/release-1.0.2/postrm" "$tree/DEBIAN/"
    fi
    dpkg-deb --build --root-owner-group "$tree" "$out/$(dpkg-deb -f "$deb" Package)_1.0.2.deb" >/dev/null
    rm -rf "$tree"
  done
}

# An operator who wrote /etc/pam.d/quendor before the previous release came
# keeps it through that release's install, the upgrade to this one and this
# one's purge; the engine's file, which that release made, goes at the purge.
upgrade_from_previous() {
  export DEBIAN_FRONTEND=noninteractive
  local old
  old=$(mktemp -d)
  previous_release "$old" "$@"
  apt-get install -y -qq --no-install-recommends "$old"/*.deb >/dev/null
  [ "$(dpkg-query -W -f='${Version}' talvern-server)" = 1.0.2 ] || fail "the previous release is not installed"
  [ "$(cat /etc/pam.d/quendor)" = "$operator_file" ] || fail "the previous release changed the operator's /etc/pam.d/quendor"
  cmp -s /etc/pam.d/vexil /usr/share/talvern/pam/vexil || fail "the previous release did not make /etc/pam.d/vexil"
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  [ "$(dpkg-query -W -f='${Version}' talvern-server)" != 1.0.2 ] || fail "the upgrade from 1.0.2 did not happen"
  [ "$(cat /etc/pam.d/quendor)" = "$operator_file" ] || fail "the upgrade from 1.0.2 changed the operator's /etc/pam.d/quendor"
  [ "$(cat /var/lib/talvern/pam-made)" = vexil ] ||
    fail "after the upgrade from 1.0.2 the package takes as its own PAM files: $(cat /var/lib/talvern/pam-made)"
  purge_and_check keep
  [ "$(cat /etc/pam.d/quendor)" = "$operator_file" ] || fail "the purge after the upgrade changed the operator's /etc/pam.d/quendor"
  rm -rf "$old"
}

install_and_check() {
  local dir debs
  dir=$(readlink -f "$1")
  debs=("$dir"/talvern-server_*.deb "$dir"/talvern-tools_*.deb "$dir"/talvern-dev_*.deb)
  local symbols_debs=("$dir"/talvern-server-dbgsym_*.deb "$dir"/talvern-tools-dbgsym_*.deb)
  # No error and no warning of lintian's (it refuses to speak as root without --allow-root).
  # Its scratch files go in a folder of the check's own, as lintian leaves some.
  local lint lint_tmp
  lint_tmp=$(mktemp -d)
  lint=$(TMPDIR=$lint_tmp lintian --allow-root --tag-display-limit 0 "${debs[@]}" "${symbols_debs[@]}" 2>&1 |
    grep -E '^[EW]: ' || true)
  rm -rf "$lint_tmp"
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

  # An operator's own PAM file for the server, none for the engine: the
  # package makes the engine's and leaves the server's alone, at purge too.
  if [ ! -e /etc/pam.d/quendor ]; then
    printf '%s\nauth required pam_unix.so\naccount required pam_unix.so\n' "$operator_pam" >/etc/pam.d/quendor
  elif [ "$(head -1 /etc/pam.d/quendor)" != "$operator_pam" ]; then
    fail "/etc/pam.d/quendor is there already: the check begins where the packages are purged"
  fi
  local operator_file
  operator_file=$(cat /etc/pam.d/quendor)
  upgrade_from_previous "${debs[@]}"

  # unixODBC's /etc/odbc.ini as an older version left it: the package's
  # datasource appended, after a section of the operator's own.
  dpkg --verify unixodbc-common || fail "unixodbc-common is changed before the install"
  local odbc_before
  odbc_before=$(mktemp)
  cp -p /etc/odbc.ini "$odbc_before"
  printf '[site]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=/srv/site.db\n' >>/etc/odbc.ini
  local odbc_site
  odbc_site=$(cat /etc/odbc.ini)
  printf '\n[vexil]\nDescription=Talvern hit counters\nDriver=%s\nDatabase=/var/lib/talvern/vexil.db\nTimeout=5000\n' \
    /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so >>/etc/odbc.ini

  export DEBIAN_FRONTEND=noninteractive
  # --reinstall: the set-up runs even where these packages are installed already.
  apt-get install -y -qq --no-install-recommends --reinstall "${debs[@]}" >/dev/null

  # The datasource is the package's own file; the old section is gone from
  # unixODBC's, the operator's kept.
  [ "$(cat /etc/odbc.ini)" = "$odbc_site" ] || fail "/etc/odbc.ini after the install:
$(cat -A /etc/odbc.ini)"
  cp -p "$odbc_before" /etc/odbc.ini
  rm -f "$odbc_before"
  dpkg --verify unixodbc-common || fail "the install changed unixodbc-common's files"
  local conffiles
  conffiles=$(dpkg-query -W -f='${Conffiles}\n' talvern-server)
  [[ $conffiles == *" /etc/talvern/odbc.ini "* && $conffiles == *" /etc/talvern/odbcinst.ini "* ]] ||
    fail "/etc/talvern/odbc.ini or odbcinst.ini is no conffile: $conffiles"
  grep -qx 'Database=/var/lib/talvern/vexil.db' /etc/talvern/odbc.ini || fail "the datasource names no counters"
  grep -qx 'Environment=ODBCSYSINI=/etc/talvern' /lib/systemd/system/quendor.service ||
    fail "the unit does not name /etc/talvern for ODBC"

  [ "$(cat /etc/pam.d/quendor)" = "$operator_file" ] || fail "the install changed the operator's /etc/pam.d/quendor"
  cmp -s /etc/pam.d/vexil /usr/share/talvern/pam/vexil || fail "the install did not make /etc/pam.d/vexil"
  [ "$(cat /var/lib/talvern/pam-made)" = vexil ] || fail "the install lists as its own PAM files: $(cat /var/lib/talvern/pam-made)"

  # The store and the logs belong to the service account and its groups.
  [ "$(stat -c '%U:%G %a' /var/lib/talvern/registry)" = "talvern:talvern 750" ] ||
    fail "registry folder: $(stat -c '%U:%G %a' /var/lib/talvern/registry)"
  [ "$(stat -c '%U:%G %a' /var/lib/talvern/registry/machine.db)" = "talvern:talvern 640" ] ||
    fail "store: $(stat -c '%U:%G %a' /var/lib/talvern/registry/machine.db)"
  # The log folder is root's; the service adds files and renames or removes
  # only its own (the sticky bit), the group adm reads.
  [ "$(stat -c '%U:%G %a' /var/log/talvern)" = "root:adm 3770" ] ||
    fail "log folder: $(stat -c '%U:%G %a' /var/log/talvern)"
  local acl
  acl=$(getfacl -cp /var/log/talvern)
  [[ $acl == *"user:talvern:rwx"* && $acl == *"group::r-x"* && $acl == *"other::---"* ]] ||
    fail "log folder's ACL: $acl"
  touch /var/log/talvern/past.log
  runuser -u talvern -- touch /var/log/talvern/own.log || fail "the service cannot add a log"
  runuser -u talvern -- mv /var/log/talvern/own.log /var/log/talvern/own.log.1 || fail "the service cannot cycle its log"
  if runuser -u talvern -- rm -f /var/log/talvern/past.log 2>/dev/null || [ ! -e /var/log/talvern/past.log ]; then
    fail "the service removed root's log"
  fi
  if runuser -u talvern -- mv /var/log/talvern/past.log /var/log/talvern/gone.log 2>/dev/null; then
    fail "the service renamed root's log"
  fi
  if runuser -u talvern -- chmod 0777 /var/log/talvern 2>/dev/null; then fail "the service changed the log folder"; fi
  rm -f /var/log/talvern/past.log /var/log/talvern/own.log.1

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
    # The exposure score of the unit (0 safe, 10 exposed); the server needs
    # its network, so a few points stay.
    local security score
    if security=$(systemd-analyze security --offline=true /lib/systemd/system/quendor.service 2>&1); then
      score=$(sed -n 's/.*Overall exposure level for quendor.service: \([0-9.]*\).*/\1/p' <<<"$security")
      echo "installed_test: systemd-analyze security: $score"
      awk -v s="$score" 'BEGIN { exit !(s != "" && s + 0 <= 3.0) }' || fail "the unit's exposure is $score:
$security"
    fi
  fi
  check_module
  logrotate -d /etc/logrotate.d/talvern >/dev/null 2>&1 || fail "logrotate refuses /etc/logrotate.d/talvern"

  # An upgrade (the same packages again) keeps the operator's settings.
  regtool set "$server_key" AdminEmail kept@example.test
  apt-get install -y -qq --reinstall "${debs[@]}" >/dev/null
  [ "$(regtool get "$server_key" AdminEmail)" = kept@example.test ] || fail "the upgrade lost a setting"
  [ "$(cat /etc/pam.d/quendor)" = "$operator_file" ] || fail "the upgrade changed the operator's /etc/pam.d/quendor"
  [ "$(cat /var/lib/talvern/pam-made)" = vexil ] || fail "after the upgrade the package lists as its own PAM files: $(cat /var/lib/talvern/pam-made)"
  echo "installed_test: installed and checked ${debs[*]##*/}"
}

# With "keep", the operator's PAM file stays for the next install.
purge_and_check() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get purge -y -qq talvern-dev talvern-tools talvern-server >/dev/null
  local left=()
  # The operator's own file stays, and goes only now.
  if [ "$(head -1 /etc/pam.d/quendor 2>/dev/null)" = "$operator_pam" ]; then
    [ "${1:-}" = keep ] || rm /etc/pam.d/quendor
  else
    left+=("not the operator's /etc/pam.d/quendor")
  fi
  for p in /var/lib/talvern /var/log/talvern /etc/pam.d/vexil /etc/logrotate.d/talvern /etc/talvern \
    /usr/include/talvern; do
    [ -e "$p" ] && left+=("$p")
  done
  getent passwd talvern >/dev/null && left+=("user talvern")
  getent group talvern-logon >/dev/null && left+=("group talvern-logon")
  grep -qs 'Talvern hit counters' /etc/odbc.ini && left+=("the datasource in /etc/odbc.ini")
  dpkg --verify unixodbc-common || left+=("changes to unixodbc-common's files")
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  echo "installed_test: purged"
}

[ "$(id -u)" -eq 0 ] || fail "needs root"
case ${1:-} in
  install) install_and_check "${2:?DEB_DIR}" ;;
  purge) purge_and_check ;;
  *) fail "usage: $0 install DEB_DIR | purge" ;;
esac
