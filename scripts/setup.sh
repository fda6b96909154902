#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, fuzzing and
# benchmarking Quenwick need. Run as root; otherwise it only says what is missing.
#
# Skips apt entirely when every package is already installed (set
# QW_FORCE_APT=1 to update and install anyway).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config # the C/C++ toolchain and build tools
  clang libclang-rt-14-dev                     # libFuzzer and the sanitizers for clang
  libgtest-dev libgmock-dev                    # tests
  libbenchmark-dev                             # bench/
  libcli11-dev nlohmann-json3-dev              # quenwick-cli
  libblkid-dev                                 # drive table: probing block devices
  libgmime-3.0-dev libpugixml-dev              # message and contact previews
  python3                                      # the message tests' independent oracle (email package)
  ntfs-3g ntfs-3g-dev                          # mkntfs and libntfs-3g: fixture images, fuzz seeds
  sleuthkit                                    # fls/istat: independent oracle of the tests
  time                                         # bench/scan.sh: wall time and peak memory
  qt6-base-dev                                 # the wizard's windows (Qt 6 Widgets, QtTest)
  libudev-dev                                  # the wizard hears of disks plugged in and out
  libzip-dev                                   # About: the error log sent as a zip archive
  xdg-utils                                    # xdg-email: the support mail in the user's mail program
  xvfb xauth                                   # scripts/screenshots.sh renders every window
  xcompmgr                                     # ... and blends the launcher's splash over the desktop
  libcurl4-openssl-dev libssl-dev ca-certificates # the launcher's update check: HTTPS verified against the system's store
  zip openssl                                  # launcher tests: settings archives made by zip -P, a CA made by openssl
  libewf-dev libvhdi-dev libvmdk-dev           # sources in containers: E01, VHD/VHDX, VMDK (QCOW2 is read by our own code)
  zlib1g-dev                                   # ... compressed QCOW2 clusters
  qemu-utils ewf-tools                         # tests: containers made from a fixture disk (qemu-img, ewfacquire)
)

missing=()
for p in "${PACKAGES[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)) && [[ ${QW_FORCE_APT:-0} != 1 ]]; then
  echo "setup: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: not root, so nothing is installed; missing: ${missing[*]:-none}" >&2
  echo "setup: install them with: sudo apt-get update && sudo apt-get install -y ${PACKAGES[*]}" >&2
  exit 0
fi

echo "setup: installing ${missing[*]:-${PACKAGES[*]}}"
export DEBIAN_FRONTEND=noninteractive
apt-get update </dev/null
apt-get install -y "${PACKAGES[@]}" </dev/null
