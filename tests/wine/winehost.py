"""The world a Windows program's test runs in: a namespace of the test's own, a fresh Wine
prefix and a private X display.

Every test script starts with parse_arguments(), which runs the script again inside new
user, mount and process namespaces (unshare). There the script is root of its own user
namespace, mapped to the user who started it, and so:
- whatever it mounts (binfmt_misc below; a folder of its own over a system folder) is seen
  by nothing outside the test;
- every process it starts runs in the namespace too, and whatever is left when the script
  ends (a Wine server, Xvfb, a program that hangs) is killed by the kernel with it, also
  when the test runner kills the script at a timeout.

One 64-bit prefix runs both bitnesses: 64-bit programs through Wine's 64-bit loader, and
32-bit programs, which that loader hands to Wine's 32-bit side (wine32). Where the kernel
runs no 32-bit code, the namespace routes 32-bit Linux programs to qemu-i386 through a
binfmt_misc entry of its own.

The script outside the namespace stays, as the namespace's supervisor: unshare ignores
SIGTERM, and the script inside, the namespace's first process, hears only the signals it
has a handler for. A SIGTERM, SIGHUP or SIGINT that reaches either (`timeout`, a person's
Ctrl+C, a runner's stop) stops the test inside, which exits as stopped; should it not
have gone within STOP_GRACE seconds, the namespace is killed. Killed itself (SIGKILL), the
outer script takes the namespace with it.

A test sets its program up in WineHost.root (a folder per test script): the doubles
copied beside the program, registry through reg_import and register_com_server. A
script whose tests all pass removes that folder, its prefix of about 1.3 GB included; a
script that fails or is stopped keeps it for a look, names it in its output, and removes
the oldest kept ones of the same build folder's parent beyond KORVA_WINE_KEEP (2).
"""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
INSIDE = "KORVA_WINE_NAMESPACE"
WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver"
# Seconds the test inside has to stop after a stop signal before its namespace is killed.
STOP_GRACE = 20
# How often a program is started again when Wine says it could not start it, and what
# Wine says then: on a loaded machine the program that Wine's start-up hands a program to
# (start.exe) fails now and then with this (seen for regedit, the agent and wintool
# alike), before the program has run any code of its own.
STARTS = 4
START_FAILURE = "ShellExecuteEx failed: Internal error"


def listed_programs():
    """Program -> Debian package, from the project's one list of outside programs."""
    text = (SOURCE / "scripts" / "programs.sh").read_text()
    table = text.split("<<'END'\n", 1)[1].split("\nEND\n", 1)[0]
    found = {}
    for line in table.splitlines():
        group, package, *programs = line.split()
        for p in programs:
            if p != "-":
                found[p] = package.split(">=")[0]
    return found


def need(program):
    """The path of an outside program the tests run; stops the test with the package to
    install when it is missing or not in scripts/programs.sh."""
    package = listed_programs().get(program)
    if package is None:
        raise SystemExit(f"{program} is run by the Wine tests but is not listed in "
                         "scripts/programs.sh")
    path = program if program.startswith("/") else shutil.which(program)
    if not path or not os.access(path, os.X_OK):
        raise SystemExit(f"{program} is missing: install the Debian package {package} "
                         "(bash scripts/deps.sh does)")
    return path


def windows_path(p):
    """The path of a host file as Wine's programs see it, through drive Z:."""
    return "Z:" + str(p).replace("/", "\\")


# i386 ELF programs, executables and shared objects alike: the identification bytes (32-bit,
# little-endian, version 1, any OS ABI), e_type 2 or 3, e_machine 3. binfmt_misc takes the
# bytes written as \xNN escapes.
_I386_MAGIC = bytes([0x7F, 0x45, 0x4C, 0x46, 1, 1, 1, 0] + [0] * 8 + [2, 0, 3, 0])
_I386_MASK = bytes([0xFF] * 7 + [0] * 9 + [0xFE, 0xFF, 0xFF, 0xFF])


def _escaped(data):
    return "".join(f"\\x{b:02x}" for b in data)


