"""The agent's real binary under Wine on a laptop whose doubles stand in for what Wine
lacks (tests/wine/laptop.py): the doubles themselves, the road of one event, the bundled
scenarios in both worlds, and the agent ended at random moments of its actuations.

Runs on one prefix for all its tests, on a 1920 x 1080 display as the scenarios have
it; the Wine tests' namespace lets it lay its power-supply folder over the system's.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import laptop as lp
import worlds
from winehost import WineHost, parse_arguments, run_unittests, windows_path

ARGS = None
HOST = None
LAPTOP = None
SCREEN = (1920, 1080)


def setUpModule():
    global HOST, LAPTOP
    HOST = WineHost(ARGS.build, "road", bits=ARGS.bits, persistent=True, screen=SCREEN)
    try:
        LAPTOP = lp.Laptop(HOST, ARGS.bin, ARGS.korva)
    except BaseException:
        HOST.close()
        raise


def tearDownModule():
    if LAPTOP:
        LAPTOP.end_programs()
        # How near a loaded machine brought a start-up to being taken for a hang.
        print(f"the agent's slowest start-up, from Wine's load of its libraries to its marks: "
              f"{LAPTOP.slowest_start:.1f} s (a hang is named after {lp.STALL_SECONDS} s)",
              file=sys.stderr)
    if HOST:
        HOST.close()


class Doubles(unittest.TestCase):
    """What the doubles answer to any program, before the agent relies on them."""

    def test_power_supply_folder_decides_the_line_status(self):
        for plugged, line in ((False, "0"), (True, "1")):
            LAPTOP.set_mains(plugged, notify=False)
            self.assertEqual(LAPTOP.tool(["status"]).stdout.split()[0], line)

    def test_driver_answers_the_scale_the_test_sets_and_changes(self):
        for scale, answer in ((200, "200"), (125, "125"), (4294967295, "4294967295"),
                              (None, "error")):
            LAPTOP.set_scale(scale)
            self.assertEqual(LAPTOP.tool(["device", "5000"]).stdout.split()[0], answer)

    def test_where_no_window_lies_the_grid_finds_wines_desktop_process_alone(self):
        # What the two-world comparison takes Wine's desktop to be (worlds.py): the base
        # desktop window, owned by Wine's explorer.exe, which started none of the test's
        # programs; no shell window, and no taskbar on the grid's last row.
        LAPTOP.end_programs()
        lines = LAPTOP.tool(["point", "1900", "1000"]).stdout.splitlines()
        found = dict(f.split("=", 1) for f in lines[0].split()[1:])
        self.assertEqual((found["class"], found["desktop"], found["image"].lower(),
                          found["children"]), ("#32769", "1", "explorer.exe", "0"), lines)
        self.assertEqual(lines[1], "shell none", lines)

    def test_wines_adapter_is_listed_and_is_not_the_software_render_adapter(self):
        # The agent skips only an adapter described exactly so; Wine's own adapter needs
        # no help from the registry to be listed.
        lines = [l for l in LAPTOP.tool(["adapters"]).stdout.splitlines() if l.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertNotEqual(lines[0].split(" ", 1)[1].strip(), "Microsoft Basic Render Driver")


class RoadOfOneEvent(unittest.TestCase):
    # The game's node 0 works 0.95 of the time at the driver's scale 200: a load of 190,
    # above the promotion threshold 180 and the backlight threshold 20. An average over 5
    # samples reaches 180 from 0 in 14 ticks; each move has a few times that.
    MOVE_TICKS = 50

    def test_a_game_on_battery_boosts_and_its_end_relaxes(self):
        LAPTOP.reset(tuning={"SamplingInterval": 100}, record=(1, 80))
        LAPTOP.start_agent()
        try:
            # Only the desktop on the screen: no load, and the saving is engaged.
            LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                             self.MOVE_TICKS, "the record (1, 5) on the quiet desktop")
            self.assertEqual(LAPTOP.saved(), (1, 80))
            self.assertEqual(LAPTOP.profiles_applied(), ["power_saver"])

            game = LAPTOP.start_program("game", [("main", (0, 0, 1920, 1040))])
            audio = game.start_child("audio")
            LAPTOP.set_busy(game, 0, 0.95)
            LAPTOP.set_busy(game, 2, 0.40)
            LAPTOP.set_busy(audio, 1, 0.10)
            # The saving is released as soon as the load reaches its threshold, long
            # before the load reaches the promotion threshold.
            released = []

            def boosted():
                if not released and LAPTOP.backlight()[0] == (1, 80):
                    released.append(LAPTOP.pulse())
                return LAPTOP.profiles_applied()[-1:] == ["balanced"]
            missing = None
            try:
                LAPTOP.wait_move(boosted, "boost", self.MOVE_TICKS,
                                 "a load of 190 (the game's node 0 busy 0.95 at the driver's "
                                 "scale 200) against the promotion threshold 180")
            except lp.MoveMissing as move:
                missing = move
            if missing:
                measured = ("a load of at least the backlight threshold 20 but below the "
                            "promotion threshold 180: it released the saving and did not boost"
                            if released else "a load below the backlight threshold 20: it "
                            "neither released the saving nor boosted")
                self.fail(f"the agent measured {measured}; {missing}")
            self.assertTrue(released, "the saving was not released before the boost")
            self.assertEqual(LAPTOP.profiles_applied(), ["power_saver", "balanced"])
            self.assertEqual(LAPTOP.agent_dc(), lp.BALANCED_DC)
            self.assertIsNone(LAPTOP.saved())

            game.end()
            audio.end()
            LAPTOP.wait_move(lambda: LAPTOP.profiles_applied()[-1] == "power_saver",
                             "relax to Power saver", self.MOVE_TICKS, "the game's end: no load")
            LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                             self.MOVE_TICKS, "the record (1, 5) after the game")
        finally:
            self.assertEqual(LAPTOP.close_agent(), 0)
        self.assertEqual(LAPTOP.profiles_applied(), ["power_saver", "balanced", "power_saver"])
        self.assertEqual(LAPTOP.backlight()[1], [(1, 5), (1, 80), (1, 5)])
        self.assertEqual(LAPTOP.saved(), (1, 80))
        self.assertEqual(LAPTOP.agent_dc(), lp.POWER_SAVER_DC)
        self.assertEqual(LAPTOP.agent_ac(), lp.INSTALLED_AC)


class TheDriversScale(unittest.TestCase):
    """The load is the busy share times the scale that the driver answers. The same kind
    of game at two scales, changed between two starts of the agent, must land on the side
    of the promotion threshold (180) that its own scale gives, the other side from the
    one a scale of 200 would give."""

    # The driver's scale, the game's busy share of node 0, and whether the load, their
    # product, reaches the promotion threshold.
    CASES = ((125, 0.95, False),  # 118.75; at 200 it would be 190 and boost
             (250, 0.80, True))  # 200; at 200 it would be 160 and not boost
    # Enough ticks for an average over 5 samples to reach 180 from 0 when it heads for 190:
    # 14 of them.
    WATCH_TICKS = 40

    def test_each_start_measures_with_the_scale_the_driver_answers(self):
        for scale, share, boosts in self.CASES:
            with self.subTest(scale=scale, share=share):
                LAPTOP.reset(tuning={"SamplingInterval": 100}, record=(1, 80), scale=scale)
                LAPTOP.start_agent()
                try:
                    LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5),
                                     "engage of the saving", self.WATCH_TICKS)
                    game = LAPTOP.start_program("game", [("main", (0, 0, 1920, 1040))])
                    LAPTOP.set_busy(game, 0, share)
                    # Above the backlight threshold at either scale: the saving goes.
                    LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 80),
                                     "release of the saving", self.WATCH_TICKS,
                                     f"a load of {share * scale:g}")
                    if boosts:
                        LAPTOP.wait_ticks_for(
                            lambda: LAPTOP.profiles_applied()[-1:] == ["balanced"],
                            self.WATCH_TICKS, "the boost")
                    else:
                        LAPTOP.wait_ticks(self.WATCH_TICKS)
                    self.assertEqual(LAPTOP.profiles_applied(),
                                     ["power_saver", "balanced"] if boosts else ["power_saver"],
                                     f"a load of {share * scale:g} at the scale {scale}; "
                                     f"{LAPTOP.answers()}")
                    game.end()
                finally:
                    self.assertEqual(LAPTOP.close_agent(), 0)


class WhatCountsAsLoad(unittest.TestCase):
    """A game that would boost at the scale 200 (0.95 of node 0: 190) where the agent must
    not count it: no driver to give a scale, or a busy process that is neither on the
    screen nor a descendant of a process that is. The saving stays engaged and the profile
    stays Power saver; then, where the process is what kept it out, its window shows and
    the same load boosts, so that the quiet was the rule's doing and not a dead laptop."""

    WATCH_TICKS = 30

    def _watch(self):
        # Without the driver no request counts the ticks; the agent's counter readings do.
        LAPTOP.wait_ticks(self.WATCH_TICKS)

    def test_a_load_the_agent_must_not_count(self):
        # What the laptop lacks, whether the game shows a window, and what puts it right:
        # the driver installed while the agent runs (which opens the device again at
        # every tick that finds none), or the game's window shown.
        for case, driver, shown in (("no driver", False, True),
                                    ("busy off screen, no on-screen ancestor", True, False)):
            with self.subTest(case=case):
                LAPTOP.reset(tuning={"SamplingInterval": 100}, record=(1, 80), driver=driver)
                LAPTOP.start_agent()
                try:
                    LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5),
                                     "engage of the saving", self.WATCH_TICKS)
                    game = LAPTOP.start_program(
                        "game", [("main", (0, 0, 1920, 1040))] if shown else [])
                    LAPTOP.set_busy(game, 0, 0.95)
                    self._watch()
                    self.assertEqual((LAPTOP.profiles_applied(), LAPTOP.backlight()[1]),
                                     (["power_saver"], [(1, 5)]),
                                     f"{case}: the agent counted a load it must not")
                    if shown:
                        LAPTOP.set_driver(True)
                    else:
                        game.open("main", (0, 0, 1920, 1040))
                    LAPTOP.wait_move(lambda: LAPTOP.profiles_applied()[-1:] == ["balanced"],
                                     f"boost once the {case} is put right", 2 * self.WATCH_TICKS,
                                     "a load of 190 against the promotion threshold 180")
                    self.assertEqual(LAPTOP.backlight()[1], [(1, 5), (1, 80)])
                    game.end()
                finally:
                    self.assertEqual(LAPTOP.close_agent(), 0)


