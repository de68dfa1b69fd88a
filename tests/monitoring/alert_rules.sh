#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shipped alert rules are valid and do what their test file says: each
# fires and resolves, and rides out one missed cycle.
#
#   alert_rules.sh RULES TEST_FILE
set -eu
command -v promtool >/dev/null ||
    { echo "FAIL: promtool is not installed (scripts/setup.sh installs prometheus)" >&2; exit 1; }
promtool check rules "$1"
promtool test rules "$2"
