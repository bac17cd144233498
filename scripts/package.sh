#!/usr/bin/env bash
# Builds the Debian source package of debian/ (3.0 (native), from the tree's files as git sees them:
# no build folders, .cache/ or dist/) and from it the two binary packages, ostrevo-cli and ostrevo,
# with dpkg-buildpackage, into dist/, and checks them: lintian on the source package and both
# binary packages, the desktop entry with desktop-file-validate, the metainfo with appstreamcli
# and against the README's screenshots, the binaries stripped, the window's dependency on the same
# version of ostrevo-cli, the command line's bash completion, the man pages (English and Polish)
# without troff warnings, the PNG icons' sizes, and every library the programs link on the
# third-party list (packaging/notices).
# As root it builds in a Debian 12 root with the Build-Depends installed, as the user builder and
# without network, and then installs both packages with apt into a clean Debian 12 minimal root
# and checks there that both programs run, the repair writes its copy, man finds the pages and the
# desktop finds its files. Both roots are made with debootstrap and kept in .cache/ between runs
# (the build root until debian/control's Build-Depends change), the archive address taken from
# this machine's apt sources. With --no-chroot, or when not root, it builds on this machine after
# dpkg-checkbuilddeps, and builds and lints only.
# Prints one line per check and exits non-zero when any failed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

CHROOT=true
for arg in "$@"; do
  case $arg in
    --no-chroot) CHROOT=false ;;
    -h | --help)
      echo "usage: scripts/package.sh [--no-chroot]"
      exit 0
      ;;
    *)
      echo "scripts/package.sh: unknown argument: $arg (usage: scripts/package.sh [--no-chroot])" >&2
      exit 2
      ;;
  esac
done

ensure_packages

DIST="$ROOT/dist"
CACHE="$ROOT/.cache/package"
APP_ID="org.ostrevo.Ostrevo"
SOURCE="$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Source)"
VERSION="$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)"
ARCH="$(dpkg --print-architecture)"
DSC="${SOURCE}_${VERSION}.dsc"
TARBALL="${SOURCE}_${VERSION}.tar.xz"
CLI_DEB="ostrevo-cli_${VERSION}_${ARCH}.deb"
GUI_DEB="ostrevo_${VERSION}_${ARCH}.deb"
WORK="$(mktemp -d /tmp/ostrevo-package.XXXXXX)"
chmod 755 "$WORK"  # lintian runs as nobody and reads the packages from here
RUN_ROOT=""
BUILD_ROOT=""  # the build root while a build runs in it, whose /build is then removed at the end
cleanup() {
  rm -rf "$WORK"
  [ -z "$BUILD_ROOT" ] || rm -rf --one-file-system "$BUILD_ROOT/build"
  [ -z "$RUN_ROOT" ] || remove_root "$RUN_ROOT"
}
trap cleanup EXIT

FAILED=0
CHECK_OK=true  # whether the last check passed
pass() {
  echo "ok    $*"
  CHECK_OK=true
}
fail() {
  echo "FAIL  $*"
  FAILED=1
  CHECK_OK=false
}
# Runs a command for one check: on success one line, on failure that line and the command's
# output below it, indented.
check() {
  local what=$1
  shift
  if "$@" >"$WORK/check.log" 2>&1; then
    pass "$what"
  else
    fail "$what"
    sed 's/^/      /' "$WORK/check.log"
  fi
}


# --- The clean Debian 12 root -------------------------------------------------------------------

# Prints the first archive address (http, https or file) that this machine's apt sources give for
# Debian 12, from the deb822 files in /etc/apt/sources.list.d/ and then the one-line lists.
apt_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri="$(awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && enabled != "no")
          for (i = split(uris, u, " "); i >= 1; i--) if (u[i] ~ /^(https?|file):\/\//) pick = u[i]
        if (pick != "") { print pick; exit }
        types = suites = uris = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") types = val
        else if (key == "suites") suites = val
        else if (key == "uris") uris = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { if (pick == "") flush() }' "$f")"
    [ -z "$uri" ] || { echo "$uri"; return 0; }
  done
  uri="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' |
    awk '$1 == "deb" && $3 == "bookworm" && $2 ~ /^(https?|file):\/\// { print $2; exit }')"
  [ -n "$uri" ] && echo "$uri"
}