class ThresholdsFromTheMachineWideKey(unittest.TestCase):
    """The promotion, demotion and backlight thresholds set in the machine-wide key, each
    decided by steps of its own: a load on which the defaults (180, 160, 20), or the
    promotion and demotion thresholds taken for each other, would act otherwise.
    RefSamplingCount 1 makes the load follow the busy share at once: the load is the share
    times 200."""

    TUNING = {"SamplingInterval": 100, "RefSamplingCount": 1, "PromoteThreshold": 100,
              "DemoteThreshold": 60, "BacklightThreshold": 50}
    # The game's busy share of node 0, its load, and what the agent must do: whether the
    # saving is engaged and whether the profile is boosted. The load moves one way between
    # two steps, so that a tick that straddles a change never crosses a threshold the
    # step does not; each step crosses at most one.
    STEPS = (
        (0.20, 40, True, False),    # below 50: still engaged (the default 20 would release)
        (0.28, 56, False, False),   # at or above 50: released (the backlight threshold)
        (0.35, 70, False, False),   # up into the band between demotion and promotion: not
                                    # boosted (a promotion threshold of 60 would boost)
        (0.55, 110, False, True),   # at or above 100: boosted (the default 180 would not)
        (0.35, 70, False, True),    # at or above 60: still boosted (the default 160 demotes)
        (0.28, 56, False, False),   # below 60: demoted (a demotion threshold of 50 would not)
        (0.20, 40, True, False),    # below 50: engaged again (the default 20 would not)
    )
    # Ticks for a move to come (one is enough: RefSamplingCount 1), and ticks it must then
    # hold, so that a move made and undone, or made late, is seen.
    MOVE_TICKS, SETTLE_TICKS = 20, 8

    def test_each_threshold_comes_from_the_key(self):
        LAPTOP.reset(tuning=self.TUNING, record=(1, 80))
        LAPTOP.start_agent()
        try:
            LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                             self.MOVE_TICKS)
            game = LAPTOP.start_program("game", [("main", (0, 0, 1920, 1040))])
            for share, load, engaged, boosted in self.STEPS:
                if LAPTOP.agent is None:
                    break  # a step's stall ended it, and failed that step
                with self.subTest(load=load):
                    LAPTOP.set_busy(game, 0, share)
                    want = ((1, 5) if engaged else (1, 80),
                            "balanced" if boosted else "power_saver")
                    now = lambda: (LAPTOP.backlight()[0], LAPTOP.profiles_applied()[-1])  # noqa
                    LAPTOP.wait_ticks_for(lambda: now() == want, self.MOVE_TICKS,
                                          f"the agent's move at {load}")
                    # Held, not passed through: it stays so for more ticks.
                    LAPTOP.wait_ticks(self.SETTLE_TICKS)
                    self.assertEqual(now(), want,
                                     f"at the load {load} (record, profile) should be {want}; "
                                     f"{LAPTOP.answers()}")
            game.end()
        finally:
            self.assertEqual(LAPTOP.close_agent(), 0)
        self.assertEqual(LAPTOP.profiles_applied(), ["power_saver", "balanced", "power_saver"])
        self.assertEqual(LAPTOP.backlight()[1], [(1, 5), (1, 80), (1, 5)])


