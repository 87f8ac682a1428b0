#!/usr/bin/env bash
# Measures again what one speed measure of PERFORMANCE.md gains: builds the tree as it is (the bench
# preset) and, beside it, a copy with the measure taken back (bench/without/NAME.patch, whose
# header names the program and the rows that show it), then runs those rows with each build in
# turn, ROUNDS times (default 5), pinned to two CPUs and on every CPU, and prints each side's median
# and the ratio of the tree's time to the plain version's (below 1: the measure pays).
#
# Usage: scripts/bench_without.sh NAME [ROUNDS]      e.g. scripts/bench_without.sh kept-string-chunks
#        scripts/bench_without.sh --list
# A patch that no longer applies means the code it takes back has changed: measure by hand, then
# make the patch again (git diff of a tree with the measure taken back).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --list ]]; then
    for patch in bench/without/*.patch; do
        printf '%-24s %s\n' "$(basename "$patch" .patch)" "$(sed -n 's/^measure: //p' "$patch")"
    done
    exit 0
fi
name=${1:?usage: scripts/bench_without.sh NAME [ROUNDS] (--list)}
rounds=${2:-5}
patch=bench/without/$name.patch
[[ -f "$patch" ]] || { echo "no $patch (scripts/bench_without.sh --list)" >&2; exit 2; }
program=$(sed -n 's/^program: //p' "$patch")
rows=$(sed -n 's/^rows: //p' "$patch")

scripts/setup.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target "$program"
plain=build/without/$name
rm -rf "$plain"
mkdir -p "$plain"
git archive HEAD | tar -x -C "$plain"
git diff HEAD | (cd "$plain" && git apply --allow-empty) # what is not committed yet, too
(cd "$plain" && git apply "../../../$patch")
(cd "$plain" && cmake --preset bench >/dev/null && cmake --build --preset bench --target "$program")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
    for mode in pinned all; do
        prefix=()
        [[ $mode == pinned ]] && prefix=(taskset -c 0,1)
        for side in tree plain; do
            dir=.
            [[ $side == plain ]] && dir=$plain
            ${prefix[@]+"${prefix[@]}"} "$dir/build/bench/bench/$program" \
                --benchmark_filter="$rows" --benchmark_out="$out/$mode.$side.$round.json" \
                --benchmark_out_format=json >/dev/null 2>&1
        done
    done
done
python3 - "$out" "$name" <<'EOF'
import json, pathlib, statistics, sys
out, name = pathlib.Path(sys.argv[1]), sys.argv[2]
times = {}  # (mode, row) -> side -> [seconds]
for path in sorted(out.glob("*.json")):
    mode, side, _ = path.stem.split(".")
    for run in json.loads(path.read_text())["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
        times.setdefault((mode, run["run_name"]), {}).setdefault(side, []).append(
            run["real_time"] * scale)
print("\n%s: medians of each side's runs, and the tree's time / the plain version's" % name)
for (mode, row), sides in sorted(times.items()):
    tree, plain = statistics.median(sides["tree"]), statistics.median(sides["plain"])
    print("  %-6s %-52s tree %10.4g s  plain %10.4g s  %5.2fx" % (mode, row, tree, plain,
                                                                  tree / plain))
EOF
