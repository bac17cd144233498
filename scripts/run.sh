#!/usr/bin/env bash
# Installs what is missing, builds the program and opens its window. Arguments go to Qt
# (for example -platform offscreen, or -style fusion); the program has no options of its own.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j"$JOBS" --target ostrevo
# Without a display Qt would print a page about its platform plugins; say what is wrong instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ] &&
  ! printf '%s\n' "$@" | grep -qx -- '-platform'; then
  echo "ostrevo: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); run it in a desktop session or over ssh -X" >&2
  exit 1
fi
exec "$ROOT/build/app/ostrevo" "$@"
