#!/usr/bin/env bash
# Installs the Debian packages that build, test and run Keyloft; quick when all are there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev qcoro-qt6-dev
    qt6-base-private-dev qt6-declarative-private-dev
    libbenchmark-dev libxxhash-dev openssh-client libnss-wrapper xvfb xauth
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
    qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtwebengine
    qml6-module-qtwebchannel qml6-module-qttest qml6-module-qt-labs-platform
    fonts-material-design-icons-iconfont xdg-utils file
    librsvg2-bin dpkg-dev desktop-file-utils appstream xdotool x11-utils python3
    dbus at-spi2-core python3-pyatspi
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "These Debian packages are missing and installing them needs root, but sudo is not installed." >&2
        echo "Run this as root (for example after 'su -'), then run this script again:" >&2
        echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# A desktop's automatic updates may hold the package lock: wait for them (up to 10 minutes)
# rather than failing at once.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock_wait[@]}" update -q
"${sudo[@]}" apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
