#!/usr/bin/env python3
"""The winget manifest set says what the build and the code say: version, publisher,
exit codes, the uninstall key's name and the switches the installer reads."""
import pathlib
import re
import unittest

import yaml

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINGET = ROOT / "packaging" / "winget"


def cmake_default(name):
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r'set\(%s "([^"]*)" CACHE' % name, text).group(1)


def exit_codes():
    text = (ROOT / "installer" / "exit_codes.h").read_text(encoding="utf-8")
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"constexpr int (k\w+) = (\d+);", text)}


def load(suffix):
    return yaml.safe_load((WINGET / ("Varnu.Varnu%s.yaml" % suffix)).read_text(encoding="utf-8"))


class WingetManifest(unittest.TestCase):
    def setUp(self):
        self.version = load("")
        self.installer = load(".installer")
        self.locale = load(".locale.%s" % self.version["DefaultLocale"])

    def test_the_three_files_describe_one_package_of_the_builds_version(self):
        for doc in (self.version, self.installer, self.locale):
            self.assertEqual(doc["PackageIdentifier"], "Varnu.Varnu")
            self.assertEqual(doc["PackageVersion"], cmake_default("VARNU_VERSION"))
            self.assertEqual(doc["ManifestVersion"], "1.6.0")
        self.assertEqual(self.locale["Publisher"], cmake_default("VARNU_PUBLISHER"))
        self.assertEqual(self.locale["PackageUrl"], cmake_default("VARNU_URL"))

    def test_it_finds_the_installation_by_the_uninstall_entry(self):
        product = (ROOT / "common" / "product.h").read_text(encoding="utf-8")
        key = re.search(r'kUninstallKeyA\[\] = "([^"]*)"', product).group(1)
        name = key.split("\\\\")[-1]
        self.assertEqual(self.installer["ProductCode"], name)
        (entry,) = self.installer["Installers"][0]["AppsAndFeaturesEntries"]
        self.assertEqual(entry["ProductCode"], name)
        self.assertEqual(entry["DisplayVersion"], cmake_default("VARNU_VERSION"))
        self.assertEqual(entry["Publisher"], cmake_default("VARNU_PUBLISHER"))
        tree = (ROOT / "app" / "tree" / "Install.xml").read_text(encoding="utf-8")
        self.assertEqual(entry["DisplayName"], re.search(r'<ProgramGroupName name="([^"]*)"', tree).group(1))

    def test_every_exit_code_of_the_installer_is_success_or_expected(self):
        codes = exit_codes()
        success = set(self.installer.get("InstallerSuccessCodes", [])) | {0}
        expected = {c["InstallerReturnCode"] for c in self.installer["ExpectedReturnCodes"]}
        self.assertEqual(success, {codes["kExitInstalled"]})
        self.assertEqual(expected, {codes["kExitInstalledRestart"], codes["kExitFailed"], codes["kExitAnotherInstaller"],
                                    codes["kExitBadCommandLine"]})
        responses = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in self.installer["ExpectedReturnCodes"]}
        # Installed, with a restart to finish: a success that says so, not a plain one.
        self.assertEqual(responses[codes["kExitInstalledRestart"]], "rebootRequiredToFinish")
        self.assertEqual(responses[codes["kExitAnotherInstaller"]], "installInProgress")
        self.assertEqual(responses[codes["kExitBadCommandLine"]], "invalidParameter")

    def test_the_minimum_windows_has_every_call_the_installer_imports(self):
        # SetDefaultDllDirectories, imported directly, is missing from Windows 7 without
        # its update; Windows 10 has it.
        self.assertEqual(self.installer["MinimumOSVersion"], "10.0.0.0")

    def test_the_switches_are_the_ones_the_installer_reads(self):
        self.assertEqual(self.installer["InstallerType"], "exe")
        self.assertEqual(self.installer["Scope"], "user")
        self.assertEqual(self.installer["ElevationRequirement"], "elevatesSelf")
        switches = self.installer["InstallerSwitches"]
        self.assertEqual(switches["Upgrade"], "-update")
        self.assertEqual(switches["Log"], '-log "<LOGPATH>"')
        # Silent always; the switch given must not select anything.
        for name in ("Silent", "SilentWithProgress"):
            self.assertNotRegex(switches[name], "-update|-dir|-log")
        self.assertEqual(self.installer["Installers"][0]["Architecture"], "x86")


if __name__ == "__main__":
    unittest.main()
