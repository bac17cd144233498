# Shared by scripts/run.sh, scripts/test.sh, scripts/screenshots.sh, scripts/package.sh and the
# Windows scripts (scripts/windows.sh, scripts/screenshots-windows.sh):
# installs what they need on Debian 12.
set -euo pipefail

# Debian packages the build, the tests, the benchmark, the screenshots and the packages use.
OSTREVO_PACKAGES=(
  g++ make cmake pkg-config        # compiler and build tools
  qt6-base-dev                     # Qt 6 Core, Gui and Widgets (the window)
  qt6-translations-l10n            # the toolkit's own texts in Polish (file dialogs, box buttons)
  librsvg2-bin                     # rsvg-convert, which renders the program's icon for the window
  libxml2-dev                      # XML parsing and serialisation
  zlib1g-dev libdeflate-dev        # inflate (zlib), deflate when writing and CRC-32 (libdeflate)
  libzip-dev                       # a second ZIP implementation for the benchmark and the tests
  nlohmann-json3-dev               # JSON output of the command line
  libgtest-dev                     # GoogleTest
  unzip                            # an independent reader the fixture tests compare against
  time                             # GNU time for the benchmark's peak memory
  xvfb                             # a virtual X server for scripts/screenshots.sh
  xdotool                          # drives the window under that server for the screenshots
  imagemagick                      # captures the server's screen as PNG (import)
  fonts-dejavu-core                # the fonts the screenshots are taken with
  openbox x11-utils                # a window manager and xprop for the Windows window's screenshot
  clang-14 libclang-rt-14-dev      # libFuzzer with ASan and UBSan for the fuzz targets (fuzz/)
  llvm-14                          # llvm-symbolizer, for readable stacks in fuzzer reports
  dpkg-dev                         # dpkg-source and dpkg-buildpackage, which make the Debian packages
  build-essential                  # what dpkg-buildpackage takes for granted besides the Build-Depends
  file                             # tells scripts/package.sh whether the packaged binaries are stripped
  lintian                          # checks the .deb files against Debian's policy
  debhelper                        # dh, for building the same packages from debian/ (dpkg-buildpackage)
  desktop-file-utils               # desktop-file-validate for the desktop entry
  appstream                        # appstreamcli validate for the metainfo file
  debootstrap                      # the clean Debian 12 root the packages are installed into
  bash-completion                  # lets scripts/package.sh try the command line's completion
  python3                          # writes the small damaged document the installed packages repair,
                                   # and the third-party notices and copyright file (packaging/notices)
  librsvg2-bin                     # rsvg-convert renders the PNG icons from the SVG
)

# apt waits up to ten minutes for another apt or dpkg run to let go of its locks instead of failing
# at once, and tries a failed download again.
APT_GET=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

ensure_packages() {
  local missing=()
  for p in "${OSTREVO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "== all build packages present"
    return
  fi
  echo "== installing missing Debian packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo "${APT_GET[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo "${APT_GET[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# For the scripts that run wine. Wine turns a Windows program's file names into the host's through
# the locale's character set: without a UTF-8 locale (no LANG at all, LANG=C, or a locale this
# machine does not have) a name with Polish letters cannot be made. A UTF-8 locale that is set is
# kept; otherwise every program started from here on gets C.UTF-8, which every system has.
utf8_locale() {
  [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
}

# For the screenshot scripts. Starts a virtual X server with one screen of the size given
# (WIDTHxHEIGHTxDEPTH) on a free display, which Xvfb picks and writes to the given descriptor;
# its log goes to "$WORK/xvfb.log". Sets XVFB_PID and exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
  done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start:" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$WORK/display")"
  unset WAYLAND_DISPLAY
}

# Prints the id of the first visible window whose title matches, waiting up to 30 s for it. A
# search fails when a window goes away while it is being looked at (a dialog closing), so each
# attempt may fail and the next one is made.
find_window() {
  local id
  for _ in $(seq 300); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "no window titled $1 appeared" >&2
  return 1
}
