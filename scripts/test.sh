#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitize  builds a separate tree (build-asan/) with the address and undefined-behaviour
#               sanitizers instead and runs every test there.
#   --stress    runs every test three times in a row with twice as many tests at once as the
#               machine has cores, while a CPU burner keeps every core busy (it stops by itself
#               after 40 minutes at the latest); fails when any run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
if [ "${1:-}" = "--sanitize" ]; then
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build build-asan -j"$(nproc)"
  # The browser engine of this Qt release frees some objects through a base of another size
  # inside its own code: only that check is turned off.
  export ASAN_OPTIONS=new_delete_type_mismatch=0
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The leak checker itself can crash while it stops the browser engine's threads at a
  # program's exit ("LeakSanitizer has encountered a fatal error"): a failed test runs once more.
  cd build-asan && ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2
  exit
fi
scripts/build.sh
if [ "${1:-}" = "--stress" ]; then
  burners=()
  stop_burners() { for p in "${burners[@]}"; do kill "$p" 2>/dev/null || true; done; }
  trap stop_burners EXIT
  for _ in $(seq "$(nproc)"); do
    timeout -s KILL 2400 bash -c 'while :; do :; done' &
    burners+=($!)
  done
  cd build
  for run in 1 2 3; do
    echo "=== stress run $run of 3 (ctest -j$(( 2 * $(nproc) )), $(nproc) CPU burners)"
    ctest --output-on-failure -j"$(( 2 * $(nproc) ))" --timeout 600
  done
  exit
fi
cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300
