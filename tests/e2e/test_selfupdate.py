"""`quillhaven install` and `update` end to end: the real binary against the
fake static resource host serving a tool release, a stand-in `powershell`
that keeps the user Path in a file and reads its command the way PowerShell
reads a single-quoted string, and copies of the test binary that update
themselves."""

import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

from qhtest import QH_BIN, ToolTestCase, read_bytes, read_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from resource_host import ResourceHost  # noqa: E402

AREA = "/static/quillhaven-cli/"

STAND_IN = r'''#!%(python)s
import json, os, sys

QUOTES = "'\u2018\u2019\u201a\u201b"

def single_quoted(text):
    """The value of a PowerShell single-quoted literal, or None."""
    if len(text) < 2 or text[0] not in QUOTES:
        return None
    out, i = [], 1
    while i < len(text):
        c = text[i]
        if c in QUOTES:
            if i + 1 < len(text) and text[i + 1] in QUOTES:
                out.append(c)
                i += 2
                continue
            return "".join(out) if i == len(text) - 1 else None
        out.append(c)
        i += 1
    return None

store = os.environ["FAKE_PS_STORE"]
args = sys.argv[1:]
with open(os.environ["FAKE_PS_LOG"], "a", encoding="utf-8") as log:
    log.write(json.dumps(args) + "\n")
if len(args) != 3 or args[:2] != ["-NoProfile", "-Command"]:
    sys.exit(2)
command = args[2]
if command == '[Environment]::GetEnvironmentVariable("Path", "User")':
    if os.environ.get("FAKE_PS_FAIL") == "read":
        sys.exit(1)
    if os.path.exists(store):
        with open(store, encoding="utf-8") as f:
            sys.stdout.write(f.read())
    sys.stdout.write("\r\n")
    sys.exit(0)
prefix, suffix = "[Environment]::SetEnvironmentVariable('Path', ", ", 'User')"
if command.startswith(prefix) and command.endswith(suffix):
    value = single_quoted(command[len(prefix):-len(suffix)])
    if value is None or os.environ.get("FAKE_PS_FAIL") == "write":
        sys.exit(1)
    with open(store, "w", encoding="utf-8") as f:
        f.write(value)
    sys.exit(0)
sys.exit(3)
'''


def md5(data):
    return hashlib.md5(data).hexdigest()


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, content in entries:
            z.writestr(name, content)
    return buffer.getvalue()


class ReleaseTestCase(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.site = os.path.join(self.root, "site")
        self.host = ResourceHost(self.site).start()
        self.addCleanup(self.host.stop)
        # No powershell unless a test puts the stand-in on PATH.
        self.no_tools = os.path.join(self.root, "no-tools")
        os.makedirs(self.no_tools)
        self.env["PATH"] = self.no_tools
        self.env["QUILLHAVEN_TEST_RESOURCE_BASE"] = self.host.url + "/static"
        self.served = self.release_bytes()
        self.resource = zip_bytes([("docs/", b""), ("docs/readme.txt", b"v2 docs")])
        self.publish(self.served)

    def release_bytes(self):
        return b"MZ quillhaven 2.0.0\x00\x01\xff"

    def publish(self, exe, md5_text=None, resource_md5=None):
        area = os.path.join(self.site, AREA.strip("/"))
        for rel, data in (("2.0.0/bin/quillhaven.exe", exe), ("2.0.0/resource.zip", self.resource)):
            os.makedirs(os.path.dirname(os.path.join(area, rel)), exist_ok=True)
            with open(os.path.join(area, rel), "wb") as f:
                f.write(data)
        meta = {
            "version": "2.0.0",
            "executable": {"name": "quillhaven.exe", "path": "bin/quillhaven.exe", "md5": md5_text or md5(exe)},
            "resource": {"name": "resource.zip", "path": "resource.zip", "md5": resource_md5 or md5(self.resource)},
        }
        os.makedirs(os.path.join(area, "2.0.0", "windows", "x64"), exist_ok=True)
        with open(os.path.join(area, "2.0.0", "windows", "x64", "meta.json"), "w") as f:
            json.dump(meta, f)
        with open(os.path.join(area, "latest.json"), "w") as f:
            json.dump({"platforms": {"windows": {"x64": {"version": "2.0.0",
                                                          "meta_path": "2.0.0/windows/x64/meta.json"}}}}, f)

    def requested(self):
        return [r["path"][len(AREA):] for r in self.host.requests()]

    def use_stand_in(self, user_path=None):
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools, exist_ok=True)
        script = os.path.join(tools, "powershell")
        with open(script, "w", encoding="utf-8") as f:
            f.write(STAND_IN % {"python": sys.executable})
        os.chmod(script, 0o755)
        self.store = os.path.join(self.root, "user-path")
        self.ps_log = os.path.join(self.root, "powershell.log")
        if user_path is not None:
            with open(self.store, "w", encoding="utf-8") as f:
                f.write(user_path)
        self.env.update({"PATH": tools, "FAKE_PS_STORE": self.store, "FAKE_PS_LOG": self.ps_log})

    def user_path(self):
        return read_text(self.store)


