#!/usr/bin/env python3
"""Compares what the camera simulator delivered in a long run (its journal) with what the console
logged, and says whether every vehicle was handled and no barrier went up without a pass.

    check_run.py --root PROGRAM_FOLDER --scenario scenario.json --vehicles vehicles.json
                 [--rss rss.csv] [--seconds RUN_TIME] [--diag doruvura-diag]

Per delivered recognition: its lane log line ("aquorCamera"/"bquorCamera"), or the error-log line
of a result dropped because its camera was offline. Per handled vehicle with a plate: its decision
(the "emissionStandards" line of a lane A pass or of a refusal; a lane B pass has no line, only its
barrier commands and the service's answer). Every barrier command must belong to a pass the service
gave (or a plate colour that needs none) to a vehicle that meets the standard.

With --diag (doruvura-diag) the vehicle ledger is checked too: one record per delivered
recognition, admitted records matching the barrier commands of the journal, every barrier command
after the journal's "ledger-commit" line of an admitted record that was on disk, and the chain
intact ("ledger verify"). Exit status 1 when anything is off."""
import argparse
import collections
import csv
import glob
import json
import os
import re
import subprocess
import sys

LANE = {"192.168.1.11": "A", "192.168.1.12": "A", "192.168.1.13": "B", "192.168.1.14": "B"}
LEFT_RIGHT = {"A": ("192.168.1.11", "192.168.1.12"), "B": ("192.168.1.13", "192.168.1.14")}
CHECKED_COLOURS = ("蓝色", "黄色")
NO_PLATE = "无牌车"
PASS_PHRASE = "达到国五排放标准,可以进厂, 发出抬杠命令"
REFUSALS = ("没达到国五排放标准,不能抬杠", "无此车辆信息请联系管理员,不能抬杠")
DECISION = re.compile(r"^(.+)\((.*)\)(" + "|".join(re.escape(p) for p in (PASS_PHRASE,) + REFUSALS) + r")$")
OFFLINE_DROP = re.compile(r"^车牌识别结果丢弃\(相机离线\): (\S+) (.*)$")
CONNECT_LINE = "连接"
STAMP_LENGTH = 20           # "yyyy-MM-dd HH:mm:ss "
EDGE_MS = 1500              # a vehicle this close to a camera's drop or return may go either way


def day_files(root, name):
    pattern = re.compile(re.escape(name) + r"_\d{8}\.txt$")
    paths = glob.glob(os.path.join(root, "Log", "Debug", "*", name + "_*.txt"))
    return sorted(p for p in paths if pattern.search(os.path.basename(p)))


def log_texts(root, name):
    for path in day_files(root, name):
        with open(path, encoding="utf-8", errors="replace", newline="") as log:
            for line in log.read().split("\r\n"):
                if line:
                    yield line[STAMP_LENGTH:]


def journal_entries(root):
    with open(os.path.join(root, "sim", "journal.jsonl"), encoding="utf-8") as journal:
        for line in journal:
            if line.strip():
                yield json.loads(line)


def read_journal(root):
    callbacks, gates = [], collections.Counter()
    for entry in journal_entries(root):
        call = entry.get("call")
        if call == "callback":
            callbacks.append((entry["address"], entry["plate"]))
        elif call == "ICE_IPCSDK_OpenGate":
            gates[entry["address"]] += 1
    return callbacks, gates


def diag_ledger(diag, root, action):
    run = subprocess.run([diag, "ledger", action, "--root", root], capture_output=True, text=True, check=False)
    return run.returncode, [json.loads(line) for line in run.stdout.splitlines() if line.strip()]


