#!/usr/bin/env python3
"""Per-step timing of one installer run from bench_trace's file (bench/trace.cpp): the
time spent after each progress line ("[Info] ...") until the next one, largest first,
for the installer and for every process it started (an update's old uninstaller),
each with its start and end on the installer's clock. Lines that name one file each
("[Info] 删除文件...") are counted, not taken as steps.

    profile.py TRACE_FILE
"""
import sys

PER_FILE = ("[Info] 删除文件",)


def steps_of(stamped, end):
    steps = []
    current, since = "(start-up until the first line)", stamped[0][0] if stamped else 0.0
    for t, line in stamped:
        if line.startswith("[Info]") and not line.startswith(PER_FILE):
            steps.append((t - since, current))
            current, since = line, t
    steps.append((end - since, current + " (until exit)"))
    return steps


def main():
    processes = {}
    for raw in open(sys.argv[1], encoding="utf-8", errors="replace"):
        parts = raw.rstrip("\n").split("\t", 2)
        if len(parts) == 3:
            processes.setdefault(int(parts[1]), []).append((float(parts[0]) / 1000, parts[2]))
    for number in sorted(processes):
        lines = processes[number]
        image = lines[0][1] if lines[0][1].startswith("(start") else "(start ?)"
        exits = [t for t, line in lines if line.startswith("(exit")]
        end = exits[-1] if exits else lines[-1][0]
        logged = [(t, line) for t, line in lines if not line.startswith(("(start", "(exit"))]
        if number > 0 and not logged:
            continue  # a process that logs nothing (the started application)
        per_file = sum(1 for _, line in logged if line.startswith(PER_FILE))
        name = image[len("(start "):-1]
        print(f"{'installer' if number == 0 else 'started'} {name}: {lines[0][0]:.2f} s to {end:.2f} s, "
              f"total {end - lines[0][0]:.2f} s, {len(logged)} lines ({per_file} per-file deletion lines)")
        steps = steps_of([(lines[0][0], "(start)")] + logged, end)
        for seconds, step in sorted(steps, reverse=True)[:12]:
            print(f"{seconds:8.2f} s  {step[:100]}")


if __name__ == "__main__":
    main()
