#!/usr/bin/env bash
# End to end, as a person does it: the real agent under Xvfb with trayer as the tray, against
# the local service in a temporary user. The tray menu is opened with a right click on the
# icon, its settings item clicked; in the settings window the category link, a category and
# Save are clicked; then settings.ini must hold the selected category.
# Usage: e2e_settings.sh STAGE_DIR   (exit 77: a tool is missing, the test is skipped)
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  # ---- inside the virtual display -------------------------------------------------------
  set +e  # a window that goes while it is looked at is no failure; the checks below decide
  stage=$2 tmp=$3
  pids=()
  # Ends what was started and waits for it: the agent's exit sequence still writes its files.
  stop() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  }
  trap stop EXIT
  trayer --edge top --align right --widthtype request --height 24 --transparent false \
    >"$tmp/trayer.log" 2>&1 &
  pids+=($!)
  # The agent starts once the tray owns its selection (without a tray it would show its window).
  tray_owned() {
    python3 - <<'PY'
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)) else 1)
PY
  }
  for _ in $(seq 600); do tray_owned && break; sleep 0.1; done
  tray_owned || { echo "the tray did not start"; cat "$tmp/trayer.log"; exit 1; }
  timeout 240 "$stage/pavlune" >"$tmp/agent.log" 2>&1 &
  agent=$!
  pids+=($agent)

  # The tray icon: a small window embedded in the tray in the top right corner.
  icon=""
  for _ in $(seq 600); do
    kill -0 "$agent" 2>/dev/null || { echo "the agent ended"; cat "$tmp/agent.log"; exit 1; }
    for w in $(xdotool search --onlyvisible --class "" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$(xdotool getwindowname "$w" 2>/dev/null || true)" = "Pavlune Agent" ] || continue
      if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$Y" -ge 0 ] && [ "$Y" -lt 40 ]; then
        icon_x=$((X + WIDTH / 2)) icon_y=$((Y + HEIGHT / 2)) icon=$w
      fi
    done
    [ -n "$icon" ] && break
    sleep 0.2
  done
  if [ -z "$icon" ]; then
    echo "no tray icon; windows:"
    for w in $(xdotool search --onlyvisible --class "" 2>/dev/null || true); do
      echo "$w $(xdotool getwindowgeometry --shell "$w" | tr '\n' ' ') $(xdotool getwindowname "$w" 2>/dev/null || true)"
    done
    exit 1
  fi
  echo "tray icon at $icon_x,$icon_y"

  settings_window() { xdotool search --onlyvisible --name "^Pavlune Agent - Settings$" 2>/dev/null | head -n1; }
  # The menu's items are found by trying the places of its first items from the top: the
  # settings item is among the first three and the items above it only show windows.
  win=""
  for offset in 12 34 56 78; do
    xdotool mousemove "$icon_x" "$icon_y" click 3
    menu=""
    for _ in $(seq 300); do
      for w in $(xdotool search --onlyvisible --class "" 2>/dev/null || true); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if [ "$HEIGHT" -gt 100 ] && [ "$HEIGHT" -lt 1000 ] && [ "$WIDTH" -lt 600 ]; then menu=$w mx=$X my=$Y mw=$WIDTH; fi
      done
      [ -n "$menu" ] && break
      sleep 0.1
    done
    [ -n "$menu" ] || { echo "no tray menu"; exit 1; }
    xdotool mousemove $((mx + mw / 2)) $((my + offset)) sleep 0.3 click 1
    for _ in $(seq 300); do
      win=$(settings_window)
      [ -n "$win" ] && break
      sleep 0.1
    done
    [ -n "$win" ] && break
    xdotool key Escape
    sleep 0.3
  done
  [ -n "$win" ] || { echo "the settings window did not open"; exit 1; }
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The window is 8400 twips wide: its twips per pixel follow from its width.
  wx=$X wy=$Y ww=$WIDTH
  at() { # twips x y inside the window -> click there
    xdotool mousemove $((wx + $1 * ww / 8400)) $((wy + $2 * ww / 8400)) sleep 0.2 click 1
    sleep 0.5
  }
  echo "settings window at $wx,$wy width $ww"
  at 5100 1470   # "Select categories"
  at 4800 1780   # the first line of the category list
  at 5730 7580   # Save
  for _ in $(seq 300); do
    [ -z "$(settings_window)" ] && break
    sleep 0.1
  done
  [ -z "$(settings_window)" ] || { echo "the settings window is still open"; exit 1; }
  exit 0
fi

# ---- outside: a temporary user, the local service, the virtual display ---------------------
stage=$(cd "$1" && pwd)
for tool in xvfb-run Xvfb trayer xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
tmp=$(mktemp -d)
service=""
cleanup() {
  [ -n "$service" ] && kill "$service" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp"/{data,config,common,runtime,etc,home}
chmod 700 "$tmp/runtime"
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime
export PAVLUNE_COMMON_DIR=$tmp/common PAVLUNE_MACHINE_REGISTRY=$tmp/etc/machine.reg
export PAVLUNE_DESKTOP=record:$tmp/desktop.log
cp "$stage/machine.reg" "$PAVLUNE_MACHINE_REGISTRY"
# The agent's own settings: the installation's template, hidden start in the tray.
mkdir -p "$XDG_DATA_HOME/Pavlune Agent"
cp "$stage/settings.ini" "$XDG_DATA_HOME/Pavlune Agent/settings.ini"

"$stage/pavlune-service" --port 0 >"$tmp/service.log" 2>&1 &
service=$!
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/service.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the local service did not start"; cat "$tmp/service.log"; exit 1; }
export PAVLUNE_SERVICE_URL=http://127.0.0.1:$port/
export QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
unset DISPLAY WAYLAND_DISPLAY PAVLUNE_TRAY PAVLUNE_SCREEN

status=0
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --inside "$stage" "$tmp" || status=$?
if [ "$status" != 0 ]; then
  echo "--- agent log"; cat "$tmp/agent.log" 2>/dev/null || true
  exit "$status"
fi

ini="$XDG_DATA_HOME/Pavlune Agent/settings.ini"
count=$(sed -n '/^\[SelectedCategories\]/,/^\[/s/^count=\([0-9]*\).*/\1/p' "$ini" | tr -d '\r')
id=$(sed -n '/^\[SelectedCategories\]/,/^\[/s/^1=\([0-9]*\).*/\1/p' "$ini" | tr -d '\r')
echo "saved: count=$count 1=$id"
[ "$count" = 1 ] || { echo "expected one selected category"; cat "$ini"; exit 1; }
[ -n "$id" ] || { echo "no category id saved"; cat "$ini"; exit 1; }
exit 0
