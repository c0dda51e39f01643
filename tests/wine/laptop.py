"""A laptop for the agent under Wine: the doubles for what Wine lacks, put in place in a
prefix, and the levers a test moves while the agent runs.

- Power management and the display component: the doubles of tests/wine/doubles, with
  their stores in text files.
- Display kernel statistics: our gdi32 beside the agent, selected for the agent alone by
  a DLL override of the program, answering from a GPU script that the laptop rewrites.
- The driver's device: our kernel driver, installed as a service of the prefix, with the
  scale in its service key.
- Battery and mains: a power-supply folder of our own laid over /sys/class/power_supply
  in the test's private mount namespace, which Wine reads; a change reaches the agent as
  the power status broadcast that Windows would send.
- Programs on the screen: workload.exe processes whose windows and children the laptop
  sets through command files.
"""
import os
import shutil
import subprocess
import time
from pathlib import Path

from winehost import (STARTS, bind_mount, kill_processes, note, processes_running,
                      windows_path)

# A stalled agent: no tick counted (Laptop.pulse) for this many sampling intervals with the
# gate open, and never for less than this many seconds. The same holds for its start-up,
# from the moment Wine has loaded its libraries to its marking of the schemes: a few
# calls, no longer than a tick.
STALL_TICKS = 30
STALL_SECONDS = 15
# How long Wine may take to start a program of the test's, on a loaded machine: a 32-bit
# one takes about 3 s through qemu on a quiet one.
START_SECONDS = 600


class AgentStalled(AssertionError):
    """The agent stopped working while the test waited for it: a failure, with what was
    last seen, not an error of the test."""


class MoveMissing(AssertionError):
    """The agent went on ticking without making a move the test waited for: a failure
    that names the move and what was last seen."""


class ProgramEnded(RuntimeError):
    """A program of the test's own ended while the test waited for it to get somewhere."""

    def __init__(self, process, what):
        process.wait()
        self.process = process
        super().__init__(f"a program of the test's ended with status {process.returncode} "
                         f"while the test waited for {what}: {process.args[0]}; "
                         f"output: {(process.stdout + process.stderr).strip()[-1500:]!r}")

# The schemes, subgroup and settings the agent works with, for every Wine test.
AGENT_SCHEME = "{C3F25B27-4AC8-4DE1-9024-A61C763F5175}"
BALANCED = "{381B4222-F694-41F0-9685-FF5BB260DF2E}"
POWER_SAVER = "{A1841308-3541-4FAB-BC81-F71556F20B4A}"
PROCESSOR = "{54533251-82BE-4824-96C1-47B60B740D00}"
MARKER = "{581552FC-A3C9-4D06-96E5-FB093C8E4A02}"
NO_SUBGROUP = "{FEA3413E-7E05-4911-9A71-700331F1C294}"
SETTINGS = [
    "{06CADF0E-64ED-448A-8927-CE7BF90EB35D}", "{12A0AB44-FE28-4FA9-B3BD-4B64F44960A6}",
    "{3B04D4FD-1CC7-4F23-AB1C-D1337819C4BB}", "{40FBEFC7-2E9D-4D25-A185-0CFD8574BAC6}",
    "{465E1F50-B610-473A-AB58-00D1077DC418}", "{4D2B0152-7D5C-498B-88E2-34345392A2C5}",
    "{7D24BAA7-0B84-480F-840C-1B0743C00F5F}", "{893DEE8E-2BEF-41E0-89C6-B55D0929964C}",
    "{BC5038F7-23E0-4960-96DA-33ABAF5935EC}", "{D8EDEB9B-95CF-4F95-A73C-B061973693C8}",
    "{984CF492-3BED-4488-A8F9-4286C97BF5AA}", "{45BCC044-D885-43E2-8605-EE0EC6E96B59}",
    "{C4581C31-89AB-4597-8E2B-9C9CAB440E6B}", "{4B92D758-5A24-4851-A470-815D78AEE119}",
    "{7B224883-B3CC-4D79-819F-8374152CBE7C}", "{5D76A2CA-E8C0-402F-A133-2158492D58AD}",
    "{6C2993B0-8F48-481F-BCC6-00DD2742AA06}", "{94D3A615-A899-4AC5-AE2B-E4D8F634367F}",
]
# Battery defaults of the two personalities and the values the installation left in the
# agent's scheme, as the power store holds them.
BALANCED_DC = [100 + i for i in range(18)]
POWER_SAVER_DC = [200 + i for i in range(18)]
INSTALLED_DC = [300 + i for i in range(18)]
INSTALLED_AC = [400 + i for i in range(18)]
SCHEMES = {"agent": AGENT_SCHEME, "balanced": BALANCED, "power_saver": POWER_SAVER}

WINDOW_CLASS = "dce7a76d-c9d0-4acb-bcaa-b9a4c1eee3d5"
COMPONENT = "{7160A13D-73DA-4CEA-95B9-37356478588A}"
TARNIS = r"SOFTWARE\Velmar\Tarnis"
DRIVER_SERVICE = "korva"
POWER_EVENT = "korva-test-power-call"
BACKLIGHT_EVENT = "korva-test-backlight-call"
# A saved backlight value that the agent marks as missing.
MISSING = 0xFFFFFFFF