class OneScenarioTwoWorlds(unittest.TestCase):
    """Each bundled scenario that Wine can play, through korva-sim and through the
    shipping agent under Wine: the same actuators in the same order."""

    def test_bundled_scenarios(self):
        if not Path(ARGS.sim).exists():
            self.fail(f"{ARGS.sim} is missing: build the host preset first")
        scenarios = sorted(Path(ARGS.scenarios).glob("*.json"))
        self.assertTrue(scenarios)
        played = 0
        for path in scenarios:
            with self.subTest(scenario=path.stem):
                doc = json.loads(path.read_text())
                try:
                    form, notes = worlds.wine_form(doc, SCREEN)
                except worlds.NotExpressible as reason:
                    print(f"{path.stem}: not played under Wine: {reason}", file=sys.stderr)
                    continue
                if worlds.shell_matters(ARGS.sim, form, HOST.root, path.stem):
                    print(f"{path.stem}: not played under Wine: the shell's programs set "
                          "what the agent does, and Wine's desktop process started none",
                          file=sys.stderr)
                    continue
                both = HOST.root / f"{path.stem}.json"
                both.write_text(json.dumps(form))
                sim = worlds.sim_outcome(ARGS.sim, both, HOST.root / f"{path.stem}.jsonl", form)
                wine, run = worlds.play_under_wine(LAPTOP, form, ARGS.interval)
                print(f"{path.stem}: {run['ticks']} ticks in {run['seconds']:.1f} s under Wine; "
                      f"held at {run['held']} of the {run['event ticks']} ticks before events"
                      + "".join(f"; {n}" for n in notes), file=sys.stderr)
                self.assertEqual(run["status"], 0)
                self.assertEqual(worlds.moves(wine), worlds.moves(sim))
                print(f"{path.stem}: ticks of the changes, korva-sim {sim['ticks']}, Wine "
                      f"{wine['ticks']}; the largest difference with the gate open "
                      f"{worlds.largest_tick_difference(sim, wine)}", file=sys.stderr)
                for kind, apart in worlds.ticks_apart(sim, wine).items():
                    self.assertFalse(apart, f"{path.stem}: {kind} more than "
                                     f"{worlds.TICK_TOLERANCE} ticks apart, as (place, "
                                     f"korva-sim's tick, Wine's tick): {apart}; korva-sim "
                                     f"{sim['ticks'][kind]}, Wine {wine['ticks'][kind]}")
                for kind, apart in worlds.busy_apart(sim, wine).items():
                    self.assertFalse(apart, f"{path.stem}: {kind} made in ticks that "
                                     "measured other GPU work, as (place, korva-sim's, "
                                     f"Wine's): {apart}")
                played += 1
        self.assertGreaterEqual(played, 1)


