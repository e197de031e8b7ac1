#!/usr/bin/env python3
"""Draws bench/out/summary.csv as a bar chart: median wall time per tree for ours, the
NSIS peer and the I/O floor (and "main", an earlier build of ours, when the summary has
it), one panel per tree, the peak working set in the labels.

    chart.py SUMMARY_CSV OUT_PNG [TITLE]
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

ORDER = ("main", "ours", "peer", "floor")
COLOURS = {"main": "#e6a19a", "ours": "#c0392b", "peer": "#2e86c1", "floor": "#7f8c8d"}


def main():
    summary, out = sys.argv[1], sys.argv[2]
    title = sys.argv[3] if len(sys.argv) > 3 else "Install time under Wine (median)"
    rows = list(csv.DictReader(open(summary)))
    trees = sorted({r["tree"] for r in rows}, key=lambda t: (t != "payload", t))
    fig, axes = plt.subplots(1, len(trees), figsize=(5 * len(trees), 4))
    if len(trees) == 1:
        axes = [axes]
    for ax, tree in zip(axes, trees):
        by = {r["installer"]: r for r in rows if r["tree"] == tree}
        names = [n for n in ORDER if n in by]
        seconds = [float(by[n]["median_ms"]) / 1000 for n in names]
        bars = ax.bar(names, seconds, color=[COLOURS[n] for n in names])
        for bar, n in zip(bars, names):
            peak = float(by[n]["median_peak_kb"]) / 1024
            ax.annotate(f"{bar.get_height():.2f} s\n{peak:.0f} MiB", (bar.get_x() + bar.get_width() / 2,
                        bar.get_height()), ha="center", va="bottom", fontsize=8)
        ax.set_title(tree)
        ax.set_ylabel("seconds")
        ax.set_ylim(0, max(seconds) * 1.25)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(out, dpi=100)


if __name__ == "__main__":
    main()
