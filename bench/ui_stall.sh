#!/usr/bin/env bash
# The agent's longest interface stalls with many own photos or favourites.
#
# Usage: bench/ui_stall.sh [folder] [navigations] [idle seconds]   (build/, 20, 45)
#   folder as for agent_start.sh (programs run as they are, or a fresh clone built).
#
# On a virtual X screen (Xvfb) with the local service, the agent (visible start on the site home)
# runs three times: with no own data, with 20,000 own photos (each with its three previews in the
# preview folder: the 20-second clean-up lists them all), and with a favourites store of 50,000.
# bench_ui_stall pings the agent's main window every 5 ms with the window manager's ping, which
# Qt answers on the interface thread, and times each answer: a late answer is a stall of that
# thread, whatever its cause. First the agent idles (two or more 20-second scheduler ticks, the
# preview clean-up among them), then it navigates between the favourites pages and the home page
# (through the engine's debugging port, each page waited for until complete). Printed per run
# and phase: the longest stall, the number of stalls over 50 ms. The run without own data shows
# what the engine and the machine alone cost; the difference is the agent's own work.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SOURCE_DIR="$(cd "$HERE/.." && pwd)"
FOLDER="${1:-$SOURCE_DIR/build}"
NAVIGATIONS="${2:-20}"
IDLE="${3:-45}"

BENCH_PROGRAMS="bench_ui_stall bench_make_store make_photo"
source "$HERE/agent_env.sh"
"$BENCHBIN/make_photo" "$WORK/photo.jpg" 400 300 1

echo "page $PAGE, display $DISPLAY, $IDLE s idle then $NAVIGATIONS navigations per run"
echo "data        phase        longest_ms  stalls>50ms  seconds  pings  answered"
for data in none photos favourites; do
  home="$WORK/$data"
  agent_home "$home"
  case "$data" in
    photos) XDG_DATA_HOME="$home/data" "$BENCHBIN/bench_make_store" photos 20000 "$WORK/photo.jpg" ;;
    favourites) XDG_DATA_HOME="$home/data" "$BENCHBIN/bench_make_store" favorites 50000 ;;
  esac
  PAVLUNE_MACHINE_REGISTRY="$home/etc/machine.reg" \
    python3 "$HERE/agent_bench.py" stall "$data" "$PAGE" "$home" "$BENCHBIN/bench_ui_stall" "$IDLE" "$NAVIGATIONS" \
    "$AGENT" | awk '{printf "%-11s %-12s %10s %12s %8s %6s %9s\n", $1, $2, $3, $4, $5, $6, $7}'
  rm -rf "$home"
done
echo "goal: no stall over 50 ms from the agent's own work (photos and favourites against none)"
