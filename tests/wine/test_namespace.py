"""What the namespace of a Wine test promises (winehost.py): whatever the test leaves
running, an X server, a Wine server that went into the background, a 32-bit program (run
by qemu-i386 where the kernel runs no 32-bit code), ends with the test, whether the test
fails without cleaning up, the test runner kills it at a timeout, or `timeout` stops it
with SIGTERM; and what the test mounts, its binfmt_misc entry and a folder of its own
over a system folder, is seen by nothing outside.

This script checks from outside; run with --leave-running it is the test that leaves
those programs behind."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import uuid
from pathlib import Path

import winehost

MARK = "KORVA_NAMESPACE_TEST_MARK"
ARGS = None


def programs_in_this_namespace():
    names = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                names.append(os.path.basename(os.readlink(entry / "exe")))
            except OSError:
                pass
    return names


# A system folder that a test covers with its own (Wine reads the power supplies there).
COVERED = Path("/sys/class/power_supply")


def leave_running(folder, ending):
    """Inside the namespace: covers a system folder, starts what a test leaves behind, says
    so, then ends as told once the checker says go (a line on standard input): the
    checker reads what runs while it runs, not while the namespace is being torn down."""
    own = folder / "covering"
    own.mkdir(parents=True)
    (own / "covered-by-test").write_text("")
    winehost.bind_mount(own, COVERED)
    if not (COVERED / "covered-by-test").exists():
        sys.exit(f"{COVERED} was not covered")
    winehost.start_display()
    env = dict(os.environ)
    for bits in (64, 32):
        env["WINEPREFIX"] = str(folder / f"prefix{bits}")
        os.mkdir(env["WINEPREFIX"])
        if bits == 64:
            # Goes into the background once it serves, as a test's persistent server does.
            subprocess.run([winehost.WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL,
                           check=True)
        else:
            subprocess.Popen([winehost.need("/usr/lib/wine/wineserver32"), "-p", "-f"],
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    expected = {"Xvfb", "wineserver64",
                os.path.basename(winehost.i386_interpreter or "wineserver32")}
    # Seconds on a quiet machine; a loaded one may take minutes to start qemu's programs.
    deadline = time.monotonic() + 300
    while not expected <= set(programs_in_this_namespace()):
        if time.monotonic() > deadline:
            sys.exit(f"not all started: {programs_in_this_namespace()}")
        time.sleep(0.2)
    print("running", flush=True)
    sys.stdin.readline()
    if ending == "fails":
        sys.exit(1)
    time.sleep(600)


def marked(mark):
    """Processes, seen from outside, whose environment carries the mark: pid -> command."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        if f"{MARK}={mark}".encode() in environ:
            found[int(entry.name)] = command.decode(errors="replace").strip()
    return found


class NamespaceEndsWhatTheTestLeft(unittest.TestCase):
    def test_nothing_outlives_the_test(self):
        # A test that fails without closing its host, one the runner kills with SIGKILL (no
        # cleanup code of ours runs at all), and one that `timeout` stops with SIGTERM, to
        # which unshare is deaf.
        for ending in ("fails", "is killed", "is stopped"):
            with self.subTest(ending=ending):
                mark = uuid.uuid4().hex
                folder = Path(ARGS.build).resolve() / "wine-tests" / f"namespace-{mark}"
                env = dict(os.environ)
                env[MARK] = mark
                env.pop(winehost.INSIDE, None)
                child = subprocess.Popen(
                    [sys.executable, __file__, "--leave-running", ending, "--folder", folder],
                    env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(child.stdout.readline().strip(), "running")
                    running = marked(mark)
                    # The script outside and unshare, the script inside, Xvfb, two Wine
                    # servers.
                    self.assertGreaterEqual(len(running), 6, running)
                    self.assertFalse((COVERED / "covered-by-test").exists())
                    if ending == "fails":
                        child.stdin.write("go\n")
                        child.stdin.flush()
                    else:
                        child.send_signal(signal.SIGKILL if ending == "is killed" else
                                          signal.SIGTERM)
                    stopped = time.monotonic()
                    child.wait(timeout=300)
                    if ending == "is stopped":
                        self.assertLess(time.monotonic() - stopped, winehost.STOP_GRACE + 10)
                        self.assertNotEqual(child.returncode, 0)
                    deadline = time.monotonic() + 120
                    while marked(mark) and time.monotonic() < deadline:
                        time.sleep(0.2)
                    self.assertEqual(marked(mark), {})
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                    child.stdin.close()
                    child.stdout.close()
                    shutil.rmtree(folder, ignore_errors=True)
        self.assertFalse(os.path.exists("/proc/sys/fs/binfmt_misc/korva-i386"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--leave-running", choices=("fails", "is killed", "is stopped"))
    parser.add_argument("--folder", type=Path)
    ARGS, rest = parser.parse_known_args()
    if ARGS.leave_running:
        winehost.enter_namespace()
        leave_running(ARGS.folder, ARGS.leave_running)
    else:
        sys.exit(winehost.run_unittests(rest))
