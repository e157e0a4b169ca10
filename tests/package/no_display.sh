#!/usr/bin/env bash
# The agent and the helper program where no display can be opened (none set, an X display that
# does not answer, a Wayland display without Qt's Wayland platform or compositor): one line on
# standard error naming the cause, exit status 1, no abort.
# usage: no_display.sh <build dir>
set -uo pipefail
build=$(cd "$1" && pwd)
stage="$build/stage"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data/Pavlune Agent" "$tmp/config" "$tmp/run" "$tmp/common"
chmod 0700 "$tmp/run"
cp "$stage/settings.ini" "$tmp/data/Pavlune Agent/settings.ini"

# run <what> <program args...> with the display variables given before it in `displays`
run() {
  local what=$1; shift
  env -i PATH=/usr/bin:/bin HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
      XDG_RUNTIME_DIR="$tmp/run" PAVLUNE_COMMON_DIR="$tmp/common" PAVLUNE_SERVICE_URL="http://127.0.0.1:9/" \
      QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox" \
      "${displays[@]}" timeout -k 5 120 "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local rc=$?
  check "$what: exit status 1" test "$rc" = 1
  check "$what: one line on standard error" test "$(wc -l <"$tmp/err")" = 1
  check "$what: the line names the missing display" grep -q "^${1##*/}: .*display" "$tmp/err"
  [ "$rc" = 1 ] && [ "$(wc -l <"$tmp/err")" = 1 ] || { echo "status $rc, standard error:"; head -20 "$tmp/err"; }
}

cases=(
  "none|"
  "an X display that does not answer|DISPLAY=:9797"
  "only a Wayland display|WAYLAND_DISPLAY=wayland-pavlune-none"
)
for c in "${cases[@]}"; do
  what=${c%%|*} vars=${c#*|}
  displays=()
  [ -n "$vars" ] && displays=("$vars")
  run "agent, $what" "$stage/pavlune"
  # The question before a set needs a message box, that is the GUI.
  run "helper, $what" "$stage/brimble" " asktowall:1004"
done
finish
