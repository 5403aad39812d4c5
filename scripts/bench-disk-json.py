#!/usr/bin/env python3
"""Writes the figures that scripts/bench-disk.sh keeps as the JSON that
scripts/bench-chart.py draws.

    scripts/bench-disk-json.py FIGURES OUT.json --rounds N --models "hdd" --programs "tsc"

FIGURES is the folder that bench-disk.sh copies its raw figures to when
BENCH_DISK_KEEP names it: one file a figure, one value a line, times in
milliseconds (hdd-tsc-cold, hdd-tsc-cold-busy, hdd-description, ...). The
demo times its one program this way and draws its own run from the result.
The hot start's disk wait is not among the figures: its files are all
cached, so it is written as 0 and marked "disk_wait_measured": false.

Exit codes: 0 written, 1 a figure missing or not a number (the message
names it), 2 a wrong command line.
"""

import argparse
import json
import os
import platform
import statistics
import sys
import time

STATES = ("cold", "warmed", "hot")


class FiguresError(Exception):
    pass


def values(folder, name):
    path = os.path.join(folder, name)
    try:
        with open(path, encoding="utf-8") as stream:
            lines = [line.strip() for line in stream if line.strip()]
    except FileNotFoundError:
        raise FiguresError(f"no figure {name} in {folder}") from None
    try:
        numbers = [float(line) for line in lines]
    except ValueError:
        raise FiguresError(f"{path} holds a line that is not a number") from None
    if not numbers:
        raise FiguresError(f"{path} is empty")
    return numbers


def median_s(folder, name):
    return statistics.median(values(folder, name)) / 1000


def ratio(numerator, denominator):
    return round(numerator / denominator, 3) if denominator > 0 else None


def program_entry(folder, model, program):
    prefix = f"{model}-{program}"
    states = {}
    for state in STATES:
        rounds = values(folder, f"{prefix}-{state}")
        states[state] = {
            "median_s": statistics.median(rounds) / 1000,
            "disk_wait_s": median_s(folder, f"{prefix}-{state}-busy") if state != "hot" else 0.0,
            "rounds_s": [value / 1000 for value in rounds],
        }
    states["hot"]["disk_wait_measured"] = False
    cold, warmed, hot = (states[state]["median_s"] for state in STATES)
    pass_s = median_s(folder, f"{prefix}-pass")
    dd_s = median_s(folder, f"{prefix}-native")
    retried = os.path.join(folder, f"{prefix}-retried")
    retakes = []
    if os.path.exists(retried):
        with open(retried, encoding="utf-8") as stream:
            # The figures say which measurement was taken again, not in which round.
            retakes = [
                {"state": line.strip(), "round": None,
                 "why": "disturbed: the page cache shrank, or the warmed start read again what the pass had read"}
                for line in stream if line.strip()
            ]
    return {
        "program": program,
        "states": states,
        "benefit": ratio(cold, warmed),
        "closeness": ratio(warmed, hot),
        "removed_share": ratio(cold - warmed, cold - hot),
        "pass": {"median_s": pass_s, "dd_s": dd_s, "ratio_to_dd": ratio(pass_s, dd_s)},
        "retakes": retakes,
    }


def model_entry(folder, model, programs):
    path = os.path.join(folder, f"{model}-description")
    try:
        with open(path, encoding="utf-8") as stream:
            description = stream.read().strip()
    except FileNotFoundError:
        raise FiguresError(f"no figure {model}-description in {folder}") from None
    return {
        "model": model,
        "description": description,
        "programs": [program_entry(folder, model, program) for program in programs],
    }


def machine():
    return f"{os.cpu_count()} processors, {platform.system()} {platform.release()}"


def main(arguments):
    parser = argparse.ArgumentParser(prog="bench-disk-json.py", description=__doc__.splitlines()[0])
    parser.add_argument("figures")
    parser.add_argument("out")
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--models", required=True, help="the disk models timed, for example \"hdd ssd\"")
    parser.add_argument("--programs", required=True, help="the programs timed, for example \"tsc 7z\"")
    options = parser.parse_args(arguments)
    try:
        document = {
            "schema": 1,
            "date": time.strftime("%Y-%m-%dT%H:%M"),
            "machine": machine(),
            "rounds": options.rounds,
            "models": [model_entry(options.figures, m, options.programs.split()) for m in options.models.split()],
        }
    except FiguresError as error:
        print(f"bench-disk-json: {error}", file=sys.stderr)
        return 1
    try:
        with open(options.out, "w", encoding="utf-8") as stream:
            json.dump(document, stream, indent=2)
            stream.write("\n")
    except OSError as error:
        print(f"bench-disk-json: cannot write {options.out}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
