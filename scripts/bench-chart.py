#!/usr/bin/env python3
"""Draws the start times of the disk benchmark as an SVG chart.

    scripts/bench-chart.py IN.json OUT.svg

IN.json is what scripts/bench-disk.sh writes (schema 1): for each disk
model, each program's start cold, warmed and hot. The chart has one panel
per disk model with a bar per program and state (the median start), the
share of it that the simulated disk was busy shaded at the bar's foot, and
each round as a dot, so that a warmed bar as short as the hot one beside it
is seen at a glance. The title names the date, the machine and the rounds.

Only Python's standard library is used, so drawing needs nothing installed.
Exit codes: 0 drawn, 1 the input could not be read or is not of this
shape (the message says where), 2 a wrong command line.
"""

import json
import math
import os
import sys
import tempfile
from xml.sax.saxutils import escape, quoteattr

STATES = ("cold", "warmed", "hot")
STATE_LABELS = {
    "cold": "cold: the files evicted",
    "warmed": "warmed: evicted, one pass, then the start",
    "hot": "hot: every file cached",
}
STATE_COLOURS = {"cold": "#c8553d", "warmed": "#2d7dd2", "hot": "#3f9b4b"}

BAR_WIDTH = 26
BAR_GAP = 4
GROUP_GAP = 34
PLOT_HEIGHT = 220
PANEL_TOP = 46  # the panel's heading above its plot
PANEL_BOTTOM = 58  # program names and closeness below the plot
AXIS_WIDTH = 62
MARGIN = 20
TITLE_HEIGHT = 92
MIN_WIDTH = 720
DESCRIPTION_CHARS = 110


class ChartError(Exception):
    """Input that is not the benchmark's JSON; the text says where."""


# --- Reading and checking the input -------------------------------------------


def require(container, key, where):
    if not isinstance(container, dict):
        raise ChartError(f"{where} is not an object")
    if key not in container:
        raise ChartError(f"{where} has no \"{key}\"")
    return container[key]


def seconds(value, where):
    # bool is an int to Python, and NaN or infinity would pass json.loads.
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ChartError(f"{where} is not a number of seconds: {json.dumps(value)}")
    if value < 0:
        raise ChartError(f"{where} is negative: {value}")
    return float(value)


def text(value, where):
    if not isinstance(value, str):
        raise ChartError(f"{where} is not a text: {json.dumps(value)}")
    return value


def read_state(states, state, where):
    entry = require(states, state, where)
    where = f"{where}.{state}"
    median = seconds(require(entry, "median_s", where), f"{where}.median_s")
    disk_wait = seconds(require(entry, "disk_wait_s", where), f"{where}.disk_wait_s")
    rounds = entry.get("rounds_s", [])
    if not isinstance(rounds, list):
        raise ChartError(f"{where}.rounds_s is not a list")
    rounds = [seconds(value, f"{where}.rounds_s[{index}]") for index, value in enumerate(rounds)]
    return {"median": median, "disk_wait": disk_wait, "rounds": rounds}


def read_program(entry, where):
    name = text(require(entry, "program", where), f"{where}.program")
    where = f"{where} ({name})"
    states = require(entry, "states", where)
    program = {"name": name}
    for state in STATES:
        program[state] = read_state(states, state, f"{where}.states")
    retakes = entry.get("retakes", [])
    program["retakes"] = len(retakes) if isinstance(retakes, list) else 0
    return program


def read_model(entry, where):
    name = text(require(entry, "model", where), f"{where}.model")
    where = f"{where} ({name})"
    description = entry.get("description", "")
    description = description if isinstance(description, str) else ""
    programs = require(entry, "programs", where)
    if not isinstance(programs, list) or not programs:
        raise ChartError(f"{where}.programs is not a list of at least one program")
    return {
        "name": name,
        "description": description,
        "programs": [read_program(p, f"{where}.programs[{i}]") for i, p in enumerate(programs)],
    }


def read_results(path):
    try:
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
    except FileNotFoundError:
        raise ChartError("no such file") from None
    except UnicodeDecodeError as error:
        raise ChartError(f"cannot be read: not UTF-8 (byte 0x{error.object[error.start]:02x} at offset {error.start})") from None
    except OSError as error:
        raise ChartError(f"cannot be read: {error.strerror or error}") from None
    except json.JSONDecodeError as error:
        raise ChartError(f"not JSON: {error.msg} at line {error.lineno}, column {error.colno}") from None
    schema = require(document, "schema", "the document")
    if schema != 1:
        raise ChartError(f"schema {json.dumps(schema)} is not known (this drawer reads schema 1)")
    rounds = require(document, "rounds", "the document")
    if isinstance(rounds, bool) or not isinstance(rounds, int) or rounds < 1:
        raise ChartError(f"\"rounds\" is not a whole number above 0: {json.dumps(rounds)}")
    models = require(document, "models", "the document")
    if not isinstance(models, list) or not models:
        raise ChartError("\"models\" is not a list of at least one disk model")
    return {
        "date": text(require(document, "date", "the document"), "\"date\""),
        "machine": text(require(document, "machine", "the document"), "\"machine\""),
        "rounds": rounds,
        "models": [read_model(m, f"models[{i}]") for i, m in enumerate(models)],
    }