# Prints the HTTP proxy of this machine's apt, if it has one.
apt_proxy() {
  local proxy=""
  eval "$(apt-config shell proxy Acquire::http::Proxy)"
  echo "$proxy"
}

# Gives a root this machine's name servers and apt's proxy, for apt inside it.
network_settings() {
  cp /etc/resolv.conf "$1/etc/resolv.conf"
  local proxy
  proxy="$(apt_proxy)"
  if [ -n "$proxy" ]; then
    echo "Acquire::http::Proxy \"$proxy\";" >"$1/etc/apt/apt.conf.d/01proxy"
  else
    rm -f "$1/etc/apt/apt.conf.d/01proxy"
  fi
}

# Deletes a root made here, but only when nothing is mounted inside it.
remove_root() {
  [ -d "$1" ] || return 0
  if grep -q " $1/" /proc/self/mounts; then
    echo "not deleting $1: something is still mounted inside it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

# Runs a command inside a root, in a mount namespace of its own, so that nothing it mounts outlives
# it: /proc, a fresh /dev/shm, and the shared folder of downloaded packages. With -n it also gets
# a network namespace of its own (no network, and no X server of this machine to meet).
in_root() {
  local net=()
  if [ "$1" = -n ]; then
    net=(--net)
    shift
  fi
  local root=$1
  shift
  unshare --mount --propagation private "${net[@]}" -- bash -c '
    set -e
    root=$1 archives=$2
    shift 2
    mount -t proc proc "$root/proc"
    mkdir -p "$root/dev/shm"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mkdir -p "$archives/partial" "$root/var/cache/apt/archives"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"
  ' bash "$root" "$CACHE/apt-archives" "$@"
}

# The base root: Debian 12 minbase with the tools the checks use (Xvfb for the window, man-db
# for man), made once and kept in .cache/package/ between runs.
base_root() {
  local base="$CACHE/debian12-minbase"
  [ -f "$base.done" ] && return 0
  local mirror
  mirror="$(apt_mirror)" || { echo "no apt source of this machine gives Debian 12 (bookworm)"; return 1; }
  # debootstrap fetches with wget, which takes apt's proxy, if it has one, from the environment.
  local proxy
  proxy="$(apt_proxy)"
  [ -z "$proxy" ] || export http_proxy="$proxy"
  echo "debootstrap --variant=minbase bookworm from $mirror"
  remove_root "$base"
  mkdir -p "$CACHE"
  debootstrap --variant=minbase bookworm "$base" "$mirror" ||
    { tail -n 20 "$base/debootstrap/debootstrap.log" 2>/dev/null; return 1; }
  network_settings "$base"
  in_root "$base" "${APT_GET[@]}" install -y --no-install-recommends xvfb xauth man-db
  touch "$base.done"
}

# The build root: a copy of the base root with build-essential, the Build-Depends of debian/control
# and the user builder, kept in .cache/package/ under a name made from those Build-Depends, so that
# a change to them makes a new one (and the old one is deleted). Sets BUILD_ROOT_DIR.
build_depends_key() {
  awk '/^$/ { exit } /^Build-(Depends|Conflicts)/ { on = 1; print; next } /^[ \t]/ && on { print; next } { on = 0 }' \
    "$ROOT/debian/control" | sha256sum | cut -c1-12
}
build_root() {
  BUILD_ROOT_DIR="$CACHE/debian12-build-$(build_depends_key)"
  [ -f "$BUILD_ROOT_DIR.done" ] && return 0
  base_root || return 1
  local old
  for old in "$CACHE"/debian12-build-*; do
    [ -d "$old" ] || continue
    remove_root "$old" || return 1
    rm -f "$old.done"
  done
  echo "making $BUILD_ROOT_DIR"
  cp -a "$CACHE/debian12-minbase" "$BUILD_ROOT_DIR"
  network_settings "$BUILD_ROOT_DIR"
  mkdir -p "$BUILD_ROOT_DIR/tmp/build-depends/debian"
  cp "$ROOT/debian/control" "$BUILD_ROOT_DIR/tmp/build-depends/debian/"
  in_root "$BUILD_ROOT_DIR" "${APT_GET[@]}" update &&
    in_root "$BUILD_ROOT_DIR" "${APT_GET[@]}" install -y --no-install-recommends build-essential &&
    in_root "$BUILD_ROOT_DIR" "${APT_GET[@]}" build-dep -y --no-install-recommends /tmp/build-depends &&
    in_root "$BUILD_ROOT_DIR" useradd --create-home --shell /bin/sh builder || return 1
  rm -rf "$BUILD_ROOT_DIR/tmp/build-depends"
  touch "$BUILD_ROOT_DIR.done"
}

# The files of the source package: those git tracks and those it does not ignore (which leaves out
# build*/, .cache/, dist/ and what dpkg-buildpackage leaves behind); outside a git checkout, the
# tree without those folders.
source_files() {
  if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$ROOT" ls-files -z --cached --others --exclude-standard
  else
    (cd "$ROOT" && find . \( -name .git -o -path './build*' -o -path ./.cache -o -path ./dist -o -path './obj-*' \
      -o -name __pycache__ \) -prune -o \( -type f -o -type l \) -printf '%P\0')
  fi
}
source_package() {
  local tree="$WORK/source/$SOURCE-$VERSION"
  mkdir -p "$tree"
  # A file deleted but not yet committed is still in git's list.
  (cd "$ROOT" && source_files | while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
  done | tar -c --null -T -) | tar -x -C "$tree" &&
    (cd "$WORK/source" && dpkg-source -b "$SOURCE-$VERSION") &&
    cp "$WORK/source/$DSC" "$WORK/source/$TARBALL" "$WORK/" &&
    grep -qx 'Format: 3.0 (native)' "$WORK/$DSC"
}

# Unpacks the source package in FOLDER (on this machine or in the build root) and builds the binary
# packages there, on as many cores as JOBS says; the .deb files land in FOLDER.
BUILD_SCRIPT='
  set -e
  cd "$1"
  dpkg-source -x "$2" src >/dev/null
  cd src
  dpkg-checkbuilddeps
  dpkg-buildpackage -us -uc -b
'
build_here() {
  BUILT="$WORK/build"
  mkdir -p "$BUILT"
  cp "$WORK/$DSC" "$WORK/$TARBALL" "$BUILT/"
  DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$JOBS" \
    bash -c "$BUILD_SCRIPT" bash "$BUILT" "$DSC"
}
build_in_root() {
  BUILD_ROOT="$BUILD_ROOT_DIR"
  BUILT="$BUILD_ROOT/build"
  rm -rf --one-file-system "$BUILT"
  mkdir -p "$BUILT"
  cp "$WORK/$DSC" "$WORK/$TARBALL" "$BUILT/"
  in_root "$BUILD_ROOT" chown -R builder:builder /build &&
    in_root -n "$BUILD_ROOT" setpriv --reuid=builder --regid=builder --init-groups \
      env HOME=/home/builder DEB_BUILD_OPTIONS="parallel=$JOBS" bash -c "$BUILD_SCRIPT" bash /build "$DSC"
}

echo "== source package (dist/)"
if source_package >"$WORK/source.log" 2>&1; then
  pass "dpkg-source -b: dist/$DSC and dist/$TARBALL (3.0 (native), without build folders, .cache/ or dist/)"
else
  fail "dpkg-source -b"
  sed 's/^/      /' "$WORK/source.log"
  exit 1
fi
mkdir -p "$DIST"
rm -f "$DIST"/"$SOURCE"_*.dsc "$DIST"/"$SOURCE"_*.tar.* "$DIST"/ostrevo_*.deb "$DIST"/ostrevo-cli_*.deb \
  "$DIST"/ostrevo-dbgsym_*.deb "$DIST"/ostrevo-cli-dbgsym_*.deb
cp "$WORK/$DSC" "$WORK/$TARBALL" "$DIST/"

# dpkg-buildpackage builds with Debian's flags (and debian/rules' hardening=+all) through debhelper's
# CMake support, in obj-<triplet>/ of the unpacked source.
if $CHROOT && [ "$(id -u)" -eq 0 ]; then
  echo "== binary packages (dist/): dpkg-buildpackage -b in the Debian 12 build root (.cache/package/)"
  if build_root >"$WORK/build-root.log" 2>&1; then
    made="kept from an earlier run"
    ! grep -q '^making ' "$WORK/build-root.log" || made="made now"
    ! grep -q '^debootstrap ' "$WORK/build-root.log" ||
      made="$made, from a base root made with $(grep -m1 '^debootstrap ' "$WORK/build-root.log")"
    pass "Debian 12 build root with build-essential and the Build-Depends: .cache/package/${BUILD_ROOT_DIR##*/} ($made)"
  else
    fail "Debian 12 build root with build-essential and the Build-Depends"
    tail -n 40 "$WORK/build-root.log" | sed 's/^/      /'
    exit 1
  fi
  where="in the build root, as the user builder, without network"
  build_in_root >"$WORK/build.log" 2>&1 || BUILT=""
else
  echo "== binary packages (dist/): dpkg-buildpackage -b on this machine"
  where="on this machine, after dpkg-checkbuilddeps"
  build_here >"$WORK/build.log" 2>&1 || BUILT=""
fi
if [ -n "$BUILT" ] && [ -f "$BUILT/$CLI_DEB" ] && [ -f "$BUILT/$GUI_DEB" ]; then
  for deb in "$BUILT"/*.deb; do
    cp "$deb" "$DIST/"
    cp "$deb" "$WORK/"
  done
  pass "dpkg-buildpackage -b $where: dist/$CLI_DEB and dist/$GUI_DEB"
else
  fail "dpkg-buildpackage -b $where"
  tail -n 60 "$WORK/build.log" | sed 's/^/      /'
  exit 1
fi
BUILD_TREE="$(echo "$BUILT"/src/obj-*)"

echo "== lint"
TREE="$WORK/tree"
dpkg-deb -x "$DIST/$CLI_DEB" "$TREE"
dpkg-deb -x "$DIST/$GUI_DEB" "$TREE"

stripped() {
  local bin desc
  for bin in "$TREE/usr/bin/ostrevo-cli" "$TREE/usr/bin/ostrevo"; do
    desc="$(file -b "$bin")"
    echo "$bin: $desc"
    [[ $desc == ELF*", stripped"* ]] || return 1
  done
}
check "usr/bin/ostrevo-cli and usr/bin/ostrevo are stripped ELF binaries" stripped

depends_on_cli() {
  local depends
  depends="$(dpkg-deb -f "$DIST/$GUI_DEB" Depends)"
  echo "Depends: $depends"
  [[ ", $depends," == *", ostrevo-cli (= $VERSION),"* ]] &&
    ! dpkg-deb -f "$DIST/$CLI_DEB" Depends | grep -qi qt
}
check "ostrevo depends on ostrevo-cli (= $VERSION); ostrevo-cli has no Qt in its dependencies" depends_on_cli

check "desktop-file-validate usr/share/applications/$APP_ID.desktop" \
  desktop-file-validate "$TREE/usr/share/applications/$APP_ID.desktop"
check "appstreamcli validate --no-net usr/share/metainfo/$APP_ID.metainfo.xml" \
  appstreamcli validate --no-net "$TREE/usr/share/metainfo/$APP_ID.metainfo.xml"

# The metainfo's homepage, and its screenshots: the README's, from docs/screenshots/, published in the
# homepage's screenshots/ folder, with the sizes of the files there and a caption in Polish each,
# one of them the default.
metainfo_screenshots() {
  python3 - "$TREE/usr/share/metainfo/$APP_ID.metainfo.xml" "$ROOT" <<'EOF'
import re
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

component = ET.parse(sys.argv[1]).getroot()
tree = Path(sys.argv[2])
lang = "{http://www.w3.org/XML/1998/namespace}lang"
problems = []
urls = [u.text.strip() for u in component.findall("url[@type='homepage']")]
if len(urls) != 1 or not re.fullmatch(r"https?://[^/ ]+/(\S*/)?", urls[0]):
    sys.exit(f"not one homepage address ending in a slash: {urls}")
