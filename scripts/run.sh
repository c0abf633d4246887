#!/usr/bin/env bash
# Installs what is missing, builds skelvo, and walks through its main job against a
# local stand-in platform: sign in, scaffold a FastAPI app, deploy it, see it listed.
# Nothing outside a temporary directory is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DSKELVO_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target skelvo >/dev/null
skelvo="$PWD/build/skelvo"

work=$(mktemp -d)
exec 3> >(/usr/bin/python3 scripts/demo_platform.py > "$work/url")
trap 'exec 3>&-; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(sed "s/127.0.0.1/localhost/" "$work/url")  # app URLs read better under localhost

export HOME="$work/home"
unset SKELVO_TOKEN SKELVO_URL
mkdir -p "$HOME" "$work/demo"
cd "$work/demo"

step() { printf '\n$ skelvo %s\n' "$*"; "$skelvo" "$@"; }
step auth login "$url" --token demo-token
step auth whoami
step init -f fastapi
step deploy
step list
step status demo
