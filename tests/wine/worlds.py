"""One scenario, two worlds: a bundled scenario run through korva-sim on the simulated
laptop and through the shipping agent on the Wine laptop, reduced to what the agent did
to its actuators, so that the two can be compared.

The desktop. On the simulated laptop the session's shell, explorer.exe, owns the desktop
window and the taskbar and has started the scenario's programs (their parent 3120); the
agent tracks it, and with it every program it started, wherever the grid finds it. Under
Wine (as a probe shows: `wintool point`) the grid finds there the base desktop window,
owned by Wine's own explorer.exe, which has started none of the test's programs and shows
no taskbar, and no shell window exists. So a scenario is compared only when the shell
changes nothing of what the simulated agent does: korva-sim must give the same outcome
with the session's shell and without one (`shell_matters`).

What is compared: the processor profile in the agent's scheme at each of its
activations, in order; every backlight record written, in order; and at the end the
profile, the record and the user's values in the per-user key. Then, for each of those
changes made with the gate open, the tick at which it came, within TICK_TOLERANCE
(below), and the GPU work that tick measured: per process and node, the busy share in
force over the interval the tick measured, which must be the same in both worlds. A
profile that is neither personality is named by the settings that differ on the Wine
side (laptop.profile_of); korva-sim's tick records name such a profile only "other".

The load figure itself is not compared: the Wine laptop does not see it, and rebuilding
it in the test would repeat the agent's smoothing. What the shares stand for is exact
on both sides, so it is compared instead: korva-sim measures a tick's share by the
simulated clock, and the Wine laptop's statistics double answers each query with the
running time as of the agent's own counter reading of that tick (doubles/
display_kernel.cpp), timed by the counter's own value, so each tick's usage is the share
set, and a share set with
a scenario event starts at the agent's next counter reading, as the simulated event
comes before the tick at its time. The same shares in the same ticks make the same
load figure, since both worlds smooth it with the same code.

Both worlds run the same agent sources, so a fault of the agent's own logic makes the
same wrong moves in both and cancels here by design; what this comparison catches is
a difference between the simulated platform and Wine's (a call, a record, a message).
The host tests and the road of one event, whose moves are written out in the test,
catch the agent's logic faults.

Timing. Wine runs in real time and a tick there takes the sampling interval plus the
tick's own work, which varies with the machine's load; the simulated clock moves a whole
interval per tick. So the Wine side runs with a short interval and keeps the scenario's
clock in ticks: an event at scenario time T, which on the simulated laptop falls after
ceil(T / interval) - 1 ticks, is made on the Wine laptop once the agent has made as many
ticks, while the agent is held at the end of the last of them (laptop.hold_after), so
that however long the test takes to make it, the agent's next tick finds it made. The
driver counts the ticks in which the gate is open (each asks it for the scale); ticks
with the gate shut are counted by the interval.
"""
import copy
import json
import math
import subprocess
import threading
import time

from laptop import AGENT_SCHEME, profile_of

# How many ticks apart the two worlds may make the same change with the gate open. Each
# tick's usage is exact on the Wine laptop (see the module's text) and a share starts at
# the tick it starts at in the simulation, so the smoothed load climbs tick for tick as
# korva-sim's does. The agent is held at the end of the tick after which the scenario's
# events land until the test has made them (a window takes up to seconds to open under
# qemu; before the hold, one opened while the next tick walked the screen and was seen a
# tick late, which a CI run caught), and the doubles note the tick that made each change
# (the watch that looks every 20 ms can look a tick late on a starved machine). So every
# such change came at the same tick in both worlds in every run here. What can still
# move one is an event made unheld: the agent is not held across a lever (the broadcast
# needs its window), so an event in the same tick after a lever, or one whose tick the
# agent passed while the lever ran, lands as the clock finds it: a tick for each.
TICK_TOLERANCE = 2
# A change made with the gate shut (the relax after a plug-in or the user's switch of
# schemes) has no tick to compare: no request counts the agent's shut ticks, the clock
# counts them by time at one per 1.02 intervals, and the agent's first shut tick came
# 1.6 s after the broadcast under qemu on a loaded machine (16 ticks by the clock, where
# the simulated one comes at the next tick). Its order among the changes is compared.


