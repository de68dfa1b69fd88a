#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints the release of the kernel that the suite boots: the one whose headers
# linux-headers-amd64 pulls in (e.g. 6.1.0-58-amd64). Fails when that package
# is not installed.
set -eu
dep=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null) || {
    echo "linux-headers-amd64 is not installed (run scripts/setup.sh)" >&2
    exit 1
}
# "linux-headers-6.1.0-58-amd64 (= 6.1.194-1)"
release=${dep%% *}
release=${release#linux-headers-}
[ -n "$release" ] || { echo "cannot tell the kernel release from: $dep" >&2; exit 1; }
echo "$release"
