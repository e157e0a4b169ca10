#!/usr/bin/env bash
# The agent's first paint as a person sees it, against a bare browser program on the same page.
#
# Usage: bench/agent_start.sh [folder] [rounds]      (default: build/, 7 rounds)
#   folder: a build folder (its stage/ is the installation) or an installation folder laid out
#   as the stage (pavlune, pavlune-service, settings.ini, machine.reg). The programs found there
#   are run as they are, never rebuilt. When the folder lacks the agent or the two bench programs
#   (bench/bench_bare_view, bench/bench_screen_watch), a fresh clone of this source's last
#   commit is built in a temporary folder and used instead; the script says which it ran.
#
# On a virtual X screen (Xvfb) and the local service, in interleaved rounds whose order
# alternates: the agent (visible start on the site home, fresh temporary XDG folders per run)
# and bench_bare_view (QApplication + one QWebEngineView of the agent's browser size loading the
# same address, nothing else).
#
# Measures, for both the same way:
# - seen: from the program's start to the first screen frame that shows the page's text.
#   bench_screen_watch grabs the screen region of the page's text every 2 ms (shared-memory
#   grabs of the root window) and compares it with the text as shown once the page has settled:
#   a frame counts when 90% of the text's ink pixels are there. The region and the reference
#   come from one calibration run of each program first (the text's rectangles read through
#   the engine's remote debugging port, the view's place on the screen found by a marker put on
#   the page). "window" is the first frame in that region that changed at all.
# - engine: the page's own first-contentful-paint entry, from the program's start (the engine's
#   timestamp, read through the debugging port after the run): what the engine painted, which
#   in the agent the loading overlay may still hide.
# - memory, 10 s after the start and before the debugging port is used: PSS summed over the
#   program and all its descendants, and the tree's distinct resident pages (needs root; other
#   QtWebEngine programs on a shared machine lower the PSS of shared library pages).
# Prints per run, then medians and ratios of the same run. The machine may be shared: the
# rounds are interleaved and compared as ratios and differences, so run several rounds.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SOURCE_DIR="$(cd "$HERE/.." && pwd)"
FOLDER="${1:-$SOURCE_DIR/build}"
ROUNDS="${2:-7}"

BENCH_PROGRAMS="bench_bare_view bench_screen_watch"
source "$HERE/agent_env.sh"
BARE="$BENCHBIN/bench_bare_view"
WATCH="$BENCHBIN/bench_screen_watch"
MEASURE="$HERE/agent_bench.py"

run_agent() {  # mode round
  local home="$WORK/run$2"
  agent_home "$home"
  if [ "$1" = calibrate ]; then
    PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
      python3 "$MEASURE" calibrate agent "$PAGE" "$home" "$WATCH" "$WORK/cal.agent" "$AGENT"
  else
    PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
      python3 "$MEASURE" run agent "$PAGE" "$home" 10 "$WATCH" "$WORK/cal.agent" "$AGENT"
  fi
  rm -rf "$home"
}
run_bare() {  # mode round
  local home="$WORK/run$2"
  mkdir -p "$home"
  if [ "$1" = calibrate ]; then
    python3 "$MEASURE" calibrate bare "$PAGE" "$home" "$WATCH" "$WORK/cal.bare" "$BARE" "$PAGE" "$SIZE"
  else
    python3 "$MEASURE" run bare "$PAGE" "$home" 10 "$WATCH" "$WORK/cal.bare" "$BARE" "$PAGE" "$SIZE"
  fi
  rm -rf "$home"
}

echo "page $PAGE, display $DISPLAY, $ROUNDS rounds after one calibration run each, QTWEBENGINE_CHROMIUM_FLAGS=$QTWEBENGINE_CHROMIUM_FLAGS"
# Calibration (also fills the file cache): the agent's browser size goes to the bare view.
cal="$(run_agent calibrate c)"
echo "agent: $cal"
SIZE="${cal%% *}"
echo "bare:  $(run_bare calibrate c)"
echo "program  seen_ms  window_ms  engine_fcp_ms  pss_mb  alone_mb  load_end_ms"
: >"$WORK/results"
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then order="agent bare"; else order="bare agent"; fi
  for who in $order; do
    line="$("run_$who" run "$r")" || { echo "round $r: $who failed (see above)" >&2; exit 1; }
    echo "$line" | awk '{printf "%-7s %7s %10s %14s %7s %9s %12s\n", $1, $2, $3, $4, $5, $6, $7}'
    echo "$line" >>"$WORK/results"
  done
done

python3 - "$WORK/results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
med = {}
for who in ('agent', 'bare'):
    r = [x for x in rows if x[0] == who]
    med[who] = [statistics.median(float(x[i]) for x in r) for i in range(1, 7)]
    m = med[who]
    print(f'median {who:5}  seen {m[0]:6.1f} ms  window {m[1]:6.1f} ms  engine fcp {m[2]:6.1f} ms'
          f'  PSS {m[3]:6.1f} MB  alone {m[4]:6.1f} MB  load end {m[5]:6.1f} ms')
a, b = med['agent'], med['bare']
agent = [x for x in rows if x[0] == 'agent']
bare = [y for y in rows if y[0] == 'bare']
# Each round's pair ran back to back: their ratio sees the same load on the machine.
pairs = [float(x[1]) / float(y[1]) for x, y in zip(agent, bare)]
print(f'ratio first paint as seen agent/bare: {a[0] / b[0]:.2f} of the medians, {statistics.median(pairs):.2f} the median'
      f' of the rounds\' ratios (goal <= 1.10)')
print(f'ratio engine first contentful paint agent/bare: {a[2] / b[2]:.2f} of the medians')
print(f'PSS agent - bare: {a[3] - b[3]:+.1f} MB (goal <= +15 MB); distinct pages agent - bare: {a[4] - b[4]:+.1f} MB')
PY
