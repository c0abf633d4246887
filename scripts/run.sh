#!/usr/bin/env bash
# Installs what is missing, builds skelvo, and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DSKELVO_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target skelvo
./build/skelvo --help
