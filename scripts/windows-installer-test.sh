#!/usr/bin/env bash
# Tests the Windows installer under wine64 in a fresh prefix of its own, for the current user and
# for all users beside it. In each mode it installs silently an earlier version (made here from
# the same folder with another version string and a file and a folder more), this version over
# it, and this version again; each time it checks that the installed folder holds exactly the
# files of the folder the installer was made from (and the uninstaller), one Start-menu entry,
# one Uninstall key of this version and, with the window, the "Open with" entries beside a
# suffix's default program that was there before; it starts the installed command line. Then it
# uninstalls each mode silently with its key's QuietUninstallString while the other is installed
# (all users first, then, installed again, the current user) and checks that the removed mode's
# folders (Program Files and ProgramData, or the user's) and keys are as before the first
# installation, including the other program's entries, and that the other mode's are as they
# were. The installer's exit code proves nothing under wine: what it installed is looked at.
#
#   scripts/windows-installer-test.sh SETUP.EXE FOLDER
#
# FOLDER is the folder the installer was made from (build-windows/installer/stage), beside the
# build's settings.nsh.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 2 ] || { sed -n '15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
SETUP="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
STAGE="$(cd "$2" && pwd)"
SETTINGS="$(dirname "$STAGE")/settings.nsh"
[ -f "$SETTINGS" ] || { echo "scripts/windows-installer-test.sh: no $SETTINGS beside $STAGE" >&2; exit 2; }
VERSION="$(sed -n 's/^project(ostrevo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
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

# What the prefix holds where an installer writes, without the temporary folders: the uninstaller
# runs from a copy of itself there, which Windows deletes at the next start.
snapshot() {
  (cd "$WINEPREFIX/drive_c" &&
    find "Program Files" ProgramData users \( -path 'users/*/Temp' -o -path 'users/*/AppData/Local/Temp' \) \
      -prune -o -print |
    LC_ALL=C sort)
}

# registry ROOT: the keys an installer of Ostrevo may write under HKLM (for all users) or HKCU
# (for the current one), each with its values: every entry of Apps & Features, the ProgID, the
# program's Applications key and the eight suffixes. Read from the prefix's registry files
# (system.reg, user.reg), which the server writes when it ends: after run, not while a program
# of the prefix runs. Lines "KEY" and "KEY<tab>NAME<tab>DATA", NAME @ for the key's own value,
# DATA a string's text or reg's spelling of other types.
registry() {
  python3 - "$WINEPREFIX/$([ "$1" = HKLM ] && echo system.reg || echo user.reg)" "$1" <<'EOF_PY'
import re, sys

path, root = sys.argv[1], sys.argv[2]
wanted = [k.lower() for k in (
    r"Software\Microsoft\Windows\CurrentVersion\Uninstall",
    r"Software\Classes\Ostrevo.Document",
    r"Software\Classes\Applications\ostrevo.exe",
)] + [rf"software\classes\.{s}" for s in "xlsx xlsm xltx xltm docx docm dotx dotm".split()]

def unescape(text):
    return re.sub(r'\\(.)', lambda m: m.group(1), text)

keys, key = {}, None
with open(path, encoding="utf-8", errors="surrogateescape") as f:
    lines = f.read().replace("\\\n", "").splitlines()
for line in lines:
    if line.startswith("["):
        name = unescape(line[1:line.rindex("]")])
        low = name.lower()
        key = None
        if any(low == w or low.startswith(w + "\\") for w in wanted):
            key = name
            keys[key] = []
    elif key is not None and line and not line.startswith("#"):
        m = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
        if m:
            value = "@" if m.group(1) == "@" else unescape(m.group(1)[1:-1])
            data = m.group(2)
            if data.startswith('"') and data.endswith('"'):
                data = unescape(data[1:-1])
            keys[key].append(f"{root}\\{key}\t{value}\t{data}")
for key in sorted(keys, key=str.lower):
    print(f"{root}\\{key}")
    for line in sorted(keys[key]):
        print(line)
EOF_PY
}

# reg_value KEY NAME: the value's data (NAME @ for the key's own value), empty when the key or
# the value is missing.
reg_value() {
  registry "${1%%\\*}" | awk -F'\t' -v key="$1" -v name="$2" \
    'tolower($1) == tolower(key) && tolower($2) == tolower(name) { print $3; exit }'
}

C="$WINEPREFIX/drive_c"

