#!/usr/bin/env bash
# Installs the benchmark peers from Debian's packages, builds the bench preset and runs every
# benchmark program (build/bench/bench/*_bench) in each mode below: pinned to two CPUs and on
# every CPU. Each runs seven repetitions of each row in a random order, so that a busy neighbour
# slows every side alike, and prints its console report; the end is one table of the ratios of the
# medians to the peers, a column per mode (scripts/bench_report.py).
#
# Usage: scripts/bench.sh [--smoke] [--compare BASELINE] [--save BASELINE] [--mode NAME]...
#                         [--program NAME]... [benchmark arguments, e.g. --benchmark_filter=Load]
#   --compare  each row's median beside the baseline's (bench/baseline/*.tsv), a row more than
#              10 % slower flagged and the exit status 1 if any is
#   --save     writes this run's medians as a baseline
#   --smoke    one short repetition of each row, pinned only unless --mode says otherwise, no
#              verdict: shows that everything runs (the test command does this)
#   --mode, --program  only these modes (pinned, all) or programs (ini_bench, ...)
#
# A row is a BENCHMARK named BM_<Work>_<Side> in a bench/*_bench.cpp program whose main is
# nmsBench::RunWithRatios(argc, argv, "<our side>"); a new program is one orlix_bench line in
# bench/CMakeLists.txt. Neither needs a change here. A new mode is one line in `modes`.
set -euo pipefail
cd "$(dirname "$0")/.."

# name and the command that each program's run goes behind (empty: none)
declare -A modes=(
    [pinned]="taskset -c 0,1"
    [all]=""
)
mode_order=(pinned all)

repetitions=(--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true)
report=()
chosen_modes=()
chosen_programs=()
bench_args=()
smoke=0
while (($#)); do
    case "$1" in
        --smoke)
            repetitions=(--benchmark_repetitions=1 --benchmark_min_time=0.001)
            report+=(--no-verdict)
            smoke=1
            ;;
        --compare | --save)
            report+=("$1" "$2")
            shift
            ;;
        --mode)
            chosen_modes+=("$2")
            shift
            ;;
        --program)
            chosen_programs+=("$2")
            shift
            ;;
        *) bench_args+=("$1") ;;
    esac
    shift
done
if ((!${#chosen_modes[@]})); then
    chosen_modes=("${mode_order[@]}")
    ((smoke)) && chosen_modes=(pinned) # every program once is enough to show that it runs
fi
for mode in "${chosen_modes[@]}"; do
    [[ -v "modes[$mode]" ]] || { echo "no mode $mode (${mode_order[*]})" >&2; exit 2; }
done

scripts/setup.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench

results=$(mktemp -d build/bench/bench-results.XXXXXX) # each program's JSON, for the report
trap 'rm -rf "$results"' EXIT
for mode in "${chosen_modes[@]}"; do
    read -r -a prefix <<<"${modes[$mode]}"
    for bench in build/bench/bench/*_bench; do
        program=${bench##*/}
        if ((${#chosen_programs[@]})) && [[ " ${chosen_programs[*]} " != *" $program "* ]]; then
            continue
        fi
        echo "== $program, $mode${prefix[*]:+ (${prefix[*]})}"
        "${prefix[@]}" "$bench" "${repetitions[@]}" \
            --benchmark_out="$results/$mode.$program.json" --benchmark_out_format=json \
            ${bench_args[@]+"${bench_args[@]}"}
    done
done
modes_list=$(IFS=,; echo "${chosen_modes[*]}")
python3 scripts/bench_report.py "$results" --modes "$modes_list" ${report[@]+"${report[@]}"}
