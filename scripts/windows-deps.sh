#!/usr/bin/env bash
# Builds the libraries the Windows build links, for x86_64-w64-mingw32 with cmake/mingw-w64.cmake,
# from Debian's own source packages, into a cache folder:
#   prefix/   static libxml2, libdeflate and libzip, nlohmann-json's headers, GoogleTest
#   qt/       with --qt: Qt 6 (Core, Gui, Widgets, Test, the windows platform and the style
#             plugin) as DLLs, the way the window ships
# Each library is built once: its stamp in stamps/ says it is there; delete the stamp to build it
# again. The cache folder is $OSTREVO_WINDOWS_CACHE, by default .cache/windows in the source tree.
#
#   scripts/windows-deps.sh [--qt]
#
# Sources come through `apt-get source` from the archive this machine already installs from: its
# deb entries are copied as deb-src entries into a private list that is dropped on exit, so the
# machine's own apt set-up is left as it was.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${OSTREVO_WINDOWS_CACHE:-$ROOT/.cache/windows}"
mkdir -p "$CACHE"
CACHE="$(cd "$CACHE" && pwd)"
export OSTREVO_WINDOWS_CACHE="$CACHE"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
PREFIX="$CACHE/prefix"
QT_PREFIX="$CACHE/qt"
SRC="$CACHE/src"
BUILD="$CACHE/build"
STAMPS="$CACHE/stamps"
TRIPLE=x86_64-w64-mingw32

WITH_QT=0
for arg in "$@"; do
  case "$arg" in
    --qt) WITH_QT=1 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $arg (see --help)" >&2; exit 2 ;;
  esac
done

# Debian packages this script needs.
PACKAGES=(
  g++-mingw-w64-x86-64-posix   # C and C++ cross compilers for Windows, posix thread model
  libz-mingw-w64-dev           # zlib for Windows, in MinGW's sysroot
  wine64                       # runs the Windows programs and tests on this machine
  googletest                   # GoogleTest's source, in /usr/src/googletest
  dpkg-dev                     # dpkg-source, with which apt-get source unpacks
  cmake ninja-build make pkg-config
)
if [ "$WITH_QT" = 1 ]; then
  PACKAGES+=(
    qt6-base-dev qt6-base-dev-tools  # the host's Qt: moc, rcc, uic and its CMake packages,
                                     # which the Windows build of the same version runs
    perl                             # Qt's syncqt
  )
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# apt waits up to ten minutes for another apt or dpkg run to let go of its locks instead of failing
# at once, and tries a failed download again.
APT_GET=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

