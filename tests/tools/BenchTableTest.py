#!/usr/bin/python3
"""scripts/bench-table over a fixture of Google Benchmark's JSON output (bench-table/results.json):
peer rows with their ratio and goal, a missed goal flagged, the median of repetitions taken, growth
steps judged against their goal, a benchmark stopped with an error listed, and exit status 0 with
goals missed."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "bench-table")
FIXTURE = os.path.join(HERE, "bench-table", "results.json")


def run(*paths):
    result = subprocess.run([sys.executable, SCRIPT, *paths], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def line_of(output, measure):
    lines = [line for line in output.splitlines() if line.startswith(measure + " ")]
    if len(lines) != 1:
        raise AssertionError(f"expected one line for {measure}, got {lines}\n{output}")
    return lines[0]


class BenchTableTest(unittest.TestCase):
    def setUp(self):
        self.status, self.out, self.err = run(FIXTURE)

    def test_missed_goals_are_flagged_and_the_run_still_succeeds(self):
        self.assertEqual(self.status, 0, self.err)
        cases = [
            # measure, peer, ratio, goal, missed
            ("Jpeg1080p420ToBgrx/repeats:3", "libjpeg-turbo", "0.18x", ">= 0.50x", True),
            ("Crc32Of512Bytes", "zlib crc32", "1.05x", ">= 0.80x", False),
            ("RoundRect1000x700", "Cairo", "1.07x", ">= 1.25x", True),  # a "<= 0.8x its time" goal
        ]
        for measure, peer, ratio, goal, missed in cases:
            with self.subTest(measure=measure):
                line = line_of(self.out, measure)
                for cell in (peer, ratio, goal):
                    self.assertIn(cell, line)
                self.assertEqual(line.rstrip().endswith("missed"), missed, line)
        self.assertIn("3 goals missed", self.out)

    def test_the_median_of_the_repetitions_is_taken(self):
        # The first repetition says 0.30x; the median aggregate 0.18x.
        line = line_of(self.out, "Jpeg1080p420ToBgrx/repeats:3")
        self.assertIn("0.18x", line)
        self.assertIn("13.1 ms / 2400 us", line)

    def test_growth_steps_are_judged_per_ten_times_the_size(self):
        growth = self.out[self.out.index("Growth with the work"):]
        steps = [line for line in growth.splitlines() if line.startswith(("ParseAll ", "ConditionStatesOfAPage "))]
        self.assertEqual(len(steps), 3, growth)
        self.assertIn("5000 -> 50000", steps[0])
        self.assertIn("10.50x", steps[0])
        self.assertFalse(steps[0].endswith("missed"), steps[0])
        self.assertIn("50 -> 500 ", steps[1])
        self.assertFalse(steps[1].endswith("missed"), steps[1])
        self.assertIn("500 -> 5000", steps[2])
        self.assertIn("70.73x", steps[2])
        self.assertTrue(steps[2].endswith("missed"), steps[2])

    def test_benchmarks_without_a_peer_stay_out_and_errors_are_listed(self):
        self.assertNotIn("IdleMainLoopPass", self.out)
        self.assertIn("BmpDecode1080p: the picture did not decode", self.out)

    def test_a_folder_and_an_unreadable_file(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "broken.json"), "w") as f:
                f.write("{ not json")
            with open(FIXTURE) as src, open(os.path.join(folder, "good.json"), "w") as dst:
                dst.write(src.read())
            status, out, err = run(folder)
        self.assertEqual(status, 0)
        self.assertIn("broken.json", err)
        self.assertTrue(line_of(out, "RoundRect1000x700").endswith("missed"))

    def test_met_goals_say_so(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "met.json")
            with open(path, "w") as f:
                f.write('{"benchmarks": [{"name": "Crc32Of24Bytes", "run_name": "Crc32Of24Bytes", '
                        '"run_type": "iteration", "real_time": 30.0, "time_unit": "ns", "label": "peer: zlib crc32", '
                        '"own_us": 0.03, "peer_us": 0.03, "speed": 1.0, "goal": 0.8}]}')
            status, out, _ = run(path)
        self.assertEqual(status, 0)
        self.assertIn("every goal met", out)
        self.assertFalse(line_of(out, "Crc32Of24Bytes").endswith("missed"))


if __name__ == "__main__":
    unittest.main()
