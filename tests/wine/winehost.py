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

A test sets its program up in WineHost.root (a folder per test script): the doubles
copied beside the program, registry through reg_import and register_com_server.
"""
import argparse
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
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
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


def enter_namespace():
    """Runs this script again inside a namespace of its own (see the module's notes) and
    exits with its status; inside, sets the namespace up and returns."""
    if os.environ.get(INSIDE) == "1":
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
    os.environ[INSIDE] = "1"
    sys.stdout.flush()
    os.execv(unshare, [unshare] + options + ["--", sys.executable] + sys.argv)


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


def run_unittests(rest):
    """Runs the calling script's unittest cases, then prints each test's wall time and
    the whole run's; the exit status for sys.exit."""
    started = time.monotonic()
    runner = unittest.TextTestRunner(verbosity=2, resultclass=_TimedResult)
    result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False,
                           testRunner=runner).result
    for name, seconds in getattr(result, "durations", []):
        print(f"duration {seconds:7.1f} s  {name}", file=sys.stderr)
    print(f"duration {time.monotonic() - started:7.1f} s  the whole script, prefix boot "
          "included", file=sys.stderr)
    return 0 if result.wasSuccessful() else 1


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


class WineProcess:
    """A program under Wine whose output is read once it has ended."""

    def __init__(self, argv, env, folder):
        self._out = tempfile.TemporaryFile(dir=folder)
        self._err = tempfile.TemporaryFile(dir=folder)
        self._p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                   stderr=self._err)
        self.stdout = self.stderr = ""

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

    def kill(self):
        self._p.kill()
        self.wait()


class WineHost:
    """A fresh 64-bit prefix in build/wine-tests/NAME and a private Xvfb display, for the
    programs of one bitness (bits: 32 or 64)."""

    def __init__(self, build_dir, name, bits=64, persistent=False, screen=(1024, 768)):
        self.bits = bits
        self.build_dir = Path(build_dir).resolve()
        self.root = self.build_dir / "wine-tests" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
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
                subprocess.run([self.wineserver, "-p"], env=self.env, timeout=60,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            self.wine(["wineboot", "-i"], timeout=300)
            if not persistent:
                self.wait_server()
        except BaseException:
            # No test runs on a prefix that did not boot; leave no server behind.
            self.close()
            raise

    def wine(self, args, timeout=60, env=None, check=True):
        p = self.start(args, env)
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            raise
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
            subprocess.run([self.wineserver] + args, env=self.env, timeout=120,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.wine(["wineboot"], timeout=300)

    def wait_server(self):
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=120)

    def reg_import(self, text):
        """Imports a .reg file's contents into the prefix's registry (its 64-bit view,
        where a key is named in full, Wow6432Node included)."""
        with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=self.root, delete=False,
                                         encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"))
            path = f.name
        self.wine(["regedit", "/S", path], timeout=60)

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
        """The output of `reg query`, or None when the key or value is missing."""
        args = ["reg", "query", key] + (["/v", value] if value else [])
        r = self.wine(args, check=False)
        return r.stdout if r.returncode == 0 else None

    def close(self):
        try:
            if "WINEPREFIX" in self.env:
                subprocess.run([self.wineserver, "-k"], env=self.env, timeout=30)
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
                                 capture_output=True, text=True, timeout=120)
        if version.returncode != 0:
            sys.exit(f"{loader} does not start: {version.stderr.strip()}")
