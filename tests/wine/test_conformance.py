"""The conformance expectations under Wine: the same expectations that the host build
runs against the simulated machine, built as a console program of each bitness. It sets
up its own side (the display component's double registered in its own bitness's view of
the prefix's registry, a file of a type no program opens) and prints one line per failed
check and "N passed, M failed"."""
import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

from winehost import WineHost, finish_hosts, parse_arguments, windows_path


def main():
    args, rest = parse_arguments(argparse.ArgumentParser())
    if rest:
        sys.exit(f"unknown arguments: {rest}")

    host = WineHost(args.build, "conformance", bits=args.bits)
    try:
        run = host.root / "run"
        run.mkdir()
        for name in ["conformance.exe", "DisplayControlServer.dll"]:
            shutil.copy(Path(args.bin) / name, run / name)
        try:
            program = host.wine([run / "conformance.exe"], timeout=900, check=False,
                                env={"KORVA_BACKLIGHT_STORE": windows_path(run / "backlight.txt")})
            status, output, errors = program.returncode, program.stdout, program.stderr
        except subprocess.TimeoutExpired:
            status, output, errors = "timed out after 900 s", "", ""
    except BaseException:
        finish_hosts(False)
        raise
    print(output, end="")
    lines = output.strip().splitlines()
    summary = re.fullmatch(r"(\d+) passed, (\d+) failed", lines[-1]) if lines else None
    passed = status == 0 and summary is not None and summary.group(2) == "0"
    if not passed:
        print(f"exit status: {status}", file=sys.stderr)
        print(errors[-4000:], file=sys.stderr)
    finish_hosts(passed)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
