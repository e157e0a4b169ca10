#!/usr/bin/env bash
# The agent in a Wayland session (a headless sway with XWayland): it takes the X11 platform
# through XWayland, and with no notification area there its main window is shown. sway
# refuses to run as root, so the session and the agent run as the user "nobody" (root only;
# exit 77: skipped).
# usage: wayland_agent.sh <build dir>
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit 77; fi
for tool in sway swaymsg Xwayland setpriv xwininfo; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
tmp=$(mktemp -d)
chmod 0755 "$tmp"
service_pid= sway_pid= agent_pid=
cleanup() {
  for p in $agent_pid $sway_pid $service_pid; do kill "$p" 2>/dev/null; done
  sleep 0.5
  for p in $agent_pid $sway_pid; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups --pdeathsig KILL "$@"; }

mkdir -p "$tmp/run" "$tmp/data" "$tmp/config" "$tmp/common"
printf 'xwayland enable\nexec sh -c "echo \\$DISPLAY > %s/display"\n' "$tmp" >"$tmp/sway.conf"
chown -R 65534:65534 "$tmp"
chmod 0700 "$tmp/run"
as_nobody env -i PATH=/usr/bin:/bin HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$tmp/sway.conf" >"$tmp/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=$(cat "$tmp/display" 2>/dev/null)
wayland=$(ls "$tmp/run" | grep -m1 '^wayland-[0-9]*$')
if [ -z "$display" ] || [ -z "$wayland" ]; then echo "skipped: headless sway does not run here"; tail -5 "$tmp/sway.log"; exit 77; fi

start_service "$build/stage" "$tmp/service.log"
as_nobody env -i PATH=/usr/bin:/bin HOME="$tmp" DISPLAY="$display" WAYLAND_DISPLAY="$tmp/run/$wayland" \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway XDG_RUNTIME_DIR="$tmp/run" \
    XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" PAVLUNE_COMMON_DIR="$tmp/common" \
    PAVLUNE_MACHINE_REGISTRY="$build/stage/machine.reg" PAVLUNE_SERVICE_URL="$service_url" \
    QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" \
    "$build/stage/pavlune" >"$tmp/agent.log" 2>&1 &
agent_pid=$!
found=
for _ in $(seq 1200); do
  found=$(as_nobody env DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -E '\("pavlune" "[^"]*"\)' | grep -i "Pavlune")
  [ -n "$found" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
check "the agent's main window is an X11 window on XWayland" test -n "$found"
sock=$(ls "$tmp"/run/sway-ipc.*.sock | head -n1)
view=1
for _ in $(seq 600); do
  swaymsg -s "$sock" -t get_tree -r | tr -d ' \n' | grep -q '"shell":"xwayland"' && { view=0; break; }
  sleep 0.1
done
check "sway manages it as an XWayland view" test $view = 0
# The window comes before the agent's first request: wait for the request itself.
asked=1
for _ in $(seq 1200); do
  grep -q "GET /agent/getcats.php" "$tmp/service.log" && { asked=0; break; }
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
check "the agent asked the service" test $asked = 0
[ -n "$found" ] || tail -20 "$tmp/agent.log"
finish
