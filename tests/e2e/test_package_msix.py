"""`quillhaven package` for the msix target with the stand-in makeappx:
derived names come out valid, settings and file names no valid package can
hold are refused with the key or the path before makeappx runs, and file
names with leading spaces keep them for every target."""

import json
import os
import xml.etree.ElementTree as ET
import zipfile

from qhtest import FIXTURES, PEStubs, ToolTestCase

MAKEAPPX = os.path.join(FIXTURES, "tools", "makeappx")
F = "{http://schemas.microsoft.com/appx/manifest/foundation/windows10}"
U = "{http://schemas.microsoft.com/appx/manifest/uap/windows10}"


class MsixPackageTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.app = os.path.join(self.work, "app")
        self.log = os.path.join(self.root, "makeappx.log")
        self.staged = os.path.join(self.root, "staged")
        self.env.update({"QH_FAKE_MAKEAPPX_LOG": self.log, "QH_FAKE_MAKEAPPX_COPY": self.staged})

    def project(self, msix=None, package=None, top=None, target="msix"):
        """The project as JSON (YAML reads it); the dicts add members."""
        doc = {
            "package": {"name": "Demo", "packerVersion": "dev", "targets": [target],
                        "windows": {"msix": {"tool": MAKEAPPX, "publisher": "CN=Quill", **(msix or {})}},
                        **(package or {})},
            "source": {"root": "app", "executable": "app/Demo.exe"},
            **(top or {}),
        }
        self.write("quillhaven.yaml", json.dumps(doc))

    def package(self, env=None):
        return self.run_tool("package", "-v", "1.0.0", env=env)

    def error_lines(self, result):
        return [line for line in result.stderr.decode().splitlines() if line.startswith("Error:")]

    def test_derived_names_and_texts_are_ones_the_platform_accepts(self):
        self.project(msix={"identityName": "Con Tool", "applicationId": "9 lives"},
                     package={"publisher": "Quill\r\nLabs", "shortDescription": "Notes\tfor\n  all"},
                     top={"productName": "Demo\n\tApp"})
        result = self.package()
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ET.parse(os.path.join(self.staged, "AppxManifest.xml")).getroot()
        self.assertEqual(root.find(F + "Identity").get("Name"), "Con-Tool")
        props = root.find(F + "Properties")
        self.assertEqual([props.find(F + name).text for name in ("DisplayName", "PublisherDisplayName", "Description")],
                         ["Demo App", "Quill Labs", "Notes for all"])
        app = root.find(F + "Applications/" + F + "Application")
        self.assertEqual(app.get("Id"), "App9.lives")
        visual = app.find(U + "VisualElements")
        self.assertEqual((visual.get("DisplayName"), visual.get("Description")), ("Demo App", "Notes for all"))

    def test_makeappx_gets_the_files_below_a_link_to_a_folder_as_the_update_package_takes_them(self):
        # makeappx reads what a link leads to, and fails on a link to a folder.
        self.project()
        os.makedirs(os.path.join(self.app, "lib", "v2"))
        self.write("app/lib/v2/a.txt", "alpha")
        os.symlink("v2", os.path.join(self.app, "lib", "current"))
        result = self.package()
        self.assertEqual(result.returncode, 0, result.stderr)
        staged = os.path.join(self.staged, "package", "lib", "current")
        self.assertFalse(os.path.islink(staged))
        self.assertEqual(os.listdir(staged), ["a.txt"])

    def test_settings_no_valid_manifest_can_hold_are_refused_before_makeappx(self):
        signing = {"signing": {"windows": {"pfx": PEStubs.path("cert.pfx")}}}
        cases = [
            ("display name", {"displayName": "d" * 257}, None, None,
             "package.windows.msix.displayName is 257 characters long; an MSIX display name holds at most 256"),
            ("product name", None, None, {"productName": "p" * 300},
             "productName is 300 characters long; an MSIX display name holds at most 256"),
            ("publisher display name", None, {"publisher": "q" * 257}, None,
             "package.publisher is 257 characters long; an MSIX publisher display name holds at most 256"),
            ("description", {"description": "d" * 2049}, None, None,
             "package.windows.msix.description is 2049 characters long; an MSIX description holds at most 2048"),
            ("short description", None, {"shortDescription": "s" * 2049}, None,
             "package.shortDescription is 2049 characters long; an MSIX description holds at most 2048"),
            ("minimum above tested", {"minVersion": "10.0.22621.0"}, None, None,
             "package.windows.msix.minVersion 10.0.22621.0 is above package.windows.msix.maxVersionTested "
             "10.0.19041.0"),
            ("no quad", {"maxVersionTested": "10.0"}, None, None,
             'package.windows.msix.maxVersionTested must be four numbers from 0 to 65535 joined by dots, such as '
             '10.0.19041.0; got "10.0"'),
            ("certificate of another subject", None, None, signing,
             'package.windows.msix.publisher "CN=Quill" is not the subject of the signing certificate '
             '(signing.windows.pfx) "CN=quillhaven-fixture"; a signed MSIX package must name its certificate\'s '
             'subject as its publisher'),
        ]
        for name, msix, package, top, error in cases:
            with self.subTest(name):
                self.project(msix=msix, package=package, top=top)
                result = self.package(env={"QH_SIGN_PFX_PASSWORD": "fixture-pfx-password"})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.error_lines(result), ["Error: build setup package: " + error])
                self.assertFalse(os.path.exists(self.log), "makeappx ran")
                # Refused before the update package and before anything is signed.
                self.assertNotIn(b"Building update package", result.stdout + result.stderr)
                self.assertNotIn(b"Signing", result.stdout + result.stderr)

    def test_the_package_formats_own_names_are_refused_as_extra_files(self):
        self.write("extras/notes.txt", "notes")
        for destination in ("AppxBlockMap.xml", "AppxManifest.xml", "AppxSignature.p7x", "[Content_Types].xml",
                            "AppxMetadata/CodeIntegrity.cat"):
            with self.subTest(destination):
                self.project(package={"extraFiles": [{"from": "extras/notes.txt", "to": destination}]})
                result = self.package()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn('package.extraFiles destination "%s": the MSIX package format keeps this name for its '
                              'own file' % destination, result.stderr.decode())
                self.assertFalse(os.path.exists(self.log), "makeappx ran")

    def test_names_with_leading_spaces_keep_them_in_every_target(self):
        self.write("app/ leading.txt", "l")
        self.write("app/data/ lead", "t")
        # A feed to publish makes the build compute the release id as well;
        # the dir target makes no feed.
        publish = {"publish": {"provider": "generic", "generic": {"url": "https://dl.example"}}}
        for target in ("zip", "dir", "msix"):
            with self.subTest(target):
                self.project(target=target, top=publish if target == "zip" else None)
                result = self.package()
                self.assertEqual(result.returncode, 0, result.stderr)
                if target == "msix":
                    self.assertTrue(os.path.isfile(os.path.join(self.staged, "package", " leading.txt")))
                    self.assertTrue(os.path.isfile(os.path.join(self.staged, "package", "data", " lead")))
                elif target == "zip":
                    with zipfile.ZipFile(os.path.join(self.app, "Demo-Setup-1.0.0.zip")) as z:
                        names = z.namelist()
                    self.assertIn("Demo-v1.0.0/package/ leading.txt", names)
                    self.assertIn("Demo-v1.0.0/package/data/ lead", names)
                    with open(os.path.join(self.app, "Demo-Update-1.0.0.manifest.json")) as f:
                        files = json.load(f)["files"]
                    self.assertIn("package/ leading.txt", files)
                    self.assertIn("package/data/ lead", files)
                else:
                    folder = os.path.join(self.app, "Demo-v1.0.0", "package")
                    self.assertTrue(os.path.isfile(os.path.join(folder, " leading.txt")))
                    self.assertTrue(os.path.isfile(os.path.join(folder, "data", " lead")))
