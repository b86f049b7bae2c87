# Helpers of the benchmark scripts (sourced).

# Installs the Debian packages a benchmark alone needs (its peers, its load
# tool) when they are missing; as root only.
bench_packages() {  # package...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then echo "missing: apt-get install ${missing[*]}" >&2; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_listening() {  # port
  for _ in $(seq 1 200); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

# "rps p99_ms [errors]" of one wrk --latency output file.
wrk_summary() {  # file
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { errs = errs " " $0 }
    END { printf "%s %.2f%s\n", rps, p99, errs }' "$1"
}

# One percentile of a wrk --latency output file, in milliseconds.
wrk_latency() {  # file percent (50%, 75%, 90%, 99%)
  awk -v p="$2" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == p { printf "%.3f\n", ms($2) }' "$1"
}

median() {  # column file
  awk -v c="$1" '{ print $c }' "$2" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Stops a process and waits until it has ended (or is only a zombie), also
# when it is not this shell's child.
stop_process() {  # pid
  kill "$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
  for _ in $(seq 1 400); do
    local state
    state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    sleep 0.05
  done
}

# The cores of a taskset-style list (0-2,5), one a line.
cpu_list() {  # list
  tr ',' '\n' <<<"$1" | awk -F- 'NF { for (c = $1; c <= (NF > 1 ? $2 : $1); ++c) print c }'
}

# Processor time the host took from this machine (steal): `cpu_mark` before,
# `stolen_since MARK` after prints it as a share of all the time between; of
# every core, or of the cores of a list.
cpu_mark() {  # [list]
  local cores=""
  [ $# -eq 0 ] || cores=$(cpu_list "$1" | tr '\n' ' ')
  awk -v cores="$cores" '
    BEGIN { n = split(cores, c, " "); for (i = 1; i <= n; ++i) want["cpu" c[i]] = 1 }
    (n == 0 && $1 == "cpu") || (n > 0 && $1 in want) { steal += $9; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }
    END { print steal, all, cores }' /proc/stat
}
# Share of the cores of a list busy over one second: what else runs on them.
cores_busy() {  # list
  local a
  a=$(cpu_mark_busy "$1")
  sleep 1
  busy_since "$a" "$1"
}
# Share of the cores of a list busy since a `cpu_mark_busy` of them.
busy_since() {  # mark list
  local now
  now=$(cpu_mark_busy "$2")
  awk -v a="$1" -v b="$now" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.0f%%\n", 100 * (y[1] - x[1]) / (y[2] - x[2] + 1e-9) }'
}
cpu_mark_busy() {  # list
  awk -v cores="$(cpu_list "$1" | tr '\n' ' ')" '
    BEGIN { n = split(cores, c, " "); for (i = 1; i <= n; ++i) want["cpu" c[i]] = 1 }
    $1 in want { all += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9; busy += $2 + $3 + $4 + $7 + $8 + $9 }
    END { print busy, all }' /proc/stat
}
stolen_since() {  # mark
  local cores now
  cores=$(cut -d' ' -f3- <<<"$1")
  if [ -n "$cores" ]; then now=$(cpu_mark "$(tr ' ' ',' <<<"$cores")"); else now=$(cpu_mark); fi
  awk -v m="$1" -v now="$now" 'BEGIN { split(m, a, " "); split(now, b, " "); printf "%.1f%%\n", 100 * (b[1] - a[1]) / (b[2] - a[2] + 1e-9) }'
}

# The page shapes the engine is measured on beside PHP, one source each for
# bench/page, bench/page-instructions and bench/page-db:
#   vars       the query variable q on LINES lines (100 unless told),
#   db         20 rows of the items table as table rows, the price to two
#              places and a condition on the stock,
#   catalogue  the items up to a price the query gives (bound), each a link
#              to its item, "sold out" when out of stock,
#   loop       a counting loop of 20 passes whose line writes the pass and q.
bench_catalogue_query="select id, name, price, stock from items where price <= ? order by id"
bench_db_query="select id, name, price, stock from items where id <= 20 order by id"

# The query string a page is asked with.
bench_page_query() {  # page
  case $1 in
    catalogue) echo 'q=World&max=25' ;;
    *) echo 'q=World' ;;
  esac
}

# The items table (100 rows) in an SQLite file both sides read.
bench_catalogue_db() {  # file
  sqlite3 "$1" "create table items(id integer primary key, name text, price real, stock integer);
    insert into items(id, name, price, stock) select value, 'Item ' || value, value * 1.25, value % 3
    from generate_series(1, 100) as value;"
  chmod 644 "$1"
}

# The engine's SQLite datasource "sqlite" on FILE, as run.sh writes it, in
# DIR; exported for the programs started after.
bench_sqlite_odbc() {  # dir file
  mkdir -p "$1"
  printf '[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n' >"$1/odbcinst.ini"
  printf '[sqlite]\nDriver=SQLite3\nDatabase=%s\nTimeout=5000\n' "$2" >"$1/odbc.ini"
  export ODBCSYSINI=$1 ODBCINI=$1/odbc.ini
}

# Writes one page in both languages. DBNAME is the engine's datasource, DSN
# PDO's (for db and catalogue; empty for the others).
bench_page_sources() {  # page vx-file php-file dbname dsn [lines]
  local page=$1 vx=$2 php=$3 dbname=$4 dsn=$5 lines=${6:-100} i
  case $page in
    vars)
      {
        printf '<!vexil>'
        for i in $(seq 1 "$lines"); do printf '<p>%d :q</p>\n' "$i"; done
      } >"$vx"
      {
        printf "<?php \$q = \$_GET['q'] ?? ''; ?>"
        for i in $(seq 1 "$lines"); do printf '<p>%d <?= $q ?></p>\n' "$i"; done
      } >"$php"
      ;;
    db)
      printf '<!vexil><table>\n<vexil DBNAME=%s SQL="%s" OUTPUT="<tr><td>:i_sql_id</td><td>:i_sql_name</td><td><iPrintf FMT=.2f VAR=:i_sql_price></td><td><iif COND=:i_sql_stock>in stock<iElse>sold out</iif></td></tr>\n"></table>\n' \
        "$dbname" "$bench_db_query" >"$vx"
      cat >"$php" <<PHP
