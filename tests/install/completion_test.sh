#!/usr/bin/env bash
# The bash completion of zovazivi: subcommands, each subcommand's options
# against its --help, and the names offered for files and folders.
#   completion_test.sh COMPLETION_FILE ZOVAZIVI
set -euo pipefail
export LC_ALL=C

completion=$1
zovazivi=$2
failures=0
# shellcheck source=/dev/null
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "out dir" sub
touch a.zova B.ZOVA c.zivi a.zoi notes.txt run.jsonl head.json f1.jpg F2.JPEG t.png "with space.zova"

# The sorted candidates for the command line $1, completing its last word
# (an empty last word when $1 ends in a space).
complete_line() {
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zovazivi
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

expect() {
    local line=$1 want=$2 got
    got=$(complete_line "$line")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line': expected [$want], got [$got]" >&2
        failures=$((failures + 1))
    fi
}

# Each subcommand offers exactly the long options its --help lists.
subcommands=$("$zovazivi" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
expect "zovazivi " "$(paste -sd' ' <<<"$subcommands")"
expect "zovazivi --" "--help --version"
for sub in $subcommands; do
    expect "zovazivi $sub --" \
        "$("$zovazivi" "$sub" --help | awk '/^ +-/ { print $1 }' | tr ',' '\n' | grep -E '^--' |
            sort | paste -sd' ')"
done

cases=(
    # command line | expected candidates
    "zovazivi con|convert"
    "zovazivi convert |B.ZOVA a.zova out dir sub with space.zova"
    "zovazivi convert --json a|a.zova"
    "zovazivi convert -o |out dir sub"
    "zovazivi convert --output o|out dir"
    "zovazivi convert --tree s|sub"
    "zovazivi convert -o out --from |B.ZOVA F2.JPEG a.zoi a.zova c.zivi f1.jpg head.json notes.txt out dir run.jsonl sub t.png with space.zova"
    "zovazivi convert --threads |"
    "zovazivi info |B.ZOVA a.zova c.zivi out dir sub with space.zova"
    "zovazivi extract |B.ZOVA a.zova c.zivi out dir sub with space.zova"
    "zovazivi extract --json -o |out dir sub"
    "zovazivi extract --frames |"
    "zovazivi thumbnail |B.ZOVA a.zova c.zivi out dir sub with space.zova"
    "zovazivi thumbnail -s 64 a.zova |out dir sub t.png"
    "zovazivi thumbnail --size |"
    "zovazivi pack -o x.zova |F2.JPEG f1.jpg out dir sub"
    "zovazivi pack --header |head.json out dir sub"
    "zovazivi report |head.json out dir run.jsonl sub"
    "zovazivi sample -o |out dir sub"
    "zovazivi unknown |"
)
for entry in "${cases[@]}"; do
    expect "${entry%%|*}" "${entry#*|}"
done

if ((failures > 0)); then
    exit 1
fi
echo "completion offers what it should"
