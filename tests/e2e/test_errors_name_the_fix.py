"""Errors and warnings that say what went wrong and what to do, through the
real binary: misspelt project keys, a certificate password that is unset or
wrong, an Inno Setup compiler that cannot start, publish credentials that
are missing, and the smaller texts of tools and signing."""

import json
import os
import re

from qhtest import DEMO_PROJECT, FIXTURES, PEStubs, ToolTestCase

MAKEAPPX = os.path.join(FIXTURES, "tools", "makeappx")
OTHER_TARGETS = "package.targets can name zip, dir or msix instead"


class ErrorsNameTheFixTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()

    def project(self, target="zip", extra=""):
        self.write("quillhaven.yaml", DEMO_PROJECT.format(packer="dev", target=target, extra=extra))

    def package(self, *args, env=None):
        return self.run_tool("package", "-v", "1.0.0", *args, env=env)

    def warnings(self, result):
        return [l for l in result.stderr.decode().splitlines() if l.startswith("Warning: unknown key")]

    def built_nothing(self, result):
        self.assertNotIn(b"Building update package", result.stdout + result.stderr)
        self.assertFalse([n for n in os.listdir(os.path.join(self.work, "app")) if "1.0.0" in n])

    def test_every_unknown_key_is_named_once_with_the_key_it_may_mean(self):
        yaml_project = (
            "artifactname: x\nIcon: a.ico\n"
            "package:\n  name: Demo\n  packerVersion: dev\n  targets: [zip]\n  target: zip\n"
            "source:\n  root: app\n  executable: app/Demo.exe\n  options: {anything: 1, nested: {deep: 2}}\n"
            "hooks:\n  beforePak: [true]\n")
        json_project = json.dumps({
            "PRODUCTNAME": "Demo", "Package": {"name": "Demo", "packerVersion": "dev", "TARGETS": ["zip"],
                                               "target": "zip", "windows": {"msix": {"toool": "x"}}},
            "source": {"root": "app", "executable": "app/Demo.exe", "options": {"whatever": True}},
        })
        cases = [
            ("yaml, keys matched exactly", "quillhaven.yaml", yaml_project, [
                "Warning: unknown key Icon (did you mean icon?)",
                "Warning: unknown key artifactname",
                "Warning: unknown key hooks.beforePak (did you mean hooks.beforePack?)",
                "Warning: unknown key package.target (did you mean package.targets?)",
            ]),
            ("json, keys matched without regard to case", "quillhaven.json", json_project, [
                "Warning: unknown key package.target (did you mean package.targets?)",
                "Warning: unknown key package.windows.msix.toool (did you mean package.windows.msix.tool?)",
            ]),
        ]
        for name, file, text, expected in cases:
            with self.subTest(name):
                self.write(file, text)
                result = self.package("--config", file)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(self.warnings(result)), expected)

    def test_an_unknown_key_is_named_also_when_validation_then_fails(self):
        self.write("quillhaven.yaml", "package:\n  name: Demo\nsource:\n  root: app\n  executable: app/Demo.exe\n"
                   .replace("executable:", "executible:"))
        result = self.package()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "Warning: unknown key source.executible (did you mean source.executable?)",
            "Error: failed to load project config: project config is missing required field: source.executable",
        ])

    def test_a_certificate_password_that_is_unset_or_wrong_is_named_before_anything_is_built(self):
        pfx = PEStubs.path("cert.pfx")
        signer = self.write("bin/failing-signtool", "#!/bin/sh\necho 'Wrong password?'\nexit 1\n", mode=0o755)
        msix = "  windows:\n    msix:\n      tool: %s\n      publisher: CN=quillhaven-fixture\n" % MAKEAPPX
        # The msix target reads the certificate itself; the others learn of
        # it from the signing tool, which fails.
        targets = [("msix", "signing.windows.pfx: cannot read the certificate to compare its subject with "
                            "package.windows.msix.publisher: "),
                   ("zip", "code signing inputs: code signing failed: ")]
        cases = [
            ("default variable unset", "", {},
             "the file needs a password, read from the variable QH_SIGN_PFX_PASSWORD (signing.windows.passwordEnv), "
             "which is not set"),
            ("default variable wrong", "", {"QH_SIGN_PFX_PASSWORD": "not it"},
             "the password in the variable QH_SIGN_PFX_PASSWORD (signing.windows.passwordEnv) is wrong "
             "(mac verify failure)"),
            ("named variable wrong", "    passwordEnv: MY_PFX_PASSWORD\n", {"MY_PFX_PASSWORD": ""},
             "the password in the variable MY_PFX_PASSWORD (signing.windows.passwordEnv) is wrong "
             "(mac verify failure)"),
        ]
        for target, prefix in targets:
            for name, variable, env, why in cases:
                with self.subTest(target=target, case=name):
                    self.project(target, "signing:\n  windows:\n    tool: %s\n    pfx: %s\n%s"
                                 % (signer, pfx, variable))
                    if target == "msix":
                        self.write("quillhaven.yaml",
                                   read_project(self.work).replace("  name: Demo\n", "  name: Demo\n" + msix))
                    result = self.package(env=env)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr.decode().splitlines()[-1], "Error: %s%s: %s" % (prefix, pfx, why))
                    self.built_nothing(result)

    def fake_wine(self, script):
        wine = self.write("bin/wine", "#!/bin/sh\n" + script, mode=0o755)
        compiler = self.write("win/ISCC.exe", b"MZ\x90\x00")
        return {"QUILLHAVEN_WINE": wine, "QUILLHAVEN_INNOSETUP_COMPILER": compiler}

    def test_an_inno_setup_compiler_that_cannot_start_says_why_and_what_else_to_build(self):
        cases = [
            ("32-bit programs refused", "echo 'wine: failed to start: Exec format error'\nexit 126\n",
             "exit status 126 (the Inno Setup compiler could not be started: the kernel of this system runs no "
             "32-bit programs, and ISCC.exe under Wine is one; %s)" % OTHER_TARGETS),
            ("a part of Wine missing", "exit 127\n",
             "exit status 127 (the Inno Setup compiler could not be started: Wine (%s) is missing a part it needs "
             "to run ISCC.exe, a 32-bit program (on Debian: wine32:i386); %s)"
             % (os.path.join(self.work, "bin", "wine"), OTHER_TARGETS)),
        ]
        for name, script, why in cases:
            with self.subTest(name):
                self.project("inno")
                result = self.package(env=self.fake_wine(script))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode().splitlines()[-1],
                                 "Error: build setup package: Inno Setup compilation failed: " + why)

    def test_a_missing_inno_setup_compiler_names_the_other_targets(self):
        self.project("inno")
        result = self.package(env={"PATH": "/usr/bin:/bin", "WINEPREFIX": os.path.join(self.root, "prefix"),
                                   "QUILLHAVEN_WINE": "/bin/true"})
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.decode().endswith("; %s)\n" % OTHER_TARGETS), result.stderr)
        self.built_nothing(result)

    def test_publish_credentials_are_checked_before_the_build(self):
        cases = [
            ("github token", "publish:\n  provider: github\n  github:\n    owner: o\n    repo: r\n", {},
             "missing environment variable: GITHUB_TOKEN"),
            ("github token the project names",
             "publish:\n  provider: github\n  github:\n    owner: o\n    repo: r\n    tokenEnv: MY_TOKEN\n",
             {"GITHUB_TOKEN": "t"}, "missing environment variable: MY_TOKEN"),
            ("s3 access key", "publish:\n  s3:\n    publicUrl: https://dl.example\n    endpoint: http://127.0.0.1:9\n"
             "    bucket: b\n", {}, "missing environment variable: AWS_ACCESS_KEY_ID"),
            ("s3 secret key", "publish:\n  s3:\n    publicUrl: https://dl.example\n    endpoint: http://127.0.0.1:9\n"
             "    bucket: b\n", {"AWS_ACCESS_KEY_ID": "k"}, "missing environment variable: AWS_SECRET_ACCESS_KEY"),
        ]
        for name, publish, env, error in cases:
            with self.subTest(name):
                self.project(extra=publish)
                result = self.run_tool("publish", "-v", "1.0.0", env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), "Error: " + error + "\n")
                self.built_nothing(result)

    def test_a_missing_makeappx_says_where_one_comes_from(self):
        self.project("msix")
        msix = "  windows:\n    msix:\n      publisher: CN=Quill\n"
        self.write("quillhaven.yaml", read_project(self.work).replace("  name: Demo\n", "  name: Demo\n" + msix))
        result = self.package(env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines()[-1],
                         "Error: build setup package: cannot find makeappx tool \"makeappx\": cannot find Windows SDK "
                         "tool \"makeappx\". Please install Windows SDK, add it to PATH, or configure a full tool path "
                         "(the Windows SDK does not install on this system: Microsoft's MSIX SDK "
                         "(github.com/microsoft/msix-packaging) builds makemsix for it, which takes "
                         "`pack -d <folder> -p <package>`; put a makeappx on PATH, or set package.windows.msix.tool "
                         "to a program that takes `pack /o /d <folder> /p <package>` and runs makemsix)")

    def test_signing_a_launcher_named_like_the_application_names_each_path(self):
        signer = self.write("bin/fake-signtool", "#!/bin/sh\nexit 0\n", mode=0o755)
        self.project(extra="signing:\n  windows:\n    tool: %s\n" % signer)
        result = self.package()
        self.assertEqual(result.returncode, 0, result.stderr)
        signed = re.findall(r"^Signing (.*)$", result.stdout.decode(), re.M)
        self.assertEqual(len(signed), 3, signed)  # launcher, updater, application
        self.assertEqual(len(set(signed)), 3, signed)
        self.assertIn(os.path.join(self.work, "app", "Demo.exe"), signed)
        self.assertEqual(len([s for s in signed if s.endswith("/Demo.exe")]), 2, signed)


def read_project(work):
    with open(os.path.join(work, "quillhaven.yaml"), encoding="utf-8") as f:
        return f.read()
