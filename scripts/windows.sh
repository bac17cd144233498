#!/usr/bin/env bash
# Cross-builds Ostrevo for 64-bit Windows on this Debian machine and tests it under wine64:
#   1. the static libraries from Debian's sources (scripts/windows-deps.sh, built once into
#      .cache/windows);
#   2. the engine, build-windows/cli/ostrevo-cli.exe (one static program) and the test suites,
#      with cmake/mingw-w64.cmake;
#   3. the engine and command-line tests under wine64 (ctest), then the Windows command line
#      against the Linux one (build/cli/ostrevo-cli) on ../shared/samples: the same JSON apart
#      from the spelling of paths, and the same files and entries (scripts/compare_windows.py).
# With --window it also builds Qt for Windows into the cache once (about 7 minutes on 6 cores),
# then build-windows/app/ostrevo.exe and the window's Qt tests, runs those under wine too, and
# makes dist/ostrevo-<version>-windows-x64.zip: both programs, the Qt DLLs and plugins the
# window needs, the toolkit's Polish texts, a README in Polish and the third-party notices
# (LICENCJE.txt, from packaging/notices/components.txt).
# With --installer it also makes dist/ostrevo-<version>-windows-x64-setup.exe with NSIS: the
# installer of the zip's folder (with --window) or of the command line alone (without), and
# tests it under wine64 in a fresh prefix (scripts/windows-installer-test.sh).
#
#   scripts/windows.sh [--window] [--installer] [--no-tests]
#
# wine runs in a prefix of its own, .cache/windows/wine (OSTREVO_WINEPREFIX to choose another),
# with its server started once for the run and stopped at the end. Exits 3 when wine64 cannot
# run a program on this machine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WINDOW=0
INSTALLER=0
TESTS=1
for arg in "$@"; do
  case "$arg" in
    --window) WINDOW=1 ;;
    --installer) INSTALLER=1 ;;
    --no-tests) TESTS=0 ;;
    -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "scripts/windows.sh: unknown argument: $arg (see --help)" >&2; exit 2 ;;
  esac
done

# The Linux build the comparison runs against; the icon's tools; NSIS for the installer.
OSTREVO_PACKAGES+=(
  icoutils                         # icotool, which packs the programs' icon into an .ico
  nsis                             # makensis, which makes the installer
)
ensure_packages
CACHE="${OSTREVO_WINDOWS_CACHE:-$ROOT/.cache/windows}"
BUILD="$ROOT/build-windows"
DIST="$ROOT/dist"
SAMPLES="$ROOT/../shared/samples"
VERSION="$(sed -n 's/^project(ostrevo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"

echo "== Windows libraries (.cache/windows)"
if [ "$WINDOW" = 1 ]; then
  bash "$ROOT/scripts/windows-deps.sh" --qt
else
  bash "$ROOT/scripts/windows-deps.sh"
fi

echo "== build for Windows (build-windows/)"
APP=OFF
[ "$WINDOW" = 1 ] && APP=ON
# The window's build runs the host's moc, rcc and uic, of the same Qt version.
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DOSTREVO_WINDOWS_CACHE="$CACHE" -DCMAKE_BUILD_TYPE=Release -DOSTREVO_BUILD_TESTS=ON \
  -DOSTREVO_BUILD_APP="$APP" -DQT_HOST_PATH=/usr >/dev/null
if [ "$WINDOW" = 1 ]; then
  cmake --build "$BUILD" -j"$JOBS"
else
  cmake --build "$BUILD" -j"$JOBS" --target ostrevo-cli engine_tests cli_tests
fi
echo "   $BUILD/cli/ostrevo-cli.exe needs $(x86_64-w64-mingw32-objdump -p "$BUILD/cli/ostrevo-cli.exe" |
  sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')(Windows' own DLLs only)"

