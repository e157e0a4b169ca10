#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service on its default port and runs the
# system against it: the agent when it is built (under Xvfb with a tray when there is no
# display), else one wallpaper change through the helper program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
scripts/build.sh

stage=$root/build/stage
demo=$root/build/demo
mkdir -p "$demo"
port=8471
export PAVLUNE_SERVICE_URL=${PAVLUNE_SERVICE_URL:-http://127.0.0.1:$port/}
# Programs run from the build tree read their installation folder from the store that the
# build wrote beside them (stage/machine.reg).
if [ ! -f "$stage/machine.reg" ]; then
  echo "warning: $stage/machine.reg is missing: the programs will not find their files" >&2
fi

# --- the local service ----------------------------------------------------------------------
service_up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
if service_up; then
  echo "The local service already answers on port $port."
else
  "$stage/pavlune-service" --port "$port" >"$demo/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on" "$demo/service.log" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$demo/service.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "Local service: $PAVLUNE_SERVICE_URL (pid $service_pid, log $demo/service.log; stop it with: kill $service_pid)"
fi

if [ "$(id -u)" = 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# --- the agent, when it is built ------------------------------------------------------------
if [ -x "$stage/pavlune" ]; then
  if [ -n "${DISPLAY:-}" ]; then
    echo "Starting the agent on display $DISPLAY (end it from its tray menu)."
    exec "$stage/pavlune"
  fi
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
  shot=$demo/screen.png
  echo "No display: starting the agent under Xvfb (1920x1080) with trayer as the tray."
  echo "After 15 seconds the tray icon is clicked to open the main window, and a screenshot of"
  echo "the screen is written to $shot 15 seconds later; end with Ctrl+C."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    trayer --edge top --align right --widthtype request --height 24 --transparent false &
    tray=$!
    sleep 1
    "$0" &
    agent=$!
    trap "kill $agent $tray 2>/dev/null" INT TERM
    sleep 15
    # The tray sits in the top right corner; a click on its icon opens the main window.
    xdotool mousemove 1910 12 click 1
    sleep 15
    xwd -root -silent | /usr/bin/convert xwd:- "$1" && echo "Screenshot: $1"
    wait $agent
    kill $tray 2>/dev/null || true' "$stage/pavlune" "$shot"
fi

# --- no agent yet: one wallpaper change through the helper program -------------------------
id=1000
data=${XDG_DATA_HOME:-$HOME/.local/share}/Pavlune\ Agent
report() {
  echo "Data folder: $data/"
  if [ -f "$data/cwp.path" ]; then
    echo "Current wallpaper: $(cat "$data/cwp.path")"
  else
    echo "No wallpaper was applied (see $data/log.txt)."
  fi
}
echo "Setting wallpaper $id through the helper program..."
if [ -n "${DISPLAY:-}" ]; then
  "$stage/brimble" " autochange:$id" || echo "The helper program ended with status $?."
  report
  exit 0
fi
# No display: a virtual 1920x1080 screen whose root window shows the wallpaper, and a screenshot.
shot=$demo/screen.png
export PAVLUNE_DESKTOP=${PAVLUNE_DESKTOP:-x11}
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
  "$0" " autochange:$1" || echo "The helper program ended with status $?."
  xwd -root -silent | /usr/bin/convert xwd:- "$2" && echo "Screenshot of the virtual screen: $2"' \
  "$stage/brimble" "$id" "$shot"
report
