#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang++-14 with ASan and UBSan), writes the seed corpus
# and runs every target on it.
#   fuzz/run.sh [SECONDS] [JOBS] [CORPUS]
# SECONDS per target (default 20), JOBS parallel fuzzing processes per target (default 1),
# CORPUS the folder in which each target's corpus grows (default build-fuzz/corpus), one
# sub-folder per target; the seeds are read besides. Findings go to build-fuzz/findings/. Exits
# non-zero on the first finding (crash, leak, timeout, out-of-memory, undefined behaviour).
# FUZZ_SEED fixes libFuzzer's random seed (default 0: a new seed each run), so that a run on the
# same code mutates the same way and a short smoke never fails by chance on unrelated changes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-20}"
FUZZ_JOBS="${2:-1}"
BUILD="$ROOT/build-fuzz"
CORPUS="${3:-$BUILD/corpus}"

cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"${JOBS:-4}"

"$BUILD/make_seeds" "$BUILD/seeds" >/dev/null
mkdir -p "$BUILD/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Every target: each fuzz/fuzz_NAME.cpp is one, with its seeds in seeds/NAME.
for source in "$ROOT"/fuzz/fuzz_*.cpp; do
  target="$(basename "$source" .cpp)"
  target="${target#fuzz_}"
  corpus="$CORPUS/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target: ${SECONDS_PER_TARGET}s x $FUZZ_JOBS"
  args=(-dict="$ROOT/fuzz/ooxml.dict" -max_total_time="$SECONDS_PER_TARGET" -timeout=20
        -seed="${FUZZ_SEED:-0}"
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1
        -artifact_prefix="$BUILD/findings/$target-")
  if [ "$FUZZ_JOBS" -gt 1 ]; then
    args+=(-fork="$FUZZ_JOBS" -ignore_crashes=0)
  fi
  (cd "$BUILD" && "./fuzz_$target" "${args[@]}" "$corpus" "$BUILD/seeds/$target" 2>"$BUILD/fuzz_$target.log") || {
    echo "fuzz_$target found a problem; its log: $BUILD/fuzz_$target.log" >&2
    tail -n 60 "$BUILD/fuzz_$target.log" >&2
    exit 1
  }
  grep -E '^stat::|DONE' "$BUILD/fuzz_$target.log" | tail -n 7
done
