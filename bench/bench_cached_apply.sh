#!/usr/bin/env bash
# Times helper runs that apply a wallpaper which is already in the cache ("addtowall:" finds
# wallpapers/<id>.bmp and applies it without a download): the cost of one helper start, the
# settings and language read, the run lock, the favourites store read and the apply.
# Usage: bench/bench_cached_apply.sh [build folder] [runs]
set -euo pipefail
BUILD="${1:-$(dirname "$0")/../build}"
RUNS="${2:-50}"
STAGE="$(cd "$BUILD/stage" && pwd)"
for p in brimble pavlune-service pavlune-regset; do
  [ -x "$STAGE/$p" ] || { echo "missing $STAGE/$p (build first)" >&2; exit 1; }
done

WORK="$(mktemp -d)"
SERVICE_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ]; then kill "$SERVICE_PID" 2>/dev/null || true; wait "$SERVICE_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/data" "$WORK/config" "$WORK/common" "$WORK/etc" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime"
export PAVLUNE_COMMON_DIR="$WORK/common" PAVLUNE_MACHINE_REGISTRY="$WORK/etc/machine.reg"
export PAVLUNE_DESKTOP="record:$WORK/desktop.log" PAVLUNE_SCREEN="${PAVLUNE_SCREEN:-1920x1080}"
export QT_QPA_PLATFORM=offscreen PAVLUNE_AUTO_ANSWER=yes
"$STAGE/pavlune-regset" HKLM 'software\pavlune agent' InstallPath "$STAGE"
DATA="$WORK/data/Pavlune Agent"
mkdir -p "$DATA"
cp "$STAGE/settings.ini" "$DATA/settings.ini"

"$STAGE/pavlune-service" --port 0 > "$WORK/service.log" 2>&1 &
SERVICE_PID=$!
PORT=""
for _ in $(seq 100); do
  PORT="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/service.log")"
  [ -n "$PORT" ] && break
  sleep 0.05
done
[ -n "$PORT" ] || { echo "the service did not start" >&2; exit 1; }
export PAVLUNE_SERVICE_URL="http://127.0.0.1:$PORT/"

# Fill the cache once.
"$STAGE/brimble" " addtowall:1001"
[ -f "$DATA/wallpapers/1001.bmp" ] || { echo "the wallpaper was not cached" >&2; exit 1; }

start=$(date +%s%N)
for _ in $(seq "$RUNS"); do "$STAGE/brimble" " addtowall:1001"; done
end=$(date +%s%N)
applied=$(wc -l < "$WORK/desktop.log")
total_ms=$(( (end - start) / 1000000 ))
echo "cached apply: $RUNS runs in ${total_ms} ms, $(( (end - start) / RUNS / 1000 )) us per run ($applied applies recorded)"