class NotExpressible(Exception):
    """A scenario, or a part of it, that the Wine laptop cannot play."""


def wine_form(doc, screen):
    """The scenario both worlds run, and notes on what was left out. Raises
    NotExpressible for a scenario whose heart Wine cannot play."""
    doc = copy.deepcopy(doc)
    notes = []
    if doc.get("faults"):
        raise NotExpressible("it fails platform calls on demand; under Wine every call "
                             "is Wine's own")
    for p in doc.get("processes", []):
        if p.get("elevated"):
            raise NotExpressible(f"process {p['pid']} refuses the agent's user; Wine gives "
                                 "every program of the user every right")
    adapters = doc.get("adapters", [])
    if len(adapters) != 1:
        raise NotExpressible("Wine lists one display adapter")
    if adapters[0]["description"] == "Microsoft Basic Render Driver":
        raise NotExpressible("Wine's adapter is not the software render adapter")
    for change in doc.get("power", {}).get("active", []):
        if change["scheme"] == "none":
            raise NotExpressible("no active scheme: the power double always has one")
    width = doc.get("screen", {}).get("width", 1920)
    height = doc.get("screen", {}).get("height", 1080)
    if (width, height) != tuple(screen):
        raise NotExpressible(f"a {width} x {height} screen; the display is "
                             f"{screen[0]} x {screen[1]}")
    console = doc.pop("console", [])
    if any(c["at"] == 0 and c["session"] != 1 for c in console):
        raise NotExpressible("the agent's session is not at the console")
    changes = [c["at"] for c in console if c["at"] > 0 and c["session"] != 1]
    if changes:
        doc["duration"] = min(min(changes), doc["duration"])
        notes.append(f"played up to {doc['duration']} s, where another session takes the "
                     "console: Wine has one session, always at the console")
    if doc.get("driver", {}) is None:
        notes.append("no driver: under Wine the device is there and refuses the request, "
                     "which gives the same scale 0")
    return doc, notes


def busy_measured(lines, ended, measures, gone):
    """The GPU work that a tick measured, as {(pid, adapter, node): share}: of the lines
    (pid, adapter, node, share, start), in the order they were set, those whose start lies
    before the interval the tick measured (measures(start)), less the processes gone by
    the tick (ended: pid to the end, gone(end)); shares of 0 are left out."""
    shares = {}
    for pid, adapter, node, share, start in lines:
        if measures(start):
            shares[(pid, adapter, node)] = share
    return {k: v for k, v in shares.items() if v and not (k[0] in ended and gone(ended[k[0]]))}


