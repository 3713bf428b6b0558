"""`quillhaven package` at its edges: files the user names that are not
plain files, artifact names that land on the tool's own files or the
project file, and paths no system call can take. Each ends in a clear
warning or one short error line, and an error comes before anything is
built or written."""

import os
import signal
import unittest

from qhtest import FIXTURES, ToolTestCase, read_bytes

BIG = 3 << 30  # a sparse file of 3 GiB

# JSON, which YAML reads too, so that the project file can be quillhaven.json.
PROJECT = """{{"package": {{"name": "Demo", "packerVersion": "dev", "targets": ["{target}"]{package}}},
 "source": {{"root": "{root}", "executable": "app/Demo.exe"}}{extra}}}
"""


class PackageEdgeTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.app = os.path.join(self.work, "app")

    def project(self, target="zip", package="", extra="", name="quillhaven.yaml", root="app"):
        """package: more members of "package", extra: more top-level members."""
        self.write(name, PROJECT.format(target=target, package=package, extra=extra, root=root))

    def fifo(self, name):
        path = os.path.join(self.root, name)
        os.mkfifo(path)
        return path

    def sparse(self, name):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.truncate(BIG)
        return path

    def listing(self):
        return sorted(os.listdir(self.work)), sorted(os.listdir(self.app))

    def error_lines(self, result):
        return [line for line in result.stderr.decode().splitlines() if line.startswith("Error:")]

    def test_an_icon_that_is_no_plain_file_is_a_warning_and_the_built_in_icon_is_used(self):
        cases = [
            ("/dev/urandom", "/dev/urandom is a device, not a regular file"),
            (self.fifo("icon.ico"), "%s is a named pipe, not a regular file" % os.path.join(self.root, "icon.ico")),
            (self.sparse("big.ico"),
             "%s is %d bytes, more than the 8 MiB allowed" % (os.path.join(self.root, "big.ico"), BIG)),
        ]
        for icon, reason in cases:
            with self.subTest(icon=icon):
                self.project(package=', "icon": "%s"' % icon)
                result = self.run_tool("package", "-v", "1.0.0", timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                err = result.stderr.decode()
                self.assertIn("Warning: icon file cannot be used, ignoring: %s\n" % reason, err)
                self.assertIn("Warning: Icon file is not set, using default icon\n", err)

    def test_sigint_still_ends_a_run_whose_icon_is_a_fifo(self):
        # The application is large enough that the run is still hashing it
        # when the signal comes; the update packer then stops cancelled.
        with open(os.path.join(self.app, "data", "large.bin"), "wb") as f:
            f.truncate(1 << 30)
        fifo = self.fifo("icon.ico")
        self.project(package=', "icon": "%s"' % fifo)
        proc = self.start_tool("package", "-v", "1.0.0")
        seen = b""
        while b"icon file cannot be used" not in seen:
            line = proc.stderr.readline()
            if not line:
                break
            seen += line
        proc.send_signal(signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
        self.assertIn(b"icon file cannot be used", seen)
        self.assertEqual(proc.returncode, 130, seen + err)

    def test_a_user_file_that_is_no_plain_file_fails_before_the_build_naming_it(self):
        fifo = self.fifo("named.pipe")
        big = self.sparse("big.file")
        fifo_reason = "%s is a named pipe, not a regular file" % fifo
        big_reason = "%s is %d bytes, more than the %%s allowed" % (big, BIG)
        signing = ', "signing": {"enabled": true, "windows": {"pfx": "%s"}}'
        cases = [
            ("licence /dev/urandom", "", "", ["--license", "/dev/urandom"],
             "license file cannot be used: /dev/urandom is a device, not a regular file"),
            ("licence FIFO", "", "", ["--license", fifo], "license file cannot be used: " + fifo_reason),
            ("licence of 3 GiB", "", "", ["--license", big], "license file cannot be used: " + big_reason % "8 MiB"),
            ("certificate FIFO", "", signing % fifo, [], "PFX certificate cannot be used: " + fifo_reason),
            ("certificate of 3 GiB", "", signing % big, [], "PFX certificate cannot be used: " + big_reason % "1 MiB"),
            ("extra file /dev/urandom", ', "extraFiles": [{"from": "/dev/urandom"}]', "", [],
             "package.extraFiles[0].from cannot be used: /dev/urandom is a device, not a regular file"),
            ("extra resource FIFO", ', "extraResources": [{"from": "%s"}]' % fifo, "", [],
             "package.extraResources[0].from cannot be used: " + fifo_reason),
        ]
        for name, package, extra, args, error in cases:
            with self.subTest(name):
                self.project(package=package, extra=extra)
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0", *args, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.error_lines(result), ["Error: validate config: " + error])
                self.assertEqual(self.listing(), before)

    def test_a_pipe_in_an_extra_folder_fails_naming_it(self):
        os.makedirs(os.path.join(self.root, "extras"))
        self.write("../extras/notes.txt", "notes")
        os.mkfifo(os.path.join(self.root, "extras", "feed"))
        self.project(package=', "extraFiles": [{"from": "%s"}]' % os.path.join(self.root, "extras"))
        result = self.run_tool("package", "-v", "1.0.0", timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(self.error_lines(result), [
            "Error: expand extraFiles: failed to expand directory %s: %s is a named pipe, not a regular file"
            % (os.path.join(self.root, "extras"), os.path.join(self.root, "extras", "feed"))])

    def test_a_script_template_that_is_a_fifo_is_passed_over(self):
        os.makedirs(os.path.join(self.work, "templates"))
        os.mkfifo(os.path.join(self.work, "templates", "inno_setup.iss"))
        self.project(target="inno")
        result = self.run_tool("package", "-v", "1.0.0", timeout=60, env={
            "QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(FIXTURES, "tools", "ISCC.exe")})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.app, "Demo-Setup-1.0.0.exe")))

    def test_an_artifact_name_on_a_file_the_tool_keeps_is_refused_before_the_build(self):
        project = os.path.join(self.work, "quillhaven.json")
        publish = '"publish": {"provider": "generic", "generic": {"url": "https://dl.example", "latestFile": "feed.zip"}}'
        cases = [
            # template key, template, target, more project text, the file, what it is
            ("manifestArtifactName", "quillhaven", "zip", "", project, "the project file"),
            ("manifestArtifactName", ".quillhaven-outputs", "zip", "", ".quillhaven-outputs.json", "the output record"),
            ("manifestArtifactName", ".quillhaven-pack-cache", "zip", "", ".quillhaven-pack-cache.json",
             "the pack cache"),
            ("manifestArtifactName", ".quillhaven-pack-cache.manifest", "zip", "",
             ".quillhaven-pack-cache.manifest.json", "the pack cache's copy of the manifest"),
            ("artifactName", ".quillhaven-pack-cache.json.tmp", "dir", "", ".quillhaven-pack-cache.json.tmp",
             "the pack cache's temporary file"),
            ("artifactName", ".quillhaven.lock", "dir", "", ".quillhaven.lock", "the lock file"),
            ("artifactName", ".quillhaven-cli", "dir", "", ".quillhaven-cli", "the tool's settings folder"),
            ("artifactName", ".quillhaven", "dir", "", ".quillhaven", "the tool's work folder"),
            ("artifactName", ".${name}.123-ab-1.tmp", "dir", "", ".Demo.123-ab-1.tmp", "a temporary file of the tool"),
            ("artifactName", "feed", "zip", publish, "feed.zip", "the latest feed"),
            ("updateArtifactName", "${name}", "dir", '"artifactName": "Demo.bin"', "Demo.bin",
             'as package.artifactName "Demo.bin" does'),
        ]
        for key, template, target, more, clashing, what in cases:
            with self.subTest(key=key, template=template):
                package = ', "%s": "%s"' % (key, template)
                if more.startswith('"publish"'):
                    self.project(target=target, name="quillhaven.json", package=package, extra=", " + more)
                else:
                    self.project(target=target, name="quillhaven.json", package=package + (", " + more if more else ""))
                before, text = self.listing(), read_bytes(project)
                result = self.run_tool("--config", "quillhaven.json", "package", "-v", "1.0.0", "-o", ".")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.error_lines(result), ['Error: validate config: package.%s "%s" names %s, %s' % (
                    key, template, os.path.join(self.work, clashing), what)])
                self.assertNotIn(b"Building", result.stdout)
                self.assertEqual((self.listing(), read_bytes(project)), (before, text))

    def test_a_template_name_too_long_for_a_file_system_is_refused_before_the_build(self):
        cases = [
            ("${${${" * 25000, "${${${" * 33 + "${"),
            ("${name}" + "x" * 248, "Demo" + "x" * 196),  # 252 bytes, 256 with ".zip"
        ]
        for template, shown in cases:
            with self.subTest(length=len(template)):
                self.project(package=', "artifactName": "%s"' % template)
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0")
                self.assertEqual(result.returncode, 1, result.stderr)
                name_bytes = len(template.replace("${name}", "Demo")) + 4
                self.assertEqual(self.error_lines(result), [
                    'Error: validate config: package.artifactName: artifactName gives a name of %d bytes, more than '
                    'the 255 a file name may have: "%s\u2026"' % (name_bytes, shown)])
                self.assertEqual(self.listing(), before)
        self.project(package=', "artifactName": "${name}%s"' % ("x" * 247))  # 255 bytes with ".zip"
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.app, "Demo" + "x" * 247 + ".zip")))

    def test_a_source_root_longer_than_any_path_is_refused_and_nothing_is_made(self):
        root = "/".join(["d"] * 16000) + "/app"
        self.project(root=root)
        shown = os.path.join(self.work, root)[:200]
        error = ('Error: invalid target directory: path "%s\u2026" is %d bytes long, more than the 4095 bytes a path '
                 "may have" % (shown, len(os.path.join(self.work, root))))
        for args in ([], ["-o", "out"]):
            with self.subTest(args=args):
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0", *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.error_lines(result), [error])
                self.assertEqual(self.listing(), before)

    def test_an_output_folder_that_cannot_be_made_leaves_none_of_its_parents(self):
        self.project()
        self.write("blocker", "a file where a folder is wanted")
        # Two folders made and left again through "..", then a file in the way;
        # and a path too long for any system call.
        for out in ("new/deeper/../../blocker/out", "new/" + "/".join(["d"] * 2100)):
            with self.subTest(out=out[:40]):
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0", "-o", out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(self.error_lines(result)), 1, result.stderr)
                self.assertLess(len(result.stderr), 600, result.stderr)
                self.assertEqual(self.listing(), before)

    def test_a_failed_validation_creates_no_folder(self):
        cases = [
            # source.root, more of "package", arguments, the error
            ("app", ', "extraFiles": [{"from": "nope.txt"}]', ["-o", "{command}/deep/out"],
             "package.extraFiles[0].from does not exist: %s" % os.path.join(self.work, "nope.txt")),
            ("missing", "", [], "target directory does not exist: %s" % os.path.join(self.work, "missing")),
        ]
        for root, package, args, error in cases:
            for command in ("package", "prepare"):
                with self.subTest(command=command, root=root):
                    self.project(root=root, package=package)
                    before = self.listing()
                    result = self.run_tool(command, "-v", "1.0.0", *(a.format(command=command) for a in args))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(error, result.stderr.decode())
                    self.assertEqual(self.listing(), before)


if __name__ == "__main__":
    unittest.main()
