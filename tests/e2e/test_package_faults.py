"""`quillhaven package` when the world moves under it: files that change
while they are read, links that leave the application folder, and a tool
killed while its compiler or a hook runs."""

import hashlib
import json
import os
import shutil
import signal
import stat
import sys
import threading
import unittest
import zipfile

from qhtest import DEMO_PROJECT, FIXTURES, ToolTestCase, read_text, wait_until


# A tool in Python (its interpreter and a file's path filled in) that
# overwrites the file in place with as many other bytes and puts its times
# back.
REWRITE_KEEPING_TIME = """#!%s
import os
path = %r
seen = os.stat(path)
with open(path, "rb") as f:
    other = f.read().swapcase()
while os.stat(path).st_ctime_ns == seen.st_ctime_ns:
    with open(path, "r+b") as f:
        f.write(other)
    os.utime(path, ns=(seen.st_atime_ns, seen.st_mtime_ns))
"""


def process_gone(pid):
    """Ended, or a zombie waiting for a parent that reaps it."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


# Longer than any wait of these tests: a child that lived this long would
# only be gone because it outlived the tool.
CHILD_SECONDS = 600


class Appender:
    """Appends 4 KB to a file every 5 ms until stopped."""

    def __init__(self, path):
        self.path = path
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stopped.wait(0.005):
            with open(self.path, "ab") as f:
                f.write(b"x" * 4096)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join()


class PackageFaultTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.app = os.path.join(self.work, "app")

    def project(self, target="zip", extra="", package=""):
        """extra: more lines of source, package: more lines of package."""
        text = DEMO_PROJECT.format(packer="dev", target=target, extra=extra)
        self.write("quillhaven.yaml", text.replace("source:\n", package + "source:\n", 1))

    def kill_when(self, proc, started):
        """SIGKILLs the running tool once started() holds."""
        wait_until(started)
        proc.kill()
        proc.communicate(timeout=30)

    def listing(self):
        return sorted(os.listdir(self.app)), sorted(os.listdir(self.tmp))

    def test_a_file_appended_to_while_packaging_fails_every_run_and_leaves_nothing(self):
        self.project()
        self.write("app/data/log.bin", os.urandom(1 << 20))
        before = self.listing()
        with Appender(os.path.join(self.app, "data", "log.bin")):
            for run in range(5):
                with self.subTest(run=run):
                    result = self.run_tool("package", "-v", "1.0.0")
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(b"file changed while packaging: " + os.path.join(self.app, "data", "log.bin").encode(),
                                  result.stderr)
                    self.assertEqual(self.listing(), before)

    def test_a_file_changed_after_its_last_read_fails_the_run_and_leaves_nothing(self):
        # The signing tool runs on the compiled installer, after every read of
        # the application's files, and changes one of them.
        readme = os.path.join(self.app, "data", "readme.txt")
        tools = [
            ("appended to", "#!/bin/sh\nprintf ' and more' >> '%s'\n" % readme),
            # Same size and inode, the time stamp put back: only the change
            # time tells. The write is repeated until that clock has moved.
            ("rewritten in place with its time stamp put back", REWRITE_KEEPING_TIME % (sys.executable, readme)),
        ]
        for name, script in tools:
            with self.subTest(name):
                tool = self.write("change-and-sign", script, mode=0o755)
                self.project(target="inno", extra="signing:\n  windows:\n    tool: %s\n    targets: [setup]\n" % tool)
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0",
                                       env={"QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(FIXTURES, "tools", "ISCC.exe")})
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRegex(result.stdout.decode(), r"(?m)^Signing app/Demo-Setup-1\.0\.0\.exe$")
                self.assertTrue(result.stderr.decode().endswith("\nError: file changed while packaging: %s\n" % readme),
                                result.stderr)
                self.assertEqual(self.listing(), before)

    def test_a_link_to_a_file_outside_the_app_is_refused_before_anything_is_written(self):
        self.project()
        outside = os.path.join(self.root, "shared.dll")
        with open(outside, "wb") as f:
            f.write(b"MZ shared")
        os.symlink("../../../shared.dll", os.path.join(self.app, "data", "shared.dll"))
        before = self.listing()
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.decode(),
                         "Error: collect files: data/shared.dll is a link to %s, outside source.root\n" % outside)
        self.assertEqual(self.listing(), before)

    def test_a_link_inside_the_app_is_kept_in_the_zip_and_its_target_change_misses_the_cache(self):
        # The zip holds the link beside its target, which the installed link
        # reads; the update package holds the bytes under the link's name.
        self.project(extra="  files: [Demo.exe, data/current.txt, data/readme.txt]\n")
        os.symlink("readme.txt", os.path.join(self.app, "data", "current.txt"))
        manifest = os.path.join(self.app, "Demo-Update-1.0.0.manifest.json")
        for content, cached in ((b"hello", False), (b"hello", True), (b"hello, world", False)):
            with self.subTest(content=content, cached=cached):
                if not cached:
                    self.write("app/data/readme.txt", content)
                result = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual("Cache hit: reuse packaged artifacts" in result.stdout.decode(), cached)
                entry = json.loads(read_text(manifest))["files"]["package/data/current.txt"]
                self.assertEqual(entry["size"], len(content))
                with zipfile.ZipFile(os.path.join(self.app, "Demo-Setup-1.0.0.zip")) as z:
                    self.assertIsNone(z.testzip())
                    info = z.getinfo("Demo-v1.0.0/package/data/current.txt")
                    self.assertTrue(stat.S_ISLNK(info.external_attr >> 16))
                    self.assertEqual(z.read(info), b"readme.txt")
                    self.assertEqual(z.read("Demo-v1.0.0/package/data/readme.txt"), content)

    def test_a_link_to_a_folder_inside_the_app_enters_the_update_package_with_the_files_below_it(self):
        # The zip holds the link beside the folder it leads to; the update
        # package holds the files below it under the link's path.
        self.project(extra="  files: [Demo.exe, lib/current, lib/v2/]\n")
        self.write("app/lib/v2/sub/b.txt", "beta")
        os.symlink("v2", os.path.join(self.app, "lib", "current"))
        manifest = os.path.join(self.app, "Demo-Update-1.0.0.manifest.json")
        for content, cached in ((b"alpha", False), (b"alpha", True), (b"alpha, again", False)):
            with self.subTest(content=content, cached=cached):
                if not cached:
                    self.write("app/lib/v2/a.txt", content)
                result = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual("Cache hit: reuse packaged artifacts" in result.stdout.decode(), cached)
                files = json.loads(read_text(manifest))["files"]
                self.assertEqual(sorted(n for n in files if n.startswith("package/")),
                                 ["package/Demo.exe", "package/lib/current/a.txt", "package/lib/current/sub/b.txt",
                                  "package/lib/v2/a.txt", "package/lib/v2/sub/b.txt"])
                self.assertEqual(files["package/lib/current/a.txt"]["md5"], hashlib.md5(content).hexdigest())
                with zipfile.ZipFile(os.path.join(self.app, "Demo-Setup-1.0.0.zip")) as z:
                    info = z.getinfo("Demo-v1.0.0/package/lib/current")
                    self.assertTrue(stat.S_ISLNK(info.external_attr >> 16))
                    self.assertEqual(z.read(info), b"v2")

    def test_the_files_below_a_folder_link_are_chosen_as_the_files_below_a_folder_are(self):
        # The linked folder is the output folder: each run writes into it, and
        # the second one finds the first one's outputs there.
        self.project(extra='  files: ["**", "!**/*.pdb"]\n')
        self.write("app/lib/v2/a.pdb", "symbols")
        os.symlink("v2", os.path.join(self.app, "lib", "current"))
        out = os.path.join(self.app, "lib", "v2")
        for content in (b"alpha", b"alpha, again"):
            with self.subTest(content=content):
                self.write("app/lib/v2/a.txt", content)
                result = self.run_tool("package", "-v", "1.0.0", "--keep-manifest", "--output", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                files = json.loads(read_text(os.path.join(out, "Demo-Update-1.0.0.manifest.json")))["files"]
                self.assertEqual(sorted(n for n in files if n.startswith("package/lib/current/")),
                                 ["package/lib/current/a.txt"])

    def test_links_the_packages_cannot_carry_are_refused_naming_the_link_before_anything_is_written(self):
        # The update package follows a link; the zip and the folder carry its
        # own text, which the user's machine reads from the link's place in
        # the installed copy. Each case: the link (below the working folder),
        # its text, more lines of source and of package, and the error.
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere)
        app = os.path.realpath(self.app)
        readme = os.path.join(app, "data", "readme.txt")
        extras = os.path.realpath(os.path.join(self.work, "extras"))
        self.write("extras/ok.txt", "ok")
        with_extras = "  extraFiles:\n    - from: extras\n"
        cases = [
            ("a link to a folder that holds it", "app/lib/up", "..", "", "",
             "collect files: lib/up is a link to %s, a folder that holds the link: following it never ends" % app),
            ("a dangling link", "app/data/gone.txt", "missing.txt", "", "",
             "collect files: data/gone.txt is a link to %s, which does not exist"
             % os.path.join(app, "data", "missing.txt")),
            ("a link below a folder link that leads outside", "app/lib/v2/out", elsewhere,
             "  files: [Demo.exe, lib/current]\n", "",
             "collect files: lib/current/out is a link to %s, outside source.root" % os.path.realpath(elsewhere)),
            ("an absolute path inside the app", "app/data/abs.txt", readme, "", "",
             "collect files: data/abs.txt is a link to the absolute path %s, which the installed copy would look "
             "for on the user's machine; make it a relative link: readme.txt" % readme),
            ("a path that leaves the app and comes back", "app/data/round.txt", "../../app/data/readme.txt", "", "",
             "collect files: data/round.txt is a link to ../../app/data/readme.txt, a path that goes outside "
             "source.root, where the installed copy has nothing; make it a relative link: readme.txt"),
            ("a link to a file the patterns leave out", "app/data/current.txt", "readme.txt",
             "  files: [Demo.exe, data/current.txt]\n", "",
             "collect files: data/current.txt is a link to readme.txt, which the packed files leave out: the "
             "installed copy would find nothing there; add data/readme.txt to source.files"),
            ("a link to a folder whose files the patterns leave out", "app/lib/other", "v2",
             "  files: [Demo.exe, lib/other]\n", "",
             "collect files: lib/other is a link to lib/v2, whose a.txt the packed files leave out: the installed "
             "copy would find nothing there; add lib/v2/a.txt to source.files"),
            ("an extra folder's link to a file outside it", "extras/passwd", "/etc/passwd", "", with_extras,
             "expand extraFiles: failed to expand directory %s: passwd is a link to /etc/passwd, outside %s"
             % (extras, extras)),
        ]
        self.write("app/lib/v2/a.txt", "alpha")
        os.symlink("v2", os.path.join(self.app, "lib", "current"))
        for label, link, target, extra, package, error in cases:
            with self.subTest(label):
                self.project(extra=extra, package=package)
                os.symlink(target, os.path.join(self.work, link))
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.decode().splitlines()[-1], "Error: " + error)
                self.assertEqual(self.listing(), before)
                os.remove(os.path.join(self.work, link))

    def test_an_extra_file_named_through_a_link_ships_the_file_it_leads_to(self):
        self.write("shared/notes.txt", "shared notes")
        os.symlink("shared/notes.txt", os.path.join(self.work, "notes.txt"))
        self.project(package="  extraFiles:\n    - from: notes.txt\n")
        result = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        entry = json.loads(read_text(os.path.join(self.app, "Demo-Update-1.0.0.manifest.json")))["files"]["notes.txt"]
        self.assertEqual(entry["md5"], hashlib.md5(b"shared notes").hexdigest())
        with zipfile.ZipFile(os.path.join(self.app, "Demo-Setup-1.0.0.zip")) as z:
            info = z.getinfo("Demo-v1.0.0/notes.txt")
            self.assertFalse(stat.S_ISLNK(info.external_attr >> 16))
            self.assertEqual(z.read(info), b"shared notes")

    def test_a_name_holding_a_backslash_is_refused_naming_it_before_anything_is_written(self):
        # Each case: the file written, and the entry the error names. Taken as
        # a folder separator, such a name was looked for where nothing is.
        cases = [
            ("a file", "data\\notes.txt", "data\\notes.txt"),
            ("a folder", "lib\\v1/a.txt", "lib\\v1"),
        ]
        for label, name, named in cases:
            with self.subTest(label):
                self.project()
                self.write("app/" + name, "x")
                before = self.listing()
                result = self.run_tool("package", "-v", "1.0.0")
                after = self.listing()
                entry = os.path.join(self.app, named)
                (shutil.rmtree if os.path.isdir(entry) else os.remove)(entry)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.decode().splitlines()[-1],
                                 "Error: collect files: %s holds a backslash in its name, which Windows reads as a "
                                 "folder separator; rename it" % entry)
                self.assertEqual(after, before)

    def test_a_name_that_is_not_utf8_is_refused_naming_it_before_anything_is_written(self):
        # The update manifest held it as "bad\ufffd.txt" and the zip as its
        # bytes, so the update and the setup named the file apart.
        self.project()
        entry = os.path.join(self.app, "data", os.fsdecode(b"bad\xff.txt"))
        self.write(entry, "x")
        before = self.listing()
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.decode().splitlines()[-1],
                         'Error: collect files: "%s" has a name that is not valid UTF-8, which Windows cannot hold; '
                         "rename it" % os.path.join(self.app, "data", "bad\\xff.txt"))
        self.assertEqual(self.listing(), before)

    def test_a_killed_tool_takes_its_compiler_along_and_no_installer_appears(self):
        self.project(target="inno")
        log = os.path.join(self.root, "iscc.log")
        proc = self.start_tool("package", "-v", "1.0.0", env={
            "QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(FIXTURES, "tools", "ISCC.exe"),
            "QH_FAKE_ISCC_LOG": log,
            "QH_FAKE_ISCC_SLEEP": str(CHILD_SECONDS),
        })
        self.kill_when(proc, lambda: "pid=" in (read_text(log) if os.path.exists(log) else ""))
        compiler = int(read_text(log).split("pid=")[1].split()[0])
        self.addCleanup(lambda: process_gone(compiler) or os.kill(compiler, signal.SIGKILL))
        self.assertTrue(wait_until(lambda: process_gone(compiler)), "the compiler outlived the tool")
        self.assertFalse(os.path.exists(os.path.join(self.app, "Demo-Setup-1.0.0.exe")))

    def test_a_killed_tool_takes_the_children_of_its_hook_along(self):
        # The hook's shell starts another shell, which would leave a marker
        # once the tool is long gone.
        pid_file, marker = os.path.join(self.root, "grandchild.pid"), os.path.join(self.root, "marker")
        grandchild = "echo $$ > %s.part && mv %s.part %s && sleep %d && touch %s" % (pid_file, pid_file, pid_file,
                                                                                    CHILD_SECONDS, marker)
        self.project(extra="hooks:\n  beforePack: [\"sh -c '%s'; true\"]\n" % grandchild)
        self.kill_when(self.start_tool("package", "-v", "1.0.0"), lambda: os.path.exists(pid_file))
        pid = int(read_text(pid_file))
        self.addCleanup(lambda: process_gone(pid) or os.kill(pid, signal.SIGKILL))
        self.assertTrue(wait_until(lambda: process_gone(pid)), "the hook's child outlived the tool")
        self.assertFalse(os.path.exists(marker))


if __name__ == "__main__":
    unittest.main()