if [ "$TESTS" = 1 ]; then
  utf8_locale  # for every wine run below: the tests', the comparison's
  WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"
  WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
  export WINEPREFIX="${OSTREVO_WINEPREFIX:-$CACHE/wine}"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install Mono or Gecko into the prefix
  WINESERVER_PID=""
  stop_wine() {
    [ -n "$WINESERVER_PID" ] || return 0
    "$WINESERVER" -k 2>/dev/null || true  # this prefix's server and its programs only
    wait "$WINESERVER_PID" 2>/dev/null || true
    WINESERVER_PID=""
  }
  trap stop_wine EXIT
  # A server that stays up for the whole run makes each test cost milliseconds instead of
  # seconds; detached from this shell's terminal, so it cannot hold up a test. The first run in
  # a new prefix creates it (some seconds).
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 &
  WINESERVER_PID=$!
  if ! "$WINE" "$BUILD/cli/ostrevo-cli.exe" --version >"$BUILD/wine-start.log" 2>&1; then
    echo "wine64 cannot run a Windows program here; its output:" >&2
    sed 's/^/   | /' "$BUILD/wine-start.log" >&2
    exit 3  # scripts/test.sh takes this for a missing prerequisite
  fi

  echo "== tests under wine64"
  # Wine hands a program no variable whose name starts with QT_: the Qt tests get theirs as
  # WINEQT_... (tests/app/CMakeLists.txt).
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"

  echo "== the Windows command line against the Linux one"
  cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$ROOT/build" -j"$JOBS" --target ostrevo-cli
  if [ -d "$SAMPLES" ]; then
    python3 "$ROOT/scripts/compare_windows.py" "$ROOT/build/cli/ostrevo-cli" "$BUILD/cli/ostrevo-cli.exe" \
      "$WINE" "$SAMPLES"
  else
    echo "   no samples in $SAMPLES: nothing to compare"
  fi
  stop_wine
fi

if [ "$WINDOW" = 1 ]; then
  echo "== dist/ostrevo-$VERSION-windows-x64.zip"
  mkdir -p "$DIST"
  (cd "$BUILD" && cpack -G ZIP -B "$DIST" >/dev/null)
  rm -rf "$DIST/_CPack_Packages"
  echo "   $DIST/ostrevo-$VERSION-windows-x64.zip:"
  unzip -Z1 "$DIST/ostrevo-$VERSION-windows-x64.zip" | sed 's/^/     /'
  # grep reads the whole listing: with -q it would stop at the match, and unzip, cut off, would
  # fail the pipeline.
  unzip -Z1 "$DIST/ostrevo-$VERSION-windows-x64.zip" | grep '/LICENCJE\.txt$' >/dev/null ||
    { echo "the zip has no LICENCJE.txt (the third-party notices)" >&2; exit 1; }
fi

if [ "$INSTALLER" = 1 ]; then
  SETUP="$DIST/ostrevo-$VERSION-windows-x64-setup.exe"
  echo "== $SETUP"
  started=$SECONDS
  # Exactly the zip's folder; without the window, what the command line installs.
  INSTALLER_DIR="$BUILD/installer"
  STAGE="$INSTALLER_DIR/stage"
  rm -rf "$STAGE" "$INSTALLER_DIR/unzip" "$SETUP"
  mkdir -p "$DIST"
  if [ "$WINDOW" = 1 ]; then
    unzip -q "$DIST/ostrevo-$VERSION-windows-x64.zip" -d "$INSTALLER_DIR/unzip"
    mv "$INSTALLER_DIR/unzip/ostrevo-$VERSION-windows-x64" "$STAGE"
    rmdir "$INSTALLER_DIR/unzip"
  else
    cmake --install "$BUILD" --prefix "$STAGE" --strip --component cli >/dev/null
  fi
  python3 "$ROOT/packaging/windows/installer_lists.py" "$STAGE" "$INSTALLER_DIR"
  NSIS_DEFINES=(-DOSTREVO_BUILD="$INSTALLER_DIR" -DOSTREVO_OUTFILE="$SETUP")
  [ -f "$STAGE/ostrevo.exe" ] && NSIS_DEFINES+=(-DOSTREVO_WINDOW)
  makensis -INPUTCHARSET UTF8 -V2 "${NSIS_DEFINES[@]}" "$ROOT/packaging/windows/installer.nsi"
  echo "   made in $((SECONDS - started)) s: $(du -k "$SETUP" | cut -f1) KiB"
  if [ "$TESTS" = 1 ]; then
    bash "$ROOT/scripts/windows-installer-test.sh" "$SETUP" "$STAGE"
  fi
fi
