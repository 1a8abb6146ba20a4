#!/usr/bin/env python3
"""Prints what the console did in a demo run, read from its vehicle ledger (through doruvura-diag
ledger query / verify) and, for the errors, its logs.

    summary.py PROGRAM_FOLDER DIAG_BINARY"""
import collections
import glob
import json
import os
import subprocess
import sys


def count_lines(pattern, needle=None):
    total = 0
    for path in glob.glob(pattern, recursive=True):
        with open(path, encoding="utf-8", errors="replace") as log:
            total += sum(1 for line in log if needle is None or needle in line)
    return total


def ledger(diag, root, action, *options):
    run = subprocess.run([diag, "ledger", action, "--root", root, *options], capture_output=True, text=True,
                         check=False)
    return run.returncode, [json.loads(line) for line in run.stdout.splitlines() if line.strip()]


def main(root, diag):
    _, records = ledger(diag, root, "query")
    verify_status, verify = ledger(diag, root, "verify")
    evidence_status, evidence = ledger(diag, root, "verify", "--evidence")
    decisions = collections.Counter(r["decision"] for r in records)
    reasons = collections.Counter((r["decision"], r["reason"]) for r in records)
    gates = sum(len(r["gates"]) for r in records)
    pictures = collections.Counter()
    for r in records:
        for kind, path in (("scene", r["pictures"]["scene"]), ("close-up", r["pictures"]["closeUp"])):
            pictures[kind] += bool(path) and os.path.exists(os.path.join(root, path))
        pictures["snapshot"] += sum(os.path.exists(os.path.join(root, p)) for p in r["pictures"]["snapshots"])
    clips = collections.Counter()
    for r in records:
        clips["asked"] += len(r["pictures"].get("clips", []))
        for clip in r.get("clipResults", []):
            on_disk = bool(clip["path"]) and os.path.exists(os.path.join(root, clip["path"]))
            clips["on disk"] += on_disk
            clips["short"] += on_disk and bool(clip.get("failure"))
            clips["not written"] += not on_disk
    debug = os.path.join(root, "Log", "Debug", "*", "")
    rtsp_snapshots = sum(1 for p in glob.glob(os.path.join(root, "image", "**", "*-0204-*.jpg"), recursive=True))
    errors = (count_lines(debug + "ErrorLog_*.txt") + count_lines(os.path.join(root, "Log", "ErrorLog_*.txt"))
              + count_lines(os.path.join(root, "Log", "FailLog_*.txt"), "\n") // 2)

    def detail(decision):
        return ", ".join(f"{reason} {n}" for (d, reason), n in sorted(reasons.items()) if d == decision and reason)

    print("---- demo summary (vehicle ledger) ----")
    print(f"vehicles recorded: {len(records)}")
    print(f"admitted:          {decisions['admitted']}  (both barriers of the lane lifted)")
    print(f"refused:           {decisions['refused']}  ({detail('refused')})")
    print(f"not checked:       {decisions['unchecked']}  ({detail('unchecked')})")
    print(f"dropped:           {decisions['dropped']}  ({detail('dropped')})")
    print(f"barrier commands:  {gates}")
    print(f"pictures on disk:  {pictures['scene']} scene, {pictures['close-up']} close-up, "
          f"{pictures['snapshot']} snapshots")
    chain = verify[0] if verify else {}
    print(f"ledger chain:      {'intact' if verify_status == 0 else 'BROKEN'} ({chain.get('why', 'not read')})")
    print(f"RTSP snapshots:    {rtsp_snapshots}  (lane B second video camera, when the RTSP stand-in runs)")
    print(f"clips:             {clips['on disk']} on disk of {clips['asked']} asked ({clips['short']} short, "
          f"{clips['not written']} not written; the rest still recording when the console ended)")
    files = (evidence[0] if evidence else {}).get("files", {})
    print(f"evidence files:    {'intact' if evidence_status == 0 else 'CHANGED OR MISSING'} "
          f"({', '.join(f'{state} {n}' for state, n in sorted(files.items())) or 'not read'})")
    print(f"errors logged:     {errors}")
    print(f"program folder:    {root}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
