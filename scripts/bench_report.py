#!/usr/bin/env python3
"""Tables of a scripts/bench.sh run, from the JSON files its programs wrote.

Usage: bench_report.py DIR [--compare BASELINE] [--save BASELINE] [--no-verdict]

DIR holds one <mode>.<program>.json per mode and program. Printed: the ratio of this library's time
to each peer's for every work that has both (a benchmark BM_<Work>_<Side>, with any arguments after
it, is set beside every other side of the same work and arguments; a side named Limit is the least
the work takes, never the best peer), one column per mode; with
--compare, every row's time beside the baseline's and their ratio, a row more than 10 % slower
flagged, and the exit status 1 if any is (not with --no-verdict). --save writes the run's times as
a baseline: one line per mode, program and row, its median in seconds.
"""

import argparse
import json
import pathlib
import sys

WORSE = 1.10  # a row this much slower than the baseline is flagged


def load_runs(directory):
    """{(mode, program): {row: seconds}}, medians where there were repetitions."""
    results = {}
    for path in sorted(pathlib.Path(directory).glob("*.json")):
        mode, program = path.stem.split(".", 1)
        data = json.loads(path.read_text())
        ours = data.get("context", {}).get("ours", "")
        rows, medians = {}, set()
        for run in data.get("benchmarks", []):
            if run.get("error_occurred"):
                continue
            aggregate = run.get("run_type") == "aggregate"
            if aggregate and run.get("aggregate_name") != "median":
                continue
            name = run["run_name"]
            if name in medians:
                continue  # a repetition of a row whose median is known
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
            rows[name] = run["real_time"] * scale
            if aggregate:
                medians.add(name)
        results[(mode, program)] = (ours, rows)
    return results


def split(row):
    """The work (with its arguments) and the side of a row name."""
    function, _, arguments = row.partition("/")
    work, _, side = function.rpartition("_")
    return (work + ("/" + arguments if arguments else "")), side


def fmt(seconds):
    for scale, unit in ((1e9, "ns"), (1e6, "us"), (1e3, "ms")):
        if seconds * scale < 10000:
            return "%.4g %s" % (seconds * scale, unit)
    return "%.4g s" % seconds


def print_ratios(results, modes):
    programs = sorted({program for _, program in results})
    print("\nRatios of this library's time to each peer's (lower is better); one column per mode:")
    print("  %-46s %-14s %s" % ("work", "peer", "  ".join("%8s" % m for m in modes)))
    for program in programs:
        table = {}  # work -> side -> mode -> seconds
        ours = ""
        for mode in modes:
            if (mode, program) not in results:
                continue
            ours, rows = results[(mode, program)]
            for row, seconds in rows.items():
                work, side = split(row)
                table.setdefault(work, {}).setdefault(side, {})[mode] = seconds
        print("  [%s, ours: %s]" % (program, ours))
        for work, sides in sorted(table.items()):
            if ours not in sides or len(sides) < 2:
                continue
            peers = [s for s in sides if s != ours]
            rivals = [s for s in peers if s != "Limit"]  # a bound, not a peer
            for peer in peers + (["best"] if len(rivals) > 1 else []):
                cells = []
                for mode in modes:
                    mine = sides[ours].get(mode)
                    if peer == "best":
                        times = [sides[p][mode] for p in rivals if mode in sides[p]]
                        theirs = min(times) if times else None
                    else:
                        theirs = sides[peer].get(mode)
                    cells.append("%7.2fx" % (mine / theirs) if mine and theirs else "%8s" % "-")
                print("  %-46s %-14s %s" % (work, peer, "  ".join(cells)))


def compare(results, baseline_path, verdict):
    baseline = {}
    for line in pathlib.Path(baseline_path).read_text().splitlines():
        if line and not line.startswith("#"):
            mode, program, row, seconds = line.split("\t")
            baseline[(mode, program, row)] = float(seconds)
    print("\nAgainst the baseline %s (run / baseline; > %.2f flagged%s):" %
          (baseline_path, WORSE, "" if verdict else ", no verdict"))
    worse = 0
    for (mode, program), (_, rows) in sorted(results.items()):
        for row, seconds in sorted(rows.items()):
            base = baseline.get((mode, program, row))
            if base is None:
                print("  %-6s %-56s %11s   (not in the baseline)" % (mode, row, fmt(seconds)))
                continue
            ratio = seconds / base
            flag = ""
            if verdict and ratio > WORSE:
                flag = "  <-- more than 10 % worse"
                worse += 1
            print("  %-6s %-56s %11s %11s %6.2fx%s" %
                  (mode, row, fmt(seconds), fmt(base), ratio, flag))
    if verdict:
        print("%d row(s) more than 10 %% worse than the baseline" % worse)
    return worse


def save(results, path):
    lines = ["# mode\tprogram\trow\tmedian seconds; written by scripts/bench.sh --save"]
    for (mode, program), (_, rows) in sorted(results.items()):
        for row, seconds in sorted(rows.items()):
            lines.append("%s\t%s\t%s\t%.6g" % (mode, program, row, seconds))
    pathlib.Path(path).write_text("\n".join(lines) + "\n")
    print("\nbaseline written to %s" % path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--modes", default="pinned,all")
    parser.add_argument("--compare")
    parser.add_argument("--save")
    parser.add_argument("--no-verdict", action="store_true")
    args = parser.parse_args()
    results = load_runs(args.directory)
    print_ratios(results, [m for m in args.modes.split(",") if m])
    worse = compare(results, args.compare, not args.no_verdict) if args.compare else 0
    if args.save:
        save(results, args.save)
    return 1 if worse else 0


if __name__ == "__main__":
    sys.exit(main())
