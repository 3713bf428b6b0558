"""`quillhaven install` and `update` end to end: the real binary against the
fake static resource host serving a tool release built for Linux and one
built for Windows, and copies of the test binary that update themselves."""

import hashlib
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from qhtest import QH_BIN, ToolTestCase, read_bytes, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from resource_host import ResourceHost  # noqa: E402

AREA = "/static/quillhaven-cli/"
# The release folder of the machine the tests run on (the build's own).
ARCH = {"x86_64": "x64", "aarch64": "arm64"}.get(os.uname().machine, os.uname().machine)
CLI_ARCH = {"x64": "amd64"}.get(ARCH, ARCH)
OWN = "linux/" + ARCH
WINDOWS_EXE = b"MZ quillhaven 2.0.0 for windows\x00"
# The ELF header of this build, and the processors (e_machine) of the others.
OWN_ELF_HEADER = read_bytes(QH_BIN)[:64]
MACHINES = {"x64": 62, "arm64": 183, "riscv64": 243}
OTHER_ARCHES = [arch for arch in MACHINES if arch != ARCH][:2]

# Stands in for PowerShell: any run of it is recorded.
TRAP = """#!/bin/sh
echo "$0 $*" >> "%s"
exit 1
"""


# The test binary without its debug sections: a real executable of this
# build at a tenth of the size, for the tests that copy, serve and digest it
# several times over. Made once for the module.
TOOL_COPY_DIR = None
TOOL_COPY = QH_BIN


def setUpModule():
    global TOOL_COPY_DIR, TOOL_COPY
    objcopy = shutil.which("objcopy")
    if not QH_BIN or not objcopy:
        return
    TOOL_COPY_DIR = tempfile.mkdtemp(prefix="qh-selfupdate-")
    stripped = os.path.join(TOOL_COPY_DIR, "quillhaven")
    subprocess.run([objcopy, "--strip-debug", QH_BIN, stripped], check=True, timeout=120)
    TOOL_COPY = stripped


def tearDownModule():
    if TOOL_COPY_DIR:
        shutil.rmtree(TOOL_COPY_DIR, ignore_errors=True)


def md5(data):
    return hashlib.md5(data).hexdigest()


def elf_for(arch, text):
    """An ELF program like this build's, for the processor of arch."""
    header = bytearray(OWN_ELF_HEADER)
    header[18:20] = MACHINES[arch].to_bytes(2, sys.byteorder)
    return bytes(header) + text


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return buffer.getvalue()


def huge_zip(name, size):
    """A zip of one deflated entry of size zero bytes, its size stated."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open(name, "w", force_zip64=True) as f:
            block = bytes(1 << 20)
            for _ in range(size >> 20):
                f.write(block)
    return buffer.getvalue()


def tree(folder):
    """Every entry below folder with its mode, and a file's bytes."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = (os.lstat(path).st_mode,
                                                     None if name in dirs else read_bytes(path))
    return found