home = urls[0]
print(f"homepage: {home}")
readme = set(re.findall(r"\]\(docs/screenshots/([^)\s]+\.png)\)", (tree / "README.md").read_text(encoding="utf-8")))
shots = component.findall("screenshots/screenshot")
if not shots:
    problems.append("no screenshots")
if [s.get("type") for s in shots].count("default") != 1:
    problems.append("not exactly one default screenshot")
for shot in shots:
    images = shot.findall("image")
    url = images[0].text.strip() if len(images) == 1 else ""
    name = url[len(home + "screenshots/"):] if url.startswith(home + "screenshots/") else ""
    captions = [c.text.strip() for c in shot.findall("caption") if c.get(lang) == "pl" and c.text]
    print(f"{url}: {' / '.join(captions)}")
    if not name:
        problems.append(f"{url or 'a screenshot'}: not one image in {home}screenshots/")
        continue
    if name not in readme:
        problems.append(f"{name}: not a screenshot the README shows")
    png = tree / "docs/screenshots" / name
    if not png.is_file():
        problems.append(f"{name}: not in docs/screenshots/")
    else:
        width, height = struct.unpack(">II", png.read_bytes()[16:24])
        if (images[0].get("width"), images[0].get("height")) != (str(width), str(height)):
            problems.append(f"{name}: the metainfo gives {images[0].get('width')}x{images[0].get('height')}, "
                            f"the file is {width}x{height}")
    if not captions:
        problems.append(f"{name}: no caption in Polish")