class InstallTest(ReleaseTestCase):
    def test_install_into_the_default_folder_without_powershell(self):
        result = self.run_tool("install")
        self.assertEqual(result.returncode, 0, result.stderr)
        folder = os.path.join(self.home, ".local", "bin")
        exe = os.path.join(folder, "quillhaven.exe")
        self.assertEqual(result.stdout.decode(), "\n".join([
            "=== QuillHaven CLI Installer ===",
            "",
            "Install dir: %s" % folder,
            "Fetching latest version info...",
            "Target version: 2.0.0",
            "",
            "Downloading quillhaven.exe...",
            "Download complete",
            "",
            "Downloading resource.zip...",
            "Extracting resource.zip...",
            "Resource installed",
            "",
            "Configuring PATH environment variable...",
            'Warning: failed to read user PATH: executable "powershell" not found in PATH',
            "Run the following command to add it to PATH manually:",
            '  [Environment]::SetEnvironmentVariable("Path", $env:Path + ";%s", "User")' % folder,
            "",
            "=== Install complete ===",
            "Version: 2.0.0",
            "Installed at: %s" % exe,
            "",
            "Please reopen your terminal to use quillhaven",
            "Usage: quillhaven --help",
            ""]))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(read_bytes(exe), self.served)
        self.assertEqual(stat.S_IMODE(os.stat(exe).st_mode), 0o755)
        self.assertEqual(read_bytes(os.path.join(folder, "resource", "docs", "readme.txt")), b"v2 docs")
        self.assertEqual(self.requested(), ["latest.json", "2.0.0/windows/x64/meta.json",
                                             "2.0.0/bin/quillhaven.exe", "2.0.0/resource.zip"])
        self.assertEqual(os.listdir(self.tmp), [], "the resource archive's temporary file is gone")

    def test_requested_version_tries_the_metadata_candidates_in_order(self):
        result = self.run_tool("install", "-v", " /1.2.0/ ", "-d", os.path.join(self.root, "qh"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), (
            "Error: failed to fetch version metadata: failed to read meta.json. tried "
            "[1.2.0/windows/x64/meta.json 1.2.0/windows/meta.json 1.2.0/meta.json], "
            "last error: 1.2.0/meta.json: server returned error: HTTP 404\n"))
        self.assertEqual(self.requested(), ["1.2.0/windows/x64/meta.json", "1.2.0/windows/meta.json",
                                             "1.2.0/meta.json"])
        self.assertFalse(os.path.exists(os.path.join(self.root, "qh", "quillhaven.exe")))

    def test_a_digest_mismatch_keeps_the_installed_executable(self):
        folder = os.path.join(self.root, "qh")
        os.makedirs(folder)
        exe = os.path.join(folder, "quillhaven.exe")
        with open(exe, "wb") as f:
            f.write(b"working install")
        self.publish(self.served, md5_text=md5(self.served).upper())
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: failed to download quillhaven.exe: MD5 mismatch: "
                         "expected %s, got %s\n" % (md5(self.served).upper(), md5(self.served)))
        self.assertEqual(read_bytes(exe), b"working install")
        self.assertEqual(sorted(os.listdir(folder)), ["quillhaven.exe"])

    def test_a_bad_resource_archive_only_warns(self):
        self.use_stand_in(user_path="")
        self.publish(self.served, resource_md5="0" * 32)
        folder = os.path.join(self.root, "qh")
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Warning: failed to download resource: failed to download resource.zip: MD5 mismatch: "
                      "expected %s, got %s\nYou can run quillhaven update later to retry\n"
                      % ("0" * 32, md5(self.resource)), out)
        self.assertIn("Added install directory to PATH\n", out)
        self.assertEqual(self.user_path(), folder)
        self.assertEqual(os.listdir(os.path.join(folder, "resource")), [])
        self.assertEqual(os.listdir(self.tmp), [])


