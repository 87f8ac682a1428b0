#!/usr/bin/env bash
# Compares what the shared libraries export (nm -D --defined-only, demangled, names only) with
# the lists in tests/symbols, and fails on any difference. After a deliberate change of the
# interface, --update writes the lists afresh from the build.
# Usage: scripts/symbols.sh [--update] [BUILD_DIR]   (BUILD_DIR defaults to build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."

update=0
if [[ "${1:-}" == --update ]]; then
    update=1
    shift
fi
build="${1:-build/dev}"

exports() {
    # Drop the address and the symbol type; a name that is defined twice (a constructor's two
    # variants) counts once.
    nm -D --defined-only -C "$1" | sed -E 's/^[0-9a-f]+ . //' | LC_ALL=C sort -u
}

status=0
for pair in "OrlixService:$build/libOrlixService.so" \
    "OrlixPlatform:$build/platform/libOrlixPlatform.so" \
    "OrlixPlatformTesting:$build/platform/libOrlixPlatformTesting.so"; do
    name="${pair%%:*}"
    library="${pair#*:}"
    list="tests/symbols/$name.txt"
    if ((update)); then
        exports "$library" >"$list"
        echo "wrote $list"
    elif ! diff -u "$list" <(exports "$library") >&2; then
        echo "$library exports other symbols than $list (- listed only, + exported only);" \
            "after a deliberate change run scripts/symbols.sh --update $build" >&2
        status=1
    fi
done
exit $status
