#!/usr/bin/env bash
# Installs the Debian packages that the project builds, runs and tests with,
# when any is missing. As root it runs apt-get itself; as another user it uses
# sudo, or prints the exact command to run.
set -euo pipefail

# clang and its runtime libraries (libFuzzer, the sanitizers) build the fuzz
# targets.
packages=(cmake ninja-build g++ pkg-config libuv1-dev libjson-c-dev libcli11-dev
          libgtest-dev libgmock-dev zlib1g-dev clang libclang-rt-dev)
if [ "${1:-}" = "--bench" ]; then
    packages+=(libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    sh -c "$install"
elif command -v sudo >/dev/null 2>&1 && sudo sh -c "$install"; then
    :
else
    echo "Cannot install the missing packages as $(id -un). Run as root:" >&2
    echo "  $install" >&2
    exit 1
fi
