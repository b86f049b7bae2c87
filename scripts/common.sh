# Shared by run.sh, test.sh and packaging/build-deb.sh: install what is missing, configure and build.
# shellcheck shell=bash

TALVERN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3
  valgrind
  libssl-dev openssl libsystemd-dev qt6-base-dev libcrypt-dev libpam0g-dev
  libpam-wrapper libnss-wrapper
  clang libclang-rt-14-dev clang-format curl python3 openssh-client openssh-server
  libpcre2-dev tzdata acl
  libgd-dev libjpeg62-turbo-dev libjpeg-turbo-progs file
  socat python3-aiosmtpd dovecot-pop3d lighttpd
  libldap2-dev slapd ldap-utils python3-pyftpdlib
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql
  libcups2-dev cups-daemon cups-client
  libxml2-dev
  lintian
  logrotate
  locales
  fonts-liberation xvfb xauth xdotool xdg-utils openbox x11-utils
  tinyproxy poppler-utils linkchecker imagemagick qt6-image-formats-plugins
  libhunspell-dev hunspell-en-us tidy
  libcurl4-openssl-dev
  qt6-webengine-dev qt6-svg-dev
  libglib2.0-dev gvfs gvfs-backends gvfs-fuse dbus-daemon
)

# The programs, their modules and helpers, staged in BUILD/stage and packaged:
# what ./run.sh builds and packaging/build-deb.sh packs (no test target).
TALVERN_PROGRAMS=(quendor quendor-window regtool vexil-page quendor-ctl vexil-cgi Vexil Vexilc morvat pelgrant Lorvish
  Pennwick pennwick-validate)

# The server is also tested under these locales (Turkish folds "i" apart).
TALVERN_LOCALES=(tr_TR.UTF-8 de_DE.UTF-8)

# Generates the test locales that are missing; without root their tests skip.
ensure_locales() {
  local l missing=()
  for l in "${TALVERN_LOCALES[@]}"; do
    locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Locales ${missing[*]} are missing: their tests skip." >&2
    return 0
  fi
  for l in "${missing[@]}"; do localedef -i "${l%%.*}" -f UTF-8 "$l" || true; done
}

ensure_packages() {
  local missing=()
  local p
  for p in "${TALVERN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages and not root: install them with apt-get and run again." >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...]
build_tree() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# Configures like build_tree and builds only the programs.
build_programs() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "${TALVERN_PROGRAMS[@]}"
}
