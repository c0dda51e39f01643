"""Setup's real binary under Wine, the shipping 32-bit one and the 64-bit one, with the
real Windows Installer: packages built with wixl from tests/wine/msi, an earlier
installation under the product code that Setup removes, and packages named by language in
the folder "data" beside Setup.exe."""
import argparse
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from winehost import WineHost, need, parse_arguments, run_unittests, windows_path

EARLIER_CODE = "{174E9481-9FC2-4F56-B1B7-A87872382437}"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + EARLIER_CODE
TEST_KEY = r"HKLM\Software\KorvaSetupTest"
# Per language package: the upgrade code and the component's GUID (fixed, so that a
# package built twice is the same product line).
PACKAGES = {
    "409": ("{3F0C8E21-54A7-4B9D-8E61-0D2B7C945A10}", "{9B4E7D02-1C65-4A3F-B8E0-6D21F5C37A90}"),
    "804": ("{3F0C8E21-54A7-4B9D-8E61-0D2B7C945804}", "{9B4E7D02-1C65-4A3F-B8E0-6D21F5C37804}"),
}

ARGS = None
HOST = None


def build_packages(source, out):
    out.mkdir(parents=True)
    wixl = need("wixl")
    subprocess.run([wixl, "-a", "x64", "-o", out / "earlier.msi", source / "earlier.wxs"],
                   check=True)
    for lang, (upgrade, component) in PACKAGES.items():
        subprocess.run([wixl, "-a", "x64", "-D", f"Lang={lang}", "-D", f"UpgradeCode={upgrade}",
                        "-D", f"ComponentGuid={component}", "-o", out / f"{lang}.msi",
                        source / "language.wxs"], check=True)


def value(key, name):
    """A REG_SZ value's data, or None when the key or the value is missing."""
    out = HOST.reg_query(key, name)
    if out is None:
        return None
    found = re.search(rf"^\s*{re.escape(name)}\s+REG_SZ\s*(.*)$", out, re.MULTILINE)
    return found.group(1).strip() if found else None


def setUpModule():
    global HOST
    packages = Path(ARGS.build).resolve() / "wine-tests" / "setup-packages"
    shutil.rmtree(packages, ignore_errors=True)
    build_packages(Path(__file__).parent / "msi", packages)
    HOST = WineHost(ARGS.build, "setup", bits=ARGS.bits)
    try:
        # Windows opens a package with "msiexec.exe /i "%1" %*", so the parameters of
        # the shell's open reach the install; a fresh Wine prefix has the association
        # without the "%*" and drops them. The prefix gets the command that Windows has.
        HOST.reg_import('[HKEY_CLASSES_ROOT\\Msi.Package\\shell\\Open\\command]\n'
                        '@="C:\\\\windows\\\\system32\\\\msiexec.exe /i \\"%1\\" %*"\n')
        HOST.packages = packages
        HOST.dist = HOST.root / "dist"
        (HOST.dist / "data").mkdir(parents=True)
        shutil.copy(ARGS.setup, HOST.dist / "Setup.exe")
        for lang in PACKAGES:
            shutil.copy(packages / f"{lang}.msi", HOST.dist / "data" / f"{lang}.msi")
    except BaseException:
        HOST.close()
        raise


def tearDownModule():
    if HOST:
        HOST.close()


class SetupUnderWine(unittest.TestCase):
    def setUp(self):
        # Each test sees only what the packages it opened recorded.
        HOST.wine(["reg", "delete", TEST_KEY + r"\Packages", "/f"], check=False)

    def install_earlier(self):
        HOST.wine(["msiexec", "/i", windows_path(HOST.packages / "earlier.msi"), "/qn"],
                  timeout=300)
        self.assertIsNotNone(HOST.reg_query(UNINSTALL), "the earlier product did not install")
        self.assertEqual(value(TEST_KEY, "Earlier"), "installed")

    def run_setup(self, arguments, locale):
        # Wine takes the user's interface language from LC_ALL and maps the name itself,
        # so the locale need not be generated on this system (LANG alone is not enough
        # when it is not).
        setup = HOST.wine([HOST.dist / "Setup.exe"] + arguments, env={"LC_ALL": locale},
                          timeout=300, check=False)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        # Setup does not wait for the package it opens; the install has finished once
        # every program of the prefix has ended.
        HOST.wait_server()

    def package(self, lang):
        key = TEST_KEY + r"\Packages" + "\\" + lang
        return value(key, "Argument"), value(key, "EarlierSeen")

    def test_removes_the_earlier_product_then_opens_the_language_package_with_arguments(self):
        self.install_earlier()
        # zh_CN is interface language 0x0804.
        self.run_setup(["KORVAARG=from-setup"], "zh_CN.UTF-8")
        self.assertIsNone(HOST.reg_query(UNINSTALL), "the earlier product is still registered")
        self.assertIsNone(value(TEST_KEY, "Earlier"))
        argument, earlier_seen = self.package("804")
        self.assertEqual(argument, "from-setup")
        # The package's install searched for the earlier product's value and found none:
        # the removal had finished before the package was opened.
        self.assertEqual(earlier_seen, "seen:")
        self.assertEqual(self.package("409"), (None, None))

    def test_missing_language_package_falls_back_to_409_without_arguments(self):
        # es_ES is 0x0C0A, for which "data" holds no c0a.msi; no earlier product is
        # installed, so the removal fails and Setup goes on.
        self.run_setup([], "es_ES.UTF-8")
        argument, _ = self.package("409")
        # No arguments: the package sees its own default.
        self.assertEqual(argument, "none")
        self.assertEqual(self.package("804"), (None, None))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    ARGS, rest = parse_arguments(parser)
    sys.exit(run_unittests(rest))
