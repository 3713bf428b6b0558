"""`quillhaven package` refuses, for every target, file names that cannot
exist on Windows, where every package installs: names Windows cannot hold,
and names that differ from another file's or folder's only in letter case;
so do the names of its artifacts, and `prepare`. The refusal names the file
and comes before anything is fetched, packed or written."""

import itertools
import json
import os
import shutil
import sys

from qhtest import FIXTURES, ToolTestCase, read_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from resource_host import ResourceHost  # noqa: E402

TOOLS = os.path.join(FIXTURES, "tools")
TARGETS = ("inno", "zip", "dir", "msix")
HEADER = "Error: these file names cannot exist on Windows (1 in all):"


class WindowsNamesTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.makeappx_log = os.path.join(self.root, "makeappx.log")
        self.env.update({"QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(TOOLS, "ISCC.exe"),
                         "QH_FAKE_MAKEAPPX_LOG": self.makeappx_log})
        self.write("extras/notes.txt", "notes")

    def project(self, target, extra_files):
        doc = {
            "package": {"name": "Demo", "packerVersion": "dev", "targets": [target],
                        "windows": {"msix": {"tool": os.path.join(TOOLS, "makeappx"), "publisher": "CN=Quill"}},
                        "extraFiles": extra_files},
            "source": {"root": "app", "executable": "app/Demo.exe"},
        }
        self.write("quillhaven.yaml", json.dumps(doc))

    def tree(self):
        found = []
        for folder, dirs, files in os.walk(self.work):
            found += [os.path.relpath(os.path.join(folder, n), self.work) for n in dirs + files]
        return sorted(found)

    def test_names_windows_cannot_hold_are_refused_for_every_target_before_any_output(self):
        notes = os.path.join(self.work, "extras", "notes.txt")
        cases = [
            ("a colon", "app/data/a:b.txt", [],
             [HEADER, "  \"data/a:b.txt\": holds ':', which Windows file names cannot hold"]),
            ("a newline", "app/data/two\nlines.txt", [],
             [HEADER, "  \"data/two\\nlines.txt\": holds the control character 0x0A, which Windows file names "
                      "cannot hold"]),
            ("a device name", "app/Con.txt", [],
             [HEADER, "  \"Con.txt\": \"Con\" is a device name that Windows reserves"]),
            ("a trailing dot", "app/data/v2.", [],
             [HEADER, "  \"data/v2.\": ends in a dot, which Windows drops from file names"]),
            ("an extra file's destination", None, [{"from": "extras/notes.txt", "to": "docs/lpt1.txt"}],
             [HEADER, "  extra file destination \"docs/lpt1.txt\" (from %s): \"lpt1\" is a device name that "
                      "Windows reserves" % notes]),
            ("a file and a folder of one name but for case", "app/Data", [],
             ["Error: file path conflict: folder package/data and file package/Data differ only in letter case, "
              "which Windows does not tell apart (from target:data/readme.txt, already used by target:Data)"]),
            ("folders of one name but for case", None, [{"from": "extras/notes.txt", "to": "package/DATA/n.txt"}],
             ["Error: file path conflict: folder package/DATA and folder package/data differ only in letter case, "
              "which Windows does not tell apart (from %s, already used by target:data/readme.txt)" % notes]),
        ]
        for name, bad_file, extra_files, error in cases:
            if bad_file:
                self.write(bad_file, "x")
            for target in TARGETS:
                with self.subTest(name, target=target):
                    self.project(target, extra_files)
                    before = self.tree()
                    result = self.run_tool("package", "-v", "1.0.0")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    err = result.stderr.decode()
                    self.assertEqual(err[err.find("Error: "):].splitlines(), error)
                    self.assertNotIn(b"Building update package", result.stdout + result.stderr)
                    self.assertEqual(self.tree(), before)
                    self.assertFalse(os.path.exists(self.makeappx_log), "makeappx ran")
            if bad_file:
                os.remove(os.path.join(self.work, bad_file))