# An earlier version to install over: another version string, and a file and a folder that this
# version does not have. Made like the build makes the installer, but compressed quickly, while
# the prefix is made.
EARLIER="$WORK/earlier"
EARLIER_VERSION=0.0.1
[ "$VERSION" != "$EARLIER_VERSION" ] || EARLIER_VERSION=0.0.2
EARLIER_SETUP="$EARLIER/setup-$EARLIER_VERSION.exe"
make_earlier() {
  mkdir -p "$EARLIER"
  cp -rs "$STAGE" "$EARLIER/stage"
  echo "z wcześniejszej wersji" >"$EARLIER/stage/stary plik.txt"
  mkdir "$EARLIER/stage/dawne"
  echo "z wcześniejszej wersji" >"$EARLIER/stage/dawne/stara.dll"
  sed -e "s/^!define OSTREVO_VERSION .*/!define OSTREVO_VERSION \"$EARLIER_VERSION\"/" \
    -e "s/^!define OSTREVO_VERSION4 .*/!define OSTREVO_VERSION4 \"$EARLIER_VERSION.0\"/" \
    "$SETTINGS" >"$EARLIER/settings.nsh"
  python3 "$ROOT/packaging/windows/installer_lists.py" "$EARLIER/stage" "$EARLIER"
  local defines=(-DOSTREVO_BUILD="$EARLIER" -DOSTREVO_OUTFILE="$EARLIER_SETUP")
  [ "$WINDOW" = 1 ] && defines+=(-DOSTREVO_WINDOW)
  makensis -INPUTCHARSET UTF8 -V1 "-XSetCompressor /FINAL zlib" "${defines[@]}" \
    "$ROOT/packaging/windows/installer.nsi"
}

echo "== the installer under wine64 in a fresh prefix ($WORK)"
started=$SECONDS
make_earlier &
EARLIER_PID=$!
run wineboot --init >/dev/null 2>&1
USER_NAME="$(ls "$C/users" | grep -v -x Public | head -n1)"
# Another program is the default of .docx and is in its "Open with" list: both must stay.
CLASSES='HKLM\Software\Classes'
"$WINE" reg add "$CLASSES\\.docx" /ve /d Other.Document /f >/dev/null
"$WINE" reg add "$CLASSES\\.docx\\OpenWithProgids" /v Other.Document /d "" /f >/dev/null
"$WINESERVER" -w
wait "$EARLIER_PID" || { echo "!! the earlier installer could not be made" >&2; exit 1; }
echo "   the prefix and an earlier installer ($EARLIER_VERSION, two files more) made in $((SECONDS - started)) s"

# The two modes: the Uninstall key's root, the installed folder and the Start-menu folder.
declare -A ROOT_OF FOLDER_OF STARTMENU_OF
ROOT_OF=([all-users]=HKLM [current-user]=HKCU)
FOLDER_OF=([all-users]="$C/Program Files/Ostrevo"
  [current-user]="$C/users/$USER_NAME/AppData/Local/Programs/Ostrevo")
