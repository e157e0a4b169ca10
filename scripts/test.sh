#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitize  builds a separate tree (build-asan/) with the address and undefined-behaviour
#               sanitizers instead and runs every test there.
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
cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300
