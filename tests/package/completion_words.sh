#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The bash completion that a program prints (--completion bash), run by bash
# as it runs it on Tab: after each command line below (the words typed, then
# the word being completed, often empty) it offers exactly the words given.
#
#   completion_words.sh BOARDCTL BOARDSIM
set -euo pipefail
boardctl=$1 boardsim=$2
for program in "$boardctl" "$boardsim"; do
    [ -x "$program" ] || { echo "no program $program" >&2; exit 1; }
    eval "$("$program" --completion bash)"
done

status=0
# offers PROGRAM 'WORDS TYPED' 'WORD BEING COMPLETED' 'WORDS OFFERED'
offers() {
    local program=$1 typed=$2 cur=$3 want=$4 got func
    func=$(complete -p "$program" | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
    read -ra words <<<"$typed"
    COMP_WORDS=("$program" "${words[@]}" "$cur")
    COMP_CWORD=$((${#words[@]} + 1))
    COMPREPLY=()
    "$func"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    want=$(tr ' ' '\n' <<<"$want" | sort | paste -sd' ')
    if [ "$got" != "$want" ]; then
        echo "$program $typed $cur<Tab>: offers '$got', not '$want'" >&2
        status=1
    fi
}

# The control commands and their arguments, as the board parses them.
offers boardsim 'ctl fan' '' '0 1 2 3 4'
offers boardsim 'ctl fan 1' '' 'present absent fault ok stall rpm'
offers boardsim 'ctl fan 1' 'st' 'stall'
offers boardsim 'ctl fan 4 rpm' '' 'auto'
offers boardsim 'ctl --socket /tmp/x.sock fan 1' 'ab' 'absent'
offers boardsim 'ctl psu' '' '0 1'
offers boardsim 'ctl psu 1' '' 'present absent fail ok vin iin vout iout pout pin temp'
offers boardsim 'ctl psu 1 fail' '' 'vin iin vout iout pout pin temp fan'
offers boardsim 'ctl psu 1 vin' '' ''
offers boardsim 'ctl fault add' '' 'cpld iopl i2c'
offers boardsim 'ctl fault add cpld' '' 'missing read write slow'
offers boardsim 'ctl fault add i2c' '' '0 3 11 12 13 23'
offers boardsim 'ctl fault add i2c 12 0x5a' 'sh' 'short'
offers boardsim 'ctl fault add i2c 12 0x5a read-' '' 'nack'
offers boardsim 'ctl fault add iopl' '--' '--count --help'
offers boardsim 'ctl set temp' 'Q77' 'Q7751 Q7752'
offers boardsim 'ctl unpin' 'a' 'all'
offers boardsim 'ctl set gpio' '' 'core sus'
offers boardsim 'ctl set gpio sus 7' '' '0 1'
offers boardsim 'ctl i2c adapter 13' '' 'smbus i2c'
offers boardsim 'ctl eeprom write-cycle' '' 'on off'
offers boardsim 'ctl fault' '' '--help add clear'
offers boardsim 'serve --model' '' 'b br'
offers boardsim '--completion' '' 'bash'
offers boardsim 'view' '--' '--help --interval --log --socket'

# boardctl's arguments with a fixed set: its CLI11 checks and offers.
offers boardctl 'temp' '' '0 1 2 3 4 5 6 Q5 Q6 U7273 Q7000 Q7001 Q7751 Q7752'
offers boardctl 'fan set' '' '0 1 2 3 4'
offers boardctl 'psu' '' '0 1 raw'
offers boardctl 'led sys' '' 'on off'
offers boardctl 'led fan' '' '0 1 2'
offers boardctl 'led fan 2' '' 'green red'
offers boardctl 'gpio core dir 30' '' 'in out'
offers boardctl 'gpio sus set 4' '' '0 1'
offers boardctl 'smbus scan' '' '0 3 11 12 13 23'
offers boardctl 'smbus get 3 0x1a 0x01' '' 'b w'
offers boardctl 'smbus dump 11 0x1a' '' 'byte word'
offers boardctl 'pmbus get 12 0x5a 0x88' 'lin' 'linear11 linear16'
offers boardctl 'curves --model' '' 'b br'
offers boardctl 'smbus' '' '--help block dump get scan set'
exit $status
