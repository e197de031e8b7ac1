#!/usr/bin/env python3
"""Per-step timing of one installer run: runs the installer under the debug-output
capture and stamps each line as it arrives; prints the time spent after each progress
line ("[Info] ...") until the next one, largest first.

    profile.py WINE_ROOT CAPTURE_EXE INSTALLER_EXE
"""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))


def main():
    wine_root, capture, installer = sys.argv[1:4]
    run = [os.path.join(here, "..", "scripts", "wine-run.sh"), wine_root, capture, installer]
    start = time.monotonic()
    stamped = []
    with subprocess.Popen(run, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
        for raw in p.stdout:
            stamped.append((time.monotonic() - start, raw.decode("utf-8", "replace").rstrip()))
    end = time.monotonic() - start
    steps = []
    current, since = "(start-up until the first line)", 0.0
    for t, line in stamped:
        if line.startswith("[Info]") and not line.startswith("[Info] 删除文件"):
            steps.append((t - since, current))
            current, since = line, t
    steps.append((end - since, current + " (until exit)"))
    print(f"total {end:.2f} s, {len(stamped)} lines")
    for seconds, step in sorted(steps, reverse=True)[:12]:
        print(f"{seconds:8.2f} s  {step[:100]}")


if __name__ == "__main__":
    main()