# --- Drawing -------------------------------------------------------------------


def axis_step(top):
    """A step of 1, 2 or 5 times a power of ten giving four to eight ticks."""
    if top <= 0:
        return 1.0
    raw = top / 5
    power = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 5, 10):
        if factor * power >= raw:
            return factor * power
    return 10 * power


def number(value):
    return f"{value:.1f}".rstrip("0").rstrip(".") if value < 100 else f"{value:.0f}"


def tick_label(value, step):
    decimals = max(0, -math.floor(math.log10(step))) if step < 1 else 0
    return f"{value:.{decimals}f}"


def shorten(line, limit):
    return line if len(line) <= limit else line[: limit - 1].rstrip() + "\u2026"


def svg_text(x, y, content, size=12, anchor="start", weight="normal", fill="#222"):
    return (
        f'<text x="{number(x)}" y="{number(y)}" font-size="{size}" text-anchor="{anchor}" '
        f'font-weight="{weight}" fill="{fill}">{escape(content)}</text>'
    )


def group_width():
    return len(STATES) * BAR_WIDTH + (len(STATES) - 1) * BAR_GAP


def plot_width(model):
    count = len(model["programs"])
    return count * group_width() + (count + 1) * GROUP_GAP


def closeness(program):
    hot = program["hot"]["median"]
    return program["warmed"]["median"] / hot if hot > 0 else None


def draw_bar(model, program, state, x, baseline, scale):
    figures = program[state]
    height = figures["median"] * scale
    # The disk's busy time can exceed a start's wall time only by the
    # rounding of two clocks; the shade never leaves its bar.
    shade = min(figures["disk_wait"], figures["median"]) * scale
    tooltip = (
        f"{model['name']}, {program['name']}, {state}: {figures['median']:.3f} s median, "
        f"disk wait {figures['disk_wait']:.3f} s"
    )
    attributes = (
        f'data-model={quoteattr(model["name"])} data-program={quoteattr(program["name"])} '
        f'data-state="{state}"'
    )
    parts = [
        f"<g class=\"bar\" {attributes}><title>{escape(tooltip)}</title>",
        f'<rect class="time" x="{number(x)}" y="{number(baseline - height)}" width="{BAR_WIDTH}" '
        f'height="{number(height)}" fill="{STATE_COLOURS[state]}"/>',
        f'<rect class="disk-wait" x="{number(x)}" y="{number(baseline - shade)}" width="{BAR_WIDTH}" '
        f'height="{number(shade)}" fill="url(#disk-wait)"/>',
    ]
    for value in figures["rounds"]:
        parts.append(
            f'<circle class="round" cx="{number(x + BAR_WIDTH / 2)}" cy="{number(baseline - value * scale)}" '
            f'r="2" fill="#111" fill-opacity="0.55"/>'
        )
    # The label sits just above the bar, and above any round it would hide;
    # a round far above the bar does not carry the label away with it.
    label_y = baseline - height - 5
    for value in sorted(figures["rounds"]):
        dot = baseline - value * scale
        if label_y - 11 <= dot <= label_y + 3:
            label_y = dot - 5
    parts.append(svg_text(x + BAR_WIDTH / 2, label_y, f"{figures['median']:.2f}", 10, "middle"))
    parts.append("</g>")
    return parts