def check_ledger(diag, root, callbacks, problems):
    """The vehicle ledger against the journal; returns the lines of the summary."""
    _, records = diag_ledger(diag, root, "query")
    by_id = {r["id"]: r for r in records}
    recorded = collections.Counter((r["address"], r["plate"]) for r in records)
    delivered = collections.Counter(callbacks)
    missing, extra = delivered - recorded, recorded - delivered
    if missing:
        problems.append(f"ledger: {sum(missing.values())} delivered recognitions without a record, "
                        f"e.g. {list(missing)[:5]}")
    if extra:
        problems.append(f"ledger: {sum(extra.values())} records without a delivered recognition, e.g. {list(extra)[:5]}")
    seqs = sorted(r["seq"] for r in records)
    if seqs != list(range(1, len(seqs) + 1)):
        problems.append("ledger: record numbers are not 1..N without gaps")

    # Every barrier command comes after the commit line of an admitted record of its lane, two per record.
    allowance = {"A": 0, "B": 0}
    committed = {"A": 0, "B": 0}
    gates = {"A": 0, "B": 0}
    for entry in journal_entries(root):
        call = entry.get("call")
        if call == "ledger-commit":
            record = by_id.get(entry.get("id"))
            if record is None or record["decision"] not in ("admitted", "manual"):
                problems.append(f"ledger: commit line for {entry.get('plate')} names no admitted record")
                continue
            if not entry.get("committed"):
                problems.append(f"ledger: {record['plate']} admitted before its record was on disk")
                continue
            lane = record["lane"]
            allowance[lane] += 2
            committed[lane] += 1
        elif call == "ICE_IPCSDK_OpenGate":
            lane = LANE[entry["address"]]
            gates[lane] += 1
            if allowance[lane] == 0:
                problems.append(f"ledger: a barrier command at {entry['address']} (t={entry.get('t')}) without an "
                                "admitted record committed before it")
            else:
                allowance[lane] -= 1
    admitted = {lane: sum(1 for r in records if r["decision"] == "admitted" and r["lane"] == lane) for lane in "AB"}
    for lane in "AB":
        if gates[lane] != 2 * admitted[lane]:
            problems.append(f"ledger: lane {lane} has {admitted[lane]} admitted records for {gates[lane]} barrier commands")
    unopened = [r["plate"] for r in records if r["decision"] == "admitted" and len(r["gates"]) != 2]
    if unopened:
        problems.append(f"ledger: admitted records without both barrier results, e.g. {unopened[:5]}")
    opened_otherwise = [r["plate"] for r in records if r["decision"] != "admitted" and r["gates"]]
    if opened_otherwise:
        problems.append(f"ledger: barrier results on records that were not admitted, e.g. {opened_otherwise[:5]}")

    status, verdict = diag_ledger(diag, root, "verify")
    chain = verdict[0] if verdict else {"ok": False, "why": "no answer"}
    if status != 0 or not chain.get("ok"):
        problems.append(f"ledger verify: {chain}")
    decisions = collections.Counter(r["decision"] for r in records)
    return [f"ledger records:               {len(records)}  "
            + ", ".join(f"{d} {n}" for d, n in sorted(decisions.items())),
            f"ledger commits before gates:  {committed['A'] + committed['B']}",
            f"ledger chain:                 {'intact' if chain.get('ok') else 'BROKEN'} ({chain.get('why')})"]


def offline_windows(scenario):
    windows = collections.defaultdict(list)
    down = {}
    for event in scenario["events"]:
        if "online" not in event:
            continue
        if not event["online"]:
            down[event["camera"]] = event["atMs"]
        elif event["camera"] in down:
            windows[event["camera"]].append((down.pop(event["camera"]), event["atMs"]))
    return windows


def in_window(windows, camera, at, margin):
    return any(start + margin <= at <= end - margin for start, end in windows.get(camera, []))


def read_checks(root):
    """The service's answer per plate, and the decision lines, from the "emissionStandards" log."""
    answers, decisions = {}, collections.defaultdict(list)
    asked, failed_transport = None, None
    for text in log_texts(root, "emissionStandards"):
        decision = DECISION.match(text)
        if decision:
            plate, colour, phrase = decision.groups()
            decisions[plate].append((colour, phrase))
            if failed_transport is not None:
                answers[plate] = {"transportError": failed_transport}
                failed_transport = None
            continue
        if text.startswith("车辆排放接口"):
            failed_transport = text
            continue
        try:
            body = json.loads(text)
        except ValueError:
            continue
        if isinstance(body, dict) and "carCode" in body:
            asked = body["carCode"]
        elif asked is not None:
            answers[asked] = body
            asked = None
    return answers, decisions


