#!/usr/bin/env bash
# Installs the Debian packages Quillet needs to build, test and run, and only
# those that are missing. Quiet when everything is present.
#   scripts/install-deps.sh [--fuzz]
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev libudev-dev linux-libc-dev
    libexiv2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libimage-exiftool-perl libtiff-tools
    xvfb xauth
    desktop-file-utils appstream lintian dpkg-dev file fakeroot
    # The USB test machine (scripts/usb-vm.sh): QEMU, the initramfs' shell,
    # the guest's udev and module tools, v4l2-ctl as the other program.
    qemu-system-x86 busybox-static udev kmod xz-utils v4l-utils
)
# --fuzz: clang and its libFuzzer runtime as well, for scripts/fuzz.sh only.
# Other scripts name their own packages instead (the screenshots' tools).
if [[ "${1:-}" == "--fuzz" ]]; then
    packages+=(clang-14 libclang-rt-14-dev)
elif (($#)); then
    packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
