# Helpers of the benchmark scripts (sourced).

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

# Processor time the host took from this machine (steal): `cpu_mark` before,
# `stolen_since MARK` after prints it as a share of all the time between.
cpu_mark() { awk '/^cpu / { print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }
stolen_since() {  # mark
  cpu_mark | awk -v m="$1" 'BEGIN { split(m, a, " ") } { printf "%.1f%%\n", 100 * ($1 - a[1]) / ($2 - a[2] + 1e-9) }'
}
