#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual pages and --help agree: every command that --help shows has an
# entry in the page's COMMANDS section, and every entry there is a command
# that --help knows. On the way the help of every command is checked: its
# usage line begins with the program's name and the command, and it shows no
# CLI11 type notes (INT, TEXT, REQUIRED, "in [0 - 255]"). And the bash
# completion the program prints (--completion bash) offers every command at
# its place.
#
#   manual_commands.sh boardctl PROGRAM PAGE
#   manual_commands.sh boardsim PROGRAM PAGE
#
# A page's entries are the tag lines of .TP/.TQ paragraphs in COMMANDS that
# start in bold: "\fBcpld read\fR \fIREG\fR ...".
set -euo pipefail
kind=$1 program=$2 page=$3
[ -x "$program" ] || { echo "no program $program" >&2; exit 1; }
[ -r "$page" ] || { echo "no page $page" >&2; exit 1; }

# The subcommands that CLI11's help lists, one a line.
subcommands() {
    "$program" "$@" --help | awk 'tolower($0) ~ /^subcommands:/ { on = 1; next }
                                  on && /^$/ { on = 0 }
                                  on && /^  [a-z]/ { print $1 }'
}

# Every command path under "$@": "path:leaf" or "path:group".
walk() {
    local subs
    subs=$(subcommands "$@")
    if [ -n "$*" ]; then
        if [ -z "$subs" ]; then echo "$*:leaf"; else echo "$*:group"; fi
    fi
    local s
    for s in $subs; do walk "$@" "$s"; done
}

# The control commands that 'boardsim ctl --help' lists after "Commands:":
# the leading lower-case words of each entry, before its description.
ctl_commands() {
    "$program" ctl --help | awk '/^Commands:/ { on = 1; next }
        on && /^  [a-z]/ {
            entry = substr($0, 3)
            sub(/  .*/, "", entry)    # the description follows two spaces or more
            n = split(entry, words, " ")
            line = ""
            for (i = 1; i <= n && words[i] ~ /^[a-z][a-z0-9-]*$/; i++) line = line (i > 1 ? " " : "") words[i]
            print "ctl " line ":leaf"
        }'
}

page_entries() {
    awk '/^\.SH / { on = ($0 ~ /^\.SH "?COMMANDS/); next }
         on && /^\.T[PQ]/ { tag = 1; next }
         on && tag { tag = 0; if (match($0, /^\\fB[^\\]*(\\-[^\\]*)*\\fR/)) print substr($0, 4, RLENGTH - 6) }' "$page" |
        sed 's/\\-/-/g' | sort -u
}

case "$kind" in
boardctl) help=$(walk | sort -u) ;;
boardsim) help=$( (walk | grep -v '^ctl:'; ctl_commands) | sort -u) ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
pages=$(page_entries)
[ -n "$help" ] || { echo "no commands in $program --help" >&2; exit 1; }
[ -n "$pages" ] || { echo "no entries in $page" >&2; exit 1; }

status=0
name=$(basename "$program")

# The help of every command of the CLI11 tree.
while IFS=: read -r path type; do
    [[ $path == ctl\ * ]] && continue  # the control words answer on the board's socket
    text=$("$program" $path --help)
    command="$name${path:+ $path}"
    if ! grep -qE "^Usage: $command( |\$)" <<<"$text"; then
        echo "'$command --help' has no usage line naming it: $(grep '^Usage' <<<"$text")" >&2
        status=1
    fi
    if grep -qE '\b(INT|UINT|TEXT|FLOAT|REQUIRED)\b|[A-Z]:[A-Z{]|in \[[-0-9]' <<<"$text"; then
        echo "'$command --help' shows type notes: $(grep -E '\b(INT|TEXT|REQUIRED)\b|in \[' <<<"$text")" >&2
        status=1
    fi
done <<<"$(echo ":group"; echo "$help")"

# The completion offers each command's words one after another.
eval "$("$program" --completion bash)"
func=$(complete -p "$name" 2>/dev/null | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
[ -n "$func" ] || { echo "$program --completion bash registers no completion for $name" >&2; exit 1; }
offers() {  # WORD... : the last word must be offered after the others
    local want=${!#}
    COMP_WORDS=("$name" "${@:1:$#-1}" "")
    COMP_CWORD=$#
    COMPREPLY=()
    "$func"
    # A here-string, not a pipe: grep -q ends at the first match, and with
    # pipefail the writer's SIGPIPE would fail a found word.
    grep -qxF -- "$want" <<<"$(printf '%s\n' "${COMPREPLY[@]}")"
}
while IFS=: read -r path type; do
    read -ra words <<<"$path"
    for ((i = 1; i <= ${#words[@]}; i++)); do
        if ! offers "${words[@]:0:i}"; then
            echo "the completion does not offer '${words[i - 1]}' after '$name ${words[*]:0:i-1}'" >&2
            status=1
        fi
    done
done <<<"$help"
while IFS=: read -r path type; do
    if [ "$type" = leaf ] && ! grep -qxF "$path" <<<"$pages"; then
        echo "$page lacks the command '$path'" >&2
        status=1
    fi
done <<<"$help"
while read -r entry; do
    if ! grep -q "^$entry:" <<<"$help"; then
        echo "$page describes '$entry', which $program --help does not know" >&2
        status=1
    fi
done <<<"$pages"
exit $status
