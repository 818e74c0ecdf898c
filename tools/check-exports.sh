#!/bin/sh
# Checks that every routine declared extern "C" in src/*.h is exported,
# unmangled, from the given shared object.  Handles both declarations
# inside extern "C" { ... } blocks and declarations prefixed extern "C".
#   sh tools/check-exports.sh path/to/tivra.so
set -eu

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 path/to/tivra.so" >&2
    exit 2
fi
so=$1
src=$(cd "$(dirname "$0")/../src" && pwd)

# Prints the name of every function declared with C linkage in the headers.
declared() {
    for h in "$src"/*.h; do
        # Drop line comments and preprocessor lines, then join the file
        # into one line so that block comments and braces can be scanned.
        sed -e 's://.*$::' -e '/^[[:space:]]*#/d' "$h" | tr '\n\t' '  '
        echo
    done | awk '
    function name_of(stmt,    p, head) {
        # Type names and file-local helpers are not exported routines.
        if (stmt ~ /^[[:space:]]*(typedef|static)[[:space:]]/) return ""
        p = index(stmt, "(")
        if (p == 0) return ""
        # A pointer to a function, not a function.
        if (substr(stmt, p + 1) ~ /^[[:space:]]*\*/) return ""
        head = substr(stmt, 1, p - 1)
        sub(/[[:space:]]+$/, "", head)
        if (match(head, /[A-Za-z_][A-Za-z0-9_]*$/) == 0) return ""
        return substr(head, RSTART, RLENGTH)
    }
    function emit(stmt,    n) {
        n = name_of(stmt)
        if (n != "") print n
    }
    {
        text = $0
        while (match(text, /\/\*/)) {
            rest = substr(text, RSTART + 2)
            e = index(rest, "*/")
            text = substr(text, 1, RSTART - 1) " " (e ? substr(rest, e + 2) : "")
        }
        while (match(text, /extern[[:space:]]*"C"[[:space:]]*/)) {
            text = substr(text, RSTART + RLENGTH)
            if (substr(text, 1, 1) == "{") {
                # A block: split its own level at semicolons; nested braces
                # (records, inline bodies) are skipped but end a statement.
                depth = 1; stmt = ""; i = 2
                while (depth > 0 && i <= length(text)) {
                    c = substr(text, i, 1)
                    if (c == "{") {
                        if (depth == 1) { emit(stmt); stmt = "" }
                        depth++
                    } else if (c == "}") {
                        depth--
                        if (depth == 1) stmt = ""
                    } else if (depth == 1) {
                        if (c == ";") { emit(stmt); stmt = "" } else stmt = stmt c
                    }
                    i++
                }
                text = substr(text, i)
            } else {
                # One prefixed declaration (or definition), up to ; or {.
                e = match(text, /[;{]/)
                emit(e ? substr(text, 1, e - 1) : text)
                text = e ? substr(text, e + 1) : ""
            }
        }
    }' | sort -u
}

expected=$(declared)
if [ -z "$expected" ]; then
    echo "no extern \"C\" routines found in $src/*.h" >&2
    exit 2
fi

exported=$(nm -D --defined-only "$so" | awk 'NF >= 3 && $2 ~ /^[TtWiV]$/ { print $3 }' | sort -u)

missing=""
total=0
for name in $expected; do
    total=$((total + 1))
    if printf '%s\n' "$exported" | grep -qx "$name"; then
        echo "exported  $name"
    else
        echo "MISSING   $name"
        missing="$missing $name"
    fi
done

if [ -n "$missing" ]; then
    echo "$(basename "$so") does not export:$missing" >&2
    exit 1
fi
echo "all $total routines declared extern \"C\" in src/*.h are exported by $(basename "$so")"
