#!/usr/bin/env python3
"""Instructions per observation tick, the agent's own apart from the simulated platform's.

Runs `korva-bench-observe --instructions SCENE TICKS` under callgrind, collecting only
inside KorvaMeasuredTicks, and reads the call graph: the tick is what
RefreshTrackedProcesses and SampleGpuUsage cost with everything they call; the platform
is what every call from the agent's code into the simulated machine costs with
everything it calls; the agent is the rest (its own code and the library code it calls,
such as memset or the allocator). Counting instructions, unlike reading a clock around
each call, adds nothing to either side; the bench's call wrappers (a counter each) are
reported apart and charged to neither.

    python3 bench/instruction_split.py build/host/bench/korva-bench-observe [SCENE...]
"""
import os
import re
import subprocess
import sys
import tempfile

SCENES = ["desktop/100", "desktop/250", "desktop/1000", "desktop/4000", "tracked/910"]
TICKS = 5
TICK_FUNCTIONS = {"RefreshTrackedProcesses()", "SampleGpuUsage()"}


def parse(path):
    """Functions' files and self costs, and call arcs with their inclusive costs."""
    names = {"fl": {}, "fn": {}}
    file_of = {}
    self_cost = {}
    arcs = {}
    fl = fn = cfl = cfn = None
    pending_call = False

    def resolve(kind, text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind][m.group(1)]

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if pending_call:
                cost = int(line.split()[1]) if len(line.split()) > 1 else 0
                arcs[(fn, cfn)] = arcs.get((fn, cfn), 0) + cost
                pending_call = False
                cfl = None
                continue
            if line.startswith("fl="):
                fl = resolve("fl", line[3:])
            elif line.startswith(("fi=", "fe=")):
                resolve("fl", line[3:])
            elif line.startswith("fn="):
                fn = resolve("fn", line[3:])
                file_of.setdefault(fn, fl)
                cfl = None
            elif line.startswith(("cfl=", "cfi=")):
                cfl = resolve("fl", line[4:])
            elif line.startswith("cfn="):
                cfn = resolve("fn", line[4:])
                # Without a file of its own, the callee is in the caller's file.
                file_of.setdefault(cfn, cfl if cfl is not None else fl)
            elif line.startswith("calls="):
                pending_call = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                parts = line.split()
                if len(parts) > 1 and fn is not None:
                    self_cost[fn] = self_cost.get(fn, 0) + int(parts[1])
    return file_of, self_cost, arcs


def is_wrapper(fn):
    return fn.startswith("__wrap_") or "MarkedQueryStatistics" in fn or "InPlatform" in fn


def is_platform(fn, file_of):
    return "/sim/" in (file_of.get(fn) or "") or is_wrapper(fn)


def is_agent(fn, file_of):
    path = file_of.get(fn) or ""
    return "/agent/" in path or "/framework/" in path


def split(binary, scene, ticks):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--separate-recs=1",
             "--toggle-collect=KorvaMeasuredTicks", f"--callgrind-out-file={out}",
             binary, "--instructions", scene, str(ticks)],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        file_of, self_cost, arcs = parse(out)
    tick = sum(c for (caller, callee), c in arcs.items()
               if callee in TICK_FUNCTIONS and caller not in TICK_FUNCTIONS)
    into_platform = sum(c for (caller, callee), c in arcs.items()
                        if is_agent(caller, file_of) and is_platform(callee, file_of))
    wrappers = sum(c for fn, c in self_cost.items() if is_wrapper(fn))
    agent = tick - into_platform
    platform = into_platform - wrappers
    return tick / ticks, agent / ticks, platform / ticks, wrappers / ticks


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = sys.argv[1]
    scenes = sys.argv[2:] or SCENES
    print(f"{'scene':<14} {'tick':>12} {'agent':>11} {'platform':>12} {'agent/platform':>15}"
          f" {'wrappers':>9}")
    for scene in scenes:
        tick, agent, platform, wrappers = split(binary, scene, TICKS)
        print(f"{scene:<14} {tick:12,.0f} {agent:11,.0f} {platform:12,.0f} "
              f"{100 * agent / platform:14.1f}% {wrappers:9,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
