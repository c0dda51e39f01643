"""korva-record under Wine: it records a desktop on which a test program shows two
windows and runs a child process, and korva-sim (host build) reads the file it wrote.

One build per run: --recorder names the korva-record.exe to test and --bin the folder of
that build's test programs, so the same test runs for each bitness."""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from laptop import AGENT_SCHEME, BALANCED, POWER_SAVER, PROCESSOR, SETTINGS, START_SECONDS
from winehost import STARTS, WineHost, need, note, parse_arguments, run_unittests, windows_path

ARGS = None
HOST = None
WINDOW_CLASS = "korva-test-window"


def setUpModule():
    global HOST
    HOST = WineHost(ARGS.build, "recorder", bits=ARGS.bits, persistent=True)
    HOST.run_dir = HOST.root / "run"
    HOST.run_dir.mkdir()
    for name in ["wintool.exe", "showwindows.exe", "powrprof.dll"]:
        shutil.copy(Path(ARGS.bin) / name, HOST.run_dir / name)
    shutil.copy(ARGS.recorder, HOST.run_dir / "korva-record.exe")
    # Wine's power-management library lacks the scheme calls the recorder reads the agent's
    # profile with: our double, from the recorder's folder, with the agent's scheme holding
    # Balanced's battery defaults.
    store = HOST.run_dir / "power.txt"
    lines = ["scheme " + s for s in (BALANCED, AGENT_SCHEME, POWER_SAVER)]
    lines.append("active " + AGENT_SCHEME)
    for i, setting in enumerate(SETTINGS):
        lines.append(f"default {BALANCED} {PROCESSOR} {setting} {100 + i}")
        lines.append(f"default {POWER_SAVER} {PROCESSOR} {setting} {200 + i}")
        lines.append(f"dc {AGENT_SCHEME} {PROCESSOR} {setting} {100 + i}")
    store.write_text("\n".join(lines) + "\n")
    HOST.env["WINEDLLOVERRIDES"] += ";powrprof=n"
    HOST.env["KORVA_POWER_STORE"] = windows_path(store)


def tearDownModule():
    if HOST:
        HOST.close()


def show_windows(test):
    """The test program with its windows and child, once its windows are there; it lives
    for longer than any test needs (it is ended at the test's end), so that a loaded
    machine's slow starts of the recorder never outlast it."""
    for attempt in range(1, STARTS + 1):
        shown = HOST.start([HOST.run_dir / "showwindows.exe", "1800"])
        started = time.monotonic()
        while shown.poll() is None and time.monotonic() - started < START_SECONDS:
            found = HOST.wine([HOST.run_dir / "wintool.exe", "wait", WINDOW_CLASS, "5000"],
                              check=False)
            if found.returncode == 0:
                return shown
        if shown.poll() is None:
            shown.kill()
            test.fail(f"the test program's windows had not appeared {START_SECONDS} s after "
                      "its start")
        if not shown.not_started() or attempt == STARTS:
            test.fail(f"the test program ended with {shown.returncode} before its windows "
                      f"appeared: {shown.stderr[-2000:]}")
        note("Wine could not start the test program; starting it again")


