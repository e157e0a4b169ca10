# Sourced by the agent benchmarks (agent_start.sh, ui_stall.sh). Given FOLDER (a build folder,
# whose stage/ is the installation, or an installation folder laid out as the stage) and
# BENCH_PROGRAMS (the programs of build/bench the benchmark needs): runs what is there as it is,
# or, when something is missing, builds a fresh clone of this source's last commit in a
# temporary folder; says which. Then starts a virtual X screen (Xvfb) and the local service.
# Sets WORK (removed at the end), STAGE, BENCHBIN, AGENT (the stage's pavlune unless AGENT was
# given), DISPLAY, PAVLUNE_SERVICE_URL and PAGE (the site home); agent_home DIR prepares an
# agent's folders there (the installation's settings with the visible start on the site home).
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/agent_bench.XXXXXX")"
SERVICE_PID="" XVFB_PID=""
cleanup() {
  for pid in $SERVICE_PID $XVFB_PID; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# --- what runs --------------------------------------------------------------------------------
if [ -x "$FOLDER/stage/pavlune" ]; then STAGE="$FOLDER/stage"; BENCHBIN="$FOLDER/bench"
elif [ -x "$FOLDER/pavlune" ]; then STAGE="$FOLDER"; BENCHBIN="$FOLDER/bench"
else STAGE=""; BENCHBIN=""; fi
have_bench() { for p in $BENCH_PROGRAMS; do [ -x "$1/$p" ] || return 1; done; }
have_bench "$BENCHBIN" || BENCHBIN="$SOURCE_DIR/build/bench"
if [ -n "$STAGE" ] && have_bench "$BENCHBIN"; then
  STAGE="$(cd "$STAGE" && pwd)"
  echo "running the programs as they are in $STAGE and $(cd "$BENCHBIN" && pwd) (not rebuilt)"
else
  if [ "$(id -u)" = 0 ]; then "$SOURCE_DIR/scripts/install-deps.sh"; fi
  git clone -q "$SOURCE_DIR" "$WORK/src"
  echo "building a fresh clone of $(git -C "$WORK/src" rev-parse --short HEAD) in $WORK/src"
  cmake -S "$WORK/src" -B "$WORK/src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$WORK/src/build" -j"$(nproc)" --target pavlune Quorrel pavlune-service pavlune_stage_files \
    quorrel_stage_registration $BENCH_PROGRAMS >/dev/null
  STAGE="$WORK/src/build/stage" BENCHBIN="$WORK/src/build/bench"
fi
AGENT="${AGENT:-$STAGE/pavlune}"
for p in "$AGENT" "$STAGE/pavlune-service"; do
  [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }
done

# --- the virtual screen and the local service ----------------------------------------------
exec 3>"$WORK/display"
Xvfb -displayfd 3 -noreset -br -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"

"$STAGE/pavlune-service" --port 0 >"$WORK/service.log" 2>&1 &
SERVICE_PID=$!
PORT=""
for _ in $(seq 200); do
  PORT="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/service.log")"
  [ -n "$PORT" ] && break
  sleep 0.05
done
[ -n "$PORT" ] || { echo "the service did not start" >&2; exit 1; }
export PAVLUNE_SERVICE_URL="http://127.0.0.1:$PORT/"
PAGE="${PAVLUNE_SERVICE_URL}en"

export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export PAVLUNE_DESKTOP="record:$WORK/desktop.log" PAVLUNE_SCREEN=1920x1080 PAVLUNE_AUTO_ANSWER=yes

# The agent's folders: the installation's settings with the visible start on the site home,
# and its own machine registry.
agent_home() {
  mkdir -p "$1/data/Pavlune Agent" "$1/etc"
  sed -e 's/^optDoNothing=.*/optDoNothing=False/' -e 's/^cmbStartSection=.*/cmbStartSection=0/' \
    "$STAGE/settings.ini" >"$1/data/Pavlune Agent/settings.ini"
  cp "$STAGE/machine.reg" "$1/etc/machine.reg"
}
