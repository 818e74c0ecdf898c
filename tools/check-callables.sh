#!/bin/sh
# Checks that the routines registered for other packages in src/init.cpp,
# the routines inst/include/tivra.h looks up, and the routines whose
# declarations tests/cpp/test_interface.cpp compares are the same set.
#   sh tools/check-callables.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The table between "callables[] = {" and its closing "};".
sed -n '/callables\[\] = {/,/^};/p' "$root/src/init.cpp" |
    sed -n 's/^ *{"\([A-Za-z_][A-Za-z0-9_]*\)",.*/\1/p' | sort >"$tmp/registered"
# A wrapper names its routine first in TIVRA_ROUTINE (after the type it
# returns) or TIVRA_VOID_ROUTINE, or for the one-step quantities in
# TIVRA_STEP_QUANTITY.
sed -n -e 's/^TIVRA_ROUTINE([A-Za-z_][A-Za-z0-9_ *]*, \([A-Za-z_][A-Za-z0-9_]*\),$/\1/p' \
    -e 's/^TIVRA_VOID_ROUTINE(\([A-Za-z_][A-Za-z0-9_]*\),$/\1/p' \
    -e 's/^TIVRA_STEP_QUANTITY(\([A-Za-z_][A-Za-z0-9_]*\))$/\1/p' \
    "$root/inst/include/tivra.h" | sort >"$tmp/wrapped"
sed -n 's/^SAME_ROUTINE(\([A-Za-z_][A-Za-z0-9_]*\),.*/\1/p' \
    "$root/tests/cpp/test_interface.cpp" | sort >"$tmp/compared"

status=0
for list in wrapped compared; do
    if ! cmp -s "$tmp/registered" "$tmp/$list"; then
        echo "registered in src/init.cpp (<) and $list (>) differ:"
        diff "$tmp/registered" "$tmp/$list" | grep '^[<>]' || true
        status=1
    fi
done
if [ ! -s "$tmp/registered" ]; then
    echo "no callables found in src/init.cpp" >&2
    exit 2
fi
[ "$status" -eq 0 ] &&
    echo "all $(wc -l <"$tmp/registered") callables are registered, wrapped and compared"
exit "$status"