sys.exit("\n".join(problems) or None)
EOF
}
check "the metainfo's homepage; its screenshots are the README's, of their files' sizes, with Polish captions" \
  metainfo_screenshots

svg_icon() {
  python3 - "$TREE/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" <<'EOF'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == "{http://www.w3.org/2000/svg}svg" else "the icon's root is not an SVG element")
EOF
}
check "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg is an SVG document" svg_icon

png_icons() {
  local size f desc
  for size in 48 64 128 256; do
    f="$TREE/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
    desc="$(file -b "$f")"
    echo "${size}x${size}: $desc"
    [[ $desc == "PNG image data, $size x $size,"* ]] || return 1
  done
}
check "usr/share/icons/hicolor/{48x48,64x64,128x128,256x256}/apps/$APP_ID.png are PNG images of their sizes" png_icons

# man prints troff's warnings on its standard error; a page without any prints nothing there.
man_warnings() {
  local page out status=0
  for page in man1/ostrevo-cli.1.gz man1/ostrevo.1.gz pl/man1/ostrevo-cli.1.gz pl/man1/ostrevo.1.gz; do
    out="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$TREE/usr/share/man/$page" 2>&1 >/dev/null)"
    [ -z "$out" ] || { echo "$page:"; echo "$out"; status=1; }
  done
  return $status
}
check "man pages in usr/share/man/man1 (English) and usr/share/man/pl/man1 (Polish) without troff warnings" \
  man_warnings

