#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds the two Debian
# packages and lints them (scripts/package.sh --no-chroot: the install into a clean root is left to
# scripts/package.sh itself, which needs a mirror and a minute or two); then builds the engine and
# its tests once more under AddressSanitizer and UndefinedBehaviorSanitizer and runs them, and
# runs a short fuzzing run of every fuzz target on its seeds and regression inputs. It ends with
# the Windows command line: its libraries built from Debian's sources once (kept in
# .cache/windows), the program and its tests cross-built, the tests run under wine64, the
# program compared with the Linux one and its installer made and tried under wine64
# (scripts/windows.sh --installer). Where the Windows libraries cannot be
# had (no source archive, no MinGW or wine packages) or wine64 cannot run a program, that step says
# so and is skipped.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

echo "== build (build/)"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVO_BUILD_TESTS=ON >/dev/null
cmake --build "$ROOT/build" -j"$JOBS"
echo "== tests"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$ROOT/build" --output-on-failure -j"$JOBS"

echo "== Debian packages (dist/): the source package, the two packages built from it, lint"
bash "$ROOT/scripts/package.sh" --no-chroot

echo "== sanitizer build (build-asan/)"
cmake -S "$ROOT" -B "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DOSTREVO_SANITIZE=ON -DOSTREVO_BUILD_APP=OFF -DOSTREVO_BUILD_TESTS=ON >/dev/null
cmake --build "$ROOT/build-asan" -j"$JOBS" --target engine_tests cli_tests
echo "== tests under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$ROOT/build-asan" --output-on-failure -j"$JOBS"

echo "== fuzz smoke (build-fuzz/): every target for 18 s on a fresh corpus of seeds, with a fixed seed"
rm -rf "$ROOT/build-fuzz/smoke"
FUZZ_SEED=1 bash "$ROOT/fuzz/run.sh" 18 1 "$ROOT/build-fuzz/smoke"

echo "== Windows command line under wine64 (build-windows/; libraries in .cache/windows)"
if bash "$ROOT/scripts/windows-deps.sh" >"$ROOT/build/windows-deps.log" 2>&1; then
  rc=0
  bash "$ROOT/scripts/windows.sh" --installer || rc=$?
  if [ "$rc" = 3 ]; then
    echo "   skipped: wine64 cannot run Windows programs here"
  elif [ "$rc" != 0 ]; then
    exit "$rc"
  fi
else
  echo "   skipped: the Windows libraries could not be built here; the end of build/windows-deps.log:"
  tail -n 15 "$ROOT/build/windows-deps.log" | sed 's/^/   | /'
fi
