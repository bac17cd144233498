#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$ROOT/build" -j"$JOBS"
if [ -x "$ROOT/build/app/ostrevo" ]; then
  exec "$ROOT/build/app/ostrevo" "$@"
fi
# Until the window is built, the command line stands in for it.
if [ $# -eq 0 ]; then
  exec "$ROOT/build/cli/ostrevo-cli" --help
fi
exec "$ROOT/build/cli/ostrevo-cli" "$@"
