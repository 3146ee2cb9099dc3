#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and quiet when everything is already there. The one list of
# dependencies: add new ones here, nowhere else.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format clang-tidy git ccache
  # the Python tests' and tools' formatter and linter (scripts/check-style.sh)
  black pyflakes3
  # libraries
  libglib2.0-dev libgoogle-glog-dev libcurl4-openssl-dev libssl-dev libjsoncpp-dev
  libsqlcipher-dev sqlcipher
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 curl wget2 aria2 util-linux procps openssl
  # emulated links (bench/wan, the WAN tests): nginx as the server, iptables
  # for loss and the delay queue, libnetfilter-queue for the delay element
  nginx-light iptables libnetfilter-queue-dev
  # packaging: the Debian package, the desktop files it installs, a menu start (gio launch)
  dpkg-dev fakeroot desktop-file-utils appstream libglib2.0-bin
  # message catalogues: xgettext, msgfmt, msgmerge (po/)
  gettext
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # desktop program: GTK 3, WebKitGTK 4.1, the skin archive, Xvfb tests (tray host, X events, screenshots)
  libgtk-3-dev libx11-dev libwebkit2gtk-4.1-dev libzip-dev libpugixml-dev librsvg2-bin xdg-utils xvfb xauth xdotool trayer imagemagick fonts-dejavu-core fonts-wqy-microhei
  # Wayland smoke suite (Weston's headless backend), the accessibility test
  # (AT-SPI registry and its Python binding) and the desktop's services on a
  # private session bus (tray, notifications, inhibition: the stand-ins' GIO binding)
  weston dbus-daemon at-spi2-core python3-pyatspi python3-gi
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