def can_execute(program):
    """Whether the kernel runs the program, by itself or through a binfmt_misc entry."""
    try:
        subprocess.run([program, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        return True
    except OSError:
        return False


# The program that runs i386 programs in this namespace, where the kernel does not.
i386_interpreter = None


def _route_i386_to_qemu():
    """Wine's 32-bit side runs on a kernel without 32-bit support through qemu-i386,
    registered in this namespace's own binfmt_misc (Linux 6.7 or later)."""
    global i386_interpreter
    wine32 = need(WINE32)
    if can_execute(wine32):
        return
    qemu = need("qemu-i386")
    binfmt = "/proc/sys/fs/binfmt_misc"
    mounted = subprocess.run([need("mount"), "-t", "binfmt_misc", "binfmt_misc", binfmt],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if mounted.returncode != 0:
        raise SystemExit(
            "This kernel runs no 32-bit programs, and binfmt_misc could not be mounted in the "
            "test's namespace to run them through qemu-i386 (that needs Linux 6.7 or later): "
            + mounted.stderr.strip())
    # F: the interpreter is opened now, so it is found whatever the program's mounts.
    with open(binfmt + "/register", "w") as f:
        f.write(f":korva-i386:M::{_escaped(_I386_MAGIC)}:{_escaped(_I386_MASK)}:{qemu}:F")
    if not can_execute(wine32):
        raise SystemExit(f"{wine32} does not start through {qemu}")
    i386_interpreter = qemu


def _check_server_folder():
    """Wine's server keeps its socket in /tmp/.wine-UID, and the namespace's user is root:
    a folder of that name that another user made is not ours to use."""
    folder = "/tmp/.wine-0"
    if os.path.exists(folder) and os.stat(folder).st_uid != os.getuid():
        raise SystemExit(f"{folder} belongs to another user, so Wine's server cannot start "
                         "in the tests' namespace; remove it (or run the tests as its owner)")


class Stopped(KeyboardInterrupt):
    """A stop signal inside the namespace: a KeyboardInterrupt, which unittest lets through
    where it would record any other exception as the test's error."""


def _stop_on_signals():
    """Inside: a stop signal ends the run (once; a second one while it stops is ignored)."""
    def stop(signum, frame):
        for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(s, signal.SIG_IGN)
        raise Stopped(f"stopped by {signal.Signals(signum).name}")
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)


def _die_with_parent():
    """In unshare before it runs: killed when the supervising script dies, however it
    dies; unshare's --kill-child then takes the namespace down."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _children(pid):
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry.name))
    return found


def _supervise(inner):
    """Outside: waits for the namespace's unshare; a stop signal is passed on to the script
    inside as SIGTERM, and the namespace is killed if it has not ended STOP_GRACE seconds
    later. Returns the exit status (128 + N for an end by signal N)."""
    stopping = []

    def forward(signum, frame):
        if not stopping:
            stopping.append(time.monotonic())
            print(f"{Path(sys.argv[0]).name}: {signal.Signals(signum).name}: stopping the "
                  "test", file=sys.stderr, flush=True)
        # Ctrl+C reaches the script inside from the terminal itself.
        if signum != signal.SIGINT:
            for child in _children(inner.pid):
                try:
                    os.kill(child, signal.SIGTERM)
                except OSError:
                    pass
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, forward)
    # A wait without a timeout would go on after the signal's handler, past the grace.
    while True:
        try:
            status = inner.wait(timeout=1)
            return 128 - status if status < 0 else status
        except subprocess.TimeoutExpired:
            if stopping and time.monotonic() - stopping[0] > STOP_GRACE:
                inner.kill()


def enter_namespace():
    """Runs this script again inside a namespace of its own (see the module's notes) and
    exits with its status; inside, sets the namespace up and returns."""
    if os.environ.get(INSIDE) == "1":
        _stop_on_signals()
        _check_server_folder()
        _route_i386_to_qemu()
        return
    unshare = need("unshare")
    options = ["--user", "--map-root-user", "--mount", "--pid", "--fork", "--kill-child",
               "--mount-proc"]
    probe = subprocess.run([unshare] + options + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        raise SystemExit("The Wine tests run in user, mount and process namespaces of their "
                         "own, which this system refuses: " + probe.stderr.strip())
    sys.stdout.flush()
    inner = subprocess.Popen([unshare] + options + ["--", sys.executable] + sys.argv,
                             env=dict(os.environ, **{INSIDE: "1"}), preexec_fn=_die_with_parent)
    sys.exit(_supervise(inner))


def bind_mount(source, target):
    """Shows the folder source at target, for this test's namespace only: a double's files
    over a system folder that Wine reads."""
    subprocess.run([need("mount"), "--bind", str(source), str(target)], check=True,
                   stdin=subprocess.DEVNULL)


def parse_arguments(parser=None):
    """The arguments every Wine test script takes (and its own, through parser); then
    enters the test's namespace. Returns the arguments and those left for unittest."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Windows build's folder")
    parser.add_argument("--bin", required=True, help="the folder of its test doubles")
    parser.add_argument("--bits", type=int, choices=(32, 64), required=True,
                        help="the bitness of the programs under test")
    args, rest = parser.parse_known_args()
    enter_namespace()
    return args, rest


class _TimedResult(unittest.TextTestResult):
    """A test's result that keeps how long each test took (its module's and class's set-up
    not included: the whole script's time below has them),
    for the measurements in docs/testing.md."""

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.durations = getattr(self, "durations", [])
        self.durations.append((test.id(), time.monotonic() - self._started))


class _Runner(unittest.TextTestRunner):
    """A class, not an instance, so that unittest.main passes it the command line's
    options (-f, -b, -c); an instance would keep its own and drop those silently."""
    resultclass = _TimedResult


def run_unittests(rest):
    """Runs the calling script's unittest cases, then prints each test's wall time and
    the whole run's, and removes or keeps the prefixes (see the module's notes); the exit
    status for sys.exit."""
    started = time.monotonic()
    try:
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False,
                               testRunner=_Runner, verbosity=2).result
    except Stopped as stop:
        print(f"{Path(sys.argv[0]).name}: {stop}", file=sys.stderr)
        finish_hosts(False)
        return 128 + signal.SIGTERM
    for name, seconds in getattr(result, "durations", []):
        print(f"duration {seconds:7.1f} s  {name}", file=sys.stderr)
    print(f"duration {time.monotonic() - started:7.1f} s  the whole script, prefix boot "
          "included", file=sys.stderr)
    passed = result.wasSuccessful()
    finish_hosts(passed)
    return 0 if passed else 1


# Every WineHost this script made, for finish_hosts.
_HOSTS = []
KEPT_MARK = "kept"


def finish_hosts(passed):
    """After the script's tests: every host's folder removed when they passed, else kept
    and named, and the oldest kept folders beyond KORVA_WINE_KEEP removed."""
    for host in _HOSTS:
        host.close()
        if passed:
            shutil.rmtree(host.root, ignore_errors=True)
        elif host.root.exists():
            (host.root / KEPT_MARK).write_text(f"{' '.join(sys.argv)}\n")
            print(f"{Path(sys.argv[0]).name}: the failed run's prefix and files are kept in "
                  f"{host.root} (the oldest kept beyond KORVA_WINE_KEEP go)", file=sys.stderr)
    if _HOSTS and not passed:
        prune_kept(_HOSTS[0].build_dir.parent)


def prune_kept(builds):
    """Removes the oldest kept test folders under builds/*/wine-tests beyond the bound."""
    bound = int(os.environ.get("KORVA_WINE_KEEP", "2"))
    kept = sorted(builds.glob(f"*/wine-tests/*/{KEPT_MARK}"), key=lambda m: m.stat().st_mtime)
    for mark in kept[:max(len(kept) - bound, 0)]:
        print(f"{Path(sys.argv[0]).name}: removing the older kept {mark.parent}",
              file=sys.stderr)
        shutil.rmtree(mark.parent, ignore_errors=True)


def start_display(screen=(1024, 768)):
    """A private Xvfb server with a screen of the given size: the process and its display
    number. Xvfb picks a free display itself and tells us which, so runs side by side
    never race for a number."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        [need("Xvfb"), "-displayfd", str(write_end), "-screen", "0",
         f"{screen[0]}x{screen[1]}x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, int(number)


def processes_running(args):
    """The process ids of the programs started with these arguments under Wine, seen in
    /proc: the process that `wine` began with and, for a 32-bit program, the program's own
    process (to which that one handed it through start.exe) alike. A program is named on
    its command line in Wine's form or the host's, its arguments as given."""
    program = {str(args[0]).lower(), windows_path(args[0]).lower()}
    rest = [str(a).lower() for a in args[1:]]
    found = []
    for folder in Path("/proc").iterdir():
        if not folder.name.isdigit() or int(folder.name) == os.getpid():
            continue
        try:
            words = (folder / "cmdline").read_bytes().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        words = [w.lower() for w in words]
        if program & set(words) and all(a in words for a in rest):
            found.append(int(folder.name))
    return found


def kill_processes(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class WineProcess:
    """A program under Wine whose output is read once it has ended."""

    def __init__(self, argv, env, folder):
        self.args = argv[1:]
        self._out = tempfile.TemporaryFile(dir=folder)
        self._err = tempfile.TemporaryFile(dir=folder)
        self._p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                   stderr=self._err)
        self.stdout = self.stderr = ""

    @property
    def pid(self):
        return self._p.pid

    @property
    def returncode(self):
        return self._p.returncode

    def poll(self):
        """The status once the program has ended, else None; the output is not read."""
        return self._p.poll()

    def wait(self, timeout=None):
        self._p.wait(timeout)
        for f, name in ((self._out, "stdout"), (self._err, "stderr")):
            if not f.closed:
                f.seek(0)
                setattr(self, name, f.read().decode("utf-8", "replace"))
                f.close()
        return self._p.returncode

    def not_started(self):
        """Wine's own message when it could not start the program (START_FAILURE), read
        once the process has ended; else None. Wine writes it to either stream (to the
        standard output for `reg`, seen under load in CrashesOnTheRoad)."""
        if self.poll() is None:
            return None
        self.wait()
        return START_FAILURE if START_FAILURE in self.stdout + self.stderr else None

    def kill(self):
        """Ends the program: the process `wine` began with and the program's own."""
        kill_processes(processes_running(self.args))
        self._p.kill()
        self.wait()


def note(text):
    """A line in the test's output about a step of the test's own that was taken again or
    waited for longer, so that a run on a loaded machine says what it met."""
    print(f"note: {text}", file=sys.stderr, flush=True)


class WineHost:
    """A fresh 64-bit prefix in build/wine-tests/NAME and a private Xvfb display, for the
    programs of one bitness (bits: 32 or 64)."""

    def __init__(self, build_dir, name, bits=64, persistent=False, screen=(1024, 768)):
        self.bits = bits
        self.build_dir = Path(build_dir).resolve()
        self.root = self.build_dir / "wine-tests" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.closed = False
        _HOSTS.append(self)
        self.prefix = self.root / "prefix"
        self.prefix.mkdir()
        self.wine_loader = need(WINE64)
        self.wineserver = need(WINESERVER)
        self.xvfb = None
        self.env = dict(os.environ)
        try:
            self.xvfb, self.display = start_display(screen)
            self.env.update({
                "WINEPREFIX": str(self.prefix),
                "DISPLAY": f":{self.display}",
                "WINEDEBUG": "-all",
                # No Mono or Gecko installer prompts in a fresh prefix.
                "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "WINEARCH": "win64",
            })
            if persistent:
                # One server for the whole run, started first and apart from our pipes:
                # each program then starts in a second or two instead of bringing the
                # prefix's services up again. A run that must wait for every program
                # to end (an installer that Setup leaves running) keeps the default
                # server, which goes once the last program has ended.
                subprocess.run([self.wineserver, "-p"], env=self.env, timeout=300,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            # 30 to 50 s on a quiet machine; minutes on a loaded one.
            self.wine(["wineboot", "-i"], timeout=900)
            if not persistent:
                self.wait_server()
        except BaseException:
            # No test runs on a prefix that did not boot; leave no server behind.
            self.close()
            raise

    def wine(self, args, timeout=300, env=None, check=True):
        """Runs a program to its end: a program of the test's own or of Wine's (reg,
        regedit). One that Wine could not start is started again (STARTS); one that outlives
        the timeout is ended, and subprocess.TimeoutExpired raised."""
        for attempt in range(1, STARTS + 1):
            p = self.start(args, env)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                raise
            failure = p.not_started()
            if not failure or attempt == STARTS:
                break
            note(f"Wine could not start {args[0]} ({failure}); starting it again "
                 f"({attempt} of {STARTS - 1})")
        if check and p.returncode != 0:
            raise RuntimeError(
                f"wine {args} failed with {p.returncode}:\n{p.stdout}\n{p.stderr}")
        return p

    def start(self, args, env=None):
        """Starts a program; its output goes to files, never to pipes, because the
        services a Wine program starts inherit its handles and outlive it."""
        e = dict(self.env)
        e.update(env or {})
        return WineProcess([self.wine_loader] + [str(a) for a in args], e, self.root)

    def restart(self):
        """Ends every program of the prefix and starts its services again, as a reboot
        would: services installed since the boot start with the prefix's others."""
        for args in (["-k"], ["-w"], ["-p"]):
            subprocess.run([self.wineserver] + args, env=self.env, timeout=300,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.wine(["wineboot"], timeout=900)

    def wait_server(self):
        """Waits until every program of the prefix has ended and its server has gone."""
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=600)

    def reg_import(self, text):
        """Imports a .reg file's contents into the prefix's registry (its 64-bit view,
        where a key is named in full, Wow6432Node included)."""
        with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=self.root, delete=False,
                                         encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"))
            path = f.name
        self.wine(["regedit", "/S", path])

    def machine_key(self, subkey):
        r"""HKEY_LOCAL_MACHINE\SOFTWARE\subkey as the programs under test see it: a 32-bit
        program's is redirected to Wow6432Node."""
        view = r"\Wow6432Node" if self.bits == 32 else ""
        return rf"HKEY_LOCAL_MACHINE\SOFTWARE{view}\{subkey}"

    def register_com_server(self, clsid, dll):
        """Registers an in-process server as it registers itself: a 32-bit one in the
        32-bit view of the classes, where only 32-bit programs look for it."""
        classes = r"HKEY_LOCAL_MACHINE\Software\Classes"
        if self.bits == 32:
            classes += r"\Wow6432Node"
        path = windows_path(dll).replace("\\", "\\\\")
        self.reg_import(f'[{classes}\\CLSID\\{clsid}\\InprocServer32]\n'
                        f'@="{path}"\n"ThreadingModel"="Both"\n')

    def reg_query(self, key, value=None):
        """The output of `reg query`, or None when the key or value is missing; an error
        when reg failed otherwise, so that a failure never reads as a missing key."""
        args = ["reg", "query", key] + (["/v", value] if value else [])
        r = self.wine(args, check=False)
        if r.returncode == 0:
            return r.stdout
        if "unable to find" in (r.stdout + r.stderr).lower():
            return None
        raise RuntimeError(f"wine {args} failed with {r.returncode}:\n{r.stdout}\n{r.stderr}")

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            if "WINEPREFIX" in self.env:
                subprocess.run([self.wineserver, "-k"], env=self.env, timeout=60)
        finally:
            if self.xvfb:
                self.xvfb.send_signal(signal.SIGTERM)
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()


if __name__ == "__main__":
    # scripts/test.sh runs this before it builds anything: the tests' namespace can be made
    # and both of Wine's sides start in it.
    enter_namespace()
    for loader in (need(WINE64), need(WINE32)):
        version = subprocess.run([loader, "--version"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=300)
        if version.returncode != 0:
            sys.exit(f"{loader} does not start: {version.stderr.strip()}")