# debhelper puts debian/changelog and debian/copyright into the packages; they must be the ones the
# build makes from the top CMakeLists.txt and the third-party list.
debian_files() {
  local f status=0
  for f in changelog copyright; do
    diff -u "$ROOT/debian/$f" "$BUILD_TREE/packaging/linux/$f" || status=1
  done
  return $status
}
check "debian/changelog and debian/copyright are the ones the build makes" debian_files

check "every library usr/bin/ostrevo-cli and usr/bin/ostrevo link is on packaging/notices/components.txt" \
  python3 "$ROOT/packaging/notices/notices.py" check linux "$TREE/usr/bin/ostrevo-cli" "$TREE/usr/bin/ostrevo"

# Asks the completion what it offers after the given words, the last one being completed.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _ostrevo_cli ostrevo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "
  ' bash "$TREE/usr/share/bash-completion/completions/ostrevo-cli" "$@"
}
completion() {
  local got
  got="$(complete_words ostrevo-cli '')"; echo "'' -> $got"; [ "$got" = "analyze export repair " ] || return 1
  got="$(complete_words ostrevo-cli repair --s)"; echo "repair --s -> $got"; [ "$got" = "--salvage " ] || return 1
  got="$(complete_words ostrevo-cli analyze --s)"; echo "analyze --s -> $got"; [ "$got" = "" ] || return 1
  got="$(complete_words ostrevo-cli analyze -j '')"; echo "-j -> $got"; [ "$got" = "1 16 2 4 8 " ] || return 1
  got="$(complete_words ostrevo-cli repair -t '')"; echo "-t -> $got"; [ "$got" = "1 16 2 4 8 " ] || return 1
  got="$(complete_words ostrevo-cli export --o)"; echo "export --o -> $got"; [ "$got" = "--output-dir " ] || return 1
}
check "bash completion offers the commands, their options and numbers after -j and -t" completion

