#!/usr/bin/env python3
"""Writes the long run's inputs: a camera-simulator scenario of many vehicles over the four lane
cameras, with a camera dropping out every few hundred vehicles; the vehicle service's list of
vehicles; and the stand-in's scheduled faults (one query in ten failing, an outage in the middle).

    make_scenario.py --out DIR [--vehicles 20000] [--minutes 14] [--seed 9]

DIR gets scenario.json, vehicles.json and sitesim-faults.txt (one MS=JSON a line, for
doruvura-sitesim --fault)."""
import argparse
import json
import os
import random

PLATE_CAMERAS = ["192.168.1.11", "192.168.1.12", "192.168.1.13", "192.168.1.14"]
VIDEO_CAMERAS = [("192.168.1.21", "ok"), ("192.168.1.22", "ok"), ("192.168.1.23", "refused")]
PROVINCES = "京津冀晋蒙辽吉黑沪苏浙皖赣鲁豫鄂湘粤桂琼渝川贵云藏陕甘青宁新"
LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"
SERIAL = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"
NO_PLATE = "无牌车"
QUERY_PATH = "api/vehicle/emissionStandards"
START_MS = 2000
DROP_EVERY = (250, 400)   # vehicles between two camera drops
DROP_LENGTH_MS = (2000, 5000)


def unique_plate(index):
    """A plate no other vehicle of the run has; never an internal 闽VN plate (those are normalised)."""
    serial = ""
    rest = index
    for _ in range(5):
        rest, digit = divmod(rest, len(SERIAL))
        serial = SERIAL[digit] + serial
    return PROVINCES[index % len(PROVINCES)] + LETTERS[(index // len(PROVINCES)) % len(LETTERS)] + serial


def vehicle_kind(rng):
    """Colour and what the service knows: most trucks meet stage V, some do not, some are unknown."""
    roll = rng.random()
    if roll < 0.03:
        return "", None            # no plate: stored, never checked
    if roll < 0.08:
        return "绿色", None         # new-energy plate: passes without a request
    colour = "蓝色" if rng.random() < 0.5 else "黄色"
    roll = rng.random()
    if roll < 0.75:
        return colour, rng.choice([5, 6])
    if roll < 0.90:
        return colour, rng.choice([3, 4])
    return colour, None            # unknown to the service


def build(vehicle_count, minutes, seed):
    rng = random.Random(seed)
    spacing = (minutes * 60000 - START_MS) / vehicle_count
    events = []
    known = []
    next_drop = rng.randint(*DROP_EVERY)
    drops = 0
    for index in range(vehicle_count):
        at = START_MS + round(index * spacing)
        if index == next_drop:
            camera = PLATE_CAMERAS[drops % len(PLATE_CAMERAS)]
            drops += 1
            back = at + rng.randint(*DROP_LENGTH_MS)
            events.append({"atMs": at, "camera": camera, "online": False})
            events.append({"atMs": back, "camera": camera, "online": True})
            next_drop += rng.randint(*DROP_EVERY)
        colour, stage = vehicle_kind(rng)
        plate = NO_PLATE if colour == "" else unique_plate(index)
        if stage is not None:
            known.append({"plate": plate, "colour": colour, "stage": stage})
        events.append({"atMs": at, "camera": rng.choice(PLATE_CAMERAS), "plate": plate, "colour": colour,
                       "scene": rng.random() < 0.95, "closeUp": True})
    events.sort(key=lambda event: event["atMs"])  # stable: a drop comes before its vehicle
    last = events[-1]["atMs"]
    scenario = {
        "plateCameras": [{"address": address, "online": True} for address in PLATE_CAMERAS],
        "videoCameras": [{"address": address, "login": login} for address, login in VIDEO_CAMERAS],
        "events": events,
        "quitAfterMs": last + 15000,
    }
    one_in_ten = {"status": 500, "every": 10, "path": QUERY_PATH}
    outage_from = round(last * 0.45)
    outage = {"status": 503, "body": json.dumps({"code": 503, "msg": "服务维护中"}, ensure_ascii=False),
              "contentType": "application/json"}
    faults = [(0, one_in_ten), (outage_from, outage), (outage_from + 45000, one_in_ten)]
    return scenario, {"vehicles": known}, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--vehicles", type=int, default=20000)
    parser.add_argument("--minutes", type=float, default=14)
    parser.add_argument("--seed", type=int, default=9)
    args = parser.parse_args()
    scenario, vehicles, faults = build(args.vehicles, args.minutes, args.seed)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "scenario.json"), "w", encoding="utf-8") as out:
        json.dump(scenario, out, ensure_ascii=False)
    with open(os.path.join(args.out, "vehicles.json"), "w", encoding="utf-8") as out:
        json.dump(vehicles, out, ensure_ascii=False)
    with open(os.path.join(args.out, "sitesim-faults.txt"), "w", encoding="utf-8") as out:
        for at, fault in faults:
            out.write(f"{at}={json.dumps(fault, ensure_ascii=False)}\n")


if __name__ == "__main__":
    main()