ensure_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "== installing Debian packages: ${missing[*]}"
  $SUDO "${APT_GET[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO "${APT_GET[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# --- sources ---------------------------------------------------------------------------------

APT_DIR=""
APT_OPTS=()
LOG=""
finish() {
  local rc=$?
  [ -z "$APT_DIR" ] || $SUDO rm -rf "$APT_DIR"
  if [ "$rc" -ne 0 ] && [ -n "$LOG" ] && [ -f "$LOG" ]; then
    echo "!! failed; the end of $LOG:" >&2
    tail -n 40 "$LOG" >&2
  fi
}
trap finish EXIT

# logged NAME.WHAT COMMAND...: runs the command with its output in logs/NAME.WHAT.log.
logged() {
  LOG="$CACHE/logs/$1.log"
  shift
  "$@" >"$LOG" 2>&1
}

# Writes deb-src twins of the machine's enabled deb entries into a folder of their own and reads
# their source indexes into a lists folder of their own.
setup_source_list() {
  [ -z "$APT_DIR" ] || return 0
  APT_DIR="$(mktemp -d "${TMPDIR:-/tmp}/ostrevo-apt.XXXXXX")"
  chmod 755 "$APT_DIR"  # apt downloads as the user _apt
  mkdir -p "$APT_DIR/parts" "$APT_DIR/lists/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza a paragraph: keep those of type deb that are not disabled, as type deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, line, "\n"); types = ""; enabled = 1; rest = ""
        for (i = 1; i <= n; i++) {
          if (line[i] ~ /^#/) continue
          if (tolower(line[i]) ~ /^types:/) { types = line[i]; sub(/^[^:]*:/, "", types); continue }
          if (tolower(line[i]) ~ /^enabled:[ \t]*no/) enabled = 0
          rest = rest line[i] "\n"
        }
        if (enabled && (" " types " ") ~ /[ \t]deb[ \t]/) printf "Types: deb-src\n%s\n", rest
      }' "$f" >>"$APT_DIR/parts/ostrevo-src.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$APT_DIR/parts/ostrevo-src.list"
  done
  if ! grep -qs . "$APT_DIR/parts/ostrevo-src.sources" "$APT_DIR/parts/ostrevo-src.list"; then
    echo "no deb entry found in the machine's apt sources to derive a deb-src entry from" >&2
    exit 1
  fi
  APT_OPTS=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$APT_DIR/parts"
            -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache::pkgcache="
            -o "Dir::Cache::srcpkgcache=")
  echo "== reading the source indexes of the machine's archive"
  # An entry whose archive has no sources gives an error here; the packages themselves are what
  # must be found.
  $SUDO "${APT_GET[@]}" "${APT_OPTS[@]}" update -qq || echo "(apt-get update reported errors; going on)"
}

# fetch_source PACKAGE[=VERSION]: unpacks the Debian source package, with Debian's patches
# applied, under $SRC/PACKAGE; SOURCE_DIR is then the unpacked folder and SOURCE_VERSION its
# version.
fetch_source() {
  local wanted="$1" name="${1%%=*}" dirs
  setup_source_list
  rm -rf "${SRC:?}/$name"
  mkdir -p "$SRC/$name"
  LOG="$CACHE/logs/$name.source.log"
  (cd "$SRC/$name" && "${APT_GET[@]}" "${APT_OPTS[@]}" source "$wanted") >"$LOG" 2>&1
  dirs=("$SRC/$name"/*/)
  SOURCE_DIR="${dirs[0]%/}"
  SOURCE_VERSION="$(cd "$SOURCE_DIR" && dpkg-parsechangelog -S Version)"
}

# built NAME [VERSION]: whether NAME is in the cache, in that version if one is given.
built() {
  [ -f "$STAMPS/$1" ] && { [ -z "${2:-}" ] || [ "$(cat "$STAMPS/$1")" = "$2" ]; }
}
mark_built() {
  mkdir -p "$STAMPS"
  printf '%s\n' "$2" >"$STAMPS/$1"
  rm -rf "${SRC:?}/$1" "${BUILD:?}/$1"
}

# cmake_build NAME SOURCE INSTALL-PREFIX [CMAKE ARGUMENTS...]: configures with the toolchain,
# builds with all cores.
cmake_build() {
  local name="$1" src="$2" prefix="$3"
  shift 3
  rm -rf "${BUILD:?}/$name"
  logged "$name.configure" cmake -S "$src" -B "$BUILD/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DOSTREVO_WINDOWS_CACHE="$CACHE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  logged "$name.build" cmake --build "$BUILD/$name" -j"$JOBS"
}

# step NAME VERSION FUNCTION: runs FUNCTION unless NAME is built already (in VERSION, unless
# that is empty).
step() {
  local name="$1" version="$2"
  shift 2
  if built "$name" "$version"; then
    echo "== $name: built already ($(cat "$STAMPS/$name"))"
    return
  fi
  echo "== $name"
  local start=$SECONDS
  "$@"
  echo "   $name took $((SECONDS - start)) s"
}

# --- libraries -------------------------------------------------------------------------------

build_libxml2() {
  fetch_source libxml2
  cmake_build libxml2 "$SOURCE_DIR" "$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF
  logged libxml2.install cmake --install "$BUILD/libxml2" --component development
  # Its pkg-config file names its prefix relative to itself, which CMake's FindLibXml2 does not
  # take for the folder it found the library in, and then drops the file's -DLIBXML_STATIC.
  sed -i "s|^prefix=.*|prefix=$PREFIX|" "$PREFIX/lib/pkgconfig/libxml-2.0.pc"
  mark_built libxml2 "$SOURCE_VERSION"
}

# libdeflate's Makefile names its static library libdeflatestatic.lib for MinGW, which -ldeflate
# does not find: it is built as libdeflate.a here. Its AR guess does not know compilers named
# ...-gcc-posix.
build_libdeflate() {
  fetch_source libdeflate
  rm -rf "${BUILD:?}/libdeflate"
  cp -a "$SOURCE_DIR" "$BUILD/libdeflate"
  logged libdeflate.build make -C "$BUILD/libdeflate" -j"$JOBS" CC="$TRIPLE-gcc-posix" \
    AR="$TRIPLE-ar" CFLAGS=-O2 DISABLE_SHARED=1 STATIC_LIB_SUFFIX=.a libdeflate.a
  install -d "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  install -m644 "$BUILD/libdeflate/libdeflate.a" "$PREFIX/lib/"
  install -m644 "$BUILD/libdeflate/libdeflate.h" "$PREFIX/include/"
  sed -e "s|@PREFIX@|$PREFIX|" -e "s|@LIBDIR@|$PREFIX/lib|" -e "s|@INCDIR@|$PREFIX/include|" \
      -e "s|@VERSION@|${SOURCE_VERSION%%-*}|" "$BUILD/libdeflate/libdeflate.pc.in" \
      >"$PREFIX/lib/pkgconfig/libdeflate.pc"
  mark_built libdeflate "$SOURCE_VERSION"
}

# For the tests and the benchmark only; zlib comes from MinGW's sysroot, encryption from Windows'
# own bcrypt.
build_libzip() {
  fetch_source libzip
  cmake_build libzip "$SOURCE_DIR" "$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  logged libzip.install cmake --install "$BUILD/libzip"
  mark_built libzip "$SOURCE_VERSION"
}

build_nlohmann_json() {
  fetch_source nlohmann-json3
  cmake_build nlohmann-json3 "$SOURCE_DIR" "$PREFIX" -DJSON_BuildTests=OFF -DJSON_Install=ON
  logged nlohmann-json3.install cmake --install "$BUILD/nlohmann-json3"
  mark_built nlohmann-json3 "$SOURCE_VERSION"
}

build_googletest() {
  cmake_build googletest /usr/src/googletest "$PREFIX" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  logged googletest.install cmake --install "$BUILD/googletest"
  mark_built googletest "$(dpkg-query -W -f='${Version}' googletest)"
}

# Qt's build runs the host's moc, rcc and uic, so the Windows Qt is made from the source of the
# very version the host's qt6-base-dev has. Debian's repacked source lacks the tablet headers
# (wintab.h), hence no tablet events. Modules the window and its tests do not use are left out;
# Qt's own zlib is taken, not MinGW's.
build_qt() {
  fetch_source "qt6-base=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
  cmake_build qt6-base "$SOURCE_DIR" "$QT_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  logged qt6-base.install cmake --install "$BUILD/qt6-base"
  mark_built qt6-base "$SOURCE_VERSION"
}

# The pkg-config files name the cache's folders absolutely, and CMake's FindLibXml2 takes
# LIBXML_STATIC from libxml2's only when it names the folder the library was found in. A cache
# built at another place (a moved checkout, a copied cache) is pointed at where it is now; the
# place it was built at is what libxml2's file names as its prefix.
relocate() {
  local pc="$PREFIX/lib/pkgconfig/libxml-2.0.pc" old f
  [ -f "$pc" ] || return 0
  old="$(sed -n 's/^prefix=//p' "$pc" | head -n1)"
  [ -n "$old" ] && [ "$old" != "$PREFIX" ] || return 0
  echo "== the cache was built at ${old%/prefix}: pointing its pkg-config files here"
  for f in "$PREFIX"/lib/pkgconfig/*.pc "$PREFIX"/share/pkgconfig/*.pc "$PREFIX"/lib/xml2Conf.sh; do
    [ -f "$f" ] && sed -i "s|$old|$PREFIX|g" "$f"
  done
}

ensure_packages
relocate
mkdir -p "$SRC" "$BUILD" "$CACHE/logs"
echo "== building into $CACHE with $JOBS jobs"
total=$SECONDS
step libxml2 "" build_libxml2
step libdeflate "" build_libdeflate
step libzip "" build_libzip
step nlohmann-json3 "" build_nlohmann_json
step googletest "$(dpkg-query -W -f='${Version}' googletest)" build_googletest
# A Qt of another version than the host's tools is built anew.
[ "$WITH_QT" = 0 ] || step qt6-base "$(dpkg-query -W -f='${source:Version}' qt6-base-dev)" build_qt
LOG=""
echo "== done in $((SECONDS - total)) s: the libraries are in $PREFIX"
[ "$WITH_QT" = 0 ] || echo "   and Qt is in $QT_PREFIX"
