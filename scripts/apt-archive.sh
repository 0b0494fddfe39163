#!/bin/sh
# Prints the Debian archive this machine's apt takes bookworm from: the first
# URI of a "deb" source for that suite, in the one-line lists or the deb822
# .sources files under ETC_APT (default /etc/apt). Fails when there is none.
set -eu
etc=${1:-/etc/apt}
suite=bookworm
{
    # deb [options] URI SUITE COMPONENTS...
    cat "$etc/sources.list" "$etc"/sources.list.d/*.list 2>/dev/null |
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' |
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    # Stanzas of "Field: value" lines, a blank line between them.
    cat "$etc"/sources.list.d/*.sources 2>/dev/null | sed -e '/^[[:space:]]*#/d' -e 's/#.*//' |
        awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    split($i, kv, ":[ \t]*")
                    value = substr($i, length(kv[1]) + 2); sub(/^[ \t]+/, "", value)
                    if (kv[1] == "Types") types = value
                    else if (kv[1] == "URIs") uris = value
                    else if (kv[1] == "Suites") suites = value
                    else if (kv[1] == "Enabled") enabled = value
                }
                if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
                    split(uris, list, /[ \t]+/); print list[1]
                }
            }'
} | head -n 1 | grep .