class RecorderUnderWine(unittest.TestCase):
    def record(self, output, seconds="3"):
        return HOST.wine([HOST.run_dir / "korva-record.exe", "--interval", "500", "--seconds",
                          seconds, windows_path(output)], timeout=600, check=False)

    def test_records_the_windows_and_processes_of_a_program(self):
        shown = show_windows(self)
        try:
            output = HOST.run_dir / "desktop.json"
            r = self.record(output)
        finally:
            shown.kill()
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertIn("readings written to", r.stderr)
        self.assertFalse(Path(str(output) + ".partial").exists())

        # The file: a header, a line per reading (with what changed), the end.
        lines = [json.loads(line) for line in output.read_text(encoding="utf-8").splitlines()]
        self.assertIn("korva_recording", lines[0])
        self.assertEqual(lines[-1]["end"]["readings"], sum("t" in line for line in lines))
        readings = [line for line in lines if "t" in line]
        self.assertEqual(readings[0]["screen"], [1024, 768])
        self.assertGreaterEqual(readings[-1]["t"], 2.5)
        processes = {tuple(p) for r in readings for p in r.get("processes", [])}
        programs = [p for p in processes if p[2] == "showwindows.exe"]
        windows = {(w[1], tuple(w[2])) for r in readings for w in r.get("windows", [])}
        parent = {pid for pid, _ in windows if any(p[0] == pid for p in programs)}
        self.assertEqual(len(parent), 1, lines)
        # The two windows, each at its own rectangle.
        rects = sorted(list(rect) for pid, rect in windows if pid in parent)
        self.assertEqual(len(rects), 2, rects)
        for rect, real in zip(rects, [[100, 100, 500, 400], [300, 250, 800, 600]]):
            self.assertTrue(real[0] <= rect[0] < real[0] + 100 and real[1] <= rect[1] < real[1] + 100
                            and rect[2:] == real[2:], (rect, real))
        # The child has no window; it is recorded as a descendant of a visible process.
        children = [p for p in programs if p[1] in parent]
        self.assertEqual(len(children), 1, lines)
        # Wine has no shell window: where no window lies the grid finds the base desktop
        # window (owned by Wine's explorer.exe), which the recording leaves to the replay.
        self.assertTrue(all(r.get("shell", None) is None for r in readings), lines)
        self.assertFalse([p for p in processes if p[2].lower() == "explorer.exe"
                          and any(pid == p[0] for pid, _ in windows)])
        # Nothing beyond image names: no window titles.
        self.assertNotIn("first", output.read_text(encoding="utf-8"))
        self.check_processors(lines, readings, parent)

        if not Path(ARGS.simulator).exists():
            self.skipTest(f"{ARGS.simulator} is not built")
        sim = subprocess.run([ARGS.simulator, str(output), "-q"], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        self.assertIn("summary of Recorded session", sim.stdout)

    def check_processors(self, lines, readings, programs):
        """What the recorder read of the processors on Wine's Win32: the system's times,
        its own and the program's, the clock where Wine reports it, and the calls it
        timed. Times are Wine's (it reads Linux's accounting), so only their growth and
        their sense are checked, never a figure."""
        header = lines[0]
        sys.stderr.write(f"header: processors {header.get('processors')}, max_mhz "
                         f"{header.get('max_mhz')}, laptop {header.get('laptop')}\n")
        self.assertGreaterEqual(header["processors"], 1)
        self.assertRegex(header["laptop"] or "", "^[0-9a-f]{16}$", header)
        state = {}
        seen = []
        for r in readings:
            state.update(r)
            seen.append(dict(state))
        for r in seen:
            idle, kernel, user = r["cpu"]
            self.assertGreaterEqual(kernel, idle, "the kernel's time holds the idle time")
        first, last = seen[0], seen[-1]
        elapsed = last["cpu_t"] - first["cpu_t"]
        total = (last["cpu"][1] + last["cpu"][2]) - (first["cpu"][1] + first["cpu"][2])
        # All processors' time over the recording, within Linux's tick of 10 ms a processor.
        self.assertAlmostEqual(total / 1e7, header["processors"] * elapsed,
                               delta=0.05 * header["processors"] * elapsed + 0.1, msg=lines[:3])
        times = lambda r, pid: sum(dict((t[0], t[1:]) for t in r["times"]).get(pid, [0, 0]) or [0])  # noqa: E731
        self.assertGreater(times(last, header["self"]), 0, last["times"])
        self.assertGreater(times(last, header["self"]), times(first, header["self"]))
        self.assertTrue(all(any(t[0] in programs for t in r["times"]) for r in seen[1:]), seen[-1])
        self.assertIsNone(last["agent"], "no agent runs here")
        sys.stderr.write(f"clock: {sorted({r['mhz'] for r in seen}, key=str)} MHz\n")
        # A reading times the calls at the second reading: each kind with its calls and a
        # positive time (Wine's costs are not Windows', but the plumbing is the same).
        costs = [r["costs"] for r in readings if "costs" in r]
        self.assertEqual(len(costs), 1, [r.get("costs") for r in readings])
        sys.stderr.write(f"costs: {costs[0]}\n")
        for kind in ["snapshots", "entries", "opens", "window_lookups"]:
            calls, ns = costs[0][kind]
            self.assertGreater(calls, 0, kind)
            self.assertGreater(ns, 0, kind)
        self.assertEqual(costs[0]["snapshots"][0], 1)
        # 10 x 7 grid points on 1024 x 768, each with a window (at least the desktop).
        self.assertEqual(costs[0]["window_lookups"][0], 2 * 10 * 7)

    def test_reads_the_battery_that_the_power_supply_folder_describes(self):
        # Wine answers the battery query from the Linux power-supply folder: capacities
        # from the charge (uAh) and the rate from the current (uA), each times the voltage.
        # A folder of the test's own over it, in the test's namespace only.
        folder = Path("/sys/class/power_supply")
        if not folder.is_dir():
            self.skipTest(f"{folder} does not exist here")
        mount = need("mount")
        subprocess.run([mount, "-t", "tmpfs", "tmpfs", str(folder)], check=True,
                       stdin=subprocess.DEVNULL)
        try:
            battery = folder / "BAT0"
            battery.mkdir()
            for name, value in [("type", "Battery"), ("present", "1"), ("status", "Discharging"),
                                ("voltage_now", "10000000"), ("voltage_min_design", "10000000"),
                                ("charge_full_design", "5200000"), ("charge_full", "5000000"),
                                ("charge_now", "4000000"), ("current_now", "725000")]:
                (battery / name).write_text(value + "\n")
            (folder / "AC").mkdir()
            (folder / "AC" / "type").write_text("Mains\n")
            (folder / "AC" / "online").write_text("0\n")
            output = HOST.run_dir / "battery.json"
            r = self.record(output, seconds="1")
            self.assertEqual(r.returncode, 0, r.stderr[-3000:])
            lines = [json.loads(line) for line in output.read_text(encoding="utf-8").splitlines()]
            self.assertEqual(lines[1]["battery"], {"present": True, "rate_w": 7.25,
                                                   "remaining_wh": 40, "full_wh": 50}, lines)
            self.assertFalse(lines[1]["mains"])
            # What the agent applied, read from the double's store.
            self.assertEqual(lines[1]["profile"], "balanced", lines)
            self.assertFalse(lines[1]["saving"])

            # No battery at all: noted, and no figure written.
            shutil.rmtree(battery)
            output = HOST.run_dir / "no-battery.json"
            r = self.record(output, seconds="1")
            self.assertEqual(r.returncode, 0, r.stderr[-3000:])
            lines = [json.loads(line) for line in output.read_text(encoding="utf-8").splitlines()]
            self.assertEqual(lines[1]["battery"], {"present": False}, lines)
            self.assertTrue(any("no battery was present" in line.get("note", "")
                                for line in lines), lines)
        finally:
            subprocess.run([need("umount"), str(folder)], check=True, stdin=subprocess.DEVNULL)

        if not Path(ARGS.simulator).exists():
            self.skipTest(f"{ARGS.simulator} is not built")
        sim = subprocess.run([ARGS.simulator, str(HOST.run_dir / "battery.json"), "-q"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)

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


def shown_seconds(t):
    """Seconds as korva-record's notes write them: at most three decimals."""
    return f"{t:.3f}".rstrip("0").rstrip(".")


class RecorderTerminatedUnderWine(unittest.TestCase):
    """TerminateProcess at random moments: the file holds every reading taken until then,
    and korva-sim reads it and says that the recording was not finished."""

    def test_a_terminated_recorder_leaves_every_complete_reading(self):
        if not Path(ARGS.simulator).exists():
            self.skipTest(f"{ARGS.simulator} is not built")
        seed = int(os.environ.get("KORVA_KILL_SEED", random.randrange(1 << 30)))
        rng = random.Random(seed)
        shown = show_windows(self)
        try:
            for i in range(3):
                delay = rng.randrange(0, 4000)
                with self.subTest(kill=i, delay_ms=delay, seed=seed):
                    self.terminate_and_read(HOST.run_dir / f"terminated{i}.json", delay)
        finally:
            shown.kill()

    def terminate_and_read(self, output, delay):
        # The moment counts from the file's creation: a 32-bit program under qemu takes
        # seconds to start.
        r = HOST.wine([HOST.run_dir / "wintool.exe", "terminate", str(delay), windows_path(output),
                       HOST.run_dir / "korva-record.exe", "--interval", "100",
                       windows_path(output)], timeout=300, check=False)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "terminated"), r.stderr[-2000:])
        data = output.read_bytes()
        complete, _, tail = data.rpartition(b"\n")
        lines = [json.loads(line) for line in complete.decode("utf-8").split("\n") if line]
        # A kill before the header was whole (the recorder probes the machine for it after
        # making the file, seconds under qemu) leaves a file with no complete line.
        if lines:
            self.assertIn("korva_recording", lines[0], data[:300])
        times = [line["t"] for line in lines if "t" in line]
        self.assertEqual(times, sorted(times))
        self.assertFalse(any("end" in line for line in lines), "a killed recorder wrote its end")

        sim = subprocess.run([ARGS.simulator, str(output)], capture_output=True, text=True,
                             timeout=120)
        if not times:
            self.assertEqual(sim.returncode, 2, sim.stdout + sim.stderr)
            self.assertIn("no complete reading", sim.stderr)
            return
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        self.assertIn("note: the recorder did not finish this recording", sim.stdout)
        self.assertIn(f"holds every reading up to {shown_seconds(times[-1])} s", sim.stdout)
        self.assertEqual(bool(tail), "note: the recording ends in a line cut short" in sim.stdout,
                         tail)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--simulator", required=True)
    ARGS, rest = parse_arguments(parser)
    sys.exit(run_unittests(rest))
