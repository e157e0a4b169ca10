#!/usr/bin/env bash
# `cmake --install` honours --prefix and DESTDIR: every file lands below the prefix given at
# install time, the installation runs from there (libraries beside the programs, InstallPath
# recorded in the machine store when installed in place), and a staged install records
# nothing and names the final prefix, not the staging folder.
# usage: install_prefix.sh <build dir>
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
tmp=$(mktemp -d)
service_pid=
trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$tmp"' EXIT

# --- in place, at a prefix chosen at install time --------------------------------------------
prefix="$tmp/my prefix"
dir="$prefix/lib/pavlune-agent"
export PAVLUNE_MACHINE_REGISTRY="$tmp/etc/machine.reg" PAVLUNE_COMMON_DIR="$tmp/common"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
for f in pavlune brimble libkorvex32.so pavlune-regset settings.ini icon.ico lang/en.ini html/en_error.htm; do
  check "installed $f below the prefix" test -f "$dir/$f"
done
check "nothing under the configure-time prefix" \
  bash -c '! grep -v "^$1" "$2/install_manifest.txt" | grep -q .' _ "$prefix/" "$build"
check "InstallPath names the installed folder" \
  grep -qxF "software\\pavlune agent	InstallPath	$dir" "$PAVLUNE_MACHINE_REGISTRY"
desktop="$prefix/share/applications/pavlune-agent.desktop"
check "desktop entry starts the installed agent" grep -qxF "Exec=\"$dir/pavlune\"" "$desktop"
check "desktop entry names its icon by theme name" grep -qx "Icon=pavlune-agent" "$desktop"
for s in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${s}x${s}/apps/pavlune-agent.png"
  check "theme icon ${s}x${s} is a ${s}x${s} PNG" \
    bash -c '[ "$(head -c 8 "$1" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ] &&
             [ "$(od -An -tu1 -j16 -N8 "$1" | awk "{print \$3*256+\$4, \$7*256+\$8}")" = "$2 $2" ]' _ "$png" "$s"
done
common="$tmp/common/Pavlune Agent"
check "common folder is sticky and writable by every user" \
  bash -c '[ "$(stat -c %a "$1")" = 1777 ] && [ "$(stat -c %a "$1/datadirs.bin")" = 666 ]' _ "$common"

# The installed helper runs from there (its library found beside it, its files through the
# recorded InstallPath) and sets a wallpaper fetched from the local service.
start_service "$build/stage" "$tmp/service.log"
mkdir -p "$tmp/data" "$tmp/config"
env -u LD_LIBRARY_PATH PAVLUNE_SERVICE_URL="$service_url" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    PAVLUNE_DESKTOP="record:$tmp/desktop.log" PAVLUNE_SCREEN=800x600 QT_QPA_PLATFORM=offscreen \
    PAVLUNE_AUTO_ANSWER=yes timeout -k 5 120 "$dir/brimble" " autochange:1000" >"$tmp/brimble.log" 2>&1
check "installed brimble ran" test $? -eq 0
check "installed brimble applied the wallpaper" grep -q "^$tmp/data/Pavlune Agent/.*	center$" "$tmp/desktop.log"
check "installed brimble asked the local service" grep -q "GET .*getres.php?wid=1000 200" "$tmp/service.log"

# --- staged with DESTDIR ----------------------------------------------------------------------
export PAVLUNE_MACHINE_REGISTRY="$tmp/etc2/machine.reg" PAVLUNE_COMMON_DIR="$tmp/common2"
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/pv >"$tmp/install2.log" 2>&1 \
  || { cat "$tmp/install2.log"; exit 1; }
check "DESTDIR holds the files below the prefix" test -x "$tmp/stage/opt/pv/lib/pavlune-agent/pavlune"
check "nothing outside DESTDIR" test ! -e /opt/pv/lib/pavlune-agent
check "a staged install records no InstallPath" test ! -e "$PAVLUNE_MACHINE_REGISTRY"
check "a staged install makes no common folder" test ! -e "$tmp/common2"
check "the staged desktop entry names the final place" \
  grep -qxF 'Exec="/opt/pv/lib/pavlune-agent/pavlune"' "$tmp/stage/opt/pv/share/applications/pavlune-agent.desktop"
finish
