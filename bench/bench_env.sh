# Sourced by the helper benchmarks: a temporary user (data, config, runtime folders), the build's
# stage folder as the installation, the local service on a free port, and either a recording
# desktop without a display (default) or a real X11 desktop on Xvfb (BENCH_X11=1).
# Sets STAGE, WORK, DATA; start_service ARGS... starts pavlune-service and exports its URL.
# A fresh clone builds first (and, as root, installs the packages), as scripts/test.sh does.
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -x "$BUILD/stage/brimble" ] || [ ! -x "$BUILD/stage/pavlune-service" ] || [ ! -x "$BUILD/bench/make_photo" ]; then
  if [ "$(id -u)" = 0 ]; then "$SOURCE_DIR/scripts/install-deps.sh"; fi
  "$SOURCE_DIR/scripts/build.sh"
  BUILD="$SOURCE_DIR/build"
fi
STAGE="$(cd "$BUILD/stage" && pwd)"
for p in brimble pavlune-service pavlune-regset; do
  [ -x "$STAGE/$p" ] || { echo "missing $STAGE/$p (build first)" >&2; exit 1; }
done
WORK="$(mktemp -d)"
SERVICE_PID=""
XVFB_PID=""
bench_cleanup() {
  for pid in $SERVICE_PID $XVFB_PID; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap bench_cleanup EXIT

mkdir -p "$WORK/data" "$WORK/config" "$WORK/common" "$WORK/etc" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime"
export PAVLUNE_COMMON_DIR="$WORK/common" PAVLUNE_MACHINE_REGISTRY="$WORK/etc/machine.reg"
export PAVLUNE_SCREEN="${PAVLUNE_SCREEN:-1920x1080}" PAVLUNE_AUTO_ANSWER=yes
if [ "${BENCH_X11:-0}" = 1 ]; then
  command -v Xvfb >/dev/null || { echo "Xvfb missing (xvfb)" >&2; exit 1; }
  # The server picks a free display and writes its number; -noreset keeps the root pixmap (and
  # all else) when the last client, the helper, disconnects.
  exec 3> "$WORK/display"
  Xvfb -displayfd 3 -noreset -screen 0 "${PAVLUNE_SCREEN}x24" -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  exec 3>&-
  for _ in $(seq 200); do [ -s "$WORK/display" ] && break; kill -0 "$XVFB_PID" 2>/dev/null || break; sleep 0.05; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start:" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  n="$(head -n1 "$WORK/display")"
  export DISPLAY=":$n" PAVLUNE_DESKTOP=x11
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  DESKTOP_NOTE="X11 desktop on Xvfb"
else
  export QT_QPA_PLATFORM=offscreen PAVLUNE_DESKTOP="record:$WORK/desktop.log"
  DESKTOP_NOTE="recording desktop, no display"
fi
"$STAGE/pavlune-regset" HKLM 'software\pavlune agent' InstallPath "$STAGE"
DATA="$WORK/data/Pavlune Agent"
mkdir -p "$DATA"
cp "$STAGE/settings.ini" "$DATA/settings.ini"

start_service() {
  "$STAGE/pavlune-service" --port 0 "$@" > "$WORK/service.log" 2>&1 &
  SERVICE_PID=$!
  local port=""
  for _ in $(seq 200); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/service.log")"
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the service did not start:" >&2; cat "$WORK/service.log" >&2; exit 1; }
  export PAVLUNE_SERVICE_URL="http://127.0.0.1:$port/"
}

# Median of the numbers on stdin.
median() {
  sort -n | awk '{a[NR]=$1} END {if (NR == 0) {print "nan"; exit} m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.1f\n", m}'
}

# Runs a command once: appends its wall time in ms to $1 and its peak memory in MB to $2. A tool
# that fails ends the benchmark: a failing run is not a fast one.
timed() {
  local times="$1" mem="$2"
  shift 2
  local s e rc=0
  s=$(date +%s%N)
  /usr/bin/time -f %M -o "$WORK/peak" "$@" > /dev/null 2> "$WORK/tool.err" || rc=$?
  e=$(date +%s%N)
  cat "$WORK/tool.err" >> "$WORK/tools.err"
  if [ "$rc" != 0 ]; then
    echo "failed (exit status $rc): $*" >&2
    grep -v '^Command exited with non-zero status' "$WORK/tool.err" | tail -n 5 >&2
    exit 1
  fi
  echo "$(( (e - s) / 1000 ))" | awk '{printf "%.2f\n", $1 / 1000}' >> "$times"
  awk '{printf "%.1f\n", $1 / 1024}' "$WORK/peak" >> "$mem"
}
