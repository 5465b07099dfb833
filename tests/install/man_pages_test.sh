#!/usr/bin/env bash
# The man pages against the programs: every option that `--help` of zovazivi,
# of each of its subcommands and of ZOVAZiviConvert lists is named in the
# page (a subcommand's options in that subcommand's section), every
# subcommand has a section, the pages render without warnings, and both
# programs print the build's version.
#   man_pages_test.sh VERSION MAN_DIR ZOVAZIVI [ZOVAZIVICONVERT]
set -euo pipefail

version=$1
man_dir=$2
zovazivi=$3
dialog=${4:-}
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The options a help text lists: the first word of its indented lines that
# start with '-' ("  -o,--output TEXT  Output folder"), split at commas.
options_of() {
    awk '/^ +-/ { print $1 }' | tr ',' '\n' | grep -E '^--?[A-Za-z]' | sort -u
}

# The page's text with roff's escapes of '-' and fonts taken out.
plain() {
    sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\c$//' "$1"
}

# Lines of the page from ".SS NAME" up to the next section.
section() {
    plain "$1" | awk -v name="$2" '
        /^\.S[SH] / { inside = ($0 == ".SS " name) ; next }
        inside'
}

# Fails for each option of $2 (a list) that the text $3 does not name.
expect_named() {
    local what=$1 options=$2 text=$3 option
    for option in $options; do
        if ! grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)" <<<"$text"; then
            fail "$what: $option is not in the man page"
        fi
    done
}

check_renders() {
    local page=$1 warnings
    warnings=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1) || true
    [[ -z $warnings ]] || fail "$(basename "$page") renders with warnings: $warnings"
}

page="$man_dir/zovazivi.1"
check_renders "$page"
help=$("$zovazivi" --help)
expect_named "zovazivi --help" "$(options_of <<<"$help")" "$(plain "$page")"
subcommands=$(sed -n '/^Subcommands:/,$p' <<<"$help" | awk 'NR > 1 && NF { print $1 }')
[[ -n $subcommands ]] || fail "zovazivi --help lists no subcommands"
for sub in $subcommands; do
    text=$(section "$page" "$sub")
    if [[ -z $text ]]; then
        fail "zovazivi $sub has no section in the man page"
        continue
    fi
    # -h/--help is the same everywhere and named once, under OPTIONS.
    sub_options=$("$zovazivi" "$sub" --help | options_of | grep -vxE -- '-h|--help' || true)
    expect_named "zovazivi $sub --help" "$sub_options" "$text"
done
[[ $("$zovazivi" --version) == "zovazivi $version" ]] ||
    fail "zovazivi --version prints '$("$zovazivi" --version)', not 'zovazivi $version'"

if [[ -n $dialog ]]; then
    page="$man_dir/ZOVAZiviConvert.1"
    check_renders "$page"
    expect_named "ZOVAZiviConvert --help" "$("$dialog" --help | options_of)" "$(plain "$page")"
    [[ $("$dialog" --version) == "ZOVAZiviConvert $version" ]] ||
        fail "ZOVAZiviConvert --version prints '$("$dialog" --version)', not 'ZOVAZiviConvert $version'"
fi

if ((failures > 0)); then
    exit 1
fi
echo "man pages name every option of --help"
