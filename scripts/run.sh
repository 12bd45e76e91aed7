#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYLOFT_TESTS=OFF -DKEYLOFT_BENCH=OFF
cmake --build build/app -j "$(nproc)" --target keyloft
exec build/app/Keyloft/keyloft "$@"
