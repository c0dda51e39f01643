"""The agent's real binary under Wine, the shipping 32-bit one and the 64-bit one, with
doubles for the power-management library and the display component (both of which Wine
lacks)."""
import argparse
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from laptop import (AGENT_SCHEME, BALANCED, POWER_SAVER, PROCESSOR, MARKER, NO_SUBGROUP,
                    SETTINGS, await_start_up)
from winehost import (STARTS, WineHost, kill_processes, note, parse_arguments,
                      processes_running, run_unittests, windows_path)

WINDOW_CLASS = "dce7a76d-c9d0-4acb-bcaa-b9a4c1eee3d5"
COMPONENT = "{7160A13D-73DA-4CEA-95B9-37356478588A}"
# The backlight copy is per user (HKCU\SOFTWARE is one view for both bitnesses); the
# tuning is machine-wide, in the agent's own view of HKLM\SOFTWARE.
TARNIS = r"Velmar\Tarnis"
USER_TARNIS = r"HKEY_CURRENT_USER\SOFTWARE\Velmar\Tarnis"

ARGS = None
HOST = None


def setUpModule():
    global HOST
    HOST = WineHost(ARGS.build, "agent", bits=ARGS.bits, persistent=True)
    HOST.run_dir = HOST.root / "run"
    HOST.run_dir.mkdir()
    for name in ["powrprof.dll", "DisplayControlServer.dll", "wintool.exe"]:
        shutil.copy(Path(ARGS.bin) / name, HOST.run_dir / name)
    shutil.copy(ARGS.korva, HOST.run_dir / "KORVA.exe")
    HOST.register_com_server(COMPONENT, HOST.run_dir / "DisplayControlServer.dll")


def tearDownModule():
    if HOST:
        HOST.close()


def agent_running():
    return processes_running([HOST.run_dir / "KORVA.exe"])


