# Shared by the package tests: checks that report and count, the local service, clean-up.
fails=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  if [ "$fails" -ne 0 ]; then echo "$fails check(s) failed" >&2; exit 1; fi
  echo "all checks passed"
}

# start_service <stage> <log>: the local service on a free port; sets service_pid, service_url.
start_service() {
  "$1/pavlune-service" --port 0 >"$2" 2>&1 &
  service_pid=$!
  local port=
  for _ in $(seq 600); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$2" | head -n1)
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the local service did not start" >&2; cat "$2" >&2; exit 1; }
  service_url="http://127.0.0.1:$port/"
}