class UserPathTest(ReleaseTestCase):
    def install(self, folder, cwd=None):
        result = self.run_tool("install", "-d", folder, cwd=cwd)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def test_folder_names_reach_the_user_path_exactly(self):
        old = "C:\\Tools;D:\\x y"
        for name in ["it's $HOME", "\u2018quoted\u2019 `backtick` \u201aa\u201b", "semi;colon $(whoami) '';"]:
            with self.subTest(name=name):
                self.use_stand_in(user_path=old)
                folder = os.path.join(self.root, name)
                out = self.install(folder)
                self.assertIn("Added install directory to PATH\n", out)
                self.assertEqual(self.user_path(), old + ";" + folder)

    def test_a_listed_folder_is_not_added_twice(self):
        folder = os.path.join(self.root, "qh")
        self.use_stand_in(user_path='C:\\A;"%s";C:\\B' % (folder + "/"))
        out = self.install(folder)
        self.assertIn("Install directory is already in PATH\n", out)
        self.assertEqual(self.user_path(), 'C:\\A;"%s";C:\\B' % (folder + "/"))
        with open(self.ps_log) as f:
            self.assertEqual(len(f.readlines()), 1, "only the read ran")

    def test_entries_and_relative_folders(self):
        upper = os.path.join(self.root, "QH")
        lower = os.path.join(self.root, "qh")
        cases = [
            ("empty Path gets the folder alone", "", lower, None, lower),
            ("an entry differing in case is another folder", upper, lower, None, upper + ";" + lower),
            ("a relative folder is added as an absolute one", "C:\\A", "rel/bin", self.work,
             "C:\\A;" + os.path.join(self.work, "rel", "bin")),
        ]
        for name, before, folder, cwd, after in cases:
            with self.subTest(name):
                self.use_stand_in(user_path=before)
                self.install(folder, cwd=cwd)
                self.assertEqual(self.user_path(), after)
        self.assertEqual(read_bytes(os.path.join(self.work, "rel", "bin", "quillhaven.exe")), self.served)

    def test_powershell_failures_give_the_manual_instructions(self):
        folder = os.path.join(self.root, "qh")
        manual = ('Run the following command to add it to PATH manually:\n'
                  '  [Environment]::SetEnvironmentVariable("Path", $env:Path + ";%s", "User")\n' % folder)
        for step, warning in (("read", "Warning: failed to read user PATH: exit status 1\n"),
                              ("write", "Warning: failed to update PATH automatically: exit status 1\n")):
            with self.subTest(step):
                self.use_stand_in(user_path="C:\\A")
                self.env["FAKE_PS_FAIL"] = step
                out = self.install(folder)
                self.assertIn(warning + manual, out)
                self.assertEqual(self.user_path(), "C:\\A")


