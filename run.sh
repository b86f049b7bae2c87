#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on its default
# configuration and document tree.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
. scripts/common.sh
ensure_packages
# The programs alone: the tests are ./test.sh's.
build_programs build/release -DCMAKE_BUILD_TYPE=Release
echo "Built into build/release/stage."

here=$(pwd)
stage=$here/build/release/stage
export TALVERN_REGISTRY=${TALVERN_REGISTRY:-$here/run/registry}
server_root=$here/run/server
key='HKLM\SOFTWARE\Falmer\WebServer\CurrentVersion'

# The registry tree: imported once; later runs keep what was changed in it.
mkdir -p "$TALVERN_REGISTRY"
if ! "$stage/regtool" list "$key" >/dev/null 2>&1; then
  echo "Importing the default configuration into $TALVERN_REGISTRY."
  "$stage/regtool" import server/default-config.reg
  "$stage/regtool" set "$key" ServerRoot "$server_root"
  "$stage/regtool" set "$key\\AssocMap" .vx "$stage/Vexil.so"
fi

# The site mapper's own settings: imported once, like the server's tree.
if ! "$stage/regtool" list 'HKLM\SOFTWARE\Ostrel\Lorvish\CurrentVersion' >/dev/null 2>&1; then
  "$stage/regtool" import sitemap/default-settings.reg
  # Pages are edited with this tree's Pennwick, which is on no PATH.
  "$stage/regtool" set 'HKCR\htmlfile\shell\edit\command' "" "\"$stage/Pennwick\" \"%1\""
fi

# The server root: documents, logs, temporary files and the tools' folder.
mkdir -p "$server_root"/{logs,temp,admin,icons,tvdocs}
chmod 700 "$server_root/temp"
if [ ! -d "$server_root/docroot" ]; then
  cp -r server/docroot "$server_root/docroot"
fi
for tool in admin/pelgrant Lorvish morvat; do
  if [ -x "$stage/$tool" ]; then cp "$stage/$tool" "$server_root/admin/"; fi
done

# The engine's default datasource: an SQLite file behind the DSN "vexil",
# with the hit counters' table, in driver-manager files of this tree.
odbc=$here/run/odbc
mkdir -p "$odbc"
printf '[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$odbc/odbcinst.ini"
printf '[vexil]\nDriver=SQLite3\nDatabase=%s\nTimeout=5000\n' "$odbc/vexil.db" >"$odbc/odbc.ini"
sqlite3 "$odbc/vexil.db" 'create table if not exists icounters(path text, hit_count integer);'
export ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini
engine='HKLM\SOFTWARE\Dravik\Vexil\CurrentVersion'
if ! "$stage/regtool" get "$engine" DSN >/dev/null 2>&1; then
  "$stage/regtool" set "$engine" DSN vexil
fi

# The PAM service that pages running under another account are checked by.
if [ "$(id -u)" -eq 0 ] && [ ! -e /etc/pam.d/vexil ]; then
  install -m 0644 engine/pam/vexil /etc/pam.d/vexil
fi

port=$("$stage/regtool" get "$key" "TCP Port" 2>/dev/null || echo 8080)
# Every connection takes descriptors: use all the hard limit allows.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
echo "Starting quendor in $server_root (plain port $port); stop it with Ctrl-C."
cd "$server_root"
# Without windows unless asked: ./run.sh --desktop shows the status window
# (it needs a display).
if [ "${1:-}" = --desktop ]; then
  exec "$stage/quendor"
fi
QT_QPA_PLATFORM=offscreen exec "$stage/quendor"