class RefusedBeforeAnyDownloadTest(ToolTestCase):
    """A name Windows cannot hold is refused before the launcher bundle of
    the packer version is fetched: no request reaches the resource host, and
    neither the download cache nor the working folder changes; an output
    folder that did not exist is not left behind."""

    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.host = ResourceHost(os.path.join(self.root, "host")).start()
        self.addCleanup(self.host.stop)
        self.env["QUILLHAVEN_TEST_RESOURCE_BASE"] = self.host.url + "/static"
        self.write("extras/notes.txt", "notes")

    def project(self, package):
        doc = {"package": dict({"name": "Demo", "packerVersion": "1.4.0", "targets": ["zip"]}, **package),
               "source": {"root": "app", "executable": "app/Demo.exe"}}
        self.write("quillhaven.yaml", json.dumps(doc))

    def tree(self):
        found = []
        for top in (self.work, self.home):
            for folder, dirs, files in os.walk(top):
                found += [os.path.join(folder, n) for n in dirs + files]
        return sorted(found)

    def test_the_refusal_comes_before_any_request_or_output(self):
        notes = os.path.join(self.work, "extras", "notes.txt")
        cases = [
            ("package", "app/data/a|b.txt", {}, "1.0.0",
             [HEADER, "  \"data/a|b.txt\": holds '|', which Windows file names cannot hold"]),
            ("package", None, {"extraFiles": [{"from": "extras/notes.txt", "to": "docs/notes.txt."}]}, "1.0.0",
             [HEADER, "  extra file destination \"docs/notes.txt.\" (from %s): ends in a dot, which Windows "
                      "drops from file names" % notes]),
            ("package", None, {"manifestArtifactName": "nul"}, "1.0.0",
             ["Error: validate config: package.manifestArtifactName \"nul\" gives \"nul.json\", which cannot exist "
              "on Windows: \"nul\" is a device name that Windows reserves"]),
            ("package", None, {"targets": ["dir"]}, "1.0.",
             ["Error: validate config: the setup folder would be named \"Demo-v1.0.\", which cannot exist on "
              "Windows: ends in a dot, which Windows drops from file names; change package.name or the version, or "
              "name it with package.artifactName"]),
            ("package", None, {"name": "aux"}, "1.0.0",
             ["Error: validate config: package.name \"aux\" cannot name a folder or a shortcut on Windows: \"aux\" "
              "is a device name that Windows reserves"]),
            ("prepare", "app/data/nul.txt", {}, "1.0.0",
             [HEADER, "  \"data/nul.txt\": \"nul\" is a device name that Windows reserves"]),
            ("prepare", None, {"extraResources": [{"from": "extras/notes.txt", "to": "a?b.txt"}]}, "1.0.0",
             [HEADER, "  extra file destination \"package/a?b.txt\" (from %s): holds '?', which Windows file "
                      "names cannot hold" % notes]),
            ("prepare", None, {"name": "Demo?"}, "1.0.0",
             ["Error: failed to validate config: package.name \"Demo?\" cannot name a folder or a shortcut on "
              "Windows: holds '?', which Windows file names cannot hold"]),
        ]
        for (command, bad_file, package, version, error), output in itertools.product(cases, ([], ["-o", "out/new"])):
            with self.subTest(command=command, bad_file=bad_file, package=package, version=version, output=output):
                if bad_file:
                    self.write(bad_file, "x")
                self.project(package)
                before, requests = self.tree(), len(self.host.requests())
                result = self.run_tool(command, "-v", version, *output)
                after = self.tree()
                if bad_file:
                    os.remove(os.path.join(self.work, bad_file))
                shutil.rmtree(os.path.join(self.work, "out"), ignore_errors=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                err = result.stderr.decode()
                self.assertEqual(err[err.find("Error: "):].splitlines(), error)
                self.assertEqual(self.host.requests()[requests:], [])
                self.assertEqual(after, before)

    def test_without_a_packer_version_the_refusal_comes_before_the_latest_version_is_asked_for(self):
        bundles = os.path.join(self.root, "host", "static", "launcher-bundle")
        os.makedirs(bundles)
        with open(os.path.join(bundles, "latest.json"), "w") as f:
            json.dump({"platforms": {"windows": {"version": "1.4.0", "meta_path": "1.4.0/windows/x64/meta.json"}}}, f)
        self.write("app/data/a|b.txt", "x")
        project = json.dumps({"package": {"name": "Demo", "targets": ["zip"]},
                              "source": {"root": "app", "executable": "app/Demo.exe"}})
        for command in ("package", "prepare"):
            with self.subTest(command):
                self.write("quillhaven.yaml", project)
                before, requests = self.tree(), len(self.host.requests())
                result = self.run_tool(command, "-v", "1.0.0")
                self.assertEqual(result.returncode, 1, result.stderr)
                err = result.stderr.decode()
                self.assertEqual(err[err.find("Error: "):].splitlines(),
                                 [HEADER, "  \"data/a|b.txt\": holds '|', which Windows file names cannot hold"])
                self.assertEqual(self.host.requests()[requests:], [])
                self.assertEqual(self.tree(), before)
                self.assertEqual(read_text(os.path.join(self.work, "quillhaven.yaml")), project)