class UpdateTest(ReleaseTestCase):
    def release_bytes(self):
        # A real executable, so the updated copy can be run.
        return read_bytes(QH_BIN) + b"\n-- release 2.0.0 --\n"

    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.root, "app")
        os.makedirs(self.app)
        self.exe = os.path.join(self.app, "quillhaven")
        shutil.copy(QH_BIN, self.exe)
        os.chmod(self.exe, 0o750)

    def update(self, *args, via=None):
        return subprocess.run([via or self.exe, "update", *args], capture_output=True, env=self.env,
                              cwd=self.work, timeout=120)

    def assert_updated(self):
        self.assertEqual(read_bytes(self.exe), self.served)
        self.assertEqual(md5(read_bytes(self.exe)), md5(self.served))
        self.assertEqual(stat.S_IMODE(os.stat(self.exe).st_mode), 0o750)
        self.assertEqual(sorted(os.listdir(self.app)), ["quillhaven", "resource"])
        self.assertEqual(read_bytes(os.path.join(self.app, "resource", "docs", "readme.txt")), b"v2 docs")
        still = subprocess.run([self.exe, "--version"], capture_output=True, timeout=60)
        self.assertEqual(still.returncode, 0, still.stderr)

    def test_the_running_copy_is_replaced(self):
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "\n".join([
            "=== QuillHaven CLI Updater ===",
            "",
            "Install dir: %s" % self.app,
            "Checking latest version...",
            "Target version: 2.0.0",
            "",
            "Downloading new version...",
            "quillhaven updated",
            "",
            "Downloading resource.zip...",
            "Extracting resource.zip...",
            "Resource installed",
            "",
            "=== Update complete ===",
            "Version: 2.0.0",
            ""]))
        self.assert_updated()

    def test_through_a_link_the_target_is_replaced(self):
        links = os.path.join(self.root, "links")
        os.makedirs(links)
        link = os.path.join(links, "qh")
        os.symlink(self.exe, link)
        result = self.update(via=link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Install dir: %s\n" % self.app, result.stdout.decode())
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), self.exe)
        self.assertEqual(os.listdir(links), ["qh"])
        self.assert_updated()

    def test_a_stale_backup_is_removed(self):
        with open(self.exe + ".old", "wb") as f:
            f.write(b"left by an earlier update")
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_updated()

    def test_a_failed_download_leaves_the_executable(self):
        before = read_bytes(self.exe)
        self.host.set_status(AREA + "2.0.0/bin/quillhaven.exe", 404)
        result = self.update()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"Error: download failed: server returned error: HTTP 404\n")
        self.assertEqual(read_bytes(self.exe), before)
        self.assertEqual(os.listdir(self.app), ["quillhaven"])

    def test_an_equal_digest_is_already_up_to_date_and_still_refreshes_resources(self):
        self.publish(read_bytes(self.exe))
        os.makedirs(os.path.join(self.app, "resource", "docs"))
        for name, text in (("readme.txt", b"v1 docs"), ("local.txt", b"mine")):
            with open(os.path.join(self.app, "resource", "docs", name), "wb") as f:
                f.write(text)
        before = os.stat(self.exe)
        result = self.update("-v", "2.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Target version: 2.0.0\n\nquillhaven is already up to date\n\nDownloading resource.zip...\n", out)
        self.assertNotIn("Checking latest version...", out)
        self.assertEqual(os.stat(self.exe).st_ino, before.st_ino)
        self.assertEqual(read_bytes(os.path.join(self.app, "resource", "docs", "readme.txt")), b"v2 docs")
        self.assertEqual(read_bytes(os.path.join(self.app, "resource", "docs", "local.txt")), b"mine")
        self.assertEqual(self.requested(), ["2.0.0/windows/x64/meta.json", "2.0.0/resource.zip"])


if __name__ == "__main__":
    unittest.main()
