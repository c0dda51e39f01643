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
import time
from pathlib import Path

WINE = os.environ.get("KORVA_WINE", "/usr/lib/wine/wine64")


def windows_path(p):
    """The path of a host file as Wine's programs see it, through drive Z:."""
    return "Z:" + str(p).replace("/", "\\")


def _free_display():
    for n in range(90, 200):
        if not Path(f"/tmp/.X11-unix/X{n}").exists() and not Path(f"/tmp/.X{n}-lock").exists():
            return n
    raise RuntimeError("no free X display number")


class WineHost:
    def __init__(self, build_dir, name):
        self.build_dir = Path(build_dir).resolve()
        self.root = self.build_dir / "wine-tests" / name
        shutil.rmtree(self.root, ignore_errors=True)
        self.root.mkdir(parents=True)
        self.prefix = self.root / "prefix"
        self.display = _free_display()
        self.xvfb = subprocess.Popen(
            ["Xvfb", f":{self.display}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "DISPLAY": f":{self.display}",
            "WINEDEBUG": "-all",
            # No Mono or Gecko installer prompts in a fresh prefix.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "WINEARCH": "win64",
        })
        for _ in range(50):
            if Path(f"/tmp/.X11-unix/X{self.display}").exists():
                break
            time.sleep(0.1)
        try:
            self.wine(["wineboot", "-i"], timeout=300)
            self.wait_server()
        except BaseException:
            # No test runs on a prefix that did not boot; leave no server behind.
            self.close()
            raise

    def wine(self, args, timeout=60, env=None, check=True):
        e = dict(self.env)
        e.update(env or {})
        r = subprocess.run([WINE] + [str(a) for a in args], env=e, timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace")
        if check and r.returncode != 0:
            raise RuntimeError(f"wine {args} failed with {r.returncode}:\n{r.stdout}\n{r.stderr}")
        return r

    def start(self, args, env=None):
        e = dict(self.env)
        e.update(env or {})
        return subprocess.Popen([WINE] + [str(a) for a in args], env=e,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                errors="replace")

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