def sim_outcome(korva_sim, scenario_path, jsonl_path, scenario=None):
    """Runs korva-sim on a scenario or a recording and reduces its journal and ticks; with
    the scenario's text (scenario), also the GPU work each change's tick measured."""
    subprocess.run([str(korva_sim), str(scenario_path), "--jsonl", str(jsonl_path), "-q"],
                   check=True, stdout=subprocess.DEVNULL)
    ticks, events = [], []
    with open(jsonl_path) as lines:
        for line in lines:
            record = json.loads(line)
            if record["type"] == "tick":
                ticks.append(record)
            elif record["type"] == "event":
                events.append(record)
    names = {"other": "other (neither personality; korva-sim names no setting)"}

    def profile_at(t):
        # The tick record is taken right after the tick: the first one at or after an
        # activation shows the values the activation applied.
        for tick in ticks:
            if tick["time"] >= t:
                return names.get(tick["profile"], tick["profile"])
        return None

    def tick_of(t):
        # The ticks made up to and including the one that made a change at time t; 0 for
        # the start-up, before the first tick.
        return sum(1 for tick in ticks if tick["time"] < t - 1e-9) + (
            1 if any(abs(tick["time"] - t) < 1e-9 for tick in ticks) else 0)

    activations = [e for e in events
                   if e["kind"] == "power.activate" and e["text"] == "agent scheme"]
    profiles = [profile_at(e["time"]) for e in activations]
    writes, write_times = [], []
    for e in events:
        if e["kind"] == "backlight.write":
            fields = dict(f.split("=") for f in e["text"].split())
            writes.append((int(fields["Enabled"]), int(fields["Level"])))
            write_times.append(e["time"])
    # The GPU work each change's tick measured, from the scenario: the simulated tick at
    # time t measures the interval since the tick before, t - interval, and an event and a
    # tick at the same time come in that order.
    doc = scenario or {}
    interval = doc.get("tuning", {}).get("SamplingInterval", 1000) / 1000
    lines, ended = [], {}
    for p in doc.get("processes", []):
        begin = p.get("start", 0)
        lines += [(p["pid"], g.get("adapter", 0), g["node"], g["busy"], max(g["at"], begin))
                  for g in p.get("gpu", [])]
        if "end" in p:
            ended[p["pid"]] = p["end"]
    lines.sort(key=lambda line: line[4])

    def busy_at(t):
        if tick_of(t) == 0:
            return None  # the start-up's change: no tick measured anything yet
        tick = next((tick["time"] for tick in ticks if tick["time"] >= t - 1e-9), None)
        if tick is None:
            return None
        return busy_measured(lines, ended, lambda start: start <= tick - interval + 1e-9,
                             lambda end: end <= tick + 1e-9)

    last = ticks[-1]
    outcome = {
        "profiles": profiles,
        "backlight writes": writes,
        "final profile": names.get(last["profile"], last["profile"]),
        "final record": tuple(last["backlight"]),
        "saved": tuple(last["saved"]) if last["saved"] else None,
        "ticks": {"profiles": [tick_of(e["time"]) for e in activations],
                  "backlight writes": [tick_of(t) for t in write_times]},
    }
    if scenario is not None:
        outcome["busy"] = {"profiles": [busy_at(e["time"]) for e in activations],
                           "backlight writes": [busy_at(t) for t in write_times]}
    return outcome


OUTCOME = ("profiles", "backlight writes", "final profile", "final record", "saved")


def moves(outcome):
    """What the agent did, without when: the part of an outcome compared exactly."""
    return {k: outcome[k] for k in OUTCOME}


def ticks_apart(sim, wine):
    """For each kind of change, the changes made with the gate open whose ticks lie more
    than TICK_TOLERANCE apart, as (change's place, korva-sim's tick, Wine's tick); only
    where both worlds made the same changes."""
    return {kind: [(i, s, w) for i, (s, w, shut) in enumerate(
                zip(sim["ticks"][kind], wine["ticks"][kind], wine["shut"][kind]))
                   if not shut and abs(w - s) > TICK_TOLERANCE]
            for kind in sim["ticks"]}


def largest_tick_difference(sim, wine):
    """How many ticks apart the two worlds made a change with the gate open, at most (None
    when they made none)."""
    apart = [abs(w - s) for kind in sim["ticks"] for s, w, shut in
             zip(sim["ticks"][kind], wine["ticks"][kind], wine["shut"][kind]) if not shut]
    return max(apart, default=None)


def busy_apart(sim, wine):
    """For each kind of change, the changes made with the gate open whose ticks measured
    other GPU work in the two worlds, as (change's place, korva-sim's, Wine's); only where
    both worlds made the same changes."""
    return {kind: [(i, s, w) for i, (s, w, shut) in enumerate(
                zip(sim["busy"][kind], wine["busy"][kind], wine["shut"][kind]))
                   if not shut and s != w]
            for kind in sim["busy"]}