def write_whole(path, text):
    """Replaces a file whole, so that a program never reads half of it."""
    temp = Path(str(path) + ".tmp")
    temp.write_text(text)
    os.replace(temp, path)


def file_number(path):
    """The number in a file that a double keeps a count in, or None. The driver and the
    statistics double rewrite theirs in place: a read in between finds it empty."""
    try:
        return int(path.read_text())
    except (FileNotFoundError, ValueError):
        return None


_PERSONALITIES = (("balanced", BALANCED_DC), ("power_saver", POWER_SAVER_DC),
                  ("installed", INSTALLED_DC))


def profile_of(values):
    """The processor profile that the battery values make: "balanced" or "power_saver";
    a partial one is named by the personality most of its values come from and the
    settings that differ from it, each with the personality its value belongs to (or the
    value itself), so that a failure shows which write went wrong or was never made."""
    for name, defaults in _PERSONALITIES:
        if values == defaults:
            return name
    name, defaults = max(_PERSONALITIES,
                         key=lambda p: sum(v == d for v, d in zip(values, p[1])))
    differ = []
    for i, (value, default) in enumerate(zip(values, defaults)):
        if value != default:
            source = next((n for n, d in _PERSONALITIES if d[i] == value), value)
            differ.append(f"setting {i + 1} {SETTINGS[i]} {source}")
    return f"{name} but " + ", ".join(differ)


def await_start_up(agent, marked, loaded_file, end, last=True):
    """Waits for an agent's start-up to mark the schemes (marked()), which it does once its
    window exists; returns the seconds from the load of its libraries (which the power
    double notes in loaded_file) to the marks. None: Wine could not start it, and it may be
    started again (not last). Fails (AgentStalled) when the start-up ended or hung: no
    marks STALL_SECONDS after the load; end() ends a hung agent."""
    started, loaded = time.monotonic(), None
    while not marked():
        now = time.monotonic()
        ended = agent.poll()
        if ended is not None:
            if marked():
                break
            # Before the load of its libraries no code of the agent's has run: Wine could not
            # start it (status 1 and no word, seen under stress-ng's load, or START_FAILURE).
            loaded = loaded or loaded_file.exists()
            if (agent.not_started() or not loaded) and not last:
                return None
            agent.wait()
            raise AgentStalled(f"the agent ended with status {ended:#x} in its start-up, before "
                               "it marked the schemes (which it does once its window exists), "
                               + ("after" if loaded else "before") + " Wine had loaded its "
                               f"libraries; its output: {agent.stderr.strip()[-1000:]!r}")
        if loaded is None and loaded_file.exists():
            loaded = now
        if loaded is not None and now - loaded > STALL_SECONDS:
            end()
            raise AgentStalled(f"the agent hung in its start-up: {now - loaded:.1f} s after Wine "
                               "had loaded its libraries it had not marked the schemes, which it "
                               "does once its window exists (it was ended)")
        if loaded is None and now - started > START_SECONDS:
            end()
            raise TimeoutError(f"Wine had not loaded the agent's libraries {START_SECONDS} s "
                               "after its start: the machine is too loaded for the test")
        time.sleep(0.02)
    return time.monotonic() - (loaded if loaded is not None else started)


class Program:
    """A workload process on the laptop; its windows lie where the test puts them."""

    def __init__(self, laptop, name):
        self.laptop = laptop
        # A name of its own in every run, so that no program left from an earlier run
        # takes this one's commands.
        laptop.serial += 1
        self.name = f"{name}-{laptop.serial}"
        self.windows = {}  # key: (left, top, right, bottom), in the order of opening
        self.children = []
        self.ended = False
        self.gen = 0
        self.pid = None
        self.process = None

    def _command(self):
        lines = [f"gen {self.gen}"]
        lines += [f"window {k} {' '.join(map(str, r))}" for k, r in self.windows.items()]
        lines += [f"child {c}" for c in self.children]
        if self.ended:
            lines.append("end")
        return "\n".join(lines) + "\n"

    def _folder(self):
        return self.laptop.programs_dir

    def apply(self, wait=True):
        """Writes the command and waits until the program has carried it out."""
        self.gen += 1
        write_whole(self._folder() / f"{self.name}.cmd", self._command())
        if wait:
            self.laptop.wait_for(lambda: self._acked() >= self.gen, f"{self.name} to follow")

    def _acked(self):
        try:
            return int((self._folder() / f"{self.name}.ack").read_text())
        except (FileNotFoundError, ValueError):
            return -1

    def wait_started(self):
        path = self._folder() / f"{self.name}.pid"
        self.laptop.wait_for(path.exists, f"{self.name} to start", START_SECONDS,
                             process=self.process)
        self.pid = int(path.read_text())
        self.laptop.wait_for(lambda: self._acked() >= self.gen, f"{self.name} to follow",
                             process=self.process)
        return self

    def open(self, key, rect, wait=True):
        self.windows[key] = tuple(rect)
        self.apply(wait)

    def close(self, key, wait=True):
        self.windows.pop(key, None)
        self.apply(wait)

    def start_child(self, name):
        child = Program(self.laptop, name)
        child._prepare()
        self.laptop.programs.append(child)
        self.children.append(child.name)
        self.apply()
        return child.wait_started()

    def end(self):
        """Ends the process; its windows go with it. A program the test started itself is
        waited for; a child ends within the program's polling interval."""
        self.ended = True
        self.apply()
        if self.process:
            self.process.wait(timeout=300)

    def _prepare(self):
        for suffix in ("pid", "ack"):
            (self._folder() / f"{self.name}.{suffix}").unlink(missing_ok=True)
        write_whole(self._folder() / f"{self.name}.cmd", self._command())


