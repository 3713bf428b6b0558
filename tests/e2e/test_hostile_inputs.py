"""Inputs that once crashed `package` or made it allocate without bound,
kept in fuzz/regressions/: each ends in one clear error line (or, for an
ordinary value, in success), within a 2 GiB address space."""

import os
import resource
import shutil
import subprocess
import unittest

from qhtest import QH_BIN, SOURCE_DIR, ToolTestCase

REGRESSIONS = os.path.join(SOURCE_DIR, "fuzz", "regressions")
VALID_PE = os.path.join(SOURCE_DIR, "fuzz", "corpus", "pe", "rsrc_last.exe")
ADDRESS_SPACE = 2 << 30

PROJECT = """package:
  name: Demo
  packerVersion: dev
  targets: [{target}]
source:
  root: app
  executable: app/Demo.exe
{extra}"""


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


class HostileInputTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        if not SOURCE_DIR:
            self.skipTest("QH_SOURCE_DIR is not set")
        os.makedirs(os.path.join(self.work, "app"))
        shutil.copy(VALID_PE, os.path.join(self.work, "app", "Demo.exe"))
        self.bundle = os.path.join(self.home, ".quillhaven-cli", "cache", "launcher-bundle", "windows", "x64", "dev")
        os.makedirs(self.bundle)
        shutil.copy(VALID_PE, os.path.join(self.bundle, "updater.exe"))
        self.launcher(VALID_PE)

    def launcher(self, path):
        shutil.copy(path, os.path.join(self.bundle, "Launcher.exe"))

    def project(self, target="zip", extra=""):
        self.write("quillhaven.yaml", PROJECT.format(target=target, extra=extra))

    def package(self, *args):
        env = dict(self.env, QUILLHAVEN_INNOSETUP_COMPILER=os.path.join(SOURCE_DIR, "tests", "fixtures", "tools",
                                                                        "ISCC.exe"))
        # The timeout only stops a hang; the runs take well under a second.
        return subprocess.run([QH_BIN, *args, "package", "-v", "1.0.0"], capture_output=True, env=env,
                              cwd=self.work, timeout=60, preexec_fn=limit_address_space)

    def regression(self, target, name):
        return os.path.join(REGRESSIONS, target, name)

    def test_each_kept_input_ends_in_one_error_line(self):
        def project_file(name, as_name):
            return lambda: shutil.copy(self.regression("project_config", name), os.path.join(self.work, as_name))

        def template(name):
            def setup():
                self.project(target="inno")
                os.makedirs(os.path.join(self.work, "templates"))
                shutil.copy(self.regression("template", name), os.path.join(self.work, "templates", "inno_setup.iss"))
            return setup

        def launcher(name):
            return lambda: (self.project(), self.launcher(self.regression("pe", name)))

        def patterns(name):
            with open(self.regression("patterns", name)) as f:
                lines = [line for line in f.read().splitlines() if line]
            return lambda: self.project(extra="  files:\n" + "".join(f"    - '{line}'\n" for line in lines))

        def long_name():
            self.write("quillhaven.yaml", PROJECT.format(target="zip", extra="").replace(
                "name: Demo", "name: a/" + "n" * (3 << 20)))

        def past_the_bound():
            text = PROJECT.format(target="zip", extra="")
            self.write("big.yaml", text + "#" * ((4 << 20) + 1 - len(text) - 1) + "\n")

        not_pe = "Error: customize launcher executable: failed to open resource update handle: " \
                 "the executable is not a valid PE image: "
        cases = [
            ("a 3 MiB package.name with a path separator", long_name, [],
             'Error: validate config: package.name is invalid: "a/' + "n" * 198 + '\u2026" (must not contain path '
             "separators, ':' or control characters, nor be . or ..)"),
            ("a project file of 4 MiB and a byte", past_the_bound, ["--config", "big.yaml"],
             "Error: failed to load project config: failed to read project config file big.yaml: "
             "big.yaml is 4194305 bytes, more than the 4 MiB allowed"),
            ("--config /dev/zero", lambda: None, ["--config", "/dev/zero"],
             "Error: failed to load project config: failed to read project config file /dev/zero: "
             "/dev/zero is larger than the 4 MiB allowed"),
            ("JSON options nested 120,000 levels", project_file("options_nested_120000_levels.json", "q.json"),
             ["--config", "q.json"],
             "Error: failed to load project config: failed to parse project config file q.json: "
             "JSON nests deeper than 512 levels at line 2, column 588"),
            ("22 brace groups in one source.files line", patterns("22_brace_groups.txt"), [],
             'Error: collect files: file pattern "' + "{a,b}" * 22 + '" expands to more than 1024 alternatives'),
            ("10,000 nested parentheses in the script template", template("10000_nested_parentheses.iss"), [],
             "Error: build setup package: failed to render template: failed to parse template: "
             "template: inno_setup:1: actions nest deeper than 512 levels"),
            ("40,000 nested ifs in the script template", template("40000_nested_ifs.iss"), [],
             "Error: build setup package: failed to render template: failed to parse template: "
             "template: inno_setup:1: actions nest deeper than 512 levels"),
            ("launcher with resource raw data at offset 0", launcher("rsrc_raw_at_offset_zero.exe"), [],
             not_pe + 'section ".rsrc" has raw data inside the headers'),
            ("launcher with SizeOfHeaders past the end", launcher("size_of_headers_past_the_end.exe"), [],
             not_pe + "SizeOfHeaders 0x1e8 lies past the end of the file"),
            ("launcher with FileAlignment 0x80000000", launcher("file_alignment_2g.exe"), [],
             not_pe + "FileAlignment 0x80000000 is not a power of two from 512 to 64 KiB"),
            ("launcher with FileAlignment 0x10000000", launcher("file_alignment_256m.exe"), [],
             not_pe + "FileAlignment 0x10000000 is not a power of two from 512 to 64 KiB"),
            ("launcher whose certificate covers the file", launcher("certificate_covers_the_file.exe"), [],
             not_pe + "SizeOfHeaders 0x0 does not cover the section table"),
        ]
        for name, setup, args, error in cases:
            with self.subTest(name):
                for leftover in ("quillhaven.yaml", "q.json", "big.yaml"):
                    if os.path.exists(os.path.join(self.work, leftover)):
                        os.remove(os.path.join(self.work, leftover))
                shutil.rmtree(os.path.join(self.work, "templates"), ignore_errors=True)
                self.launcher(VALID_PE)
                setup()
                result = self.package(*args)
                errors = [line for line in result.stderr.decode().splitlines() if line.startswith("Error:")]
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(errors, [error])

    def test_an_integer_of_30000_digits_is_an_ordinary_option(self):
        shutil.copy(self.regression("project_config", "option_of_30000_digits.yaml"),
                    os.path.join(self.work, "quillhaven.yaml"))
        result = self.package()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Setup: app/Demo-Setup-1.0.0.zip\n", result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