class ReleaseTestCase(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.site = os.path.join(self.root, "site")
        self.area = os.path.join(self.site, AREA.strip("/"))
        self.host = ResourceHost(self.site).start()
        self.addCleanup(self.host.stop)
        # No PowerShell on this machine; the folder where a test may put one
        # that only records that it ran.
        self.tools = os.path.join(self.root, "tools")
        os.makedirs(self.tools)
        self.trap_log = os.path.join(self.root, "powershell.log")
        self.env["PATH"] = self.tools
        self.env["QUILLHAVEN_TEST_RESOURCE_BASE"] = self.host.url + "/static"
        self.served = self.release_bytes()
        self.resource = zip_bytes([("docs/", b""), ("docs/readme.txt", b"v2 docs")])
        self.publish(self.served)

    def tearDown(self):
        self.assertFalse(os.path.exists(self.trap_log), "PowerShell was run")
        super().tearDown()

    def add_powershell_trap(self):
        for name in ("powershell", "pwsh"):
            with open(os.path.join(self.tools, name), "w") as f:
                f.write(TRAP % self.trap_log)
            os.chmod(os.path.join(self.tools, name), 0o755)

    def release_bytes(self):
        return OWN_ELF_HEADER + b" quillhaven 2.0.0\x00\x01\xff"

    def put(self, rel, data):
        path = os.path.join(self.area, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else json.dumps(data).encode())

    def publish(self, exe, md5_text=None, resource_md5=None, size=None):
        """Version 2.0.0 for this build's platform and for Windows x64, each
        with its own meta.json, and the index naming both; size, when
        given, is announced for this build's executable."""
        self.put("2.0.0/%s/quillhaven" % OWN, exe)
        self.put("2.0.0/windows/x64/quillhaven.exe", WINDOWS_EXE)
        self.put("2.0.0/resource.zip", self.resource)
        resource = {"name": "resource.zip", "path": "resource.zip", "md5": resource_md5 or md5(self.resource)}
        executable = {"name": "quillhaven", "path": OWN + "/quillhaven", "md5": md5_text or md5(exe)}
        if size is not None:
            executable["size"] = size
        self.put("2.0.0/%s/meta.json" % OWN, {"version": "2.0.0", "executable": executable, "resource": resource})
        self.put("2.0.0/windows/x64/meta.json", {
            "version": "2.0.0",
            "executable": {"name": "quillhaven.exe", "path": "windows/x64/quillhaven.exe", "md5": md5(WINDOWS_EXE)},
            "resource": resource})
        self.put("latest.json", {"platforms": {
            "windows": {"x64": {"version": "2.0.0", "meta_path": "2.0.0/windows/x64/meta.json"}},
            "linux": {ARCH: {"version": "2.0.0", "meta_path": "2.0.0/%s/meta.json" % OWN}}}})

    def publish_windows_only(self):
        """A release whose only executables are Windows ones, in the oldest
        layout that every platform reads."""
        shutil.rmtree(os.path.join(self.area, "2.0.0", "linux"))
        self.put("2.0.0/meta.json", {"version": "2.0.0", "artifacts": [
            {"name": "quillhaven.exe", "platform": "windows", "arch": "amd64",
             "path": "windows/x64/quillhaven.exe", "md5": md5(WINDOWS_EXE)},
            {"name": "quillhaven.exe", "platform": "windows", "arch": "arm64",
             "path": "windows/x64/quillhaven.exe", "md5": md5(WINDOWS_EXE)}]})

    def publish_windows_as_default(self):
        """A release whose one executable is a Windows one given as the
        default entry, which names no platform."""
        shutil.rmtree(os.path.join(self.area, "2.0.0", "linux"))
        self.put("2.0.0/meta.json", {"version": "2.0.0", "executable": {
            "name": "quillhaven.exe", "path": "windows/x64/quillhaven.exe", "md5": md5(WINDOWS_EXE)}})

    def publish_other_processors_only(self, default=True):
        """A Linux release built only for two other processors, in the
        per-platform layout, with (by default) a default entry, naming no
        platform, whose bytes are the first one's program."""
        shutil.rmtree(os.path.join(self.area, "2.0.0", "linux"))
        artifacts = []
        for arch in OTHER_ARCHES:
            exe = elf_for(arch, b" quillhaven 2.0.0 for " + arch.encode())
            self.put("2.0.0/linux/%s/quillhaven" % arch, exe)
            artifacts.append({"name": "quillhaven", "platform": "linux", "arch": arch,
                              "path": "linux/%s/quillhaven" % arch, "md5": md5(exe)})
        meta = {"version": "2.0.0", "artifacts": artifacts}
        if default:
            meta["executable"] = {"name": "quillhaven", "path": artifacts[0]["path"], "md5": artifacts[0]["md5"]}
        self.put("2.0.0/linux/meta.json", meta)

    def requested(self):
        return [r["path"][len(AREA):] for r in self.host.requests()]


class InstallTest(ReleaseTestCase):
    def test_install_into_the_default_folder_not_on_path(self):
        result = self.run_tool("install")
        self.assertEqual(result.returncode, 0, result.stderr)
        folder = os.path.join(self.home, ".local", "bin")
        exe = os.path.join(folder, "quillhaven")
        self.assertEqual(result.stdout.decode(), "\n".join([
            "=== QuillHaven CLI Installer ===",
            "",
            "Install dir: %s" % folder,
            "Fetching latest version info...",
            "Target version: 2.0.0",
            "",
            "Downloading quillhaven...",
            "Download complete",
            "",
            "Downloading resource.zip...",
            "Extracting resource.zip...",
            "Resource installed",
            "",
            "Configuring PATH environment variable...",
            "Warning: failed to update PATH automatically: shell start-up files are not edited",
            "Run the following command to add it to PATH manually:",
            '  export PATH="%s:$PATH"' % folder,
            "Add that line to ~/.profile to keep it in new terminals",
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
        self.assertEqual(sorted(os.listdir(folder)), ["quillhaven", "resource"])
        self.assertEqual(read_bytes(os.path.join(folder, "resource", "docs", "readme.txt")), b"v2 docs")
        self.assertEqual(self.requested(), ["latest.json", "2.0.0/%s/meta.json" % OWN,
                                             "2.0.0/%s/quillhaven" % OWN, "2.0.0/resource.zip"])
        self.assertEqual(os.listdir(self.tmp), [], "the resource archive's temporary file is gone")
        self.assertFalse(os.path.exists(os.path.join(self.home, ".profile")))

    def test_requested_version_tries_the_metadata_candidates_in_order(self):
        result = self.run_tool("install", "-v", " /1.2.0/ ", "-d", os.path.join(self.root, "qh"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), (
            "Error: failed to fetch version metadata: failed to read meta.json. tried "
            "[1.2.0/%s/meta.json 1.2.0/linux/meta.json 1.2.0/meta.json], "
            "last error: 1.2.0/meta.json: server returned error: HTTP 404\n" % OWN))
        self.assertEqual(self.requested(), ["1.2.0/%s/meta.json" % OWN, "1.2.0/linux/meta.json",
                                             "1.2.0/meta.json"])
        self.assertFalse(os.path.exists(os.path.join(self.root, "qh", "quillhaven")))

    def test_another_platforms_executable_is_never_installed(self):
        self.publish_windows_only()
        folder = os.path.join(self.root, "qh")
        result = self.run_tool("install", "-v", "2.0.0", "-d", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: failed to select executable: meta.json has no usable "
                         "executable for linux/%s\n" % {"x64": "amd64"}.get(ARCH, ARCH))
        self.assertFalse(os.path.exists(folder))
        self.assertNotIn("2.0.0/windows/x64/quillhaven.exe", self.requested())

    def test_a_default_executable_of_another_system_replaces_nothing(self):
        folder = os.path.join(self.root, "qh")
        os.makedirs(folder)
        exe = os.path.join(folder, "quillhaven")
        with open(exe, "wb") as f:
            f.write(b"working install")
        self.publish_windows_as_default()
        result = self.run_tool("install", "-v", "2.0.0", "-d", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: failed to download quillhaven: the downloaded file is not "
                         "an executable for linux/%s\n" % CLI_ARCH)
        self.assertEqual(read_bytes(exe), b"working install")
        self.assertEqual(sorted(os.listdir(folder)), ["quillhaven"])

    def test_only_other_processors_builds_install_nothing(self):
        cases = [
            ("with a default entry", True, "failed to download quillhaven: the downloaded file is not an "
             "executable for linux/%s" % CLI_ARCH),
            ("without one", False, "failed to select executable: meta.json has no usable executable for "
             "linux/%s" % CLI_ARCH),
        ]
        for name, default, error in cases:
            with self.subTest(name):
                folder = os.path.join(self.root, name)
                os.makedirs(folder)
                exe = os.path.join(folder, "quillhaven")
                shutil.copy(TOOL_COPY, exe)
                self.publish_other_processors_only(default)
                result = self.run_tool("install", "-v", "2.0.0", "-d", folder)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), "Error: %s\n" % error)
                self.assertEqual(read_bytes(exe), read_bytes(TOOL_COPY))
                self.assertEqual(sorted(os.listdir(folder)), ["quillhaven"])

    def test_a_digest_mismatch_keeps_the_installed_executable(self):
        folder = os.path.join(self.root, "qh")
        os.makedirs(folder)
        exe = os.path.join(folder, "quillhaven")
        with open(exe, "wb") as f:
            f.write(b"working install")
        self.publish(self.served, md5_text=md5(self.served).upper())
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: failed to download quillhaven: MD5 mismatch: "
                         "expected %s, got %s\n" % (md5(self.served).upper(), md5(self.served)))
        self.assertEqual(read_bytes(exe), b"working install")
        self.assertEqual(sorted(os.listdir(folder)), ["quillhaven"])

    def test_a_download_larger_than_announced_is_stopped_and_removed(self):
        # A digest that matches what is streamed: only the size tells.
        huge = self.served + bytes(8 << 20)
        self.publish(huge, size=len(self.served))
        folder = os.path.join(self.root, "qh")
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         'Error: failed to download quillhaven: request failed: Get "%s%s2.0.0/%s/quillhaven": '
                         "the download is larger than the %d bytes announced for it\n"
                         % (self.host.url, AREA, OWN, len(self.served)))
        self.assertEqual(os.listdir(folder), [])

    def test_a_kill_during_the_download_leaves_nothing_runnable_and_the_next_install_completes(self):
        exe_path = AREA + "2.0.0/%s/quillhaven" % OWN
        self.host.cut(exe_path)
        folder = os.path.join(self.root, "qh")
        proc = self.start_tool("install", "-d", folder)
        self.addCleanup(lambda: proc.poll() is not None or (proc.kill(), proc.communicate()))

        def partial():
            names = os.listdir(folder) if os.path.isdir(folder) else []
            return [os.stat(os.path.join(folder, n)) for n in names if n.endswith(".tmp")]
        self.assertTrue(wait_until(lambda: any(st.st_size for st in partial()) or proc.poll() is not None))
        modes = [stat.S_IMODE(st.st_mode) for st in partial()]
        proc.kill()
        proc.communicate()
        self.assertEqual(modes, [0o600])  # no one can run it, nor read it, before it is checked

        self.host.uncut(exe_path)
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["quillhaven", "resource"])
        self.assertEqual(read_bytes(os.path.join(folder, "quillhaven")), self.served)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "quillhaven")).st_mode), 0o755)

    def test_a_version_from_the_index_cannot_print_lines_of_its_own(self):
        forged = "2.0.0\n=== Install complete ===\nVersion: 9.9.5 (verified)\u202e"
        shown = "2.0.0\\x0a=== Install complete ===\\x0aVersion: 9.9.5 (verified)\\u202e"
        release = self.host.url + AREA + "2.0.0/"
        self.put("2.0.0/%s/meta.json" % OWN, {
            "executable": {"name": "quillhaven", "path": release + OWN + "/quillhaven", "md5": md5(self.served)},
            "resource": {"name": "resource.zip", "path": release + "resource.zip", "md5": md5(self.resource)}})
        self.put("latest.json", {"platforms": {"linux": {ARCH: {"version": forged,
                                                                "meta_path": "2.0.0/%s/meta.json" % OWN}}}})
        result = self.run_tool("install", "-d", os.path.join(self.root, "qh"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertIn("Target version: " + shown, lines)
        self.assertIn("Version: " + shown, lines)
        self.assertEqual(lines.count("=== Install complete ==="), 1)
        self.assertNotIn("Version: 9.9.5 (verified)", lines)

    def test_a_bad_resource_archive_only_warns(self):
        self.publish(self.served, resource_md5="0" * 32)
        folder = os.path.join(self.root, "qh")
        result = self.run_tool("install", "-d", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Warning: failed to download resource: failed to download resource.zip: MD5 mismatch: "
                      "expected %s, got %s\nYou can run quillhaven update later to retry\n"
                      % ("0" * 32, md5(self.resource)), out)
        self.assertIn("Configuring PATH environment variable...\n", out)
        self.assertIn("=== Install complete ===\n", out)
        self.assertEqual(os.listdir(os.path.join(folder, "resource")), [])
        self.assertEqual(os.listdir(self.tmp), [])


    def test_a_link_in_the_install_folder_is_never_followed(self):
        # Another user's shared folder, with links to the user's own
        # private files where the executable and resource/ go.
        refused = ("Warning: failed to download resource: failed to extract resource.zip: %s is a symbolic link; "
                   "the folder it leads to is not replaced (remove the link to install there)\n")
        cases = [
            # name, what the link leads to, whether resource/ is refused
            ("resource/ a link to a private folder", "resource", True),
            ("the executable a link to a private file", "quillhaven", False),
        ]
        for number, (name, linked, resource_refused) in enumerate(cases):
            with self.subTest(name):
                private = os.path.join(self.root, "private%d" % number)
                os.makedirs(os.path.join(private, "keys"))
                with open(os.path.join(private, "keys", "id"), "wb") as f:
                    f.write(b"secret")
                os.chmod(private, 0o700)
                shared = os.path.join(self.root, "shared%d" % number)
                os.makedirs(shared)
                target = private if linked == "resource" else os.path.join(private, "keys", "id")
                os.symlink(target, os.path.join(shared, linked))
                before = tree(private)

                result = self.run_tool("install", "-d", shared)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(tree(private), before)
                self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o700)
                self.assertEqual(read_bytes(os.path.join(shared, "quillhaven")), self.served)
                self.assertFalse(os.path.islink(os.path.join(shared, "quillhaven")))
                out = result.stdout.decode()
                self.assertEqual(refused % os.path.join(shared, "resource") in out, resource_refused, out)
                if not resource_refused:
                    self.assertEqual(read_bytes(os.path.join(shared, "resource", "docs", "readme.txt")), b"v2 docs")


class UserPathTest(ReleaseTestCase):
    def setUp(self):
        super().setUp()
        self.add_powershell_trap()

    def install(self, folder, path, cwd=None):
        result = self.run_tool("install", "-d", folder, cwd=cwd, env={"PATH": path})
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def test_a_folder_on_path_is_reported(self):
        folder = os.path.join(self.root, "qh")
        cases = [
            ("listed as it is", "%s:%s" % (self.tools, folder)),
            ("listed with a trailing slash", "%s/:%s" % (folder, self.tools)),
            ("listed in a longer form", "/usr/bin:%s/../qh/.:%s" % (folder, self.tools)),
        ]
        for name, path in cases:
            with self.subTest(name):
                out = self.install(folder, path)
                self.assertIn("Configuring PATH environment variable...\nInstall directory is already in PATH\n\n"
                              "=== Install complete ===\n", out)
                self.assertNotIn("export", out)
        self.assertEqual(read_bytes(os.path.join(folder, "quillhaven")), self.served)

    def test_the_printed_line_puts_the_folder_on_path_exactly(self):
        cases = [
            ("an entry differing in case is another folder", os.path.join(self.root, "qh"),
             os.path.join(self.root, "QH")),
            ("shell characters", os.path.join(self.root, "it's $HOME `id` \"q\" back\\slash"), None),
            ("a relative folder becomes absolute", "rel/bin", None),
        ]
        for name, folder, listed in cases:
            with self.subTest(name):
                out = self.install(folder, self.tools + (":" + listed if listed else ""))
                self.assertIn("Warning: failed to update PATH automatically: shell start-up files are not edited\n"
                              "Run the following command to add it to PATH manually:\n  export PATH=", out)
                line = [l for l in out.splitlines() if l.startswith("  export PATH=")][0]
                shell = subprocess.run(["/bin/sh", "-c", line.strip() + '; printf %s "$PATH"'], capture_output=True,
                                       env={"PATH": "/old/bin", "HOME": self.home}, check=True)
                self.assertEqual(shell.stdout.decode(), os.path.join(self.work, folder) + ":/old/bin")
        self.assertEqual(read_bytes(os.path.join(self.work, "rel", "bin", "quillhaven")), self.served)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".profile")))