<?php \$db = new PDO('$dsn'); \$rows = \$db->query('$bench_db_query'); ?>
<table>
<?php foreach (\$rows as \$r): ?><tr><td><?= \$r['id'] ?></td><td><?= \$r['name'] ?></td><td><?= sprintf('%.2f', \$r['price']) ?></td><td><?= \$r['stock'] ? 'in stock' : 'sold out' ?></td></tr>
<?php endforeach; ?></table>
PHP
      ;;
    catalogue)
      printf '<!vexil><ul>\n<vexil DBNAME=%s SQL="%s" OUTPUT="<li><a href=item?id=:i_sql_id>:i_sql_name</a> <iPrintf FMT=.2f VAR=:i_sql_price><iif COND=:i_sql_stock><iElse> sold out</iif></li>\n"></ul>\n' \
        "$dbname" "${bench_catalogue_query/\?/:max}" >"$vx"
      cat >"$php" <<PHP
<?php \$db = new PDO('$dsn'); \$rows = \$db->prepare('$bench_catalogue_query'); \$rows->execute([\$_GET['max'] ?? 0]); ?>
<ul>
<?php foreach (\$rows as \$r): ?><li><a href=item?id=<?= \$r['id'] ?>><?= htmlspecialchars(\$r['name']) ?></a> <?= sprintf('%.2f', \$r['price']) ?><?php if (\$r['stock'] == 0): ?> sold out<?php endif; ?></li>
<?php endforeach; ?></ul>
PHP
      ;;
    loop)
      printf '<!vexil><iLoop INITIAL=1 FINAL=20><p>:i_loop :q</p>\n</iLoop>' >"$vx"
      printf '%s\n' "<?php \$q = \$_GET['q'] ?? ''; for (\$i = 1; \$i <= 20; \$i++): ?><p><?= \$i ?> <?= \$q ?></p>" \
        '<?php endfor; ?>' >"$php"
      ;;
    *) echo "unknown page $page (vars, db, catalogue, loop)" >&2; return 2 ;;
  esac
}
