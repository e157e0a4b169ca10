#!/usr/bin/env bash
# The Debian package on this machine, as an administrator and two users meet it: it builds,
# installs with apt-get, records its folder and the browser helper object, makes the common
# folder; the agent starts from the desktop entry as root and as a second real user against
# the local service and both register; brimble runs from the installed place; the uninstall
# clean-up (run by root) removes both users' data folders and nothing that a user listed
# besides; purging the package leaves none of its files behind. Root only (exit 77: skipped).
# usage: deb_package.sh <build dir>
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit 77; fi
for tool in dpkg apt-get cpack useradd userdel runuser Xvfb python3 lintian desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

tmp=$(mktemp -d)
chmod 0755 "$tmp"
user="pvtest$$"
service_pid= xvfb_pid= agent_pid=
cleanup() {
  for p in $agent_pid $xvfb_pid $service_pid; do kill "$p" 2>/dev/null; done
  pkill -KILL -u "$user" 2>/dev/null
  userdel -r "$user" >/dev/null 2>&1
  if dpkg-query -W -f='${Status}' pavlune-agent 2>/dev/null | grep -q installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q pavlune-agent >/dev/null 2>&1
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
unset PAVLUNE_MACHINE_REGISTRY PAVLUNE_COMMON_DIR
dir=/usr/lib/pavlune-agent
common="/var/lib/Pavlune Agent"
store=/etc/pavlune-agent/machine.reg

# --- build and inspect ------------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/pkg/pavlune-agent_*.deb)
dpkg-deb -f "$deb" Depends >"$tmp/depends"
check "dependencies worked out from the binaries" grep -q "libqt6core6 (>=" "$tmp/depends"
check "the X11 platform is a dependency" grep -q "qt6-qpa-plugins" "$tmp/depends"
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
for f in brimble pavlune libQuorrel.so libkorvex32.so pavlune-regset quorrel-register lang/en.ini settings.ini; do
  check "package holds $dir/$f" grep -qx "\./usr/lib/pavlune-agent/$f" "$tmp/contents"
done
check "package holds the theme icon" grep -qx "\./usr/share/icons/hicolor/256x256/apps/pavlune-agent.png" "$tmp/contents"
check "package holds nothing outside /usr" bash -c '! grep -v "^\./usr/" "$1" | grep -q .' _ "$tmp/contents"
check "Qt's own translations are recommended" bash -c 'dpkg-deb -f "$1" Recommends | grep -q "qt6-translations-l10n"' _ "$deb"
check "package holds its machine-readable copyright" bash -c \
  'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/share/doc/pavlune-agent/copyright | head -n1 |
   grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"' _ "$deb"
check "package holds its changelog" grep -qx "\./usr/share/doc/pavlune-agent/changelog.Debian.gz" "$tmp/contents"
# lintian as a packager runs it: not one error or warning.
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1
check "lintian finds no error and no warning" bash -c '! grep -qE "^[EW]: " "$1"' _ "$tmp/lintian.log"
grep -E "^[EW]: " "$tmp/lintian.log"
# Every program of the package is built hardened (lintian's hardening tags are informational).
lintian -I --tag-display-limit 0 "$deb" >"$tmp/lintian-info.log" 2>&1
check "binaries are built with the hardening flags" bash -c '! grep -q "hardening-" "$1"' _ "$tmp/lintian-info.log"
grep "hardening-" "$tmp/lintian-info.log"

# --- install ----------------------------------------------------------------------------------
if dpkg-query -W -f='${Status}' pavlune-agent 2>/dev/null | grep -q installed; then
  apt-get purge -y -q pavlune-agent >/dev/null
fi
apt-get install -y -q "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; exit 1; }
dpkg -L pavlune-agent >"$tmp/owned"
check "InstallPath recorded" grep -qxF "software\\pavlune agent	InstallPath	$dir" "$store"
check "browser helper object registered" grep -qF "Quorrel.PavluneBHO	Path	$dir/libQuorrel.so" "$store"
check "common folder sticky, writable by all, root's" \
  bash -c '[ "$(stat -c "%a %U" "$1")" = "1777 root" ] && [ "$(stat -c "%a %U" "$1/datadirs.bin")" = "666 root" ]' _ "$common"

# --- the agent from the desktop entry, as root and as a second user -------------------------
start_service "$build/stage" "$tmp/service.log"
Xvfb -displayfd 3 -screen 0 1280x800x24 -ac -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 600); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$tmp/display")"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/pavlune-agent.desktop)
agent=$(printf '%s' "$exec_line" | sed 's/^"\(.*\)"$/\1/')
check "desktop entry starts the installed agent" test "$agent" = "$dir/pavlune"
check "desktop entry names the theme icon" grep -qx "Icon=pavlune-agent" /usr/share/applications/pavlune-agent.desktop
check "the menu entry is valid" desktop-file-validate /usr/share/applications/pavlune-agent.desktop
check "the menu entry names the window class" grep -qx "StartupWMClass=pavlune" /usr/share/applications/pavlune-agent.desktop