def shell_matters(korva_sim, form, folder, name):
    """Whether the session's shell changes what the simulated agent does with the
    scenario: its outcome without a shell, where only the base desktop shows, against
    the outcome as the scenario stands. Wine's desktop process has started none of the
    test's programs, so the Wine laptop can only play the first."""
    outcomes = []
    for suffix, doc in (("", form), ("-no-shell", dict(form, shell=None))):
        path = folder / f"{name}{suffix}.json"
        path.write_text(json.dumps(doc))
        outcomes.append(moves(sim_outcome(korva_sim, path, folder / f"{name}{suffix}.jsonl")))
    return outcomes[0] != outcomes[1]


class TickClock:
    """The scenario's clock on the Wine laptop, in the agent's ticks."""

    def __init__(self, laptop, interval_ms):
        self.laptop = laptop
        self.interval = interval_ms / 1000
        self.base = laptop.ticks()  # the driver counts for every run since it started
        self.gate_open = True
        self.shut_since = None
        self.shut_ticks = 0  # ticks counted by time while the gate was shut
        self.frozen = None  # the tick at which a running lever began

    def done(self):
        if self.frozen is not None:
            return self.frozen
        shut = self.shut_ticks
        if not self.gate_open:
            # A shut tick does almost nothing: its period is the interval.
            shut += int((time.monotonic() - self.shut_since) / (self.interval * 1.02))
        return self.laptop.ticks() - self.base + shut

    def set_gate(self, open_):
        if open_ == self.gate_open:
            return
        if open_:
            self.shut_ticks += int((time.monotonic() - self.shut_since) /
                                   (self.interval * 1.02))
        else:
            self.shut_since = time.monotonic()
        self.gate_open = open_

    def lever(self, act):
        """Runs a lever whose change reaches the agent only when the lever is done (a
        broadcast the test sends): the simulated change takes no time, so neither the
        seconds nor the ticks the lever takes here count on the scenario's clock."""
        # What changes meanwhile (the user's activation in the power store, the agent's
        # answer to the broadcast) came at the lever's tick, as in the simulation.
        self.frozen = self.done()
        started, ticks = time.monotonic(), self.laptop.ticks()
        try:
            act()
        finally:
            self.base += self.laptop.ticks() - ticks
            if not self.gate_open:
                self.shut_since += time.monotonic() - started
            self.frozen = None

    def request_of(self, n):
        """The driver's count of requests at which the clock reaches tick n, should the
        gate stay open until then."""
        return self.base + n - self.shut_ticks

    def wait_ticks(self, n):
        # However long the machine takes: the laptop's watch fails a stalled agent, and
        # with the gate shut the clock counts by time.
        self.laptop.wait_for(lambda: self.done() >= n, f"tick {n} of the agent", timeout=None)


class ChangeWatch(threading.Thread):
    """Notes the tick of the agent's clock at which each activation of its scheme and each
    backlight write appears in the doubles' stores, polling beside the test's own work, so
    that the start-up's changes are seen before the first tick too."""

    def __init__(self, laptop, clock):
        super().__init__(daemon=True)
        self.laptop, self.clock = laptop, clock
        self.ticks = {"profiles": [], "backlight writes": []}
        self.shut = {"profiles": [], "backlight writes": []}  # seen with the gate shut
        # The driver's count of requests when each was seen: the request of the tick that
        # made it.
        self.requests = {"profiles": [], "backlight writes": []}
        self.stopping = threading.Event()

    def look(self):
        shut = not self.clock.gate_open
        tick = self.clock.done()
        request = self.laptop.ticks()
        try:
            counts = {"profiles": len(self.laptop.profiles_applied()),
                      "backlight writes": len(self.laptop.backlight()[1])}
        except (OSError, ValueError, KeyError):
            return  # a store caught between its writer's steps: the next look reads it
        for kind, n in counts.items():
            self.shut[kind] += [shut] * (n - len(self.ticks[kind]))
            self.requests[kind] += [request] * (n - len(self.ticks[kind]))
            self.ticks[kind] += [tick] * (n - len(self.ticks[kind]))

    def run(self):
        while not self.stopping.wait(0.02):
            self.look()

    def stop(self):
        self.stopping.set()
        self.join()
        self.look()


