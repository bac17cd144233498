#!/usr/bin/env bash
# Starts the real window under a virtual X server (Xvfb), shows each of the four pages, an
# analysis in progress and finished, a finished repair of small generated documents, a repair
# whose copy still has critical problems, a repair of three documents at once, an analysis
# page come back to after a visit to the About page while its analysis ran, and the salvage of a
# workbook cut short with the preview of its copy, and writes one PNG per view to
# docs/screenshots/ (or to the folder given as the argument).
# The window is driven as a user would drive it: clicks on its buttons and a path typed into
# its file dialog, sent with xdotool.
#
#   scripts/screenshots.sh [FOLDER]
#   scripts/screenshots.sh --windows [FOLDER]   the Windows build under wine instead
#                                              (scripts/screenshots-windows.sh)
if [ "${1:-}" = "--windows" ]; then
  shift
  exec bash "$(dirname "${BASH_SOURCE[0]}")/screenshots-windows.sh" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

OUT="${1:-$ROOT/docs/screenshots}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

echo "== build (build/)"
# The documents' generator sits with the tests and uses their ZIP builder.
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVO_BUILD_TESTS=ON >/dev/null
cmake --build "$ROOT/build" -j"$JOBS" --target ostrevo make_documents

WORK="$(mktemp -d /tmp/ostrevo.XXXXXX)"
XVFB_PID=""
APP_PID=""
# Ends the window, then the X server, each waited for, so a server that is still going away
# cannot take the display of the next run with it.
cleanup() {
  local pid
  for pid in $APP_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

DOCS="$WORK/Dokumenty"
"$ROOT/build/tests/app/make_documents" "$DOCS"

# The screen is exactly the window's starting size.
start_xvfb 1240x800x24
unset QT_QPA_PLATFORM
echo "== window on display $DISPLAY"

"$ROOT/build/app/ostrevo" >"$WORK/ostrevo.log" 2>&1 &
APP_PID=$!
find_window '^Ostrevo 2\.2\.0$' >/dev/null || { cat "$WORK/ostrevo.log" >&2; exit 1; }
sleep 1

shot() {
  sleep 0.5  # let the window repaint
  import -window root "$OUT/$1.png"
  echo "   $OUT/$1.png"
}

# Points inside the sidebar buttons and the page's choose button, for the DejaVu fonts that
# stand in for the window's own. The window has no frame (there is no window manager) and fills
# the screen, so these are window coordinates.
click() {
  xdotool mousemove --sync "$1" "$2" click 1
  xdotool mousemove --sync 1235 5  # out of the way, so no button shows its hover colour
}
ANALYZE=(120 109)
REPAIR=(120 155)
BATCH=(120 201)
ABOUT=(120 778)
CHOOSE=(340 256)
SALVAGE=(460 256)
PREVIEW=(700 256)

# Gives a newly mapped window the keyboard; X refuses that until the window is viewable, so
# it is tried again for a while.
focus() {
  for _ in $(seq 50); do
    xdotool windowfocus --sync "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "window $1 did not take the keyboard" >&2
  exit 1
}

# Opens the page's file dialog (with the choose button, or the button at the point given after
# the path), types the path into its file name field and confirms.
choose_file() {
  click "${2:-${CHOOSE[0]}}" "${3:-${CHOOSE[1]}}"
  local dialog
  dialog="$(find_window '^Wybierz dokument$')"
  focus "$dialog"
  sleep 0.3
  xdotool type --delay 5 "$1"
  xdotool key Return
}

# Opens the batch page's file dialog, goes to the folder given first and picks the files named
# after it there, each in quotes, as the dialog takes several names.
choose_files() {
  local folder="$1"
  shift
  click "${CHOOSE[@]}"
  local dialog names=""
  dialog="$(find_window '^Wybierz dokumenty$')"
  focus "$dialog"
  sleep 0.3
  xdotool type --delay 5 "$folder/"
  xdotool key Return
  sleep 0.5
  for name in "$@"; do names+="\"$name\" "; done
  xdotool type --delay 5 "$names"
  xdotool key Return
}

# Waits for the box that ends a repair, shows it as `$1` when a name is given, and answers it.
answer_box() {
  local box
  box="$(find_window '^Ostrevo$')"
  [ -n "${1:-}" ] && shot "$1"
  focus "$box"
  xdotool key Return
}

echo "== pages"
shot 1-analiza
click "${REPAIR[@]}"
shot 2-naprawa
click "${BATCH[@]}"
shot 3-naprawa-wielu
click "${ABOUT[@]}"
shot 4-o-programie

echo "== analysis of Raport.xlsx"
click "${ANALYZE[@]}"
choose_file "$DOCS/Raport.xlsx"
sleep 2
shot 5-analiza-w-toku
sleep 4.5  # the analysis stays on screen for five seconds
shot 6-analiza-wynik

echo "== repair of Raport.xlsx"
click "${REPAIR[@]}"
choose_file "$DOCS/Raport.xlsx"
# The repair ends with a message box titled with the program's name alone.
answer_box 7-naprawa-komunikat
shot 8-naprawa-wynik

echo "== repair of Faktury.xlsx, whose copy still has critical problems"
choose_file "$DOCS/Faktury.xlsx"
answer_box 9-naprawa-niepelna-komunikat
# The salvage is offered for the copy with critical problems; the box's default is No.
sleep 0.5
answer_box 9a-ocalenie-propozycja
shot 10-naprawa-niepelna-wynik

echo "== repair of three documents at once, one of them Faktury.xlsx"
click "${BATCH[@]}"
choose_files "$DOCS" Umowa.docx Faktury.xlsx Zestawienie.xlsx
answer_box 11-naprawa-wielu-komunikat
sleep 0.5
answer_box  # the offer of the salvage for Faktury.xlsx: No
shot 12-naprawa-wielu-wynik

echo "== analysis of Umowa.docx, with a visit to the About page while it runs"
click "${ANALYZE[@]}"
choose_file "$DOCS/Umowa.docx"
sleep 1
click "${ABOUT[@]}"
sleep 5.5  # the analysis ends while the About page is shown
click "${ANALYZE[@]}"
shot 13-analiza-po-powrocie

echo "== salvage of Sprzedaz.xlsx, cut short, and the preview of its copy"
click "${REPAIR[@]}"
choose_file "$DOCS/Sprzedaz.xlsx" "${SALVAGE[@]}"
answer_box  # the salvage's closing box
shot 14-ocalenie-wynik
click "${PREVIEW[@]}"
preview="$(find_window '^Podgląd: Sprzedaz_NAPRAWIONY\.xlsx$')"
sleep 0.5
shot 15-podglad
focus "$preview"
xdotool key Escape

echo "== the documents' folder after the repair: $(ls "$DOCS" | tr '\n' ' ')"
