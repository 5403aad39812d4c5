#!/usr/bin/env python3
"""The start chart (scripts/bench-chart.py), run as a program on real files:
the SVG it draws from the benchmark's JSON, and what it says about input
that is missing or not of that shape; and the JSON that
scripts/bench-disk-json.py makes of the figures bench-disk.sh keeps.

    chart-test.py [unittest arguments, for example DrawingTest]
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DRAWER = os.path.join(ROOT, "scripts", "bench-chart.py")
CONVERTER = os.path.join(ROOT, "scripts", "bench-disk-json.py")
SAMPLE = os.path.join(HERE, "disk-starts.json")
SVG = "{http://www.w3.org/2000/svg}"
STATES = ("cold", "warmed", "hot")


def run(*arguments, program=DRAWER):
    return subprocess.run([sys.executable, program, *arguments], capture_output=True, text=True, timeout=60)


def sample():
    with open(SAMPLE, encoding="utf-8") as stream:
        return json.load(stream)


class Folder(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write_json(self, document, name="in.json"):
        with open(self.path(name), "w", encoding="utf-8") as stream:
            json.dump(document, stream)
        return self.path(name)

    def draw(self, document):
        """The chart of DOCUMENT, parsed: fails unless it is well-formed XML."""
        source = self.write_json(document)
        result = run(source, self.path("out.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return ElementTree.parse(self.path("out.svg")).getroot()


def bars(root):
    """{(model, program, state): (time height, disk-wait height)} of every bar."""
    found = {}
    for group in root.iter(SVG + "g"):
        if group.get("class") != "bar":
            continue
        key = (group.get("data-model"), group.get("data-program"), group.get("data-state"))
        heights = {rect.get("class"): float(rect.get("height")) for rect in group.iter(SVG + "rect")}
        found[key] = (heights["time"], heights["disk-wait"])
    return found


def texts(root):
    return ["".join(element.itertext()) for element in root.iter(SVG + "text")]


class DrawingTest(Folder):
    def test_a_bar_per_model_program_and_state_in_proportion_to_its_median(self):
        document = sample()
        drawn = bars(self.draw(document))
        expected = {
            (model["model"], program["program"], state)
            for model in document["models"]
            for program in model["programs"]
            for state in STATES
        }
        self.assertEqual(set(drawn), expected)
        for model in document["models"]:
            # Within a panel heights share one scale: height over median is one
            # figure, up to the tenth of a pixel the chart rounds to.
            scales = []
            for program in model["programs"]:
                for state in STATES:
                    figures = program["states"][state]
                    time, wait = drawn[(model["model"], program["program"], state)]
                    scales.append(time / figures["median_s"])
                    self.assertAlmostEqual(wait / time, figures["disk_wait_s"] / figures["median_s"], delta=0.01)
            self.assertLess(max(scales) / min(scales), 1.01, f"{model['model']}: bars not on one scale: {scales}")

    def test_the_title_names_date_machine_and_rounds_and_each_program_its_closeness(self):
        lines = texts(self.draw(sample()))
        subtitle = next(line for line in lines if "2027-01-04T18:30" in line)
        self.assertIn("15 processors, Linux 6.1.0-x", subtitle)
        self.assertIn("5 rounds", subtitle)
        # tsc on hdd: warmed 0.81 over hot 0.79.
        self.assertIn("warmed / hot 1.03", lines)
        self.assertTrue(any(line.startswith("Disk model ssd: SATA SSD") for line in lines), lines)

    def test_names_with_markup_characters_stay_text(self):
        document = sample()
        document["machine"] = 'box <"lab"> & co'
        document["models"][0]["programs"][0]["program"] = "a<b & 'c'"
        root = self.draw(document)
        self.assertIn(("hdd", "a<b & 'c'", "warmed"), bars(root))
        self.assertTrue(any('box <"lab"> & co' in line for line in texts(root)))

    def test_a_disk_wait_beyond_the_start_fills_its_bar_and_no_more(self):
        document = sample()
        document["models"][0]["programs"][0]["states"]["cold"]["disk_wait_s"] = 9.0
        time, wait = bars(self.draw(document))[("hdd", "tsc", "cold")]
        self.assertEqual(wait, time)

    def test_starts_of_no_time_and_no_rounds_draw_flat_bars(self):
        document = sample()
        for state in STATES:
            document["models"][1]["programs"][0]["states"][state] = {"median_s": 0, "disk_wait_s": 0}
        time, wait = bars(self.draw(document))[("ssd", "tsc", "hot")]
        self.assertEqual((time, wait), (0.0, 0.0))

    def test_fields_beyond_the_shape_are_left_alone(self):
        document = sample()
        document["kernel"] = {"anything": [1, 2]}
        document["models"][0]["programs"][0]["states"]["cold"]["p90_s"] = 4.6
        self.assertEqual(len(bars(self.draw(document))), 9)


def broken(change):
    document = sample()
    change(document)
    return document


def hot_of_tsc(document):
    return document["models"][0]["programs"][0]["states"]["hot"]


# (what is wrong, the input file's bytes, a part of the message that says where)
BAD_INPUTS = [
    ("empty file", b"", "not JSON"),
    ("cut short", open(SAMPLE, "rb").read()[:300], "not JSON: "),
    ("not UTF-8", b'{"schema": 1, "date": "\xff"}', "cannot be read: not UTF-8 (byte 0xff at offset 23)"),
    ("an array", b"[]", "the document is not an object"),
    ("unknown schema", broken(lambda d: d.update(schema=2)), "schema 2 is not known"),
    ("no models", broken(lambda d: d.update(models=[])), '"models" is not a list'),
    ("no rounds", broken(lambda d: d.pop("rounds")), 'has no "rounds"'),
    ("rounds of 0", broken(lambda d: d.update(rounds=0)), '"rounds" is not a whole number above 0'),
    ("a state missing", broken(lambda d: d["models"][0]["programs"][0]["states"].pop("hot")),
     'models[0] (hdd).programs[0] (tsc).states has no "hot"'),
    ("median as text", broken(lambda d: hot_of_tsc(d).update(median_s="0.79")),
     'states.hot.median_s is not a number of seconds: "0.79"'),
    ("median true", broken(lambda d: hot_of_tsc(d).update(median_s=True)), "median_s is not a number"),
    ("negative wait", broken(lambda d: hot_of_tsc(d).update(disk_wait_s=-1)), "disk_wait_s is negative"),
    ("a round of null", broken(lambda d: hot_of_tsc(d).update(rounds_s=[0.7, None])),
     "rounds_s[1] is not a number of seconds: null"),
    ("a program of no name", broken(lambda d: d["models"][1]["programs"][0].update(program=7)),
     "models[1] (ssd).programs[0].program is not a text"),
]


class BadInputTest(Folder):
    def check_refused(self, source, fragment):
        target = self.path("out.svg")
        with open(target, "w", encoding="utf-8") as stream:
            stream.write("the chart of an earlier run")
        result = run(source, target)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.startswith(f"bench-chart: {source}: "), result.stderr)
        self.assertIn(fragment, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        with open(target, encoding="utf-8") as stream:
            self.assertEqual(stream.read(), "the chart of an earlier run")

    def test_each_bad_input_is_refused_with_where_and_the_earlier_chart_kept(self):
        for what, content, fragment in BAD_INPUTS:
            with self.subTest(what):
                source = self.path("in.json")
                with open(source, "wb") as stream:
                    stream.write(content if isinstance(content, bytes) else json.dumps(content).encode())
                self.check_refused(source, fragment)

    def test_a_missing_input_is_named(self):
        self.check_refused(self.path("nowhere.json"), "no such file")

    def test_NaN_is_not_a_time(self):
        document = sample()
        hot_of_tsc(document)["median_s"] = math.nan
        self.check_refused(self.write_json(document), "median_s is not a number of seconds: NaN")

    def test_an_output_that_cannot_be_written_is_an_error_not_a_traceback(self):
        result = run(SAMPLE, self.path("no-such-folder/out.svg"))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("bench-chart: cannot write "), result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_a_wrong_command_line_gives_the_usage(self):
        for arguments, code in (([], 2), ([SAMPLE], 2), ([SAMPLE, "a.svg", "b.svg"], 2), (["--help"], 0)):
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, code)
                self.assertTrue(result.stderr.startswith("usage: bench-chart.py IN.json OUT.svg"), result.stderr)
        self.assertFalse(os.path.exists("a.svg"))


# bench-disk.sh's kept figures of one program on hdd over three rounds, in ms.
KEPT_FIGURES = {
    "hdd-description": ["7,200 rpm desktop drive"],
    "hdd-tsc-cold": [4300, 4500, 4400],
    "hdd-tsc-cold-busy": [3500, 3600, 3550],
    "hdd-tsc-warmed": [810, 800, 820],
    "hdd-tsc-warmed-busy": [0, 2, 1],
    "hdd-tsc-hot": [790, 780, 800],
    "hdd-tsc-pass": [1200, 1300, 1250],
    "hdd-tsc-native": [1180, 1190, 1170],
    "hdd-tsc-retried": ["cold"],
}


class KeptFiguresTest(Folder):
    def keep(self, figures):
        folder = self.path("figures")
        os.mkdir(folder)
        for name, lines in figures.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as stream:
                stream.writelines(f"{line}\n" for line in lines)
        return folder

    def convert(self, folder):
        return run(folder, self.path("out.json"), "--rounds", "3", "--models", "hdd", "--programs", "tsc",
                   program=CONVERTER)

    def test_the_figures_become_the_charts_json_in_seconds_and_are_drawn(self):
        result = self.convert(self.keep(KEPT_FIGURES))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("out.json"), encoding="utf-8") as stream:
            document = json.load(stream)
        self.assertEqual((document["schema"], document["rounds"]), (1, 3))
        (model,) = document["models"]
        self.assertEqual((model["model"], model["description"]), ("hdd", "7,200 rpm desktop drive"))
        (program,) = model["programs"]
        states = program["states"]
        self.assertEqual(states["cold"]["rounds_s"], [4.3, 4.5, 4.4])
        self.assertAlmostEqual(states["cold"]["median_s"], 4.4)
        self.assertAlmostEqual(states["cold"]["disk_wait_s"], 3.55)
        self.assertAlmostEqual(states["warmed"]["disk_wait_s"], 0.001)
        self.assertEqual((states["hot"]["disk_wait_s"], states["hot"]["disk_wait_measured"]), (0.0, False))
        self.assertAlmostEqual(program["closeness"], 0.81 / 0.79, places=3)
        self.assertAlmostEqual(program["pass"]["ratio_to_dd"], 1.25 / 1.18, places=3)
        self.assertEqual([retake["state"] for retake in program["retakes"]], ["cold"])
        self.assertEqual(len(bars(self.draw(document))), 3)

    def test_a_missing_or_broken_figure_is_named(self):
        for name, lines, fragment in (("hdd-tsc-hot", None, "no figure hdd-tsc-hot"),
                                      ("hdd-tsc-pass", ["1.2 s"], "hdd-tsc-pass holds a line that is not a number"),
                                      ("hdd-tsc-warmed", [], "hdd-tsc-warmed is empty")):
            with self.subTest(name):
                figures = dict(KEPT_FIGURES)
                if lines is None:
                    del figures[name]
                else:
                    figures[name] = lines
                result = self.convert(self.keep(figures))
                self.assertEqual(result.returncode, 1)
                self.assertIn(fragment, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(self.path("out.json")))
                shutil.rmtree(self.path("figures"))


if __name__ == "__main__":
    unittest.main()
