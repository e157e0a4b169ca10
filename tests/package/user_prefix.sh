#!/usr/bin/env bash
# A person without root rights installs into a folder of his own (`cmake --install --prefix`
# as a second real user) and starts the agent from there with a clean environment, as the
# menu does: everything lands below the prefix, the installation finds itself, the window
# shows and no message box does. Root only, for the second user (exit 77: skipped).
# usage: user_prefix.sh <build dir>
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit 77; fi
for tool in useradd userdel setpriv Xvfb xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
tmp=$(mktemp -d)
chmod 0755 "$tmp"
user="pvprefix$$"
manifest="$build/install_manifest.txt"
service_pid= xvfb_pid= agent_pid=
cleanup() {
  for p in $agent_pid $xvfb_pid $service_pid; do kill "$p" 2>/dev/null; done
  for p in $agent_pid $xvfb_pid; do wait "$p" 2>/dev/null; done
  pkill -KILL -u "$user" 2>/dev/null
  userdel -r "$user" >/dev/null 2>&1
  [ -e "$manifest" ] && chown 0:0 "$manifest"
  rm -rf "$tmp"
}
trap cleanup EXIT
useradd -m -d "$tmp/home" "$user" || { echo "useradd failed"; exit 1; }
home="$tmp/home"
uid=$(id -u "$user") gid=$(id -g "$user")
as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups --pdeathsig KILL "$@"; }
# For a program started in the background: the job's subshell becomes the program, so that $!
# names the agent itself and a kill of it reaches the agent.
as_user_job() { exec setpriv --reuid="$uid" --regid="$gid" --clear-groups --pdeathsig KILL "$@"; }

# The person's own build tree would hold its install manifest: here the person may write it.
touch "$manifest" && chown "$uid:$gid" "$manifest"
prefix="$home/.local"
dir="$prefix/lib/pavlune-agent"
as_user env -i PATH=/usr/bin:/bin HOME="$home" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1
check "the install as a normal user succeeded" test $? -eq 0
[ "$fails" = 0 ] || { tail -20 "$tmp/install.log"; finish; }
check "every installed file is below the prefix" \
  bash -c '! grep -v "^$1/" "$2" | grep -q .' _ "$prefix" "$manifest"
check "the installation keeps its own InstallPath" \
  grep -qxF "software\\pavlune agent	InstallPath	$dir" "$dir/machine.reg"
check "the installation registered its browser helper object" \
  grep -qF "Quorrel.PavluneBHO	Path	$dir/libQuorrel.so" "$dir/machine.reg"
check "the desktop entry starts the installed agent" \
  grep -qxF "Exec=\"$dir/pavlune\"" "$prefix/share/applications/pavlune-agent.desktop"
grep -q "FAIL\|Error" "$tmp/install.log" && cat "$tmp/install.log"