def draw_panel(model, top, width):
    baseline = top + PANEL_TOP + PLOT_HEIGHT
    left = MARGIN + AXIS_WIDTH
    highest = max(
        max([p[s]["median"] for s in STATES] + p[s]["rounds"]) for p in model["programs"] for s in STATES
    )
    step = axis_step(highest)
    axis_top = step * max(1, math.ceil(highest / step))
    scale = PLOT_HEIGHT / axis_top
    heading = f"Disk model {model['name']}"
    if model["description"]:
        heading += ": " + model["description"]
    parts = [
        f'<g class="panel" data-model={quoteattr(model["name"])}>',
        svg_text(MARGIN, top + 20, shorten(heading, DESCRIPTION_CHARS), 13, weight="bold"),
    ]
    ticks = int(round(axis_top / step))
    for index in range(ticks + 1):
        value = index * step
        y = baseline - value * scale
        parts.append(
            f'<line x1="{left}" y1="{number(y)}" x2="{number(left + plot_width(model))}" y2="{number(y)}" '
            f'stroke="#ddd" stroke-width="1"/>'
        )
        parts.append(svg_text(left - 6, y + 4, tick_label(value, step), 10, "end", fill="#555"))
    parts.append(svg_text(MARGIN, top + PANEL_TOP - 8, "seconds", 10, fill="#555"))
    x = left + GROUP_GAP
    for program in model["programs"]:
        for state in STATES:
            parts.extend(draw_bar(model, program, state, x, baseline, scale))
            x += BAR_WIDTH + BAR_GAP
        middle = x - BAR_GAP - group_width() / 2
        parts.append(svg_text(middle, baseline + 18, program["name"], 12, "middle", "bold"))
        ratio = closeness(program)
        below = f"warmed / hot {ratio:.2f}" if ratio is not None else "warmed / hot -"
        parts.append(svg_text(middle, baseline + 34, below, 10, "middle", fill="#444"))
        if program["retakes"]:
            parts.append(svg_text(middle, baseline + 48, f"{program['retakes']} taken again", 9, "middle", fill="#777"))
        x += GROUP_GAP - BAR_GAP
    parts.append(
        f'<line x1="{left}" y1="{baseline}" x2="{number(left + plot_width(model))}" y2="{baseline}" '
        f'stroke="#333" stroke-width="1"/>'
    )
    parts.append("</g>")
    return parts


def draw_legend(top):
    parts = []
    x = MARGIN
    for state in STATES:
        parts.append(f'<rect x="{x}" y="{top}" width="14" height="14" fill="{STATE_COLOURS[state]}"/>')
        parts.append(svg_text(x + 20, top + 11, STATE_LABELS[state], 11))
        x += 20 + 7 * len(STATE_LABELS[state]) + 18
    parts.append(f'<rect x="{MARGIN}" y="{top + 22}" width="14" height="14" fill="#999"/>')
    parts.append(f'<rect x="{MARGIN}" y="{top + 22}" width="14" height="14" fill="url(#disk-wait)"/>')
    parts.append(
        svg_text(
            MARGIN + 20,
            top + 33,
            "shaded: the time the simulated disk was busy during the start; dots: the rounds; "
            "bars and labels: medians",
            11,
        )
    )
    return parts


def draw(results):
    width = max(MIN_WIDTH, max(plot_width(m) for m in results["models"]) + AXIS_WIDTH + 2 * MARGIN)
    panel_height = PANEL_TOP + PLOT_HEIGHT + PANEL_BOTTOM
    height = TITLE_HEIGHT + len(results["models"]) * panel_height + MARGIN
    subtitle = f"{results['date']}, {results['machine']}, medians of {results['rounds']} rounds"
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
        "<defs>",
        '<pattern id="disk-wait" width="6" height="6" patternUnits="userSpaceOnUse" '
        'patternTransform="rotate(45)">',
        '<rect width="6" height="6" fill="#000" fill-opacity="0.28"/>',
        '<line x1="0" y1="0" x2="0" y2="6" stroke="#fff" stroke-opacity="0.5" stroke-width="2"/>',
        "</pattern>",
        "</defs>",
        f'<rect width="{width}" height="{height}" fill="#fff"/>',
        svg_text(MARGIN, 26, "Start times on the simulated disk: cold, warmed and hot", 16, weight="bold"),
        svg_text(MARGIN, 44, shorten(subtitle, DESCRIPTION_CHARS), 11, fill="#444"),
    ]
    parts.extend(draw_legend(54))
    for index, model in enumerate(results["models"]):
        parts.extend(draw_panel(model, TITLE_HEIGHT + index * panel_height, width))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def write_atomically(path, content):
    """The chart appears whole or not at all: an earlier one is never left half-written."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".bench-chart-", suffix=".svg", dir=folder)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
            stream.write(content)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(arguments):
    if len(arguments) != 2 or arguments[0] in ("-h", "--help"):
        print("usage: bench-chart.py IN.json OUT.svg", file=sys.stderr)
        print("  draws the disk benchmark's start times (scripts/bench-disk.sh's JSON) as an SVG chart",
              file=sys.stderr)
        return 0 if arguments[:1] in (["-h"], ["--help"]) else 2
    source, target = arguments
    try:
        chart = draw(read_results(source))
    except ChartError as error:
        print(f"bench-chart: {source}: {error}", file=sys.stderr)
        return 1
    try:
        write_atomically(target, chart)
    except OSError as error:
        print(f"bench-chart: cannot write {target}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