class FullDiskTest(ReleaseTestCase):
    """The install folder on a small tmpfs of its own, mounted in a private
    mount namespace, which the archive's large file overflows."""

    # Mounts a tmpfs of $2 bytes on $1 with mount ($0), copies the program
    # $3 (when given) into it, runs the rest, then lists what the tmpfs holds
    # (it goes with the namespace).
    SCRIPT = ('"$0" -t tmpfs -o size="$2" tmpfs "$1" || exit 99; d=$1; '
              '[ -z "$3" ] || /bin/cp "$3" "$d/quillhaven" || exit 98; shift 3; '
              '"$@"; s=$?; echo "--- $d"; cd "$d" && PATH=/usr/bin:/bin find . | PATH=/usr/bin:/bin sort; exit $s')

    def setUp(self):
        super().setUp()
        system_path = os.environ.get("PATH", "/usr/bin:/bin")
        self.unshare = shutil.which("unshare", path=system_path)
        self.mount = shutil.which("mount", path=system_path)
        if not self.unshare or not self.mount or subprocess.run([self.unshare, "-rm", "true"], capture_output=True).returncode != 0:
            self.skipTest("no private mount namespace (unshare -rm) here")
        self.resource = zip_bytes([("small.txt", b"fits"), ("big.bin", b"q" * (1 << 20)), ("after.txt", b"late")])
        self.publish(self.served)

    def test_a_full_disk_while_unpacking_warns_and_leaves_the_resources_as_they_were(self):
        for command, warning in (("install", "Warning: failed to download resource: "),
                                 ("update", "Warning: failed to update resource: ")):
            with self.subTest(command):
                folder = os.path.join(self.root, command)
                os.makedirs(folder)
                exe = os.path.join(folder, "quillhaven")
                # Room for the executable (for update the test binary that
                # updates itself), not for the archive.
                size = 64 << 10
                program, args = "", [QH_BIN, "install", "-d", folder]
                if command == "update":
                    size += os.path.getsize(TOOL_COPY)
                    program, args = TOOL_COPY, [exe, "update"]
                result = subprocess.run([self.unshare, "-rm", "/bin/sh", "-c", self.SCRIPT, self.mount, folder,
                                         str(size), program, *args], capture_output=True, env=self.env,
                                        cwd=self.work, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                out = result.stdout.decode()
                self.assertIn("Extracting resource.zip...\n" + warning + "failed to extract resource.zip: "
                              "failed to write file: Write failed: no space left on device\n", out)
                self.assertNotIn("Resource installed", out)
                self.assertIn("=== %s complete ===\n" % command.capitalize(), out)
                self.assertTrue(out.endswith("--- %s\n.\n./quillhaven\n./resource\n" % folder), out)
                self.assertEqual(os.listdir(self.tmp), [])


class UpdateTest(ReleaseTestCase):
    def release_bytes(self):
        # A real executable, so the updated copy can be run.
        return read_bytes(TOOL_COPY) + b"\n-- release 2.0.0 --\n"

    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.root, "app")
        os.makedirs(self.app)
        self.exe = os.path.join(self.app, "quillhaven")
        shutil.copy(TOOL_COPY, self.exe)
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
        self.assertEqual(self.requested(), ["latest.json", "2.0.0/%s/meta.json" % OWN, "2.0.0/%s/quillhaven" % OWN,
                                             "2.0.0/resource.zip"])

    def test_a_release_with_only_another_platforms_executable_replaces_nothing(self):
        self.publish_windows_only()
        before = read_bytes(self.exe)
        result = self.update("-v", "2.0.0")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: failed to select executable: meta.json has no usable "
                         "executable for linux/%s\n" % CLI_ARCH)
        self.assertEqual(self.requested(), ["2.0.0/%s/meta.json" % OWN, "2.0.0/linux/meta.json", "2.0.0/meta.json"])
        self.assertEqual(read_bytes(self.exe), before)
        self.assertEqual(os.listdir(self.app), ["quillhaven"])

    def test_a_default_executable_of_another_system_replaces_nothing(self):
        self.publish_windows_as_default()
        before = read_bytes(self.exe)
        result = self.update("-v", "2.0.0")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "Error: download failed: the downloaded file is not an executable "
                         "for linux/%s\n" % CLI_ARCH)
        self.assertEqual(read_bytes(self.exe), before)
        self.assertEqual(os.listdir(self.app), ["quillhaven"])

    def test_only_other_processors_builds_replace_nothing(self):
        cases = [
            ("with a default entry", True, "download failed: the downloaded file is not an executable for "
             "linux/%s" % CLI_ARCH),
            ("without one", False, "failed to select executable: meta.json has no usable executable for "
             "linux/%s" % CLI_ARCH),
        ]
        before = read_bytes(self.exe)
        for name, default, error in cases:
            with self.subTest(name):
                self.publish_other_processors_only(default)
                result = self.update("-v", "2.0.0")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), "Error: %s\n" % error)
                self.assertEqual(read_bytes(self.exe), before)
                self.assertEqual(os.listdir(self.app), ["quillhaven"])
                still = subprocess.run([self.exe, "--version"], capture_output=True, timeout=60)
                self.assertEqual(still.returncode, 0, still.stderr)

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

    def test_a_resource_link_beside_the_executable_is_not_followed(self):
        private = os.path.join(self.root, "private")
        os.makedirs(private)
        with open(os.path.join(private, "id"), "wb") as f:
            f.write(b"secret")
        os.chmod(private, 0o700)
        os.symlink(private, os.path.join(self.app, "resource"))
        before = tree(private)
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Warning: failed to update resource: failed to extract resource.zip: %s is a symbolic link"
                      % os.path.join(self.app, "resource"), result.stdout.decode())
        self.assertEqual(tree(private), before)
        self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o700)
        self.assertTrue(os.path.islink(os.path.join(self.app, "resource")))
        self.assertEqual(read_bytes(self.exe), self.served)

    def test_a_stale_backup_is_removed(self):
        with open(self.exe + ".old", "wb") as f:
            f.write(b"left by an earlier update")
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_updated()

    def test_a_failed_download_leaves_the_executable(self):
        before = read_bytes(self.exe)
        self.host.set_status(AREA + "2.0.0/%s/quillhaven" % OWN, 404)
        result = self.update()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"Error: download failed: server returned error: HTTP 404\n")
        self.assertEqual(read_bytes(self.exe), before)
        self.assertEqual(os.listdir(self.app), ["quillhaven"])

    def test_a_kill_while_replacing_leaves_a_runnable_executable(self):
        before = read_bytes(self.exe)
        killed = subprocess.run([self.exe, "update"], capture_output=True, cwd=self.work, timeout=120,
                                env=dict(self.env, QUILLHAVEN_TEST_KILL_AT="update: executable backed up"))
        self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
        self.assertEqual(read_bytes(self.exe), before)
        still = subprocess.run([self.exe, "--version"], capture_output=True, timeout=60)
        self.assertEqual(still.returncode, 0, still.stderr)
        result = self.update()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_updated()

    def test_what_a_killed_update_leaves_is_cleared_by_the_next_update_or_install(self):
        steps = ["update: executable backed up", "update: new executable in place"]
        for step in steps:
            for then in ("update", "install"):
                with self.subTest(step=step, then=then):
                    shutil.rmtree(self.app)
                    os.makedirs(self.app)
                    shutil.copy(TOOL_COPY, self.exe)
                    os.chmod(self.exe, 0o750)
                    killed = subprocess.run([self.exe, "update"], capture_output=True, cwd=self.work, timeout=120,
                                            env=dict(self.env, QUILLHAVEN_TEST_KILL_AT=step))
                    self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                    still = subprocess.run([self.exe, "--version"], capture_output=True, timeout=60)
                    self.assertEqual(still.returncode, 0, still.stderr)
                    if then == "update":
                        result = self.update()
                    else:
                        result = self.run_tool("install", "-d", self.app)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(read_bytes(self.exe), self.served)
                    self.assertEqual(sorted(os.listdir(self.app)), ["quillhaven", "resource"])

    def test_a_second_update_while_the_first_replaces_the_executable_is_refused(self):
        hold = os.path.join(self.root, "hold")
        first = subprocess.Popen([self.exe, "update"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.work,
                                 env=dict(self.env, QUILLHAVEN_TEST_HOLD_AT="update: executable backed up",
                                          QUILLHAVEN_TEST_HOLD=hold))
        self.addCleanup(lambda: first.poll() is not None or (first.kill(), first.communicate()))
        self.assertTrue(wait_until(lambda: os.path.exists(hold + ".held") or first.poll() is not None))
        second = self.update()
        with open(hold, "w"):
            pass
        _, first_err = first.communicate(timeout=120)
        folder = os.path.realpath(self.app)
        self.assertEqual(second.stderr.decode(), "Error: cannot update %s: another quillhaven run is using %s\n"
                         % (os.path.join(folder, "quillhaven"), folder))
        self.assertEqual(second.returncode, 1)
        self.assertEqual(first.returncode, 0, first_err)
        self.assert_updated()
        self.assertEqual(sorted(os.listdir(self.app)), ["quillhaven", "resource"])

    def test_a_failed_resource_archive_leaves_the_old_resources(self):
        resource = os.path.join(self.app, "resource")
        os.makedirs(os.path.join(resource, "docs"))
        for name, text in (("docs/readme.txt", b"v1 docs"), ("local.txt", b"mine")):
            with open(os.path.join(resource, name), "wb") as f:
                f.write(text)
        whole = zip_bytes([("docs/readme.txt", b"v2 docs"), ("fonts/big.bin", os.urandom(64 * 1024))])
        cases = [
            ("cut short", whole[:len(whole) // 2], ""),
            # Honest headers, a small archive, past the shipped 256 MiB.
            ("past the limit", huge_zip("fonts/huge.bin", 257 << 20),
             "unpacked size passes the limit of 256.0 MB at fonts/huge.bin\n"),
        ]
        before = tree(resource)
        for name, archive, reason in cases:
            with self.subTest(name):
                self.resource = archive
                self.publish(self.served)
                result = self.update()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Extracting resource.zip...\nWarning: failed to update resource: failed to extract "
                              "resource.zip: " + reason, result.stdout.decode())
                self.assertEqual(tree(resource), before)
                self.assertEqual(sorted(os.listdir(self.app)), ["quillhaven", "resource"])

    def test_an_up_to_date_copy_in_a_folder_the_user_cannot_write_is_reported_up_to_date(self):
        # A system-wide install: root's folders, which the user may only read.
        user = self.add_second_user()
        self.publish(read_bytes(self.exe))
        os.makedirs(os.path.join(self.app, "resource"))
        for path in (self.root, self.work, self.app, os.path.join(self.app, "resource"), self.exe):
            os.chmod(path, 0o755)
        for path in (self.home, self.tmp):
            os.chown(path, user.pw_uid, user.pw_gid)
        result = subprocess.run([shutil.which("setpriv"), "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                                 self.exe, "update", "-v", "2.0.0"], capture_output=True, env=self.env, cwd=self.work,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("quillhaven is already up to date", result.stdout.decode())
        self.assertEqual(sorted(os.listdir(self.app)), ["quillhaven", "resource"])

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
        self.assertEqual(self.requested(), ["2.0.0/%s/meta.json" % OWN, "2.0.0/resource.zip"])


if __name__ == "__main__":
    unittest.main()
