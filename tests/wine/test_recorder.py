"""korva-record under Wine: it records a desktop on which a test program shows two
windows and runs a child process, and korva-sim (host build) reads the file it wrote.

One build per run: --recorder names the korva-record.exe to test and --bin the folder of
that build's test programs, so the same test runs for each bitness."""
import argparse
import json
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from winehost import WineHost, parse_arguments, run_unittests, windows_path

ARGS = None
HOST = None
WINDOW_CLASS = "korva-test-window"


def setUpModule():
    global HOST
    HOST = WineHost(ARGS.build, "recorder", bits=ARGS.bits, persistent=True)
    HOST.run_dir = HOST.root / "run"
    HOST.run_dir.mkdir()
    for name in ["wintool.exe", "showwindows.exe"]:
        shutil.copy(Path(ARGS.bin) / name, HOST.run_dir / name)
    shutil.copy(ARGS.recorder, HOST.run_dir / "korva-record.exe")


def tearDownModule():
    if HOST:
        HOST.close()


class RecorderUnderWine(unittest.TestCase):
    def record(self, output, seconds="3"):
        return HOST.wine([HOST.run_dir / "korva-record.exe", "--interval", "500", "--seconds",
                          seconds, windows_path(output)], timeout=180, check=False)

    def test_records_the_windows_and_processes_of_a_program(self):
        shown = HOST.start([HOST.run_dir / "showwindows.exe", "40"])
        try:
            found = HOST.wine([HOST.run_dir / "wintool.exe", "wait", WINDOW_CLASS, "60000"],
                              timeout=90, check=False)
            self.assertEqual(found.returncode, 0, "the test program's windows never appeared")
            output = HOST.run_dir / "desktop.json"
            r = self.record(output)
        finally:
            shown.kill()
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertIn("readings written to", r.stderr)
        self.assertFalse(Path(str(output) + ".partial").exists())

        scenario = json.loads(output.read_text(encoding="utf-8"))
        self.assertEqual(scenario["screen"], {"width": 1024, "height": 768})
        self.assertGreaterEqual(scenario["duration"], 2.5)
        programs = [p for p in scenario["processes"] if p["name"] == "showwindows.exe"]
        parent = [p for p in programs if p.get("windows")]
        self.assertEqual(len(parent), 1, json.dumps(scenario, indent=1))
        # One entry per window for the whole recording, each within the window's own
        # rectangle (cut back, on a side, to the grid lines at which it was found).
        rects = sorted(w["rect"] for w in parent[0]["windows"])
        self.assertEqual(len(rects), 2, json.dumps(parent[0], indent=1))
        for rect, real in zip(rects, [[100, 100, 500, 400], [300, 250, 800, 600]]):
            self.assertTrue(real[0] <= rect[0] < real[0] + 100 and real[1] <= rect[1] < real[1] + 100
                            and rect[2:] == real[2:], (rect, real))
        # The child has no window; it is recorded as a descendant of a visible process.
        children = [p for p in programs if p["parent"] == parent[0]["pid"]]
        self.assertEqual(len(children), 1, json.dumps(scenario, indent=1))
        # Wine has no shell window: where no window lies the grid finds the base desktop
        # window (owned by Wine's explorer.exe), which the recording leaves to the replay.
        self.assertIsNone(scenario["shell"])
        self.assertFalse([p for p in scenario["processes"]
                          if p["name"].lower() == "explorer.exe" and p.get("windows")])
        # Nothing beyond image names: no window titles.
        self.assertNotIn("first", output.read_text(encoding="utf-8"))

        if not Path(ARGS.simulator).exists():
            self.skipTest(f"{ARGS.simulator} is not built")
        sim = subprocess.run([ARGS.simulator, str(output), "-q"], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        self.assertIn("summary of Recorded session", sim.stdout)

    def test_a_path_that_cannot_be_written_is_refused_before_recording(self):
        output = HOST.run_dir / "no-such-folder" / "out.json"
        r = self.record(output)
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot be written", r.stderr)
        self.assertFalse(output.parent.exists())

    def test_bad_arguments_name_the_argument(self):
        r = HOST.wine([HOST.run_dir / "korva-record.exe", "--interval", "fast", "x.json"],
                      check=False)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--interval fast: expected a whole number", r.stderr)
        self.assertFalse((HOST.run_dir / "x.json").exists())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--simulator", required=True)
    ARGS, rest = parse_arguments(parser)
    sys.exit(run_unittests(rest))
