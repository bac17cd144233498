#!/usr/bin/env bash
# Tests the Windows installer under wine64 in a fresh prefix of its own, once for all users and
# once for the current user: installs it silently, checks that the installed folder holds exactly
# the files of the folder it was made from (and the uninstaller), the Start-menu entry, the
# Uninstall key and, with the window, the "Open with" entries beside a suffix's default program
# that was there before; starts the installed command line; uninstalls silently with the key's
# QuietUninstallString and checks that the prefix's Program Files, ProgramData and user folders
# are as before, the keys are gone and the other program's entries are kept. The installer's exit
# code proves nothing under wine: what it installed is looked at.
#
#   scripts/windows-installer-test.sh SETUP.EXE FOLDER
#
# FOLDER is the folder the installer was made from (build-windows/installer/stage).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 2 ] || { sed -n '13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
SETUP="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
STAGE="$(cd "$2" && pwd)"
WINDOW=0
[ -f "$STAGE/ostrevo.exe" ] && WINDOW=1

utf8_locale
WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/ostrevo-installer.XXXXXX")"
export WINEPREFIX="$WORK/prefix"
export WINEDEBUG=-all
# No offer to install Mono or Gecko; no menu entries of the host made from the Start-menu links.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
finish() {
  "$WINESERVER" -k 2>/dev/null || true  # this prefix's server and its programs only
  rm -rf "$WORK"
}
trap finish EXIT

FAILED=0
fail() { echo "   FAIL: $*" >&2; FAILED=1; }

# Runs a Windows program in the prefix and waits until every program of it has ended (an
# uninstaller runs on from a copy of itself in the temporary folder).
run() {
  "$WINE" "$@"
  "$WINESERVER" -w
}

