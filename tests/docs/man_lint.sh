#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual pages lint clean with both of Debian's roff tool chains: mandoc's
# lint at warning level, and groff with every warning on. Either printing
# anything fails the test.
#
#   man_lint.sh MAN_DIR
set -euo pipefail
dir=$1
command -v mandoc >/dev/null || { echo "mandoc is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
status=0
for page in "$dir"/*.[1-8]; do
    out=$(mandoc -T lint -W warning "$page" 2>&1) || true
    out+=$(groff -ww -z -t -man "$page" 2>&1) || true
    if [ -n "$out" ]; then
        echo "$page:" >&2
        echo "$out" >&2
        status=1
    else
        echo "ok - $(basename "$page")"
    fi
done
exit $status