class RecorderOnTheRoad(unittest.TestCase):
    """korva-record beside the agent on the road of one event, ended as a person ends
    it; korva-sim's replay of the file must make the profile switches and backlight
    writes that the real agent made in the same minute.

    Ctrl+C: a person runs `wine korva-record.exe` in a terminal, whose Ctrl+C sends the
    program's process SIGINT; Wine hands that to its console control handler as Ctrl+C. (A Ctrl+C
    sent with GenerateConsoleCtrlEvent into a console of the recorder's own reaches no
    handler under Wine, and a Ctrl+Break is refused.) Closing the console: Wine ends the
    recorder when its console window closes, before the handler finishes the file, so
    that file holds every reading up to the close and no end."""

    # How long the road dwells in each of its states, in seconds: with the waits for the
    # agent's moves the recording comes to 35 to 40 s.
    QUIET, GAME, AFTER = 8, 15, 5

    @classmethod
    def setUpClass(cls):
        cls.recorder = LAPTOP.run_dir / "korva-record.exe"
        shutil.copy(ARGS.recorder, cls.recorder)
        # The recorder reads what the agent reads: our gdi32 and powrprof beside it.
        HOST.reg_import(
            '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\korva-record.exe\\DllOverrides]\n'
            '"gdi32"="native,builtin"\n"powrprof"="native,builtin"\n')

    def _reset(self):
        tuning = {"SamplingInterval": 100}
        LAPTOP.reset(tuning=tuning, record=(1, 80))
        if ARGS.bits == 64:
            # The recorder reads the tuning where the shipping 32-bit agent does, in the
            # 32-bit view; the 64-bit agent of this build reads the 64-bit one.
            HOST.reg_import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Velmar\\Tarnis]\n" +
                            "".join(f'"{k}"=dword:{v:08x}\n' for k, v in tuning.items()))

    def _readings(self, output):
        try:
            return output.read_text(encoding="utf-8").count('{"t":')
        except FileNotFoundError:
            return 0

    def _interrupt(self, output):
        """What a terminal's Ctrl+C does to the recorder: SIGINT to its process. A 32-bit
        program is not the process that `wine` began with (that one runs start.exe and
        waits for it), so it is found by its command line."""
        sent = 0
        for folder in Path("/proc").iterdir():
            try:
                words = (folder / "cmdline").read_bytes().decode("utf-8", "replace").split("\0")
            except (OSError, ValueError):
                continue
            if windows_path(output) in words and not any("start.exe" in w for w in words):
                os.kill(int(folder.name), signal.SIGINT)
                sent += 1
        self.assertEqual(sent, 1, "the recorder's process was not found")

    def _start_recorder(self, how, output):
        """The recorder, once its first reading is in the file; and what stops it."""
        first = lambda: self._readings(output) >= 1  # noqa: E731
        if how == "Ctrl+C":
            process = LAPTOP.start_tool([self.recorder, windows_path(output)], first,
                                        "the recorder's first reading", env=LAPTOP.agent_env())
            stop = lambda: self._interrupt(output)  # noqa: E731
        else:
            ready = LAPTOP.run_dir / "recorder.pid"
            ready.unlink(missing_ok=True)
            process = LAPTOP.start_tool([LAPTOP.run_dir / "wintool.exe", "console",
                                         windows_path(ready), self.recorder, windows_path(output)],
                                        ready.exists, "the recorder's console",
                                        env=LAPTOP.agent_env())
            pid = ready.read_text().strip()
            stop = lambda: LAPTOP.tool(["closeconsole", pid])  # noqa: E731
            LAPTOP.wait_for(first, "the recorder's first reading", lp.START_SECONDS,
                            process=process)
        return process, stop

    def _road(self):
        """The road of one event with the agent, each state held for a while."""
        LAPTOP.start_agent()
        LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                         RoadOfOneEvent.MOVE_TICKS)
        time.sleep(self.QUIET)
        game = LAPTOP.start_program("game", [("main", (0, 0, 1920, 1040))])
        audio = game.start_child("audio")
        LAPTOP.set_busy(game, 0, 0.95)
        LAPTOP.set_busy(game, 2, 0.40)
        LAPTOP.set_busy(audio, 1, 0.10)
        LAPTOP.wait_move(lambda: LAPTOP.profiles_applied()[-1:] == ["balanced"], "boost",
                         RoadOfOneEvent.MOVE_TICKS)
        time.sleep(self.GAME)
        game.end()
        audio.end()
        LAPTOP.wait_move(lambda: LAPTOP.profiles_applied()[-1] == "power_saver",
                         "relax to Power saver", RoadOfOneEvent.MOVE_TICKS)
        LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                         RoadOfOneEvent.MOVE_TICKS)
        time.sleep(self.AFTER)

    def _check_processors(self, how, lines, readings):
        """The recorder beside the shipped agent: the agent's processor time, read through
        its process's times, rises while it ticks; the system's times and the clock are
        read; and the calls it times have counts and positive times. Wine's figures are
        Linux's accounting and not Windows' costs, so only their sense is checked."""
        header = lines[0]
        state, seen = {}, []
        for r in readings:
            state.update(r)
            seen.append(dict(state))
        agent = [(r["t"], r["agent"], {t[0]: t[1] + t[2] for t in r["times"]}.get(r["agent"]))
                 for r in seen if r.get("agent")]
        self.assertTrue(agent, "the agent's process was never found")
        pids = {pid for _, pid, _ in agent}
        self.assertEqual(len(pids), 1, f"one agent ran: {pids}")
        self.assertTrue(all(units is not None for _, _, units in agent), agent[:3])
        self.assertGreater(agent[-1][2], agent[0][2], "the agent's time rises while it ticks")
        self.assertGreater(agent[-1][2], 0)
        print(f"{how}: the agent ({agent[0][1]}) used {(agent[-1][2] - agent[0][2]) / 1e7:.3f} "
              f"s of processor time in {agent[-1][0] - agent[0][0]:.1f} s", file=sys.stderr)
        for r in seen:
            self.assertIsNotNone(r["cpu"])
            self.assertGreaterEqual(r["cpu"][1], r["cpu"][0], "the kernel's time holds the idle")
        self.assertGreaterEqual(header["processors"], 1)
        print(f"{how}: {header['processors']} processors, clock "
              f"{sorted({r['mhz'] for r in seen}, key=str)} MHz of {header['max_mhz']}",
              file=sys.stderr)
        samples = [(r, seen[i]) for i, r in enumerate(readings) if "costs" in r]
        # Every 20 s from the second reading, never right after a gap.
        self.assertGreaterEqual(len(samples), 1 + int((readings[-1]["t"] - 1) // 25))
        for line, at in samples:
            costs = line["costs"]
            print(f"{how}: calls timed at {line['t']:.1f} s: {costs}", file=sys.stderr)
            for kind in ["snapshots", "entries", "window_lookups"]:
                self.assertGreater(costs[kind][0], 0, kind)
                self.assertGreater(costs[kind][1], 0, kind)
            # One open with the agent's rights for each process tracked (not the recorder).
            tracked = [pid for pid in at["tracked"] if pid != header["self"]]
            self.assertEqual(costs.get("opens", [0])[0], len(tracked), (costs, tracked))
            for kind in ["opens", "queries"]:
                if kind in costs:
                    self.assertGreater(costs[kind][1], 0, kind)

    def test_the_replay_of_a_recording_ended_by_hand_does_what_the_agent_did(self):
        if not Path(ARGS.sim).exists():
            self.fail(f"{ARGS.sim} is missing: build the host preset first")
        for how, name in (("Ctrl+C", "ctrl-c"), ("closing its console", "console-closed")):
            with self.subTest(stop=how):
                self._reset()
                output = HOST.root / f"road-{name}.json"
                recorder, stop = self._start_recorder(how, output)
                try:
                    self._road()
                finally:
                    try:
                        stop()
                        recorder.wait(timeout=300)
                    finally:
                        if recorder.returncode is None:
                            recorder.kill()
                        self.assertEqual(LAPTOP.close_agent(), 0)
                real = {"profiles": LAPTOP.profiles_applied(),
                        "backlight writes": LAPTOP.backlight()[1]}
                self.assertEqual(real, {"profiles": ["power_saver", "balanced", "power_saver"],
                                        "backlight writes": [(1, 5), (1, 80), (1, 5)]})

                # A recorder ended by its console's closing may have cut its last line.
                complete = output.read_bytes().rpartition(b"\n")[0].decode("utf-8")
                lines = [json.loads(line) for line in complete.splitlines()]
                readings = [line for line in lines if "t" in line]
                seconds = readings[-1]["t"]
                print(f"{how}: {len(readings)} readings over {seconds:.1f} s; status "
                      f"{recorder.returncode}", file=sys.stderr)
                self.assertGreater(seconds, self.QUIET + self.GAME + self.AFTER)
                self._check_processors(how, lines, readings)
                sim = subprocess.run([ARGS.sim, str(output)], capture_output=True, text=True,
                                     timeout=600)
                self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
                if how == "Ctrl+C":
                    self.assertEqual(recorder.returncode, 0, recorder.stderr[-2000:])
                    self.assertEqual(lines[-1], {"end": {"readings": len(readings)}})
                    self.assertNotIn("did not finish", sim.stdout)
                else:
                    self.assertFalse(any("end" in line for line in lines))
                    self.assertIn("note: the recorder did not finish this recording", sim.stdout)

                replay = worlds.sim_outcome(ARGS.sim, output, output.with_suffix(".jsonl"))
                replay = {k: replay[k] for k in real}
                gaps = [line["gap"] for line in lines if "gap" in line]
                if not gaps:
                    self.assertEqual(replay, real)
                    continue
                # The machine held the recorder up for longer than the recorder takes for
                # a sleep, and the replay's agent sleeps there: its measurements start
                # afresh at the resume, which the real agent, merely slow, never did. Up
                # to the first gap and at the end the two must still agree.
                print(f"{how}: the recorder was held up {gaps}; the replay sleeps there",
                      file=sys.stderr)
                before = HOST.root / f"road-{name}-before-gap.json"
                cut = next(i for i, line in enumerate(lines) if "gap" in line)
                before.write_text("".join(json.dumps(line) + "\n" for line in lines[:cut]))
                early = worlds.sim_outcome(ARGS.sim, before, before.with_suffix(".jsonl"))
                for key in real:
                    self.assertEqual(real[key][:len(early[key])], early[key], key)
                    self.assertEqual(real[key][-1:], replay[key][-1:], key)


class CrashesOnTheRoad(unittest.TestCase):
    """The agent ended with TerminateProcess at random moments of the road's actuations;
    the next start must give the user's backlight values back to the record, put the
    Power saver profile in the agent's scheme and leave no saved copy."""

    USER = (1, 80)
    SAVING = (1, 5)
    TUNING = {"SamplingInterval": 100, "RefSamplingCount": 1}
    # Ticks for a move that the drive waits for (one is enough: RefSamplingCount 1).
    MOVE_TICKS = 30

    # Each phase: how the laptop stands when the agent starts, the event whose next
    # setting starts the random moment, how long a pause ends the actuation, and what
    # brings the actuation about.
    PHASES = {
        # The start-up of a run after one that ended engaged: it marks the schemes,
        # relaxes the profile and puts the user's values back. On mains, so that no tick
        # follows it with an engage.
        "start-up": dict(saved=USER, record=(1, 5), mains=True, event=lp.POWER_EVENT,
                         quiet=3000, drive="start"),
        # The first quiet tick engages the saving.
        "engage": dict(record=USER, event=lp.BACKLIGHT_EVENT, quiet=400, drive="start"),
        # A game appears: one tick boosts and then releases the saving (RefSamplingCount 1
        # takes the whole load at the first measurement).
        "boost": dict(record=USER, event=lp.POWER_EVENT, quiet=400, drive="game appears"),
        "release": dict(record=USER, event=lp.BACKLIGHT_EVENT, quiet=400, drive="game appears"),
        # The game ends: one tick relaxes and then engages.
        "relax": dict(record=USER, event=lp.POWER_EVENT, quiet=400, drive="game ends"),
        "engage after relax": dict(record=USER, event=lp.BACKLIGHT_EVENT, quiet=400,
                                   drive="game ends"),
    }

    def setUp(self):
        self.kills = int(os.environ.get("KORVA_WINE_KILLS", ARGS.kills))
        self.rng = random.Random(int(os.environ.get("KORVA_WINE_SEED", "11")))
        self.ready = LAPTOP.run_dir / "killer-ready"

    def _reset(self, phase):
        p = self.PHASES[phase]
        LAPTOP.reset(tuning=self.TUNING, record=p["record"], saved=p.get("saved"),
                     mains=p.get("mains", False))

    def _start_killer(self, phase, delay_us, start):
        """A test program that ends the agent `delay_us` after the phase's event; with
        `start` it starts the agent itself, so that no moment of the start-up escapes."""
        self.ready.unlink(missing_ok=True)
        # From here the agent may end at any moment, by the test's own hand.
        LAPTOP.watching = False
        target = ["start", lp.windows_path(LAPTOP.korva)] if start else [lp.WINDOW_CLASS]
        return LAPTOP.start_tool([LAPTOP.run_dir / "wintool.exe", "kill",
                                  self.PHASES[phase]["event"], str(int(delay_us)), "60000",
                                  lp.windows_path(self.ready)] + target,
                                 self.ready.exists, "the killer to wait", env=LAPTOP.agent_env())

    def _drive(self, phase, killer_for):
        """Brings the phase's actuation about; `killer_for(start)` arms the killer at the
        right moment and returns it."""
        drive = self.PHASES[phase]["drive"]
        if drive == "start":
            return killer_for(True), None
        LAPTOP.start_agent()
        LAPTOP.wait_move(lambda: LAPTOP.backlight()[0] == (1, 5), "engage of the saving",
                         self.MOVE_TICKS)
        # The game is busy before its window shows, so that the first tick that measures
        # it sees the whole load: the boost and the release come in one tick.
        game = LAPTOP.start_program("game")
        LAPTOP.set_busy(game, 0, 0.95)
        if drive == "game appears":
            killer = killer_for(False)
            game.open("main", (0, 0, 1920, 1040))
            return killer, game
        game.open("main", (0, 0, 1920, 1040))
        LAPTOP.wait_move(lambda: LAPTOP.profiles_applied()[-1:] == ["balanced"], "boost",
                         self.MOVE_TICKS)
        killer = killer_for(False)
        game.end()
        return killer, None

    def _span(self, phase):
        """Microseconds from the phase's event to the last call of its actuation, from
        one run that is not ended."""
        self._reset(phase)
        self.ready.unlink(missing_ok=True)
        other = lp.BACKLIGHT_EVENT if self.PHASES[phase]["event"] == lp.POWER_EVENT else \
            lp.POWER_EVENT

        def watcher(start):
            w = LAPTOP.start_tool([LAPTOP.run_dir / "wintool.exe", "span",
                                   self.PHASES[phase]["event"], other,
                                   str(self.PHASES[phase]["quiet"]), "60000",
                                   lp.windows_path(self.ready)],
                                  self.ready.exists, "the span watcher to wait",
                                  env=LAPTOP.agent_env())
            if start:
                LAPTOP.start_agent()
            return w

        w, _ = self._drive(phase, watcher)
        # Waited for through the laptop, which watches the agent meanwhile: the watcher
        # ends a quiet while after the actuation, or 60 s after its start without one.
        LAPTOP.wait_for(lambda: w.poll() is not None, "the span watcher to end")
        w.wait()
        words = w.stdout.split()
        if w.returncode != 0 or not words or not words[0].isdigit():
            seen = LAPTOP.last_seen() if LAPTOP.agent else "the agent was not running"
            self.fail(f"{phase}: the actuation the kills aim at never happened (the span "
                      f"watcher said {w.stdout.strip()!r}, status {w.returncode}: no call of "
                      f"the {self.PHASES[phase]['event']} double within 60 s of the watch "
                      f"starting); {seen}")
        LAPTOP.close_agent()
        LAPTOP.end_programs()
        return int(words[0])

    # The profiles a kill may leave in each phase: the phase's actuation goes from the
    # first to the second, and a kill in the middle of its eighteen writes leaves some of
    # each (None: no profile switch in the phase).
    SWITCHES = {
        "start-up": (lp.INSTALLED_DC, lp.POWER_SAVER_DC),
        "engage": (lp.POWER_SAVER_DC, None),
        "boost": (lp.POWER_SAVER_DC, lp.BALANCED_DC),
        "release": (lp.BALANCED_DC, None),
        "relax": (lp.BALANCED_DC, lp.POWER_SAVER_DC),
        "engage after relax": (lp.POWER_SAVER_DC, None),
    }

    def _left(self):
        """What a kill left behind, named for the report: the profile, the record, and
        the per-user key (whose values _check_left reads from self.values)."""
        record = LAPTOP.backlight()[0]
        named = {self.USER: "user", self.SAVING: "saving"}.get(record, f"record {record}")
        self.values = LAPTOP._saved_values()
        return lp.profile_of(LAPTOP.agent_dc()), named, LAPTOP.copy_state(self.values)

    def _check_left(self, phase, left):
        """What any kill may leave: the record the user's or the saving's, the saving
        only with a whole copy of the user's values beside it (else the next start has
        nothing to put back), any value kept the user's own, and the profile one of the
        phase's two or between them."""
        dc = LAPTOP.agent_dc()
        before, after = self.SWITCHES[phase]
        self.assertTrue(all(v in (b, a) for v, b, a in zip(dc, before, after or before)),
                        f"{phase}: the kill left a profile that the phase never makes: "
                        f"{left[0]}")
        record, values = LAPTOP.backlight()[0], self.values
        self.assertIn(record, (self.USER, self.SAVING),
                      f"{phase}: the kill left a record that is neither the user's nor the "
                      f"saving's: {left}")
        if record == self.SAVING:
            self.assertEqual(values, self.USER,
                             f"{phase}: the saving is in the record without a whole copy of "
                             f"the user's values beside it; the next start cannot put them "
                             f"back ({left})")
        for value, user in zip(values or (), self.USER):
            self.assertIn(value, (None, lp.MISSING, user),
                          f"{phase}: the key keeps a value that is not the user's: {left}")

    def _next_start_restores(self, left):
        """The next start, on mains so that no tick acts after it, must put every one of
        the user's values back."""
        LAPTOP.forget_end()
        LAPTOP.set_mains(True, notify=False)
        LAPTOP.start_agent()
        self.assertEqual(LAPTOP.close_agent(), 0, left)
        self.assertEqual(LAPTOP.backlight()[0], self.USER,
                         f"the next start did not put the user's values back after {left}")
        self.assertEqual(LAPTOP.agent_dc(), lp.POWER_SAVER_DC,
                         f"the next start left {lp.profile_of(LAPTOP.agent_dc())} after {left}")
        self.assertEqual(LAPTOP.copy_state(), "no key",
                         f"the next start left a key behind after {left}")

    def test_killed_at_random_moments_the_next_start_restores(self):
        spans = {phase: self._span(phase) for phase in self.PHASES}
        print(f"actuation spans (us): {spans}", file=sys.stderr)
        outcomes = {}
        killed = 0
        for i in range(self.kills):
            phase = list(self.PHASES)[i % len(self.PHASES)]
            # Past the last call too: a kill after the actuation is a moment like another.
            delay = self.rng.uniform(0, spans[phase] * 1.25 + 2000)
            self._reset(phase)
            killer, game = self._drive(phase, lambda start: self._start_killer(phase, delay, start))
            # The killer waits 60 s at most for the event, then 30 s at most for the end.
            killer.wait(timeout=600)
            if LAPTOP.agent:
                try:
                    LAPTOP.agent.wait(timeout=300)
                except subprocess.TimeoutExpired:
                    LAPTOP.end_agent()
                    self.fail(f"{phase}: the agent was still running 300 s after the killer "
                              f"ended: {(killer.stdout + killer.stderr).strip()}")
                LAPTOP.agent = None
            if game:
                game.end()
            LAPTOP.end_programs()
            with self.subTest(phase=phase, delay_us=int(delay)):
                self.assertEqual(killer.returncode, 0,
                                 f"{phase}: no kill {int(delay)} us after the event: "
                                 f"{(killer.stdout + killer.stderr).strip()}")
                killed += 1
                left = self._left()
                outcomes[(phase, left)] = outcomes.get((phase, left), 0) + 1
                self._check_left(phase, left)
                self._next_start_restores(left)
        print(f"{killed} kill points:", file=sys.stderr)
        for (phase, left), n in sorted(outcomes.items()):
            print(f"  {phase}: {n} left {', '.join(left)}", file=sys.stderr)

    # Kills on counted events, each window hit on every run: the display component's
    # double ends the agent right before or after its Nth record write. The phase, the
    # moment, and what the kill must leave (profile, record, key).
    COUNTED = (
        # The start-up's release: the user's values are back, the copy not yet deleted.
        ("start-up", ("after", 1), "between the restore and the delete",
         ("power_saver", "user", f"a copy {USER}")),
        # The quiet tick's engage: the copy is stored before the saving is written.
        ("engage", ("before", 1), "after the copy is stored",
         ("power_saver", "user", f"a copy {USER}")),
        ("engage", ("after", 1), "after the saving is written",
         ("power_saver", "saving", f"a copy {USER}")),
        # The release in the game's first tick (the engage was write 1).
        ("release", ("after", 2), "between the restore and the delete",
         ("balanced", "user", f"a copy {USER}")),
        # The engage after the relax (write 3), once more with the other state around.
        ("engage after relax", ("before", 3), "after the copy is stored",
         ("power_saver", "user", f"a copy {USER}")),
        ("engage after relax", ("after", 3), "after the saving is written",
         ("power_saver", "saving", f"a copy {USER}")),
    )

    def test_killed_at_counted_events_the_next_start_restores(self):
        for phase, end_at, moment, expected in self.COUNTED:
            with self.subTest(phase=phase, moment=moment):
                p = self.PHASES[phase]
                LAPTOP.reset(tuning=self.TUNING, record=p["record"], saved=p.get("saved"),
                             mains=p.get("mains", False), end_at=end_at)
                game = None
                try:
                    agent, game = self._drive(
                        phase, lambda start: LAPTOP.start_agent() if start else LAPTOP.agent)
                    # From here the agent ends, by the double's hand.
                    LAPTOP.watching = False
                    seen = LAPTOP.wait_end(self.MOVE_TICKS)
                    if seen:
                        self.fail(f"{phase}: the agent never made record write {end_at[1]} "
                                  f"({moment}) and was ended; {seen}")
                finally:
                    if game:
                        game.end()
                    LAPTOP.end_programs()
                # Wine passes the low byte of TerminateProcess's 0xDEAD on as the status.
                self.assertEqual(agent.returncode, 0xAD,
                                 f"{phase}: the agent ended with {agent.returncode:#x}, not "
                                 f"by the double at write {end_at[1]} ({moment})")
                left = self._left()
                self.assertEqual(left, expected, f"{phase}, killed {moment}")
                self._check_left(phase, left)
                self._next_start_restores(left)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--korva", required=True)
    parser.add_argument("--sim", required=True, help="korva-sim of the host build")
    parser.add_argument("--scenarios", required=True, help="the bundled scenarios' folder")
    parser.add_argument("--recorder", required=True, help="korva-record.exe of this build")
    parser.add_argument("--interval", type=int, default=100,
                        help="the sampling interval under Wine, in milliseconds")
    parser.add_argument("--kills", type=int, default=24)
    ARGS, rest = parse_arguments(parser)
    sys.exit(run_unittests(rest))