# lintian warns against running with root's privileges, so as root it runs as nobody.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
lint() {
  (cd "$WORK" && "${as_user[@]}" lintian --fail-on error --tag-display-limit 0 "$DSC" "$CLI_DEB" "$GUI_DEB")
}
if lint >"$WORK/lintian.log" 2>&1; then
  pass "lintian $DSC $CLI_DEB $GUI_DEB: no errors ($(grep -c '^W: ' "$WORK/lintian.log" || true) warnings)"
else
  fail "lintian $DSC $CLI_DEB $GUI_DEB: errors"
fi
sed 's/^/      /' "$WORK/lintian.log"

# A small workbook whose worksheet's XML is cut off before its end: the repair recovers it.
damaged_workbook() {
  python3 - "$1" <<'EOF'
import sys
import zipfile
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
pkg = "http://schemas.openxmlformats.org/package/2006"
ct = "application/vnd.openxmlformats-officedocument.spreadsheetml"
parts = {
    "[Content_Types].xml":
        f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{pkg}/content-types">'
        f'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        f'<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/xl/workbook.xml" ContentType="{ct}.sheet.main+xml"/>'
        f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{ct}.worksheet+xml"/></Types>',
    "_rels/.rels":
        f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml":
        f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{main}" xmlns:r="{rel}">'
        f'<sheets><sheet name="Arkusz1" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{pkg}/relationships">'
        f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    "xl/worksheets/sheet1.xml":
        f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{main}"><sheetData>'
        f'<row r="1"><c r="A1" t="inlineStr"><is><t>Ostrevo</t></is></c></row></sheetData>',
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
EOF
}

# The checks in a fresh copy of the base root, one line each; the later ones need the packages
# installed, so they are left out when the install fails.
chroot_checks() {
  if ! base_root >"$WORK/base.log" 2>&1; then
    fail "Debian 12 minbase root (debootstrap)"
    sed 's/^/      /' "$WORK/base.log"
    return 0
  fi
  pass "Debian 12 minbase root ready ($(head -n1 "$WORK/base.log" | grep debootstrap || echo "already there"))"
  RUN_ROOT="$CACHE/run"
  remove_root "$RUN_ROOT"
  cp -a "$CACHE/debian12-minbase" "$RUN_ROOT"
  network_settings "$RUN_ROOT"
  mkdir -p "$RUN_ROOT/tmp/dist" "$RUN_ROOT/tmp/check"
  cp "$DIST/$CLI_DEB" "$DIST/$GUI_DEB" "$RUN_ROOT/tmp/dist/"
  chmod 644 "$RUN_ROOT/tmp/dist/"*.deb
  damaged_workbook "$RUN_ROOT/tmp/check/Uszkodzony.xlsx"

  install_debs() {
    in_root "$RUN_ROOT" "${APT_GET[@]}" update &&
      in_root "$RUN_ROOT" sh -c "cd /tmp/dist && ${APT_GET[*]} install -y --no-install-recommends ./$CLI_DEB ./$GUI_DEB"
  }
  check "apt-get install ./$CLI_DEB ./$GUI_DEB (their dependencies from the archive, no recommends)" install_debs
  $CHECK_OK || { echo "      (the checks of the installed programs are left out)"; return 0; }

  cli_version() {
    local out
    out="$(in_root -n "$RUN_ROOT" /usr/bin/ostrevo-cli --version)"
    echo "$out"
    [ "$out" = "Ostrevo $VERSION" ]
  }
  check "/usr/bin/ostrevo-cli --version prints \"Ostrevo $VERSION\"" cli_version

  cli_repair() {
    in_root -n "$RUN_ROOT" sh -c 'cd /tmp/check && ostrevo-cli repair Uszkodzony.xlsx' &&
      [ -s "$RUN_ROOT/tmp/check/Uszkodzony_NAPRAWIONY.xlsx" ] && [ -s "$RUN_ROOT/tmp/check/Uszkodzony_BACKUP.xlsx" ]
  }
  check "ostrevo-cli repair Uszkodzony.xlsx writes Uszkodzony_NAPRAWIONY.xlsx and Uszkodzony_BACKUP.xlsx" cli_repair

  man_page() {
    local page name
    for name in ostrevo-cli ostrevo; do
      page="$(in_root -n "$RUN_ROOT" man -w "$name")"
      echo "$page"
      [ "$page" = "/usr/share/man/man1/$name.1.gz" ] || return 1
      page="$(in_root -n "$RUN_ROOT" man -L pl -w "$name")"
      echo "$page"
      [ "$page" = "/usr/share/man/pl/man1/$name.1.gz" ] || return 1
    done
  }
  check "man -w finds the English pages in /usr/share/man/man1, man -L pl -w the Polish ones in /usr/share/man/pl/man1" \
    man_page

  desktop_files() {
    local f
    for f in "/usr/share/applications/$APP_ID.desktop" "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
      "/usr/share/icons/hicolor/48x48/apps/$APP_ID.png" "/usr/share/icons/hicolor/256x256/apps/$APP_ID.png" \
      "/usr/share/metainfo/$APP_ID.metainfo.xml" /usr/share/bash-completion/completions/ostrevo-cli; do
      [ -f "$RUN_ROOT$f" ] || { echo "missing: $f"; return 1; }
    done
    # The program the entry's Exec starts (its first word, before the field codes) is on the path.
    local program
    program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$RUN_ROOT/usr/share/applications/$APP_ID.desktop")"
    echo "Exec: $program"
    in_root -n "$RUN_ROOT" sh -c "command -v '$program'"
  }
  check "desktop entry, icon, metainfo and completion where the desktop and bash look; Exec=ostrevo on the path" \
    desktop_files

  window() {
    in_root -n "$RUN_ROOT" xvfb-run -a -s "-screen 0 1240x800x24" sh -c '
      ostrevo & pid=$!
      sleep 3
      if kill -0 $pid 2>/dev/null; then
        kill $pid
        wait $pid || true
        exit 0
      fi
      wait $pid
      echo "ostrevo ended before three seconds were up, with status $?"
      exit 1'
  }
  check "/usr/bin/ostrevo starts under xvfb-run and stays up for three seconds" window
}

if ! $CHROOT; then
  echo "== clean Debian 12 root: left out (--no-chroot)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "== clean Debian 12 root: left out (debootstrap and chroot need root)"
else
  echo "== clean Debian 12 root (.cache/package/)"
  chroot_checks
fi

if [ "$FAILED" -ne 0 ]; then
  echo "== some checks failed"
  exit 1
fi
echo "== all checks passed; the packages are in dist/"
