# Shared by run.sh and test.sh: install what is missing, configure and build.
# shellcheck shell=bash

TALVERN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-dev sqlite3
  libssl-dev libsystemd-dev qt6-base-dev libcrypt-dev
  clang libclang-rt-14-dev curl python3 openssh-client
  libpcre2-dev tzdata
  libgd-dev libjpeg62-turbo-dev libjpeg-turbo-progs file
  socat python3-aiosmtpd dovecot-pop3d
)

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
