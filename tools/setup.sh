#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
mapfile -t pkgs < <(grep -v '^#' tools/packages.txt | grep .)
missing=()
for p in "${pkgs[@]}"; do
  # Installed, not merely known: a removed package whose configuration
  # files remain is still listed, as "deinstall ok config-files".
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
