#!/usr/bin/env bash
# Installs the Debian packages skelvo builds and tests with; installs only what is missing.
set -euo pipefail

packages=(
  cmake g++ clang pkg-config
  libtomlplusplus-dev nlohmann-json3-dev libcurl4-openssl-dev
  libyaml-cpp-dev libutf8proc-dev libgtest-dev
  libboost1.81-dev libssl-dev
  python3 python3-pytest python3-uvicorn python3-fastapi python3-websockets python3-multipart
  python3-httpx python3-croniter python3-yaml python3-cryptography tinyproxy curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
