#!/usr/bin/env python3
"""Summarises bench/out/results.csv: median, min and max wall time and peak working set
per tree, case (fresh install or update) and installer, with the ratio ours/this within
each tree and case, the median of that ratio taken run by run (the runs are interleaved, so
a pair shares the host's load of its moment, which the medians of a noisy host do not), and
the median time at which the installed application had started (empty where none was
timed). A results file without a case column holds fresh installs."""
import csv
import statistics
import sys

CASES = ("fresh", "update")


def main():
    rows = list(csv.DictReader(open(sys.argv[1])))
    groups = {}
    for r in rows:
        groups.setdefault((r["tree"], r.get("case") or "fresh", r["installer"]), []).append(r)
    summary = []
    for (tree, case, who), rs in sorted(groups.items(), key=lambda g: (g[0][0], CASES.index(g[0][1]), g[0][2])):
        wall = [float(r["wall_ms"]) for r in rs if r["wall_ms"]]
        peak = [int(r["peak_kb"]) for r in rs if r["peak_kb"]]
        app = [float(r["app_ms"]) for r in rs if r.get("app_ms")]
        summary.append({"tree": tree, "case": case, "installer": who,
                        "median_ms": statistics.median(wall), "min_ms": min(wall), "max_ms": max(wall),
                        "median_peak_kb": statistics.median(peak) if peak else 0,
                        "median_app_ms": round(statistics.median(app)) if app else ""})
    by = {(s["tree"], s["case"], s["installer"]): s for s in summary}
    # Wall time by group and run number, for the run-by-run ratio.
    runs = {key: {r["run"]: float(r["wall_ms"]) for r in rs if r.get("run") and r["wall_ms"]}
            for key, rs in groups.items()}
    for s in summary:
        ours = by.get((s["tree"], s["case"], "ours"))
        s["ours_over_this"] = round(ours["median_ms"] / s["median_ms"], 2) if ours else ""
        ours_runs = runs.get((s["tree"], s["case"], "ours"), {})
        this_runs = runs[(s["tree"], s["case"], s["installer"])]
        pairs = [ours_runs[run] / wall for run, wall in this_runs.items() if run in ours_runs]
        s["paired_ours_over_this"] = round(statistics.median(pairs), 2) if pairs else ""
    with open(sys.argv[2], "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(summary[0]))
        w.writeheader()
        w.writerows(summary)
    print(f"{'tree':8} {'case':7} {'installer':9} {'median ms':>10} {'min ms':>9} {'max ms':>9} {'peak KiB':>9} "
          f"{'ours/this':>9} {'paired':>7} {'app ms':>7}")
    for s in summary:
        print(f"{s['tree']:8} {s['case']:7} {s['installer']:9} {s['median_ms']:10.0f} {s['min_ms']:9.0f} "
              f"{s['max_ms']:9.0f} {s['median_peak_kb']:9.0f} {s['ours_over_this']!s:>9} "
              f"{s['paired_ours_over_this']!s:>7} {s['median_app_ms']!s:>7}")


if __name__ == "__main__":
    main()