listed() { python3 - "$common/datadirs.bin" "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
n, = struct.unpack_from("<i", data, 0); pos = 4; entries = []
for _ in range(n):
    l, = struct.unpack_from("<H", data, pos); entries.append(data[pos + 2:pos + 2 + l].decode()); pos += 2 + l
sys.exit(0 if sys.argv[2] in entries else 1)
PY
}
# run_agent <who> <data folder>: starts the agent, waits until it has registered and asked the
# service for its categories, then ends it.
run_agent() {
  local who=$1 data=$2 log="$tmp/agent-$1.log" asked
  asked=$(grep -c "getcats.php" "$tmp/service.log")
  local envs=(DISPLAY="$display" PAVLUNE_SERVICE_URL="$service_url" QT_QPA_PLATFORM=xcb
              QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox")
  if [ "$who" = root ]; then
    env "${envs[@]}" HOME="$tmp/roothome" XDG_DATA_HOME="$tmp/roothome/data" XDG_CONFIG_HOME="$tmp/roothome/config" \
        XDG_RUNTIME_DIR="$tmp/roothome/run" "$agent" >"$log" 2>&1 &
  else
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="/home/$user" "${envs[@]}" "$agent" >"$log" 2>&1 &
  fi
  agent_pid=$!
  local ok=1
  for _ in $(seq 600); do
    if listed "$data" 2>/dev/null && [ "$(grep -c "getcats.php" "$tmp/service.log")" -gt "$asked" ]; then ok=0; break; fi
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  check "agent of $who registered its data folder and asked the service" test $ok = 0
  check "agent of $who copied the settings template" test -f "${data}settings.ini"
  kill "$agent_pid" 2>/dev/null; wait "$agent_pid" 2>/dev/null; agent_pid=
  [ $ok = 0 ] || tail -20 "$log"
}
mkdir -p "$tmp/roothome/run" && chmod 0700 "$tmp/roothome/run"
root_data="$tmp/roothome/data/Pavlune Agent/"
run_agent root "$root_data"
autostart="$tmp/roothome/config/autostart/pavlune-agent.desktop"
check "the agent's autostart entry is valid" desktop-file-validate "$autostart"
check "the autostart entry tries the installed agent" grep -qx "TryExec=$dir/pavlune" "$autostart"
useradd -m "$user" || { echo "useradd failed"; exit 1; }
user_data="/home/$user/.local/share/Pavlune Agent/"
run_agent "$user" "$user_data"
check "the second user's data folder is the user's" test "$(stat -c %U "$user_data")" = "$user"

# --- brimble from the installed place --------------------------------------------------------
env HOME="$tmp/roothome" XDG_DATA_HOME="$tmp/roothome/data" XDG_CONFIG_HOME="$tmp/roothome/config" \
    XDG_RUNTIME_DIR="$tmp/roothome/run" PAVLUNE_SERVICE_URL="$service_url" PAVLUNE_AUTO_ANSWER=yes \
    PAVLUNE_DESKTOP="record:$tmp/desktop.log" QT_QPA_PLATFORM=offscreen \
    timeout -k 5 120 "$dir/brimble" " autochange:1000" >"$tmp/brimble.log" 2>&1
check "installed brimble set a wallpaper from the service" \
  bash -c 'grep -q "^$1cwp/[a-z]*\.bmp	center$" "$2" && grep -q "GET /agent/getres.php?wid=1000 200" "$3"' _ \
  "$root_data" "$tmp/desktop.log" "$tmp/service.log"

# --- the second user tries to steer root's clean-up ---------------------------------------
mkdir -p "$tmp/victim/Pavlune Agent" && echo keep >"$tmp/victim/Pavlune Agent/keep.txt"
runuser -u "$user" -- ln -s "$tmp/victim" "/home/$user/via-link"
runuser -u "$user" -- python3 - "$common/datadirs.bin" "$tmp/victim/Pavlune Agent/" \
    "/home/$user/via-link/Pavlune Agent/" <<'PY'
import fcntl, os, struct, sys
with open(sys.argv[1], "r+b") as f:
    fcntl.flock(os.open(os.path.dirname(sys.argv[1]), os.O_RDONLY), fcntl.LOCK_EX)
    data = f.read(); n, = struct.unpack_from("<i", data, 0)
    for p in sys.argv[2:]:
        b = p.encode(); data += struct.pack("<H", len(b)) + b; n += 1
    f.seek(0); f.write(struct.pack("<i", n) + data[4:])
PY
check "a user can add to the shared list" listed "$tmp/victim/Pavlune Agent/"

# --- the uninstall clean-up, run by root --------------------------------------------------
env HOME="$tmp/roothome" XDG_DATA_HOME="$tmp/roothome/data" XDG_CONFIG_HOME="$tmp/roothome/config" \
    XDG_RUNTIME_DIR="$tmp/roothome/run" PAVLUNE_AUTO_ANSWER=yes QT_QPA_PLATFORM=offscreen \
    timeout -k 5 120 "$dir/brimble" uninstall >"$tmp/uninstall.log" 2>&1
check "clean-up removed root's data folder" test ! -e "$root_data"
check "clean-up removed the second user's data folder" test ! -e "$user_data"
check "clean-up removed the common folder" test ! -e "$common"
check "clean-up left a folder a user listed outside his own tree" test -f "$tmp/victim/Pavlune Agent/keep.txt"

# --- purge ------------------------------------------------------------------------------------
apt-get purge -y -q pavlune-agent >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; exit 1; }
check "package gone" bash -c '! dpkg-query -W -f="\${Status}" pavlune-agent 2>/dev/null | grep -q installed'
for p in "$dir" /etc/pavlune-agent "$common" /usr/share/doc/pavlune-agent; do
  check "nothing left: $p" test ! -e "$p"
done
# Every file the package held is gone; a folder stays only when another package owns it.
left() {
  while IFS= read -r p; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    if [ -d "$p" ] && [ ! -L "$p" ] && dpkg-query -S "$p" >/dev/null 2>&1; then continue; fi
    echo "$p"
  done <"$tmp/owned"
}
check "nothing of the package's own files is left" test -z "$(left)"
left
finish
