"""A Wine prefix and an X display for the Windows programs' tests.

One WineHost per test run: a fresh prefix under the build folder, a private Xvfb
display, and helpers to run programs, edit the registry and read what the test
doubles recorded.
"""
import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

WINE = os.environ.get("KORVA_WINE", "/usr/lib/wine/wine64")


def windows_path(p):
    """The path of a host file as Wine's programs see it, through drive Z:."""
    return "Z:" + str(p).replace("/", "\\")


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
    def __init__(self, build_dir, name, persistent=False, screen=(1024, 768)):
        self.build_dir = Path(build_dir).resolve()
        self.root = self.build_dir / "wine-tests" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.prefix = self.root / "prefix"
        self.prefix.mkdir()
        # Xvfb picks a free display itself and tells us which: runs side by side never
        # race for a number.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen[0]}x{screen[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = int(number)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "DISPLAY": f":{self.display}",
            "WINEDEBUG": "-all",
            # No Mono or Gecko installer prompts in a fresh prefix.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "WINEARCH": "win64",
        })
        try:
            if persistent:
                # One server for the whole run, started first and apart from our pipes:
                # each program then starts in a second or two instead of bringing the
                # prefix's services up again. A run that must wait for every program
                # to end (an installer that Setup leaves running) keeps the default
                # server, which goes once the last program has ended.
                subprocess.run(["wineserver", "-p"], env=self.env, timeout=60,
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
        return WineProcess([WINE] + [str(a) for a in args], e, self.root)

    def restart(self):
        """Ends every program of the prefix and starts its services again, as a reboot
        would: services installed since the boot start with the prefix's others."""
        for args in (["-k"], ["-w"], ["-p"]):
            subprocess.run(["wineserver"] + args, env=self.env, timeout=120,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.wine(["wineboot"], timeout=300)

    def wait_server(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def reg_import(self, text):
        """Imports a .reg file's contents into the prefix's registry."""
        with tempfile.NamedTemporaryFile("w", suffix=".reg", dir=self.root, delete=False,
                                         encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + text.replace("\n", "\r\n"))
            path = f.name
        self.wine(["regedit", "/S", path], timeout=60)

    def reg_query(self, key, value=None):
        """The output of `reg query`, or None when the key or value is missing."""
        args = ["reg", "query", key] + (["/v", value] if value else [])
        r = self.wine(args, check=False)
        return r.stdout if r.returncode == 0 else None

    def close(self):
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        finally:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
