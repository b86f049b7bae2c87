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
  local a b
  a=$(cpu_mark_busy "$1")
  sleep 1
  b=$(cpu_mark_busy "$1")
  awk -v a="$a" -v b="$b" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.0f%%\n", 100 * (y[1] - x[1]) / (y[2] - x[2] + 1e-9) }'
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
