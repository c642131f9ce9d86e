#!/usr/bin/env python3
"""Sets stdin-commands' runs beside json.loads' (bench/run.sh's stdin job).

Arguments: a directory holding ours-N.json (Google Benchmark's JSON output)
and python-N.txt (bench/stdin_python.sh), one pair per run. Prints a Markdown
table per command kind: our CPU time per line and Python's (medians), and the
ratio of each run's pair (min, median, max)."""
import json
import pathlib
import statistics
import sys

work = pathlib.Path(sys.argv[1])
ours, theirs = {}, {}
for path in sorted(work.glob("ours-*.json")):
    run = path.stem.split("-")[1]
    best = {}
    for b in json.loads(path.read_text())["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        kind = b["run_name"].split("/")[1]
        best[kind] = min(best.get(kind, float("inf")), b["us_per_line"])
    ours[run] = best
    theirs[run] = dict((k, float(v)) for k, v in
                       (line.split() for line in (work / f"python-{run}.txt").read_text().splitlines()))
runs = sorted(ours)
kinds = list(ours[runs[0]])
print("| command | ours | python3 json.loads | ratio min | median | max |")
print("|---|---|---|---|---|---|")
worst = 0
for kind in kinds:
    ratios = [ours[r][kind] / theirs[r][kind] for r in runs]
    worst = max(worst, max(ratios))
    print(f"| `{kind}` | {statistics.median(ours[r][kind] for r in runs):.2f} µs "
          f"| {statistics.median(theirs[r][kind] for r in runs):.2f} µs "
          f"| {min(ratios):.2f}x | {statistics.median(ratios):.2f}x | {max(ratios):.2f}x |")
print(f"\nhighest ratio of any kind in any run: {worst:.2f}x (goal: at most 1.00x)")
sys.exit(0)
