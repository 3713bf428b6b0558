"""The tool's own state files (the credentials, the output record, the pack
cache, the lock) as someone else may have left them: a name that leads
outside the output folder, a file another user wrote, a named pipe, a lock
held by a user who can only read the folder."""

import grp
import json
import os
import pwd
import re
import subprocess
import zipfile

from qhtest import QH_BIN
from test_package_outputs import OutputsTestCase, dead_pid

CACHE = ".quillhaven-pack-cache.json"
RECORD = ".quillhaven-outputs.json"
LOCK = ".quillhaven.lock"


class StateFilesTestCase(OutputsTestCase):
    def edit_json(self, path, change):
        with open(path) as f:
            doc = json.load(f)
        change(doc)
        with open(path, "w") as f:
            json.dump(doc, f)

    def shared_with(self, user):
        """The project folder, readable by user; the app folder writable by anyone, as a shared one is."""
        for folder in (self.root, self.work):
            os.chmod(folder, 0o755)
        os.chmod(self.app(), 0o1777)

    def as_user(self, user, *command, **kwargs):
        return subprocess.Popen(["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                                 *command], **kwargs)

    def packed_files(self, version):
        with zipfile.ZipFile(self.app("%s-Setup-%s.zip" % (self.name, version))) as z:
            return sorted(n.split("/package/", 1)[1] for n in z.namelist() if "/package/" in n and n[-1] != "/")


class PackCacheNamesTest(StateFilesTestCase):
    def test_a_cached_name_that_leads_outside_the_output_folder_is_a_miss(self):
        # Each case: the artifact whose cached name is changed, the name (a
        # path outside, or a link in the folder to the outside file), and the
        # options of the second run. A name with size and time 0 matched
        # anything before.
        cases = [
            ("setup", "../victim.txt", []),
            ("update", "../victim.txt", []),
            ("manifest", "../victim.txt", []),
            ("manifest", "../victim.txt", ["--keep-manifest"]),
            ("setup", "link-to-victim.zip", []),
        ]
        for artifact, name, args in cases:
            with self.subTest(artifact=artifact, name=name, args=args):
                self.project()
                out = os.path.join(self.work, "out")
                victim = self.write("victim.txt", "private")
                os.makedirs(out)
                os.symlink(victim, os.path.join(out, "link-to-victim.zip"))
                self.package("-v", "1.0.1", "-o", out)

                def point_outside(doc):
                    doc["artifacts"][artifact].update(name=name, size=0, modtime_unix_nano=0)
                self.edit_json(os.path.join(out, CACHE), point_outside)
                printed = self.package("-v", "1.0.1", "-o", out, *args)

                self.assertNotIn("Cache hit", printed)
                self.assertIn("Setup: out/QuillDemo-Setup-1.0.1.zip\n", printed)
                with open(victim) as f:
                    self.assertEqual(f.read(), "private")
                self.assertTrue(os.path.islink(os.path.join(out, "link-to-victim.zip")))


class ForeignStateFilesTest(StateFilesTestCase):
    def plant_record_of_the_executable(self):
        """A record that lists the application's executable as an output, as it is now."""
        exe = os.stat(self.app(self.name + ".exe"))
        record = {"schema": 1, "outputs": [{"path": self.name + ".exe", "size": exe.st_size,
                                            "modtime_unix_nano": exe.st_mtime_ns}]}
        with open(self.app(RECORD), "w") as f:
            json.dump(record, f)
        return self.app(RECORD)

    def test_a_record_or_cache_someone_else_could_have_written_is_passed_over_with_a_warning(self):
        other = self.add_second_user()
        # Each case: the state file planted, its owner, group and mode, the
        # reason given, and what shows it was not used. A group the other
        # user is in could write it; the user's own group is the umask's.
        cases = [
            (RECORD, other.pw_uid, -1, 0o644, "it is owned by another user"),
            (RECORD, os.geteuid(), -1, 0o666, "group or others can write it"),
            (CACHE, other.pw_uid, -1, 0o644, "it is owned by another user"),
            (CACHE, os.geteuid(), other.pw_gid, 0o664, "group or others can write it"),
        ]
        for state, owner, group, mode, why in cases:
            with self.subTest(state=state, owner=owner, group=group, mode=oct(mode)):
                self.project()
                if state == RECORD:
                    planted = self.plant_record_of_the_executable()
                else:
                    self.package("-v", "1.0.0")
                    planted = self.app(CACHE)
                os.chown(planted, owner, group)
                os.chmod(planted, mode)

                result = self.run_tool("package", "-v", "1.0.0")

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Warning: ignoring %s: %s\n" % (planted, why), result.stderr.decode())
                self.assertNotIn("Cache hit", result.stdout.decode())
                self.assertEqual(self.packed_files("1.0.0"), [self.name + ".exe", "data/readme.txt"])

    def test_a_record_writable_by_the_users_own_group_is_refused_once_another_line_of_it_lists_someone_else(self):
        me, other = self.add_second_user(), self.add_second_user()
        os.chmod(self.root, 0o755)
        os.chmod(self.tmp, 0o1777)
        # The home (with the launcher bundle) stays root's, as under a umask of
        # 002: root's files, which root's group may write, are the user's when
        # no one but root is in that group.
        if grp.getgrgid(0).gr_mem not in ([], ["root"]) or any(
                user.pw_gid == 0 and user.pw_uid != 0 for user in pwd.getpwall()):
            self.skipTest("someone but root is in root's group here")
        subprocess.run(["chgrp", "-R", "0", self.home], check=True)
        subprocess.run(["chmod", "-R", "g+w", self.home], check=True)
        files_only = self.files_only_user_database()
        # Each case: whether the user's group gets a second line listing the
        # other user, and whether the record that group may write is refused.
        for second_line, refused in ((False, False), (True, True)):
            with self.subTest(second_line=second_line):
                if second_line:
                    self.add_group_with(other, gid=me.pw_gid)
                self.project()
                planted = self.plant_record_of_the_executable()
                subprocess.run(["chown", "-R", "%d:%d" % (me.pw_uid, me.pw_gid), self.work], check=True)
                os.chmod(planted, 0o664)

                result = subprocess.run([*files_only, "setpriv", "--reuid=%d" % me.pw_uid, "--regid=%d" % me.pw_gid,
                                         "--clear-groups", QH_BIN, "package", "-v", "1.0.0"],
                                        capture_output=True, env=self.env, cwd=self.work, timeout=120)

                self.assertEqual(result.returncode, 0, result.stderr)
                warning = "Warning: ignoring %s: group or others can write it\n" % planted
                self.assertEqual(warning in result.stderr.decode(), refused, result.stderr)


class NamedPipeTest(StateFilesTestCase):
    def test_a_state_file_that_is_no_regular_file_ends_the_run_with_an_error_naming_it(self):
        # Each case: where the named pipe (or an oversized file) is, the
        # command, and the error.
        home_credentials = os.path.join(self.home, ".quillhaven-cli", ".credentials.json")
        pipe = "%s is a named pipe, not a regular file"
        cases = [
            (home_credentials, ["app", "list"], "failed to read config file: " + pipe),
            (".quillhaven-cli/.credentials.json", ["app", "list"], "failed to read config file: " + pipe),
            ("app/" + RECORD, ["package", "-v", "1.0.0"], pipe),
            ("app/" + CACHE, ["package", "-v", "1.0.0"], pipe),
            ("app/" + LOCK, ["package", "-v", "1.0.0"], pipe),
            (home_credentials, ["app", "list"], "failed to read config file: %s is 2097152 bytes, "
                                                "more than the 1 MiB allowed"),
        ]
        for where, command, error in cases:
            with self.subTest(where=where, error=error):
                self.project()
                planted = os.path.join(self.work, where)
                os.makedirs(os.path.dirname(planted), exist_ok=True)
                if "named pipe" in error:
                    os.mkfifo(planted)
                else:
                    with open(planted, "w") as f:
                        f.truncate(2 << 20)

                # The time limit only guards against a hang; the run must end by itself with the error.
                try:
                    result = self.run_tool(*command, timeout=60)
                finally:
                    os.remove(planted)

                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRegex(result.stderr.decode(), "(?m)^Error: (.*: )?%s$" % re.escape(error % planted))


class OutputLockTest(StateFilesTestCase):
    def test_a_user_who_can_only_read_the_folder_cannot_hold_its_lock(self):
        other = self.add_second_user()
        # Each case: what the other user holds a lock on (once a lock file of
        # the owner's earlier version, left readable, is there when asked).
        for held, left_readable in (("app", False), ("app/" + LOCK, True)):
            with self.subTest(held=held):
                self.project()
                self.shared_with(other)
                os.chmod(self.app(), 0o755)  # the other user may only read it
                if left_readable:
                    with open(self.app(LOCK), "w"):
                        pass
                    os.chmod(self.app(LOCK), 0o644)
                holder = self.as_user(other, "flock", "--shared", "--nonblock", os.path.join(self.work, held),
                                      "sh", "-c", "echo held; read line", stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
                self.addCleanup(holder.stdout.close)
                self.addCleanup(holder.wait)
                self.addCleanup(holder.stdin.close)
                self.assertEqual(holder.stdout.readline(), b"held\n")

                result = self.run_tool("package", "-v", "1.0.0")

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertFalse(os.path.exists(self.app(LOCK)))

    def test_a_lock_file_of_another_user_is_refused(self):
        other = self.add_second_user()
        self.project()
        self.shared_with(other)
        with open(self.app(LOCK), "w"):
            pass
        os.chown(self.app(LOCK), other.pw_uid, other.pw_gid)
        os.chmod(self.app(LOCK), 0o600)

        result = self.run_tool("package", "-v", "1.0.0")

        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.decode(),
                         "Error: cannot use %s as the lock: it is owned by another user\n" % self.app(LOCK))


class SharedOutputFolderTest(StateFilesTestCase):
    """An output folder that every user may write and that keeps each
    user's files for them (sticky, as /tmp is)."""

    def shared_folder(self):
        folder = os.path.join(self.root, "shared-%d" % len(os.listdir(self.root)))
        os.mkdir(folder)
        os.chmod(folder, 0o1777)
        return folder

    def plant(self, path, user, mode):
        with open(path, "w") as f:
            json.dump({"schema": 1, "outputs": []}, f)
        os.chown(path, user.pw_uid, user.pw_gid)
        os.chmod(path, mode)

    def run_tool_as(self, user, *args):
        return subprocess.run(["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                               QH_BIN, *args], capture_output=True, env=self.env, cwd=self.work, timeout=120)

    def test_a_state_file_of_another_user_there_ends_the_run_naming_it_and_leaves_it_as_it_is(self):
        me, other = self.add_second_user(), self.add_second_user()
        for folder in (self.root, self.home, self.work):
            os.chmod(folder, 0o755)
        os.chmod(self.tmp, 0o1777)
        for state, mode in ((RECORD, 0o644), (LOCK, 0o600), (CACHE, 0o644)):
            with self.subTest(state=state):
                self.project()
                subprocess.run(["chmod", "-R", "a+rX", self.work], check=True)
                shared = self.shared_folder()
                theirs = os.path.join(shared, state)
                self.plant(theirs, other, mode)
                before = read_state(theirs)

                result = self.run_tool_as(me, "package", "-v", "1.0.0", "-o", shared)

                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.decode(),
                                 "Error: %s belongs to another user, and the shared folder %s lets no one else "
                                 "replace it: choose another output folder (--output)\n" % (theirs, shared))
                self.assertEqual(os.listdir(shared), [state])
                self.assertEqual(read_state(theirs), before)

    def test_a_dead_temporary_of_another_user_there_is_left_to_them(self):
        other = self.add_second_user()
        self.project()
        shared = self.shared_folder()
        theirs = os.path.join(shared, ".QuillDemo-Setup-1.0.0.zip.%d-1a2b-0.tmp" % dead_pid())
        self.plant(theirs, other, 0o644)
        mine = os.path.join(shared, ".QuillDemo-Setup-0.9.0.zip.%d-1a2b-0.tmp" % dead_pid())
        with open(mine, "w"):
            pass

        self.package("-v", "1.0.0", "-o", shared)

        self.assertTrue(os.path.exists(theirs))
        self.assertFalse(os.path.exists(mine))


def read_state(path):
    """The bytes, owner and mode of a planted file."""
    info = os.lstat(path)
    with open(path, "rb") as f:
        return f.read(), info.st_uid, info.st_mode