# reg_value KEY NAME: the value's data, empty when the key or the value is missing.
reg_value() {
  { "$WINE" reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n1
}
# reg_default KEY: the data of the key's own value, empty when it has none.
reg_default() {
  { "$WINE" reg query "$1" /ve 2>/dev/null || true; } | tr -d '\r' |
    sed -n "s/^ *([^)]*) *REG_[A-Z_]* *//p" | head -n1
}

# What the prefix holds where an installer writes, without the temporary folders: the uninstaller
# runs from a copy of itself there, which Windows deletes at the next start.
snapshot() {
  (cd "$WINEPREFIX/drive_c" &&
    find "Program Files" ProgramData users \( -path 'users/*/Temp' -o -path 'users/*/AppData/Local/Temp' \) \
      -prune -o -print |
    LC_ALL=C sort)
}

# The keys an installer of Ostrevo may write, for all users and for the current one, as reg
# prints them (a missing key prints nothing).
registry() {
  local root key
  for root in HKLM HKCU; do
    for key in Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevo Software\\Classes\\Ostrevo.Document \
      Software\\Classes\\Applications\\ostrevo.exe Software\\Classes\\.{xlsx,xlsm,xltx,xltm,docx,docm,dotx,dotm}; do
      echo "[$root\\$key]"
      "$WINE" reg query "$root\\$key" /s 2>/dev/null | tr -d '\r' || true
    done
  done
}

C="$WINEPREFIX/drive_c"

echo "== the installer under wine64 in a fresh prefix ($WORK)"
started=$SECONDS
run wineboot --init >/dev/null 2>&1
USER_NAME="$(ls "$C/users" | grep -v -x Public | head -n1)"
# Another program is the default of .docx and is in its "Open with" list: both must stay.
CLASSES='HKLM\Software\Classes'
"$WINE" reg add "$CLASSES\\.docx" /ve /d Other.Document /f >/dev/null
"$WINE" reg add "$CLASSES\\.docx\\OpenWithProgids" /v Other.Document /d "" /f >/dev/null
"$WINESERVER" -w
BEFORE="$WORK/before.txt"
snapshot >"$BEFORE"
registry >"$WORK/registry-before.txt"

# check_mode MODE ROOT FOLDER STARTMENU ARGS...: one silent installation and its removal.
check_mode() {
  local mode="$1" root="$2" folder="$3" startmenu="$4"
  shift 4
  local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevo"
  local classes="$root\\Software\\Classes"
  echo "-- $mode: setup.exe /S $*"
  run "$SETUP" /S "$@"

  if [ ! -d "$folder" ]; then
    fail "$mode: nothing installed in $folder"
    return
  fi
  local diffs
  diffs="$(diff -r -x uninstall.exe "$STAGE" "$folder" 2>&1 || true)"
  [ -z "$diffs" ] || fail "$mode: the installed folder differs from the zip's folder: $diffs"
  [ -f "$folder/uninstall.exe" ] || fail "$mode: no uninstall.exe"
  local link="Ostrevo.lnk"
  [ "$WINDOW" = 1 ] || link="Ostrevo – wiersz poleceń.lnk"
  [ -f "$startmenu/$link" ] || fail "$mode: no Start-menu entry $startmenu/$link"

  local name want got
  for name in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString DisplayIcon \
    EstimatedSize NoModify NoRepair; do
    [ -n "$(reg_value "$key" "$name")" ] || fail "$mode: $key has no $name"
  done
  want="$(sed -n 's/^project(ostrevo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
  got="$(reg_value "$key" DisplayVersion)"
  [ "$got" = "$want" ] || fail "$mode: DisplayVersion is $got, not $want"
  got="$(reg_value "$key" DisplayName)"
  [ "$got" = Ostrevo ] || fail "$mode: DisplayName is $got"
  got="$(reg_value "$key" NoModify)"
  [ "$got" = 0x1 ] || fail "$mode: NoModify is $got"

  local version
  version="$("$WINE" "$folder/ostrevo-cli.exe" --version 2>&1 | tr -d '\r' | head -n1)"
  case "$version" in
    *"$want"*) echo "   the installed ostrevo-cli.exe --version: $version" ;;
    *) fail "$mode: the installed ostrevo-cli.exe --version says: $version" ;;
  esac

  if [ "$WINDOW" = 1 ]; then
    local ext
    for ext in .xlsx .xlsm .xltx .xltm .docx .docm .dotx .dotm; do
      "$WINE" reg query "$classes\\$ext\\OpenWithProgids" /v Ostrevo.Document >/dev/null 2>&1 ||
        fail "$mode: $ext does not offer Ostrevo.Document"
    done
    got="$(reg_default "$classes\\Ostrevo.Document\\shell\\open\\command")"
    case "$got" in
      *'ostrevo.exe" "%1"') ;;
      *) fail "$mode: the ProgID's command is: $got" ;;
    esac
  fi
  got="$(reg_default "$CLASSES\\.docx")"
  [ "$got" = Other.Document ] || fail "$mode: the default program of .docx is $got"

  # The removal, as Apps & Features starts it silently.
  local quiet
  quiet="$(reg_value "$key" QuietUninstallString)"
  local exe="${quiet#\"}"
  exe="${exe%%\"*}"
  local args="${quiet#\"$exe\"}"
  # shellcheck disable=SC2086  # the switches, split as Windows would
  run "$exe" $args
  "$WINESERVER" -w
  registry >"$WORK/registry-after-$mode.txt"
  diffs="$(diff "$WORK/registry-before.txt" "$WORK/registry-after-$mode.txt" || true)"
  [ -z "$diffs" ] || fail "$mode: the registry is not as before the installation:
$diffs"
  "$WINESERVER" -w
  local after="$WORK/after-$mode.txt"
  snapshot >"$after"
  diffs="$(diff "$BEFORE" "$after" || true)"
  [ -z "$diffs" ] || fail "$mode: the prefix is not as before the installation:
$diffs"
}

check_mode all-users HKLM "$C/Program Files/Ostrevo" \
  "$C/ProgramData/Microsoft/Windows/Start Menu/Programs"
check_mode current-user HKCU "$C/users/$USER_NAME/AppData/Local/Programs/Ostrevo" \
  "$C/users/$USER_NAME/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" /CurrentUser

if [ "$FAILED" = 1 ]; then
  echo "!! the installer's test failed" >&2
  exit 1
fi
echo "   the installer's test passed in $((SECONDS - started)) s"