def service_passed(answer):
    return isinstance(answer, dict) and answer.get("code") == 0 and answer.get("result") is True


def rss_figures(path):
    rows = []
    with open(path, encoding="utf-8") as samples:
        for row in csv.DictReader(samples):
            rows.append((int(row["callbacks"]), int(row["rss_kb"])))
    after = next((rss for delivered, rss in rows if delivered >= 2000), None)
    return after, rows[-1][1] if rows else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--vehicles", required=True)
    parser.add_argument("--rss")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--diag", help="doruvura-diag, to check the vehicle ledger")
    args = parser.parse_args()

    with open(args.scenario, encoding="utf-8") as source:
        scenario = json.load(source)
    with open(args.vehicles, encoding="utf-8") as source:
        stages = {(v["plate"], v["colour"]): v["stage"] for v in json.load(source)["vehicles"]}
    recognitions = {e["plate"]: e for e in scenario["events"] if "plate" in e and e["plate"] != NO_PLATE}
    scheduled = sum(1 for e in scenario["events"] if "plate" in e)
    windows = offline_windows(scenario)

    callbacks, gates = read_journal(args.root)
    problems = []

    # Every delivered recognition: handled (lane log line) or dropped because its camera was offline.
    delivered = {"A": collections.Counter(), "B": collections.Counter()}
    for address, plate in callbacks:
        delivered[LANE[address]][plate] += 1
    handled = {"A": collections.Counter(), "B": collections.Counter()}
    for lane, name in (("A", "aquorCamera"), ("B", "bquorCamera")):
        for text in log_texts(args.root, name):
            if not text.startswith(CONNECT_LINE):  # "aquorCamera" also has the cameras' connect lines
                handled[lane][text.split("-", 1)[0]] += 1
    dropped = {"A": collections.Counter(), "B": collections.Counter()}
    queue_drops = 0
    for text in log_texts(args.root, "ErrorLog"):
        drop = OFFLINE_DROP.match(text)
        if drop:
            dropped[LANE[drop.group(1)]][drop.group(2)] += 1
        queue_drops += text.startswith("车牌识别结果丢弃(相机位置")
    for lane in ("A", "B"):
        accounted = handled[lane] + dropped[lane]
        missing = delivered[lane] - accounted
        extra = accounted - delivered[lane]
        if missing:
            problems.append(f"lane {lane}: {sum(missing.values())} recognitions neither handled nor logged as "
                            f"dropped, e.g. {list(missing)[:5]}")
        if extra:
            problems.append(f"lane {lane}: {sum(extra.values())} handled or dropped without a recognition, "
                            f"e.g. {list(extra)[:5]}")
    if queue_drops:
        problems.append(f"{queue_drops} results dropped because the console fell behind")

    # Drops only while the camera was down, handling only while it was up (edges may go either way).
    for lane in ("A", "B"):
        for plate in dropped[lane]:
            event = recognitions.get(plate)
            if event and not in_window(windows, event["camera"], event["atMs"], -EDGE_MS):
                problems.append(f"{plate} dropped although {event['camera']} was online")
        for plate in handled[lane]:
            event = recognitions.get(plate)
            if event and in_window(windows, event["camera"], event["atMs"], EDGE_MS):
                problems.append(f"{plate} handled although {event['camera']} was offline")

    # Decisions of the handled vehicles with a plate.
    answers, decisions = read_checks(args.root)
    passes = {"A": 0, "B": 0}
    refused = refused_by_failure = checked = 0
    for lane in ("A", "B"):
        for plate in handled[lane]:
            if plate in ("", NO_PLATE):
                continue
            checked += 1
            event = recognitions.get(plate)
            if event is None:
                problems.append(f"{plate}: handled but never recognised")
                continue
            colour = event["colour"]
            answer = answers.get(plate)
            lines = decisions.get(plate, [])
            passed_by_service = colour not in CHECKED_COLOURS or service_passed(answer)
            if len(lines) > 1:
                problems.append(f"{plate}: {len(lines)} decisions for one vehicle")
            if lines and lines[0][1] != PASS_PHRASE:
                refused += 1
                if passed_by_service:
                    problems.append(f"{plate}: refused although the service passed it")
                if not service_passed(answer) and not (isinstance(answer, dict) and answer.get("code") == 0):
                    refused_by_failure += 1
                continue
            if lines and lane == "B":
                problems.append(f"{plate}: a lane B pass has no log line, but one was written")
            if not lines and lane == "A":
                problems.append(f"{plate}: checked on lane A without a decision in the log")
                continue
            if not passed_by_service:
                problems.append(f"{plate}: barrier lifted without a pass from the service")
                continue
            if colour in CHECKED_COLOURS and stages.get((plate, colour), 0) < 5:
                problems.append(f"{plate}: barrier lifted for a vehicle below stage V")
            passes[lane] += 1
    stray = set(decisions) - {p for lane in ("A", "B") for p in handled[lane]}
    if stray:
        problems.append(f"decisions for vehicles that were not handled: {sorted(stray)[:5]}")

    # Barrier commands: both cameras of a lane, once per pass, and none else.
    for lane in ("A", "B"):
        for address in LEFT_RIGHT[lane]:
            if gates[address] != passes[lane]:
                problems.append(f"{address}: {gates[address]} barrier commands for {passes[lane]} passes on lane {lane}")
    commands = sum(gates.values())
    without_pass = commands - 2 * (passes["A"] + passes["B"])
    handler_errors = sum(1 for text in log_texts(args.root, "quorCamera") if text.startswith("车牌自动识别报错！"))
    if handler_errors:
        problems.append(f"{handler_errors} errors while handling a vehicle")

    ledger_lines = check_ledger(args.diag, args.root, callbacks, problems) if args.diag else []

    total_handled = sum(sum(c.values()) for c in handled.values())
    total_dropped = sum(sum(c.values()) for c in dropped.values())
    print("---- long run ----")
    print(f"vehicles scheduled:           {scheduled}")
    print(f"recognitions delivered:       {len(callbacks)}")
    print(f"handled (lane log line):      {total_handled}")
    print(f"dropped, camera offline:      {total_dropped}  (logged)")
    print(f"dropped, console behind:      {queue_drops}")
    print(f"checked (plate, service on):  {checked}")
    print(f"passed:                       {passes['A'] + passes['B']}  (lane A {passes['A']}, lane B {passes['B']})")
    print(f"refused:                      {refused}  ({refused_by_failure} because the service failed)")
    print(f"not checked (no plate):       {total_handled - checked}")
    print(f"barrier commands:             {commands}")
    print(f"commands without a pass:      {without_pass}")
    for line in ledger_lines:
        print(line)
    if args.rss:
        after, end = rss_figures(args.rss)
        if after and end:
            growth = (end - after) * 100.0 / after
            print(f"RSS after 2,000 vehicles:     {after / 1024:.1f} MiB")
            print(f"RSS at the end:               {end / 1024:.1f} MiB  ({growth:+.1f} %)")
            if growth > 10:
                problems.append(f"RSS grew by {growth:.1f} % after the first 2,000 vehicles")
        else:
            print("RSS:                          not compared (fewer than 2,000 vehicles sampled)")
    if args.seconds:
        print(f"run time:                     {args.seconds / 60:.1f} min")
    for problem in problems[:50]:
        print("PROBLEM: " + problem)
    if len(problems) > 50:
        print(f"PROBLEM: ... and {len(problems) - 50} more")
    print("result: " + ("OK" if not problems and without_pass == 0 else "FAILED"))
    return 0 if not problems and without_pass == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