def ticks_before(t, interval_s):
    """The ticks the simulated agent has made before an event at time t (an event and a
    tick at the same time: the event comes first)."""
    return max(math.ceil(t / interval_s - 1e-9) - 1, 0)


# The order among a scenario's events at one time of a change of the power supply or of
# the active scheme: after the windows (1), the work (2) and the ends (3).
LEVER = 4


def play_under_wine(laptop, doc, interval_ms):
    """Plays a scenario (in its Wine form) on the Wine laptop with the shipping agent and
    returns what the agent did, reduced as sim_outcome does."""
    tuning = dict(doc.get("tuning", {}))
    interval_s = tuning.get("SamplingInterval", 1000) / 1000
    tuning["SamplingInterval"] = interval_ms
    power = doc.get("power", {})
    mains = sorted(power.get("mains", [{"at": 0, "plugged": False}]), key=lambda c: c["at"])
    active = sorted(power.get("active", [{"at": 0, "scheme": "agent"}]), key=lambda c: c["at"])
    backlight = doc.get("backlight", {})
    driver = doc.get("driver", {})
    state = {"mains": mains[0]["plugged"] if mains[0]["at"] == 0 else False,
             "active": active[0]["scheme"] if active[0]["at"] == 0 else "agent"}
    installed = power.get("agent_scheme", True)
    laptop.reset(mains=state["mains"], active=state["active"], scheme_installed=installed,
                 record=(backlight.get("enabled", 1), backlight.get("level", 80)),
                 saved=backlight.get("saved"), component=backlight.get("component", True),
                 scale=None if driver is None else driver.get("scale"), tuning=tuning,
                 nodes=doc["adapters"][0]["nodes"])

    # Every change of the scenario as (time, order, action); the order keeps a process's
    # windows before its work.
    events = []
    # The driver's count of requests when the scenario's clock reached the event's time.
    landed = [None]
    # The work set and the ends, as busy_measured takes them, with the count of requests
    # after which each came (None: before the agent started).
    gpu_lines, ended = [], {}
    programs = {}
    by_pid = {}

    def start(i, p):
        parent = by_pid.get(p.get("parent"))
        name = f"p{i}"
        programs[i] = parent.start_child(name) if parent else laptop.start_program(name)
        by_pid[p["pid"]] = programs[i]

    def set_busy(p, i, g):
        # From the agent's next tick on, as on the simulated laptop, where the event comes
        # before the tick at its time: whatever the opening of a window before it took.
        adapter = g.get("adapter", 0)
        laptop.set_busy(programs[i], g["node"], g["busy"], adapter, after=landed[0])
        gpu_lines.append((p["pid"], adapter, g["node"], g["busy"], landed[0]))

    def end_program(p, i):
        programs[i].end()
        ended[p["pid"]] = landed[0]

    # Starting a program is a Wine process start, which under qemu lasts several ticks:
    # every program is started before the agent, parents first, and lies hidden until its
    # windows open. A child found early below a visible parent is tracked with no GPU
    # time, which moves no load.
    processes = list(enumerate(doc.get("processes", [])))
    for i, p in sorted(processes, key=lambda ip: ip[1].get("start", 0)):
        start(i, p)
    for i, p in processes:
        begin = p.get("start", 0)
        end = p.get("end", math.inf)
        for w, window in enumerate(p.get("windows", [])):
            key, rect = f"w{w}", window["rect"]
            opened = max(window.get("open", 0), begin)
            events.append((opened, 1, lambda i=i, key=key, rect=rect:
                           programs[i].open(key, rect)))
            closed = min(window.get("close", math.inf), end)
            if closed < math.inf:
                events.append((closed, 1, lambda i=i, key=key: programs[i].close(key)))
        for g in p.get("gpu", []):
            events.append((max(g["at"], begin), 2, lambda p=p, i=i, g=g: set_busy(p, i, g)))
        if end < math.inf:
            events.append((end, 3, lambda p=p, i=i: end_program(p, i)))

    clock = TickClock(laptop, interval_ms)

    def gate():
        clock.set_gate(not state["mains"] and state["active"] == "agent" and installed)

    def set_mains(plugged):
        state["mains"] = plugged
        clock.lever(lambda: laptop.set_mains(plugged))
        gate()

    def set_active(scheme):
        state["active"] = scheme
        clock.lever(lambda: laptop.activate(scheme))
        gate()

    for c in mains:
        if c["at"] > 0:
            events.append((c["at"], LEVER, lambda c=c: set_mains(c["plugged"])))
    for c in active:
        if c["at"] > 0:
            events.append((c["at"], LEVER, lambda c=c: set_active(c["scheme"])))
    events.sort(key=lambda e: (e[0], e[1]))

    for t, _, action in [e for e in events if e[0] == 0]:
        action()
    gate()
    # The events by the tick after which they land. The agent is held at the end of that
    # tick while the test makes them (laptop.hold_after), so that its next tick finds them
    # made, however long a window takes to open here, as the simulated tick does.
    timed = [e for e in events if 0 < e[0] < doc["duration"]]
    groups = sorted({ticks_before(t, interval_s) for t, _, _ in timed})

    def hold_for(n):
        # Only while the gate is open do the driver's requests count the ticks; with it
        # shut the events land as the clock finds them. A lever's broadcast needs the
        # agent's window, so a lever is never made while the agent is held.
        request = clock.request_of(n) if n is not None and clock.gate_open else None
        laptop.hold_after(request if request is not None and request > laptop.ticks()
                          else None)

    before = laptop.ticks()
    started = time.monotonic()
    watch = ChangeWatch(laptop, clock)
    watch.start()
    try:
        hold_for(groups[0] if groups else None)
        held = 0
        laptop.start_agent()
        reached = None
        for g, n in enumerate(groups):
            clock.wait_ticks(n)
            if laptop.hold_request():
                laptop.wait_move(laptop.held, f"stop at the hold after tick {n}", 5)
                held += 1
            for t, order, action in [e for e in timed if ticks_before(e[0], interval_s) == n]:
                if order == LEVER:
                    laptop.hold_after(None)
                if t != reached:
                    reached, landed[0] = t, laptop.ticks()
                action()
            hold_for(groups[g + 1] if g + 1 < len(groups) else None)
        clock.wait_ticks(ticks_before(doc["duration"], interval_s) + 1)
        status = laptop.close_agent()
    finally:
        laptop.hold_after(None)
        watch.stop()
    wall = time.monotonic() - started
    laptop.end_programs()

    record, writes = laptop.backlight()
    dc = laptop.agent_dc()
    ticks = clock.done()

    # The watch sees a change up to a look after the tick that made it, later on a starved
    # machine; the stores note the driver's count when each change was made, which puts a
    # change made with the gate open at its own tick.
    requests = laptop.change_requests()
    for kind, made in requests.items():
        for i, request in enumerate(made[:len(watch.ticks[kind])]):
            if request is not None and not watch.shut[kind][i]:
                watch.ticks[kind][i] -= watch.requests[kind][i] - request
                watch.requests[kind][i] = request

    def busy_at(request):
        # The tick of request c measured from its reading back to the reading of request
        # c - 1; a share set after request a starts at the reading of request a + 1.
        if request <= before:
            return None  # the start-up's change: no tick measured anything yet
        return busy_measured(gpu_lines, ended,
                             lambda after: after is None or after <= request - 2,
                             lambda after: after is None or after < request)
    return {
        "profiles": laptop.profiles_applied(),
        "backlight writes": writes,
        "final profile": profile_of(dc) if installed else "no_scheme",
        "final record": record,
        "saved": laptop.saved(),
        "ticks": watch.ticks,
        "shut": watch.shut,
        "busy": {kind: [busy_at(c) for c in counts] for kind, counts in watch.requests.items()},
    }, {"status": status, "seconds": wall, "ticks": ticks, "held": held,
        "event ticks": len(groups)}
