#!/usr/bin/env bash
# Starts the Windows build of the window, ostrevo.exe from dist/ostrevo-<version>-windows-x64.zip,
# under wine64 on a virtual X server (Xvfb) with a window manager (openbox, which draws the title
# bar), picks Raport.xlsx of the screenshots' documents in the file dialog as a user would, and
# captures the analysis page after the analysis, window frame included, as
# docs/screenshots/windows-analiza-wynik.png (or into the folder given as the argument).
# scripts/screenshots.sh --windows runs this script.
#
# The zip is made by scripts/windows.sh --window (built first when missing). wine runs in a prefix
# of its own, .cache/windows/wine-screenshots, in which the DejaVu fonts stand in for "Segoe UI"
# as they do in the Linux screenshots.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

OUT="${1:-$ROOT/docs/screenshots}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
CACHE="${OSTREVO_WINDOWS_CACHE:-$ROOT/.cache/windows}"
VERSION="$(sed -n 's/^project(ostrevo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
ZIP="$ROOT/dist/ostrevo-$VERSION-windows-x64.zip"

echo "== the Windows zip ($ZIP)"
bash "$ROOT/scripts/windows.sh" --window --no-tests >/dev/null
echo "== the documents' generator (build/)"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVO_BUILD_TESTS=ON >/dev/null
cmake --build "$ROOT/build" -j"$JOBS" --target make_documents >/dev/null

utf8_locale  # for wine
WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="$CACHE/wine-screenshots"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

WORK="$(mktemp -d /tmp/ostrevo-windows.XXXXXX)"
XVFB_PID=""
WM_PID=""
WINESERVER_PID=""
# Ends the prefix's programs and server, the window manager, then the X server, each waited for.
cleanup() {
  local pid
  if [ -n "$WINESERVER_PID" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    wait "$WINESERVER_PID" 2>/dev/null || true
  fi
  for pid in $WM_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

unzip -q "$ZIP" -d "$WORK"
APP_DIR="$WORK/ostrevo-$VERSION-windows-x64"
DOCS="$WORK/Moje dokumenty"
"$ROOT/build/tests/app/make_documents" "$DOCS"
# The path as the program sees it: wine shows the root of this machine as drive Z:.
RAPORT="Z:$(printf '%s' "$DOCS/Raport.xlsx" | tr '/' '\\')"

# A screen with room for the window's starting size and openbox's frame.
start_xvfb 1280x860x24
openbox >"$WORK/openbox.log" 2>&1 &
WM_PID=$!

mkdir -p "$WINEPREFIX"
"$WINESERVER" -p </dev/null >/dev/null 2>&1 &
WINESERVER_PID=$!
"$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'DejaVu Sans' /f >/dev/null
echo "== ostrevo.exe under wine on display $DISPLAY"

(cd "$APP_DIR" && exec "$WINE" ./ostrevo.exe) >"$WORK/ostrevo.log" 2>&1 &
disown  # ended with the prefix's server in cleanup, without a word from the shell
MAIN="$(find_window "^Ostrevo ${VERSION//./\\.}\$")" || { cat "$WORK/ostrevo.log" >&2; exit 1; }
sleep 2
# Where the window's inside is on the screen and how large it is (xwininfo: xdotool counts
# openbox's frame in twice).
read -r X Y WIDTH HEIGHT < <(xwininfo -id "$MAIN" | awk '/Absolute upper-left X/ { x = $4 }
  /Absolute upper-left Y/ { y = $4 } /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }')

# The choose button, in the window's own coordinates with the DejaVu fonts (as in
# scripts/screenshots.sh).
xdotool mousemove --sync $((X + 340)) $((Y + 256)) click 1
xdotool mousemove --sync $((X + WIDTH - 5)) $((Y + 5))
DIALOG="$(find_window '^Wybierz dokument$')"
for _ in $(seq 50); do
  xdotool windowfocus --sync "$DIALOG" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
xdotool type --delay 5 "$RAPORT"
xdotool key Return
sleep 7  # the analysis stays on screen for five seconds

# The window with its frame: openbox says how wide the frame is on each side.
read -r LEFT RIGHT TOP BOTTOM < <(xprop -id "$MAIN" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
import -window root -crop "$((WIDTH + LEFT + RIGHT))x$((HEIGHT + TOP + BOTTOM))+$((X - LEFT))+$((Y - TOP))" \
  +repage "$OUT/windows-analiza-wynik.png"
echo "   $OUT/windows-analiza-wynik.png"
