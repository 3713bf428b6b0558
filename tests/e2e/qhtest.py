"""Shared helpers for the end-to-end tests: run the real test binary in a
private HOME, working directory and TMPDIR, the way a user would."""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

QH_BIN = os.environ.get("QH_BIN", "")
FIXTURES = os.environ.get("QH_TEST_FIXTURES", "")
SOURCE_DIR = os.environ.get("QH_SOURCE_DIR", "")


# The project of ToolTestCase.add_demo_app, with its comments, to format.
DEMO_PROJECT = """# Demo project
productName: Demo App   # shown in installers
package:
  name: Demo
  packerVersion: {packer}
  targets: [{target}]
source:
  root: app
  executable: app/Demo.exe
{extra}"""

# A project whose application the stand-in plugin "fixture"
# (ToolTestCase.add_fixture_plugin) builds, packaged into out/; {options}
# are more lines of source.options, {extra} more top-level lines.
ADAPTER_PROJECT = """package:
  packerVersion: dev
  targets: [zip]
source:
  type: adapter
  plugin: fixture
  options:
    outputDir: out
{options}{extra}"""


class PEStubs:
    """Small Windows executables of tests/fixtures/pe/build.sh, built once per
    build folder (QH_PE_FIXTURES); copy them before changing them."""
    folder = os.environ.get("QH_PE_FIXTURES", "")

    @staticmethod
    def path(name):
        return os.path.join(PEStubs.folder, name)


def ended_with_this_process(argv):
    """argv started so that the kernel kills it when this process ends,
    however it ends (setpriv --pdeathsig), for a server that would otherwise
    outlive a test that is interrupted or killed. Start it from the test's
    own thread: the kernel watches the thread that started it."""
    setpriv = shutil.which("setpriv", path=os.environ.get("PATH", "/usr/bin:/bin"))
    return [setpriv, "--pdeathsig", "KILL", *argv] if setpriv else list(argv)


def wait_until(condition, timeout=60):
    """Polls condition until it holds; its last value, false if timeout
    seconds passed first. The timeout only ends a test whose event never
    comes: it is no measure of how soon the event should come."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.02)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def run_on_user_database(command):
    """command (useradd, groupadd, gpasswd), tried again while another one holds the user database (status 10)."""
    for _ in range(20):
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 10:
            return done
        time.sleep(0.2)
    return done


class ToolTestCase(unittest.TestCase):
    """Each test gets fresh folders; self.run_tool runs the binary in them."""

    def setUp(self):
        if not QH_BIN:
            self.skipTest("QH_BIN is not set")
        self.root = tempfile.mkdtemp(prefix="qh-e2e-")
        # Added first, so it runs last: after the clean-ups of the test
        # itself (servers it started, disks it mounted) have used the folder.
        # A folder that cannot be removed fails the test.
        self.addCleanup(shutil.rmtree, self.root)
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.root, "work")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.home, self.work, self.tmp):
            os.makedirs(d)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
        }
        # Put before the binary by run_tool and start_tool.
        self.tool_prefix = []

    def run_tool(self, *args, stdin=b"", env=None, cwd=None, timeout=120):
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.run(
            [*self.tool_prefix, QH_BIN, *args],
            input=stdin,
            capture_output=True,
            env=full_env,
            cwd=cwd or self.work,
            timeout=timeout,
        )

    def start_tool(self, *args, env=None, cwd=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.Popen(
            [*self.tool_prefix, QH_BIN, *args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=full_env,
            cwd=cwd or self.work,
        )

    def add_second_user(self):
        """A throw-away local user (its passwd entry), removed after the
        test; the test is skipped when one cannot be added."""
        if os.geteuid() != 0 or not shutil.which("useradd"):
            self.skipTest("adding a second local user needs root and useradd")
        name = "qh-e2e-" + uuid.uuid4().hex[:8]
        added = run_on_user_database(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name])
        if added.returncode != 0:
            self.skipTest("cannot add a second local user: %s" % added.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
        return pwd.getpwnam(name)

    def add_group_with(self, user, gid=None):
        """A throw-away group with user as its one listed member, removed after the test; returns its gid.
        Given a gid, the group is a second line of that group id."""
        name = "qh-e2e-g" + uuid.uuid4().hex[:8]
        add = ["groupadd", name] if gid is None else ["groupadd", "--non-unique", "--gid", str(gid), name]
        for command in (add, ["gpasswd", "--add", user.pw_name, name]):
            added = run_on_user_database(command)
            if added.returncode != 0:
                self.skipTest("cannot add a throw-away group: %s" % added.stderr.decode().strip())
            if command[0] == "groupadd":
                # A second line of a user's primary group is removed while the user is still there.
                remove = ["groupdel", name] if gid is None else ["groupdel", "--force", name]
                self.addCleanup(run_on_user_database, remove)
        return grp.getgrnam(name).gr_gid if gid is None else gid

    def files_only_user_database(self):
        """A command prefix that runs its command where nsswitch.conf names the local files alone for users and
        groups (in a mount namespace of its own), so that who is in which group is what the test's throw-away
        users and groups and the machine's files say, whatever name service the machine also asks."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("a mount namespace of its own needs root and unshare")
        nsswitch = os.path.join(self.root, "nsswitch.conf")
        with open(nsswitch, "w") as f:
            f.write("passwd: files\ngroup: files\n")
        os.chmod(nsswitch, 0o644)
        return ["unshare", "--mount", "--", "sh", "-c", 'mount --bind "$0" /etc/nsswitch.conf && exec "$@"', nsswitch]

    def add_demo_app(self):
        """app/Demo.exe and app/data/readme.txt in the working folder, and the
        launcher bundle "dev" in HOME's cache, all from one PE stub."""
        pe = PEStubs.path("rsrc_last.exe")
        os.makedirs(os.path.join(self.work, "app", "data"))
        shutil.copy(pe, os.path.join(self.work, "app", "Demo.exe"))
        self.write("app/data/readme.txt", "hello")
        bundle = os.path.join(self.home, ".quillhaven-cli", "cache", "launcher-bundle", "windows", "x64", "dev")
        os.makedirs(bundle)
        shutil.copy(pe, os.path.join(bundle, "Launcher.exe"))
        shutil.copy(pe, os.path.join(bundle, "updater.exe"))

    def add_fixture_plugin(self):
        """The stand-in adapter plugin "fixture" (its build mode: it copies
        build/, made here from app/ with Fixture.exe, into the workspace);
        returns the environment that puts it on PATH."""
        shutil.copytree(os.path.join(self.work, "app"), os.path.join(self.work, "build"))
        os.rename(os.path.join(self.work, "build", "Demo.exe"), os.path.join(self.work, "build", "Fixture.exe"))
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        plugin = os.path.join(bin_dir, "qh-plugin-fixture")
        with open(plugin, "w") as f:
            f.write("#!/bin/sh\nexec python3 '%s' --mode build\n" % os.path.join(FIXTURES, "plugins", "stdio_plugin.py"))
        os.chmod(plugin, 0o755)
        return {"PATH": bin_dir + ":" + self.env["PATH"]}

    def write(self, relative, text, mode=None):
        path = os.path.join(self.work, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text.encode() if isinstance(text, str) else text
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path
