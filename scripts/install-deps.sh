#!/usr/bin/env bash
# Installs the Debian packages Tessaly builds and tests with. Idempotent: when
# everything is present it prints nothing and exits at once.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache pkg-config make git lld
  qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev ffmpeg
  libmpv-dev libopencv-dev libheif-dev libheif-examples
  libdlib-dev libdlib-data libblas-dev liblapack-dev libjpeg-dev libpng-dev zlib1g-dev libsqlite3-dev
  libpocketsphinx-dev pocketsphinx pocketsphinx-en-us pocketsphinx-testdata libcld2-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool xclip python3-onnx python3-numpy
  fonts-dejavu-core libxkbcommon-x11-dev adwaita-icon-theme
  lomiri-wallpapers-16.04  # photographs animated into the shot detector's footage fixtures
  lomiri-wallpapers-20.04  # the nuthatch of the object scan's real photographs
)

# The model step fetches with npm. nodejs brings it on current Debian; the
# separate npm package conflicts with that one, so it is asked for only when
# no npm exists.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
