#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ make pkg-config git lld
  # the compiler cache: a rebuild of unchanged sources takes their objects from it
  ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # engine libraries
  libjsoncpp-dev libproj-dev proj-data zlib1g-dev libsqlite3-dev
  libpng-dev libjpeg-dev libtiff-dev libstb-dev libglu1-mesa-dev
  librapidxml-dev liblzma-dev libcurl4-openssl-dev ca-certificates
  # OpenGL ES 2.0 and EGL through Mesa (headless pbuffer, llvmpipe)
  libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  # fonts used by the font tests and the render tool
  fonts-dejavu-core
  # the whole-earth picture the example map's tiles are cut from
  xplanet-images
  # the application: Qt 6 Widgets (event loop, widgets, HTTP, test harness) and property lists
  qt6-base-dev libplist-dev
  # the X client library: the window's display tried before Qt opens it (Qt aborts when it
  # cannot), and the tests close that window with it, as a window manager's close button does
  libxcb1-dev
  # the map drawn straight into the window: Qt's OpenGL classes (framebuffer objects, the blitter)
  libqt6opengl6-dev
  # the weather service's XML answers
  libexpat1-dev
  # the locale's number rules of the application's texts
  libicu-dev
  # a real X display for the tests that open the application's window, and the pointer's
  # clicks sent through the X server, as a user's are
  xvfb xauth xdotool
  # the charts: the GSHHG shoreline at every resolution, read through GMT's programs
  gmt gmt-gshhg-full gmt-gshhg-high gmt-gshhg-low
  # the bundle's pictures: vector drawings rendered at the screen's scale
  qt6-svg-dev
  # the boat's position from a GNSS receiver through gpsd's client library; gpsd and its
  # test driver gpsfake (gpsd-clients) replay NMEA logs in the tests
  libgps-dev gpsd gpsd-clients
  # tools/serve-examples.py: the application examples' web services on loopback
  python3
)

# Extra packages for one target only (e.g. clang for the fuzz build) come as arguments.
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