class AgentUnderWine(unittest.TestCase):
    def setUp(self):
        # An agent that an earlier test left (one that hung) would keep the instance mutex.
        left = agent_running()
        if left:
            note(f"ending the agent processes {left} that an earlier test left")
            kill_processes(left)
        self.power = HOST.run_dir / f"power-{self._testMethodName}.txt"
        self.backlight = HOST.run_dir / f"backlight-{self._testMethodName}.txt"
        self.loaded = HOST.run_dir / f"loaded-{self._testMethodName}.txt"
        self.env = {
            # Our power-management double, from the agent's folder, in place of Wine's.
            "WINEDLLOVERRIDES": HOST.env["WINEDLLOVERRIDES"] + ";powrprof=n",
            "KORVA_POWER_STORE": windows_path(self.power),
            "KORVA_BACKLIGHT_STORE": windows_path(self.backlight),
        }
        lines = ["scheme " + s for s in (BALANCED, AGENT_SCHEME, POWER_SAVER)]
        lines.append("active " + BALANCED)
        for i, setting in enumerate(SETTINGS):
            lines.append(f"default {BALANCED} {PROCESSOR} {setting} {100 + i}")
            lines.append(f"default {POWER_SAVER} {PROCESSOR} {setting} {200 + i}")
            lines.append(f"dc {AGENT_SCHEME} {PROCESSOR} {setting} {300 + i}")
            lines.append(f"ac {AGENT_SCHEME} {PROCESSOR} {setting} {400 + i}")
        self.power.write_text("\n".join(lines) + "\n")
        self.backlight.write_text("record 1 11 12 70 13\n")
        HOST.wine(["reg", "delete", USER_TARNIS, "/f"], check=False)
        HOST.wine(["reg", "delete", HOST.machine_key(TARNIS), "/f"], check=False)

    def start_agent(self, extra_env=None):
        """Starts the agent and returns it once its window exists: once it has marked the
        schemes, which it does after making the window (laptop.await_start_up: a start-up
        that hangs fails within seconds of the load of its libraries, and is ended)."""
        env = dict(self.env, KORVA_LOADED_FILE=windows_path(self.loaded))
        env.update(extra_env or {})
        for attempt in range(1, STARTS + 1):
            self.loaded.unlink(missing_ok=True)
            started = time.monotonic()
            agent = HOST.start([HOST.run_dir / "KORVA.exe"], env=env)
            if await_start_up(agent, lambda: f" {MARKER} " in self.power.read_text(),
                              self.loaded, agent.kill, last=attempt == STARTS) is not None:
                self.start_seconds = time.monotonic() - started
                return agent
            note(f"Wine could not start the agent; starting it again ({attempt} of {STARTS - 1})")

    def close_agent(self, agent):
        HOST.wine([HOST.run_dir / "wintool.exe", "close", WINDOW_CLASS], check=False)
        try:
            agent.wait(timeout=120)
        except subprocess.TimeoutExpired:
            agent.kill()
            self.fail("the agent did not end within 120 s of the close of its window (it was "
                      "ended)")
        self.assertEqual(agent.returncode, 0, agent.stderr[-3000:])
        return agent.stderr

    def store(self):
        entries = {}
        activated = []
        for line in self.power.read_text().splitlines():
            words = line.split()
            if words[0] in ("ac", "dc"):
                entries[(words[0], words[1], words[2], words[3])] = int(words[4])
            elif words[0] == "activated":
                activated.append(words[1])
            elif words[0] == "active":
                entries["active"] = words[1]
        return entries, activated

    def test_startup_marks_schemes_and_writes_power_saver_defaults(self):
        self.close_agent(self.start_agent())
        values, activated = self.store()
        for scheme, marker in ((BALANCED, 0), (AGENT_SCHEME, 1043), (POWER_SAVER, 0)):
            for kind in ("ac", "dc"):
                self.assertEqual(values[(kind, scheme, NO_SUBGROUP, MARKER)], marker,
                                 (kind, scheme))
        for i, setting in enumerate(SETTINGS):
            self.assertEqual(values[("dc", AGENT_SCHEME, PROCESSOR, setting)], 200 + i)
            self.assertEqual(values[("ac", AGENT_SCHEME, PROCESSOR, setting)], 400 + i)
        # The agent's scheme was applied, then the user's Balanced scheme again.
        self.assertEqual(activated, [AGENT_SCHEME, BALANCED])
        self.assertEqual(values["active"], BALANCED)

    def test_startup_release_restores_values_an_earlier_run_left(self):
        HOST.reg_import(f'[{USER_TARNIS}]\n'
                        '"BacklightValue1"=dword:00000007\n"BacklightValue2"=dword:00000028\n')
        self.backlight.write_text("record 1 11 12 5 13\n")
        self.close_agent(self.start_agent())
        lines = self.backlight.read_text().splitlines()
        self.assertIn("record 1 11 12 40 13", lines)
        calls = [l[4:] for l in lines if l.startswith("log ")]
        self.assertEqual(calls, ["Create", "OpenSession", "GetDataBlock", "SetDataBlock",
                                 "CloseSession", "release 0"])
        self.assertIsNone(HOST.reg_query(USER_TARNIS))

    def test_settings_come_from_the_machine_wide_key(self):
        HOST.reg_import(f'[{HOST.machine_key(TARNIS)}]\n"SamplingInterval"=dword:000000fa\n')
        # Wine's message trace shows the timer the agent set, with its period.
        err = self.close_agent(self.start_agent({"WINEDEBUG": "-all,trace+msg"}))
        periods = re.findall(r"NtUserSetTimer Added \S+ 413 \S+ timeout (\d+)", err)
        self.assertTrue(periods, "no sampling timer was set:\n" + err[-3000:])
        self.assertEqual(set(periods), {"250"})

    def test_second_start_ends_at_once_without_a_window(self):
        first = self.start_agent()
        try:
            # At once: no later than three times the first start took to make its window,
            # whatever the machine's load does to a start under Wine.
            limit = max(30.0, 3 * self.start_seconds)
            for attempt in range(1, STARTS + 1):
                others = set(agent_running())
                started = time.monotonic()
                second = HOST.start([HOST.run_dir / "KORVA.exe"], env=self.env)
                while second.poll() is None and time.monotonic() - started < limit:
                    time.sleep(0.05)
                if second.poll() is None:
                    windows = self.windows()
                    kill_processes(set(agent_running()) - others)
                    second.wait()
                    self.fail(f"a second instance kept running {limit:.0f} s after its start "
                              "(three times what the first start took to make its window, and "
                              f"at least 30 s; it was ended then); agent windows: {windows}")
                if not second.not_started() or attempt == STARTS:
                    break
                note("Wine could not start the second instance; starting it again")
            self.assertEqual(second.returncode, 0, second.stderr[-3000:])
            self.assertEqual(self.windows(), "1")
        finally:
            self.close_agent(first)

    def windows(self):
        """How many windows of the agent's class there are."""
        return HOST.wine([HOST.run_dir / "wintool.exe", "count", WINDOW_CLASS]).stdout.strip()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--korva", required=True)
    ARGS, rest = parse_arguments(parser)
    sys.exit(run_unittests(rest))