STARTMENU_OF=([all-users]="$C/ProgramData/Microsoft/Windows/Start Menu/Programs"
  [current-user]="$C/users/$USER_NAME/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
LINK="Ostrevo.lnk"
[ "$WINDOW" = 1 ] || LINK="Ostrevo – wiersz poleceń.lnk"

# check_installed MODE: one installation of this version in MODE, over whatever was there.
check_installed() {
  local mode="$1" root="${ROOT_OF[$1]}" folder="${FOLDER_OF[$1]}" startmenu="${STARTMENU_OF[$1]}"
  local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevo"
  local classes="$root\\Software\\Classes"
  if [ ! -d "$folder" ]; then
    fail "$mode: nothing installed in $folder"
    return
  fi
  local diffs
  diffs="$(diff -r -x uninstall.exe "$STAGE" "$folder" 2>&1 || true)"
  [ -z "$diffs" ] || fail "$mode: the installed folder differs from the zip's folder: $diffs"
  [ -f "$folder/uninstall.exe" ] || fail "$mode: no uninstall.exe"
  local links
  links="$(cd "$startmenu" 2>/dev/null && find . -maxdepth 1 -name 'Ostrevo*' -printf '%f\n' || true)"
  [ "$links" = "$LINK" ] || fail "$mode: the Start-menu entries in $startmenu are not just $LINK: ${links:-none}"

  local reg="$WORK/registry.txt"
  registry "$root" >"$reg"
  # value KEY NAME: from this one reading of the registry.
  value() {
    awk -F'\t' -v key="$1" -v name="$2" \
      'tolower($1) == tolower(key) && tolower($2) == tolower(name) { print $3; exit }' "$reg"
  }
  local entries
  entries="$(awk -F'\t' '$2 == "DisplayName" && $3 ~ /Ostrevo/' "$reg" | wc -l)"
  [ "$entries" = 1 ] || fail "$mode: Apps & Features has $entries entries of Ostrevo under $root"
  local name got
  for name in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString DisplayIcon \
    EstimatedSize NoModify NoRepair; do
    [ -n "$(value "$key" "$name")" ] || fail "$mode: $key has no $name"
  done
  got="$(value "$key" DisplayVersion)"
  [ "$got" = "$VERSION" ] || fail "$mode: DisplayVersion is $got, not $VERSION"
  got="$(value "$key" DisplayName)"
  [ "$got" = Ostrevo ] || fail "$mode: DisplayName is $got"
  got="$(value "$key" NoModify)"
  [ "$got" = dword:00000001 ] || fail "$mode: NoModify is $got"

  if [ "$WINDOW" = 1 ]; then
    local ext
    for ext in .xlsx .xlsm .xltx .xltm .docx .docm .dotx .dotm; do
      grep -qixF "$classes\\$ext\\OpenWithProgids	Ostrevo.Document	" "$reg" ||
        fail "$mode: $ext does not offer Ostrevo.Document"
    done
    # The program of this mode's folder, as Windows spells it.
    local program="C:/${folder#"$C"/}/ostrevo.exe"
    program="${program//\//\\}"
    got="$(value "$classes\\Ostrevo.Document\\shell\\open\\command" @)"
    [ "$got" = "\"$program\" \"%1\"" ] || fail "$mode: the ProgID's command is: $got"
  fi
  got="$(reg_value "$CLASSES\\.docx" @)"
  [ "$got" = Other.Document ] || fail "$mode: the default program of .docx is $got"
}

# install SETUP ARGS...: a silent installation.
install() {
  local setup="$1"
  shift
  echo "-- $(basename "$setup") /S $*"
  run "$setup" /S "$@"
}

# uninstall MODE: the removal, as Apps & Features starts it silently.
uninstall() {
  local key="${ROOT_OF[$1]}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevo"
  local quiet exe args
  quiet="$(reg_value "$key" QuietUninstallString)"
  echo "-- $1: $quiet"
  if [ -z "$quiet" ]; then
    fail "$1: $key has no QuietUninstallString"
    return
  fi
  exe="${quiet#\"}"
  exe="${exe%%\"*}"
  args="${quiet#\"$exe\"}"
  # shellcheck disable=SC2086  # the switches, split as Windows would
  run "$exe" $args
}

# state MODE: what the prefix holds where an installation in MODE writes: the folders and the
# keys of all users (Program Files, ProgramData, HKLM) or of the user (their folders, HKCU).
state() {
  if [ "$1" = all-users ]; then
    snapshot | grep -v '^users' || true
    registry HKLM
  else
    snapshot | grep '^users' || true
    registry HKCU
  fi
}

# check_state MODE FILE WHAT: MODE's part of the prefix is as FILE recorded it.
check_state() {
  local diffs
  diffs="$(diff "$2" <(state "$1") || true)"
  [ -z "$diffs" ] || fail "$1: $3:
$diffs"
}

# check_upgrades MODE ARGS...: installs the earlier version, this one over it and this one again.
check_upgrades() {
  local mode="$1" folder="${FOLDER_OF[$1]}"
  shift
  local key="${ROOT_OF[$mode]}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevo"
  install "$EARLIER_SETUP" "$@"
  local got
  got="$(reg_value "$key" DisplayVersion)"
  if [ "$got" != "$EARLIER_VERSION" ] || [ ! -f "$folder/dawne/stara.dll" ]; then
    fail "$mode: the earlier version is not installed (DisplayVersion $got)"
  fi
  install "$SETUP" "$@"
  check_installed "$mode"
  local version
  version="$("$WINE" "$folder/ostrevo-cli.exe" --version 2>&1 | tr -d '\r' | head -n1)"
  case "$version" in
    *"$VERSION"*) echo "   the installed ostrevo-cli.exe --version: $version" ;;
    *) fail "$mode: the installed ostrevo-cli.exe --version says: $version" ;;
  esac
  # The same version again, without a switch: it finds the installation's mode by its key.
  install "$SETUP"
  check_installed "$mode"
}

for mode in all-users current-user; do
  state "$mode" >"$WORK/$mode-before.txt"
done

# For the current user, then for all users beside it: each over an earlier version.
check_upgrades current-user /CurrentUser
check_state all-users "$WORK/all-users-before.txt" "the installation for the current user wrote here"
state current-user >"$WORK/current-user-installed.txt"
check_upgrades all-users /AllUsers
check_state current-user "$WORK/current-user-installed.txt" \
  "the installation for all users changed the current user's one"

# Each removed while the other stays: neither takes away or changes what the other has.
uninstall all-users
check_state all-users "$WORK/all-users-before.txt" "the removal left something behind"
check_state current-user "$WORK/current-user-installed.txt" \
  "the removal for all users changed the current user's installation"
install "$SETUP" /AllUsers
check_installed all-users
state all-users >"$WORK/all-users-installed.txt"
uninstall current-user
check_state current-user "$WORK/current-user-before.txt" "the removal left something behind"
check_state all-users "$WORK/all-users-installed.txt" \
  "the removal for the current user changed the installation for all users"
uninstall all-users
check_state all-users "$WORK/all-users-before.txt" "the removal left something behind"

if [ "$FAILED" = 1 ]; then
  echo "!! the installer's test failed" >&2
  exit 1
fi
echo "   the installer's test passed in $((SECONDS - started)) s"