# --- the agent from the menu: a clean environment on a display without a tray --------------------
start_service "$build/stage" "$tmp/service.log"
Xvfb -displayfd 3 -screen 0 1280x800x24 -ac -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"
# Top-level windows of the agent (class "pavlune") that are shown, with their window type.
windows() {
  DISPLAY="$display" xwininfo -root -children 2>/dev/null | grep -E '\("pavlune" "[^"]*"\)' | awk '{print $1}' |
    while read -r w; do
      DISPLAY="$display" xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable" || continue
      echo "$w $(DISPLAY="$display" xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | sed 's/.*= //')"
    done
}
# run_agent <what> [keep]: the installed agent with a clean environment and a fresh data folder
# (or the one left, with keep); waits for its window and the end of its start sequence (the
# category request), checks, ends it.
run_agent() {
  local what=$1 asked shown=1
  [ "${2:-}" = keep ] || rm -rf "$home/.local/share/Pavlune Agent"
  asked=$(grep -c "getcats.php" "$tmp/service.log")
  as_user_job env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" PAVLUNE_SERVICE_URL="$service_url" \
      QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" \
      "$dir/pavlune" >"$tmp/agent.log" 2>&1 &
  agent_pid=$!
  for _ in $(seq 1200); do
    kill -0 "$agent_pid" 2>/dev/null || break
    if windows | grep -q "_NET_WM_WINDOW_TYPE_NORMAL" && [ "$(grep -c "getcats.php" "$tmp/service.log")" -gt "$asked" ]; then
      shown=0
      break
    fi
    sleep 0.1
  done
  check "$what: the window is shown and the start sequence has run" test $shown = 0
  check "$what: no message box" bash -c '! grep -q DIALOG <<<"$1"' _ "$(windows)"
  check "$what: the agent runs on" kill -0 "$agent_pid"
  check "$what: the settings came from the installation's template" \
    grep -q "^language=" "$home/.local/share/Pavlune Agent/settings.ini"
  local wmclass
  wmclass=$(sed -n 's/^StartupWMClass=//p' "$prefix/share/applications/pavlune-agent.desktop")
  check "$what: the menu entry's window class is the window's" bash -c \
    'DISPLAY="$1" xwininfo -root -children | grep -qE "\(\"$2\" \"[^\"]*\"\)|\(\"[^\"]*\" \"$2\"\)"' _ "$display" "$wmclass"
  [ $shown = 0 ] || { tail -20 "$tmp/agent.log"; windows; }
  kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null; agent_pid=
}
run_agent "installed"

# A second prefix of the same person keeps its own values and leaves the first one's alone.
other="$home/other"
as_user env -i PATH=/usr/bin:/bin HOME="$home" cmake --install "$build" --prefix "$other" >"$tmp/install2.log" 2>&1
check "a second prefix installs" test $? -eq 0
check "the second prefix records its own folder" \
  grep -qxF "software\\pavlune agent	InstallPath	$other/lib/pavlune-agent" "$other/lib/pavlune-agent/machine.reg"
check "the first prefix keeps its own folder" \
  grep -qxF "software\\pavlune agent	InstallPath	$dir" "$dir/machine.reg"

# Without a recorded InstallPath the agent finds its files beside itself.
as_user env -i PATH=/usr/bin:/bin "$dir/pavlune-regset" --delete HKLM 'software\pavlune agent' InstallPath
check "the InstallPath value is gone" bash -c '! grep -q InstallPath "$1"' _ "$dir/machine.reg"
run_agent "no recorded InstallPath"

# A start that fails (no store at all: the browser helper object is not registered) says so in
# the person's language and ends; it leaves settings that the next start reads without harm.
mv "$dir/machine.reg" "$tmp/machine.reg.kept"
rm -rf "$home/.local/share/Pavlune Agent"
as_user_job env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" PAVLUNE_SERVICE_URL="$service_url" \
    QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" \
    "$dir/pavlune" >"$tmp/agent.log" 2>&1 &
agent_pid=$!
box=
for _ in $(seq 1200); do
  box=$(windows | awk '/DIALOG/ {print $1; exit}')
  [ -n "$box" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
check "a failed start shows its message box" test -n "$box"
[ -n "$box" ] || { tail -20 "$tmp/agent.log"; windows; }
if [ -n "$box" ] && command -v xdotool >/dev/null; then
  check "the message box has a title" bash -c 'DISPLAY="$1" xprop -id "$2" WM_NAME | grep -q "\"..*\""' _ "$display" "$box"
  for _ in $(seq 100); do
    kill -0 "$agent_pid" 2>/dev/null || break
    DISPLAY="$display" xdotool windowactivate --sync "$box" key Return 2>/dev/null
    sleep 0.1
  done
fi
kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null; agent_pid=
mv "$tmp/machine.reg.kept" "$dir/machine.reg"
check "the failed start left the template's settings" grep -q "^language=" "$home/.local/share/Pavlune Agent/settings.ini"
run_agent "the start after a failed one" keep
finish
