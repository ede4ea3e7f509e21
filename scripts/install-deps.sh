#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, and does nothing when all
# are there. It prints the names of what it installs; apt's output goes to
# build/install-deps.log, whose last lines it prints when a step fails.
#   ./scripts/install-deps.sh          what building and running the program need
#   ./scripts/install-deps.sh --tests  that, plus the test tools, the Windows
#                                      cross compilers and wine (which adds the
#                                      i386 architecture for wine32)
set -euo pipefail

with_tests=0
for arg in "$@"; do
  case "$arg" in
    --tests) with_tests=1 ;;
    *) echo "install-deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools
  qt6-multimedia-dev qt6-qpa-plugins libqt6svg6 libgl-dev libqt6opengl6-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libzip-dev libcpp-httplib-dev
  fonts-noto-cjk
  # The emoji of the preview and the lists (👤, ❌), which the CJK fonts lack.
  fonts-noto-color-emoji
  # Video playback (Qt Multimedia's GStreamer back end).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # The digit speaker's speech engine on Linux.
  espeak-ng
  # The double-click capture on X11 (XInput 2 raw presses, XTEST copy keys).
  libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev
)

TEST_PACKAGES=(
  libgtest-dev libgmock-dev googletest
  xvfb xauth xdotool
  # ffmpeg makes the tests' clips.
  ffmpeg
  # glibc's own symbols: ThreadSanitizer names glibc's functions with them,
  # and tests/tsan.supp suppresses glibc's internal locking by those names.
  libc6-dbg
  # Windows cross builds of the launcher, the shim and platform/, and wine to
  # run them. wine32 is the 32-bit half a 64-bit prefix needs as well.
  gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
)

need_i386=0
if ((with_tests)); then
  PACKAGES+=("${TEST_PACKAGES[@]}")
  # wine32 comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} || need_i386)); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # The package manager's thousands of lines go to a log; the terminal gets
  # what is installed, and the log's end when a step fails.
  log_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
  mkdir -p "$log_dir"
  log="$log_dir/install-deps.log"
  : >"$log"
  step() {
    echo "+ $*" >>"$log"
    if ! "$@" >>"$log" 2>&1; then
      echo "install-deps.sh: failed: $*" >&2
      echo "install-deps.sh: the end of $log:" >&2
      tail -n 30 "$log" >&2
      exit 1
    fi
  }
  if ((${#missing[@]})); then
    echo "install-deps.sh: installing the missing Debian packages (apt's output: $log):"
    echo "${missing[*]}" | fold -s -w 76 | sed 's/ *$//; s/^/  /'
  fi
  if ((need_i386)); then
    echo "install-deps.sh: adding the i386 architecture (for wine32)"
    step $SUDO dpkg --add-architecture i386
  fi
  step $SUDO apt-get update
  if ((${#missing[@]})); then step $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; fi
  echo "install-deps.sh: done"
fi
