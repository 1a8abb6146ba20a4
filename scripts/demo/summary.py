#!/usr/bin/env python3
"""Prints what the console did in a demo run: read from the simulator's journal, the named logs
and the pictures under the program folder."""
import glob
import json
import os
import sys


def count_lines(pattern, needle=None):
    total = 0
    for path in glob.glob(pattern, recursive=True):
        with open(path, encoding="utf-8", errors="replace") as log:
            total += sum(1 for line in log if needle is None or needle in line)
    return total


def main(root):
    calls = []
    with open(os.path.join(root, "sim", "journal.jsonl"), encoding="utf-8") as journal:
        calls = [json.loads(line) for line in journal if line.strip()]
    seen = sum(1 for c in calls if c.get("call") == "callback")
    gates = sum(1 for c in calls if c.get("call") == "ICE_IPCSDK_OpenGate")
    debug = os.path.join(root, "Log", "Debug", "*", "")
    refused = count_lines(debug + "emissionStandards_*.txt", "不能抬杠")
    pictures = sum(1 for p in glob.glob(os.path.join(root, "**", "*.jpg"), recursive=True)
                   if os.sep + "sim" + os.sep not in p)
    rtsp_snapshots = sum(1 for p in glob.glob(os.path.join(root, "image", "**", "*-0204-*.jpg"), recursive=True))
    errors = (count_lines(debug + "ErrorLog_*.txt") + count_lines(os.path.join(root, "Log", "ErrorLog_*.txt"))
              + count_lines(os.path.join(root, "Log", "FailLog_*.txt"), "\n") // 2)
    print("---- demo summary ----")
    print(f"vehicles seen:     {seen}")
    print(f"admitted:          {gates // 2}  (both barriers of the lane lifted)")
    print(f"refused:           {refused}")
    print(f"not checked:       {seen - gates // 2 - refused}  (no plate, exit lanes, camera offline)")
    print(f"barrier commands:  {gates}")
    print(f"pictures stored:   {pictures}")
    print(f"RTSP snapshots:    {rtsp_snapshots}  (lane B second video camera, when the RTSP stand-in runs)")
    print(f"errors logged:     {errors}")
    print(f"program folder:    {root}")


if __name__ == "__main__":
    main(sys.argv[1])
