#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz) with clang, libFuzzer and the address and undefined-
# behaviour sanitizers in build-fuzz/, then runs every target for the given number of seconds
# (default 60), all at once at low priority. Each run stops at a crash, a hang (25 s for one
# input) or an allocation over 1 GB; its log and any failing input stay in build-fuzz/logs/.
# The whole process may grow to 2 GB: the sanitizer's quarantine and shadow memory grow over a
# long run of small inputs without any memory of ours being held.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets without the fuzz_ prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is needed (Debian: clang libclang-rt-dev)" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}" >/dev/null
if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for f in tests/fuzz/fuzz_*.cpp; do n=$(basename "$f" .cpp); names+=("${n#fuzz_}"); done
fi
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

mkdir -p build-fuzz/logs
export QT_QPA_PLATFORM=offscreen
# Scratch files on a memory file system when there is one: the stores sync every write.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
pids=()
for n in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$n"
  nice -n 19 "build-fuzz/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="build-fuzz/logs/$n-" \
    "build-fuzz/corpus/$n" "tests/fuzz/corpus/$n" >"build-fuzz/logs/$n.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!names[@]}"; do
  n=${names[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$n.log" | grep -o '[0-9]*$' || echo "?")
  printf '%-18s %-7s %s runs\n' "$n" "$result" "$runs"
done
exit $status