class Laptop:
    """The prefix of a WineHost made into the agent's laptop, for programs of the host's
    bitness (32: the shipping build). Made inside the Wine tests' namespace, where its
    power-supply folder covers the system's for the test alone."""

    def __init__(self, host, bin_dir, korva):
        self.host = host
        self.bits = host.bits
        bin_dir = Path(bin_dir)
        self.run_dir = host.root / "laptop"
        self.run_dir.mkdir()
        self.programs_dir = self.run_dir / "programs"
        self.programs_dir.mkdir()
        for name in ["powrprof.dll", "DisplayControlServer.dll", "wintool.exe", "workload.exe",
                     "korva.sys", "display-kernel/gdi32.dll", "display-kernel/winegdi.dll"]:
            source = bin_dir / name
            if not source.exists():
                raise FileNotFoundError(f"{source} was not built")
            shutil.copy(source, self.run_dir / Path(name).name)
        self.korva = self.run_dir / "KORVA.exe"
        shutil.copy(korva, self.korva)
        self.power_store = self.run_dir / "power.txt"
        self.backlight_store = self.run_dir / "backlight.txt"
        self.gpu_script = self.run_dir / "gpu.txt"
        self.readings_file = self.run_dir / "readings.txt"
        self.hold_file = self.run_dir / "hold.txt"
        self.held_file = self.run_dir / "held.txt"
        self.loaded_file = self.run_dir / "loaded.txt"
        self.query_file = self.run_dir / "queries.txt"
        # The longest the agent took from its libraries' load to its marks, for the log.
        self.slowest_start = 0.0
        self._hold = None
        self.agent = None
        self.programs = []
        self.serial = 0
        self._ticks = 0
        self._readings = 0
        self._scale = 0  # as installed
        self._absent = False
        self._mains, self._active, self._installed = False, "agent", True
        self._interval_ms = 1000
        self.watching = True
        self._stall = None
        self._pulse_ticks, self._pulse_at, self._pulse_gate = None, 0, False
        self._pulse_stores = None
        self._install_power_supply()
        self._install_registry()
        self._install_driver()
        self.adapters = self._wine_adapters()
        self.gpu_adapters = []
        self.busy_lines = []

    # --- installation -------------------------------------------------------------

    def _install_power_supply(self):
        folder = self.run_dir / "power_supply"
        for name, lines in (("Mains", {"type": "Mains", "online": "1"}),
                            ("Battery", {"type": "Battery", "present": "1",
                                         "status": "Discharging", "capacity": "80"})):
            (folder / name).mkdir(parents=True)
            for key, value in lines.items():
                (folder / name / key).write_text(value + "\n")
        self.mains_file = folder / "Mains" / "online"
        bind_mount(folder, "/sys/class/power_supply")

    def _install_registry(self):
        self.register_component(True)
        # Our gdi32 and powrprof for the agent alone; wintool reaches the power store
        # through our powrprof too.
        self.host.reg_import(
            '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\KORVA.exe\\DllOverrides]\n'
            '"gdi32"="native,builtin"\n"powrprof"="native,builtin"\n'
            '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\wintool.exe\\DllOverrides]\n'
            '"powrprof"="native,builtin"\n')

    def register_component(self, installed):
        """The display component registered for the agent's bitness, or not at all."""
        if installed == getattr(self, "_component", None):
            return
        self._component = installed
        if installed:
            self.host.register_com_server(COMPONENT, self.run_dir / "DisplayControlServer.dll")
        else:
            view = "\\Wow6432Node" if self.bits == 32 else ""
            self.host.reg_import(
                f"[-HKEY_LOCAL_MACHINE\\Software\\Classes{view}\\CLSID\\{COMPONENT}]\n")

    def _install_driver(self):
        image = ("\\??\\" + windows_path(self.run_dir / "korva.sys")).replace("\\", "\\\\")
        self.ticks_file = self.run_dir / "ticks.txt"
        count = ("\\??\\" + windows_path(self.ticks_file)).replace("\\", "\\\\")
        key = f"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\{DRIVER_SERVICE}"
        self.host.reg_import(
            f'[{key}]\n"Type"=dword:00000001\n"Start"=dword:00000002\n'
            f'"ErrorControl"=dword:00000001\n"ImagePath"="{image}"\n'
            f'[{key}\\Parameters]\n"Scale"=dword:00000000\n"CountFile"="{count}"\n')
        # A kernel service of start type 2 starts with the prefix's services; those run
        # already, and starting one more by hand waits on their start-up.
        self.host.restart()
        found = self.tool(["device", "300000"], timeout=600, check=False)
        if found.returncode != 0:
            raise RuntimeError("the KORVA device had not appeared 300 s after the prefix's "
                               "services were started again")

    def _wine_adapters(self):
        listed = self.tool(["adapters"]).stdout.split("\n")
        return [line.split(" ", 1)[0] for line in listed if line.strip()]

    # --- programs ----------------------------------------------------------------

    def tool(self, args, timeout=300, check=True, env=None):
        return self.host.wine([self.run_dir / "wintool.exe"] + list(args), timeout=timeout,
                              env=dict(self.agent_env(), **(env or {})), check=check)

    def agent_env(self):
        return {"KORVA_POWER_STORE": windows_path(self.power_store),
                "KORVA_BACKLIGHT_STORE": windows_path(self.backlight_store),
                "KORVA_GPU_SCRIPT": windows_path(self.gpu_script),
                "KORVA_TICK_FILE": windows_path(self.ticks_file)}

    def wait_for(self, condition, what, timeout=300, every=0.02, process=None):
        """Waits for a step of the test's own (a program of its to start or follow, a file
        to appear); meanwhile watches the agent (see watch), so that a stalled agent fails
        the wait within seconds. The timeout is for a machine too loaded for the test: the
        wait ends with an error that says so (None: no timeout, for a wait that the watch
        bounds). With process, a program of the test's whose end before the condition holds
        ends the wait (ProgramEnded)."""
        deadline = time.monotonic() + (timeout if timeout is not None else float("inf"))
        while not condition():
            self.watch(what)
            if process is not None and process.poll() is not None:
                if condition():
                    return
                raise ProgramEnded(process, what)
            if time.monotonic() > deadline:
                seen = f"; {self.last_seen()}" if self.agent else ""
                raise TimeoutError(f"waited {timeout} s for {what}, a step of the test's own: "
                                   f"the machine is too loaded for the test{seen}")
            time.sleep(every)

    def wait_ticks_for(self, condition, ticks, what):
        """Whether the condition holds within the agent's next `ticks` working ticks
        (pulse), however slowly the machine lets it tick; the watch meanwhile fails a
        stalled agent within seconds."""
        start = self.pulse()
        while not condition():
            if not self.agent or not self.watching:
                raise RuntimeError(f"no watched agent runs to make {what}")
            self.watch(what)
            if self.pulse() - start >= ticks:
                return condition()
            time.sleep(0.02)
        return True

    def wait_move(self, condition, what, ticks, expected=None):
        """Waits for a move of the agent's that must come within `ticks` of its working
        ticks (wait_ticks_for); fails (MoveMissing) with what was expected and what was
        last seen when they pass without it."""
        if not self.wait_ticks_for(condition, ticks, f"the {what}"):
            raise MoveMissing(f"the agent made no {what} within {ticks} of its ticks"
                              + (f"; expected: {expected}" if expected else "")
                              + f"; {self.last_seen()}")

    def wait_ticks(self, ticks, what=None):
        """Waits for the agent's next `ticks` working ticks (pulse), however long the
        machine takes; the watch fails a stalled agent within seconds."""
        start = self.pulse()
        what = what or f"{ticks} ticks"
        while self.pulse() < start + ticks:
            if not self.agent or not self.watching:
                raise RuntimeError(f"no watched agent runs to make {what}")
            self.watch(what)
            time.sleep(0.02)

    # --- the agent's pulse --------------------------------------------------------------

    def gate_open(self):
        """Whether the agent should be working, as the laptop stands: on battery with its
        installed scheme active (the session is always at the console under Wine)."""
        return not self._mains and self._active == "agent" and self._installed

    def stall_limit(self):
        """How long the agent may go without a tick counted while its gate is open:
        STALL_TICKS intervals, and never less than STALL_SECONDS, since a tick under qemu
        takes the interval plus up to half a second of work, more on a loaded machine."""
        return max(STALL_SECONDS, STALL_TICKS * self._interval_ms / 1000)

    def watch(self, what=None):
        """Fails (AgentStalled) when the agent the laptop started has ended on its own or
        has neither ticked (pulse) nor written to a double's store for stall_limit() while
        its gate was open. Quiet when no agent runs or the test ends the agent itself
        (watching False)."""
        if not self.agent or not self.watching:
            return
        now = time.monotonic()
        waiting = f" while waiting for {what}" if what else ""
        if self.agent.poll() is not None:
            self._stalled(f"the agent ended on its own with status "
                          f"{self.agent.returncode:#x}{waiting}; " + self.last_seen())
        ticks, stores = self.pulse(), self._stores()
        # An agent that the test holds is not stalled.
        gate = self.gate_open() and not self.held()
        if ticks != self._pulse_ticks or stores != self._pulse_stores or not gate or \
                not self._pulse_gate:
            self._pulse_ticks, self._pulse_at, self._pulse_gate = ticks, now, gate
            self._pulse_stores = stores
        elif now - self._pulse_at > self.stall_limit():
            asked = "read its counter" if self._absent else "asked the driver"
            self._stalled(f"the agent is running but has not {asked}, nor written to the power "
                          f"or the display component's double, for {now - self._pulse_at:.1f} s "
                          f"with its gate open{waiting}; " + self.last_seen())

    def _stores(self):
        """The doubles' stores as they stand (size and time of change): the agent's writes
        of its settings and of the backlight change them, between two ticks too, where a
        loaded disk makes an actuation of a tick last seconds."""
        stamp = []
        for f in (self.power_store, self.backlight_store):
            try:
                st = f.stat()
                stamp.append((st.st_size, st.st_mtime_ns))
            except OSError:
                stamp.append(None)
        return tuple(stamp)

    def wait_end(self, ticks):
        """Waits for the agent to end by itself (a double ends it), unwatched: within
        `ticks` of its working ticks, never STALL_SECONDS (stall_limit) without one, and
        with its gate shut, where no tick counts, within that time. Returns None once it
        has ended; else what was last seen, after ending it."""
        start = self.pulse()
        last, at = (start, self._stores()), time.monotonic()
        while self.agent.poll() is None:
            now, pulse = time.monotonic(), self.pulse()
            if (pulse, self._stores()) != last:
                last, at = (pulse, self._stores()), now
            if pulse - start >= ticks or now - at > self.stall_limit():
                seen = self.last_seen()
                self.end_agent()
                return seen
            time.sleep(0.02)
        self.agent.wait()
        self.agent = None
        return None

    def pulse(self):
        """The count of the agent's working ticks: the driver's requests, or without the
        device the agent's counter readings."""
        return self.readings() if self._absent else self.ticks()

    def end_agent(self):
        """Ends the agent's process by force: the process `wine` began with and, for a
        32-bit agent, the program's own (winehost.processes_running)."""
        kill_processes(processes_running([self.korva]))
        self.agent.kill()
        self.agent = None

    _QUERY_TYPES = {0: "adapter", 6: "process-node"}

    def answers(self):
        """What the statistics double answered the agent's queries so far (its query file):
        the agent's measurements as they reached it, named by the test's programs."""
        try:
            lines = [line.split() for line in self.query_file.read_text().splitlines()]
        except OSError:
            return "the statistics double was asked nothing"
        names = {p.pid: p.name for p in self.programs if p.pid is not None}

        def times(n):
            return "once" if n == "1" else f"{n} times"
        queries, nodes = [], []
        for w in lines:
            if len(w) == 4 and w[0] == "query":
                kind = self._QUERY_TYPES.get(int(w[1]), f"type {w[1]}")
                status = "answered" if int(w[2], 16) == 0 else f"refused with {w[2]}"
                queries.append(f"{kind} statistics {status} {times(w[3])}")
            elif len(w) == 5 and w[0] == "node":
                who = names.get(int(w[1]), f"process {w[1]} (none of the test's)")
                share = "" if float(w[4]) < 0 else f", the last at a busy share of {w[4]}"
                nodes.append(f"{who} node {w[2]} {times(w[3])}{share}")
        return ("the statistics double answered: " + ("; ".join(queries) or "nothing")
                + ("; running times for " + ", ".join(nodes) if nodes else
                   "; no running time of any process"))

    def _stalled(self, message):
        """Ends a stalled agent, so that nothing after it waits on it, and fails."""
        self.end_agent()
        self._stall = message
        raise AgentStalled(message)

    def last_seen(self):
        """What the laptop last saw of the agent, for a failure's message."""
        ticks = self.pulse()
        since = (f", unchanged for {time.monotonic() - self._pulse_at:.1f} s"
                 if self._pulse_ticks == ticks and self._pulse_at else "")
        _, _, log = self.power_log()
        actuations = [("profile", e) for e in log if e[0] == "activated"]
        record, writes = self.backlight()
        last_power = (f"scheme activations: {len(actuations)}, the last of "
                      f"{actuations[-1][1][1]}" if actuations else "no scheme activated")
        last_backlight = (f"backlight writes: {len(writes)}, the last {writes[-1]}"
                          if writes else "no backlight write")
        window = self.tool(["count", WINDOW_CLASS], timeout=60, check=False).stdout.strip()
        counted = "counter readings" if self._absent else "the driver's count of requests"
        return (f"last seen: {counted} {ticks}{since}; {last_power}; "
                f"{last_backlight}; the agent's state: profile {profile_of(self.agent_dc())}, "
                f"backlight record {record}, saved copy {self.copy_state()}; gate "
                f"{'open' if self.gate_open() else 'shut'}; agent windows: {window or '?'}; "
                f"{self.answers()}")

    # --- the machine's state before a run -------------------------------------------

    def reset(self, *, mains=False, active="agent", scheme_installed=True, record=(1, 80),
              saved=None, component=True, scale=200, tuning=None, nodes=4, driver=True,
              end_at=None):
        """Lays out the laptop for a fresh run of the agent: stores, power supply, GPU
        script, registry; no program on the screen. driver False: no device to open.
        end_at ("before" or "after", N): the agent ends itself at its Nth record write
        (the display component's double does it)."""
        self.end_programs()
        if self.agent:
            # Left by a test that failed before it could close it: no run shares a laptop.
            self.end_agent()
        self._stall = None
        self.watching = True
        self.hold_after(None)
        self.held_file.unlink(missing_ok=True)  # the driver's count goes on across runs
        self._active, self._installed = active, scheme_installed
        self._interval_ms = (tuning or {}).get("SamplingInterval", 1000)
        lines = [f"scheme {s}" for s in (BALANCED, AGENT_SCHEME, POWER_SAVER)
                 if s != AGENT_SCHEME or scheme_installed]
        if active:
            lines.append("active " + SCHEMES[active])
        for i, setting in enumerate(SETTINGS):
            lines.append(f"default {BALANCED} {PROCESSOR} {setting} {BALANCED_DC[i]}")
            lines.append(f"default {POWER_SAVER} {PROCESSOR} {setting} {POWER_SAVER_DC[i]}")
            if scheme_installed:
                lines.append(f"dc {AGENT_SCHEME} {PROCESSOR} {setting} {INSTALLED_DC[i]}")
                lines.append(f"ac {AGENT_SCHEME} {PROCESSOR} {setting} {INSTALLED_AC[i]}")
        write_whole(self.power_store, "\n".join(lines) + "\n")
        write_whole(self.backlight_store, "record {} 11 12 {} 13\n".format(*record)
                    + ("end {} {}\n".format(*end_at) if end_at else ""))
        self.set_mains(mains, notify=False)
        self.gpu_adapters = [(self.adapters[0], 0x5EED, 0, nodes)]
        self.busy_lines = []
        self._write_gpu()
        text = f"[-HKEY_CURRENT_USER\\{TARNIS}]\n[-{self._tuning_key()}]\n"
        if saved:
            text += (f'[HKEY_CURRENT_USER\\{TARNIS}]\n'
                     f'"BacklightValue1"=dword:{saved[0]:08x}\n'
                     f'"BacklightValue2"=dword:{saved[1]:08x}\n')
        if tuning:
            text += f"[{self._tuning_key()}]\n" + "".join(
                f'"{name}"=dword:{value:08x}\n' for name, value in tuning.items())
        self.host.reg_import(text)
        self.register_component(component)
        self.set_scale(scale)
        self.set_driver(driver)

    def _tuning_key(self):
        # The agent reads HKLM without a view flag: a 32-bit agent sees the 32-bit view.
        return self.host.machine_key(r"Velmar\Tarnis")

    def set_scale(self, scale):
        """The scale the driver answers; None: the driver cannot answer."""
        if scale == self._scale:
            return
        self._scale = scale
        key = (f"HKLM\\System\\CurrentControlSet\\Services\\{DRIVER_SERVICE}\\Parameters")
        if scale is None:
            self.host.wine(["reg", "delete", key, "/v", "Scale", "/f"], check=False)
        else:
            self.host.wine(["reg", "add", key, "/v", "Scale", "/t", "REG_DWORD", "/d",
                            str(scale), "/f"])

    def forget_end(self):
        """Takes reset's end_at out of the display component's store, so that the next
        start runs whole; only while no agent runs, which could be rewriting the store."""
        lines = self.backlight_store.read_text().splitlines()
        write_whole(self.backlight_store,
                    "".join(line + "\n" for line in lines if not line.startswith("end ")))

    def set_driver(self, present):
        """Whether the driver's device is there to open. Absent, an open of it fails as on
        a machine without the driver; its requests then stop, and with them the count of
        the agent's ticks."""
        if (not present) == self._absent:
            return
        self._absent = not present
        key = (f"HKLM\\System\\CurrentControlSet\\Services\\{DRIVER_SERVICE}\\Parameters")
        self.host.wine(["reg", "add", key, "/v", "Absent", "/t", "REG_DWORD", "/d",
                        "1" if self._absent else "0", "/f"])
        answer = self.tool(["presence"], check=False).stdout.strip()
        if answer != ("absent" if self._absent else "present"):
            raise RuntimeError(f"the test driver did not follow: it says {answer!r}")

    # --- levers while the agent runs -------------------------------------------------

    def set_mains(self, plugged, notify=True):
        self._mains = plugged
        self.mains_file.write_text("1\n" if plugged else "0\n")
        if notify and self.agent:
            self.tool(["power", WINDOW_CLASS])

    def activate(self, scheme):
        """The user activates a scheme; Windows tells the agent's window through the
        marker setting, whose value follows the active scheme."""
        self.tool(["activate", SCHEMES[scheme]])
        self._active = scheme
        if self.agent:
            marker = 1043 if scheme == "agent" else 0
            self.tool(["notify", WINDOW_CLASS, MARKER, str(marker)])

    def _write_gpu(self):
        lines = [f"adapter {path} {low} {high} {nodes}"
                 for path, low, high, nodes in self.gpu_adapters]
        lines += [f"busy {pid} {a} {n} {share} {since:.6f}"
                  + (f" {after}" if after is not None else "")
                  for pid, a, n, share, since, after in self.busy_lines]
        write_whole(self.gpu_script, "\n".join(lines) + "\n")

    def set_busy(self, program, node, share, adapter=0, after=None):
        """From now on the node works `share` of the time for the program. after: a count
        of the driver's requests (ticks()); the share starts at the agent's counter reading
        in its first tick after that request instead, so that the tick which sees it first
        does not hang on when in the tick the test got here."""
        self.busy_lines.append((program.pid, adapter, node, share, time.time(), after))
        self._write_gpu()

    def start_program(self, name, windows=()):
        program = Program(self, name)
        for key, rect in windows:
            program.windows[key] = tuple(rect)
        self.programs.append(program)
        for attempt in range(1, STARTS + 1):
            program._prepare()
            program.process = self.host.start([self.run_dir / "workload.exe",
                                               windows_path(self.programs_dir), program.name])
            try:
                return program.wait_started()
            except ProgramEnded as ended:
                if attempt == STARTS or not ended.process.not_started():
                    raise
                note(f"Wine could not start {program.name}; starting it again")

    def start_tool(self, args, ready, what, env=None):
        """Starts a program of the test's in the background and waits until ready()
        holds: a program that Wine could not start is started again, one that ends first
        fails the wait (ProgramEnded)."""
        for attempt in range(1, STARTS + 1):
            process = self.host.start(args, env=env)
            try:
                self.wait_for(ready, what, START_SECONDS, process=process)
                return process
            except ProgramEnded as ended:
                if attempt == STARTS or not ended.process.not_started():
                    raise
                note(f"Wine could not start {args[0]} for {what}; starting it again")

    def end_programs(self):
        """Ends every program started since the last call, children included."""
        for p in self.programs:
            if not p.ended:
                p.ended = True
                p.apply(wait=False)
        for p in self.programs:
            if p.process:
                try:
                    p.process.wait(timeout=120)
                except subprocess.TimeoutExpired:
                    note(f"{p.name} had not ended 120 s after it was told to; it was ended")
                    p.process.kill()
            else:
                self.wait_for(lambda p=p: p._acked() >= p.gen, f"{p.name} to end")
        self.programs = []

    # --- the agent -------------------------------------------------------------------

    def _marks(self):
        """How many scheme markers the power store has seen written."""
        try:
            return self.power_store.read_text().count(f" {MARKER} ")
        except FileNotFoundError:
            return 0

    def start_agent(self):
        """Starts the agent and returns once its window exists: once it has marked the
        schemes, which its start-up does after it made the window. (Read from the power
        store, that costs no program start, which under qemu takes seconds: the road
        starts the agent some 70 times.) Wine's part of the start, up to the load of the
        agent's libraries (the power double notes it), may take minutes on a loaded
        machine; from there a start-up that has not marked the schemes within
        STALL_SECONDS has hung, and fails (AgentStalled)."""
        marks = self._marks()
        for attempt in range(1, STARTS + 1):
            for f in (self.readings_file, self.loaded_file, self.query_file):
                f.unlink(missing_ok=True)
            self._readings = 0
            self.agent = self.host.start(
                [self.korva], env=dict(self.agent_env(),
                                       KORVA_READING_FILE=windows_path(self.readings_file),
                                       KORVA_HOLD_FILE=windows_path(self.hold_file),
                                       KORVA_HELD_FILE=windows_path(self.held_file),
                                       KORVA_LOADED_FILE=windows_path(self.loaded_file),
                                       KORVA_QUERY_FILE=windows_path(self.query_file)))
            if self._wait_marks(marks, last=attempt == STARTS):
                break
            note(f"Wine could not start the agent (status {self.agent.returncode:#x} before the "
                 f"load of its libraries: {self.agent.stderr.strip()[-200:]!r}); starting it "
                 f"again ({attempt} of {STARTS - 1})")
        self._pulse_ticks, self._pulse_at, self._pulse_gate = \
            self.pulse(), time.monotonic(), self.gate_open()
        return self.agent

    def _wait_marks(self, marks, last):
        """Whether the start-up marked the schemes (await_start_up)."""
        try:
            loaded = await_start_up(self.agent, lambda: self._marks() > marks, self.loaded_file,
                                    self.end_agent, last)
        except AgentStalled:
            self.agent = None
            raise
        if loaded is None:
            return False
        self.slowest_start = max(self.slowest_start, loaded)
        return True

    def close_agent(self, timeout=60):
        """Closes the agent's window as another program would; returns its status. An
        agent that the watch found stalled was ended then: the stall is raised again, so
        that a test's clean-up reports it and not a close that could not happen."""
        if self.agent is None and self._stall:
            stall, self._stall = self._stall, None
            raise AgentStalled(stall)
        self.tool(["close", WINDOW_CLASS], check=False)
        try:
            self.agent.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            seen = self.last_seen()
            self.end_agent()
            raise AgentStalled(f"the agent did not end within {timeout} s of the close of "
                               f"its window (it was ended then); {seen}") from None
        status, self.agent = self.agent.returncode, None
        return status

    def ticks(self):
        """How many times the driver was asked for the scale: once in every tick in which
        the agent works."""
        self._ticks = max(self._ticks, file_number(self.ticks_file) or 0)
        return self._ticks

    def hold_after(self, request):
        """Holds the agent at the end of its first tick that made the driver's request
        `request` or a later one, before its next tick walks the screen, until the next
        call (None: no hold; a held agent goes on). The statistics double holds it."""
        self._hold = request
        write_whole(self.hold_file, f"{request or 0}\n")

    def hold_request(self):
        """The request that hold_after last set, or None."""
        return self._hold

    def held(self):
        """Whether the agent is held at the end of a tick (see hold_after)."""
        return bool(self._hold) and (file_number(self.held_file) or 0) >= self._hold

    def readings(self):
        """How many times the agent that start_agent started has read its performance
        counter (the statistics double counts them): once in every tick in which it
        measures, with or without the driver."""
        self._readings = max(self._readings, file_number(self.readings_file) or 0)
        return self._readings

    # --- what the agent did ------------------------------------------------------------

    def power_log(self):
        """The power store: its values, its active scheme, and the writes and activations
        in their order."""
        values, log, active = {}, [], None
        for line in self.power_store.read_text().splitlines():
            w = line.split()
            if not w:
                continue
            if w[0] in ("ac", "dc"):
                values[tuple(w[:4])] = int(w[4])
            elif w[0] == "active":
                active = w[1]
            elif w[0] == "activated":
                log.append(("activated", w[1]))
            elif w[0] == "wrote":
                log.append(("wrote", tuple(w[1:5]), int(w[5])))
        return values, active, log

    def agent_dc(self):
        values, _, _ = self.power_log()
        return [values.get(("dc", AGENT_SCHEME, PROCESSOR, s)) for s in SETTINGS]

    def agent_ac(self):
        values, _, _ = self.power_log()
        return [values.get(("ac", AGENT_SCHEME, PROCESSOR, s)) for s in SETTINGS]

    def profiles_applied(self):
        """The processor profile in the agent's scheme at each of its activations."""
        _, _, log = self.power_log()
        dc = {("dc", AGENT_SCHEME, PROCESSOR, s): v for s, v in zip(SETTINGS, INSTALLED_DC)}
        applied = []
        for entry in log:
            if entry[0] == "wrote":
                dc[entry[1]] = entry[2]
            elif entry[1] == AGENT_SCHEME:
                applied.append(profile_of([dc[("dc", AGENT_SCHEME, PROCESSOR, s)]
                                           for s in SETTINGS]))
        return applied

    def backlight(self):
        """The component's record (Enabled, Level) and every record written, in order."""
        record, writes = None, []
        for line in self.backlight_store.read_text().splitlines():
            w = line.split()
            if w and w[0] == "record":
                record = (int(w[1]), int(w[4]))
            elif w and w[0] == "wrote":
                writes.append((int(w[1]), int(w[4])))
        return record, writes

    def change_requests(self):
        """The driver's count of requests at each activation of the agent's scheme and at
        each backlight record written, in order (None where the store noted none): the
        count of the tick that made each change, as the doubles noted it."""
        def noted(words, at):
            return int(words[at]) if len(words) > at else None
        activations = [noted(line.split(), 2) for line in
                       self.power_store.read_text().splitlines()
                       if line.split()[:2] == ["activated", AGENT_SCHEME]]
        writes = [noted(line.split(), 6) for line in
                  self.backlight_store.read_text().splitlines()
                  if line.startswith("wrote ")]
        return {"profiles": activations, "backlight writes": writes}

    def _saved_values(self):
        """The per-user key's two values (None for one that is absent), or None without
        the key."""
        out = self.host.reg_query("HKCU\\" + TARNIS)
        if out is None:
            return None
        found = {}
        for line in out.splitlines():
            w = line.split()
            if len(w) == 3 and w[0].startswith("BacklightValue"):
                found[w[0]] = int(w[2], 16)
        return (found.get("BacklightValue1"), found.get("BacklightValue2"))

    def saved(self):
        """The user's values that the agent keeps in the per-user key, or None when it
        keeps none: no key, an empty key, or values marked missing."""
        values = self._saved_values()
        if values is None or all(v in (None, MISSING) for v in values):
            return None
        return values

    def copy_state(self, values=False):
        """The per-user key as a maintainer reads it: "no key", "an empty key", "missing
        marks" (both values 0xFFFFFFFF), "a copy (E, L)" or "half a copy (E, L)" (one value
        absent or marked missing); of the key's values as _saved_values gave them, or as
        they are now."""
        if values is False:
            values = self._saved_values()
        if values is None:
            return "no key"
        if values == (None, None):
            return "an empty key"
        if values == (MISSING, MISSING):
            return "missing marks"
        if None in values or MISSING in values:
            return f"half a copy {values}"
        return f"a copy {values}"
