#!/usr/bin/env python3
"""Draws bench/out/summary.csv as a bar chart: median wall time for ours, the NSIS peer
and the I/O floor (and "main", an earlier build of ours, when the summary has it), one
panel per tree and case (fresh install, update), the peak working set in the labels.

    chart.py SUMMARY_CSV OUT_PNG [TITLE]
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ORDER = ("main", "ours", "peer", "floor")
COLOURS = {"main": "#e6a19a", "ours": "#c0392b", "peer": "#2e86c1", "floor": "#7f8c8d"}
CASES = ("fresh", "update")


def main():
    summary, out = sys.argv[1], sys.argv[2]
    title = sys.argv[3] if len(sys.argv) > 3 else "Install and update time under Wine (median)"
    rows = list(csv.DictReader(open(summary)))
    for r in rows:
        r["case"] = r.get("case") or "fresh"
    trees = sorted({r["tree"] for r in rows}, key=lambda t: (t != "payload", t))
    cases = [c for c in CASES if any(r["case"] == c for r in rows)]
    fig, axes = plt.subplots(len(cases), len(trees), figsize=(5 * len(trees), 4 * len(cases)), squeeze=False)
    for row, case in enumerate(cases):
        for ax, tree in zip(axes[row], trees):
            by = {r["installer"]: r for r in rows if r["tree"] == tree and r["case"] == case}
            names = [n for n in ORDER if n in by]
            if not names:
                ax.set_visible(False)
                continue
            seconds = [float(by[n]["median_ms"]) / 1000 for n in names]
            bars = ax.bar(names, seconds, color=[COLOURS[n] for n in names])
            for bar, n in zip(bars, names):
                peak = float(by[n]["median_peak_kb"]) / 1024
                ax.annotate(f"{bar.get_height():.2f} s\n{peak:.0f} MiB", (bar.get_x() + bar.get_width() / 2,
                            bar.get_height()), ha="center", va="bottom", fontsize=8)
            ax.set_title(f"{tree}, {case}")
            ax.set_ylabel("seconds")
            ax.set_ylim(0, max(seconds) * 1.25)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, dpi=100)


if __name__ == "__main__":
    main()
