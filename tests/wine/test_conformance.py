"""The conformance expectations under Wine: the same expectations that the host build
runs against the simulated machine, built as a 64-bit console program. It sets up its
own side (the display component's double registered in the prefix, a file of a type no
program opens) and prints one line per failed check and "N passed, M failed"."""
import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

from winehost import WINE, WineHost, windows_path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()

    host = WineHost(args.build, "conformance")
    try:
        run = host.root / "run"
        run.mkdir()
        for name in ["conformance.exe", "DisplayControlServer.dll"]:
            shutil.copy(Path(args.bin) / name, run / name)
        env = dict(host.env)
        env["KORVA_BACKLIGHT_STORE"] = windows_path(run / "backlight.txt")
        # Output goes to files: the children it starts would hold a pipe open.
        out_path, err_path = host.root / "stdout.txt", host.root / "stderr.txt"
        with open(out_path, "w") as out, open(err_path, "w") as err:
            program = subprocess.Popen([WINE, str(run / "conformance.exe")], env=env,
                                       stdout=out, stderr=err)
            try:
                status = program.wait(timeout=300)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                status = "timed out"
    finally:
        host.close()
    output = out_path.read_text(errors="replace")
    print(output, end="")
    lines = output.strip().splitlines()
    summary = re.fullmatch(r"(\d+) passed, (\d+) failed", lines[-1]) if lines else None
    if status != 0 or not summary or summary.group(2) != "0":
        print(f"exit status: {status}", file=sys.stderr)
        print(err_path.read_text(errors="replace")[-4000:], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
