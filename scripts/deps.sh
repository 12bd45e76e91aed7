#!/usr/bin/env bash
# Installs the Debian packages that build, test and run Keyloft; quick when all are there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
    qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev qcoro-qt6-dev
    libbenchmark-dev openssh-client libnss-wrapper xvfb xauth
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
    qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qtwebengine
    qml6-module-qtwebchannel qml6-module-qttest qml6-module-qt-labs-platform
    fonts-material-design-icons-iconfont xdg-utils file
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
