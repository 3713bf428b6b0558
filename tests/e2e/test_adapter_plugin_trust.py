"""A repository-local adapter plugin runs only where no one but the user
and root can change it: a checkout that another user could have planted or
changed is skipped with a warning, and the walk up to the repository root
stops at a folder of another user; qh-plugin-<id> on PATH runs instead."""

import os
import pwd
import shutil
import unittest

from qhtest import ADAPTER_PROJECT, FIXTURES, ToolTestCase

# The repository-local plugin: the fixture, and a mark that it ran.
LOCAL_PLUGIN = "#!/bin/sh\ntouch '%s'\nexec python3 '%s' --mode build\n"


class AdapterPluginTrustTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.path_env = self.add_fixture_plugin()
        self.write("quillhaven.yaml", ADAPTER_PROJECT.format(options="", extra=""))
        self.write("go.mod", "module demo\n")
        self.write("main.go", "package main\n")
        self.ran = os.path.join(self.root, "local plugin ran")
        self.write("plugins/fixture/bin/qh-plugin-fixture",
                   LOCAL_PLUGIN % (self.ran, os.path.join(FIXTURES, "plugins", "stdio_plugin.py")), mode=0o755)

    def test_a_checkout_another_user_could_change_is_skipped(self):
        other = self.add_second_user()

        def chown(*paths):
            for p in paths:
                os.lchown(p, other.pw_uid, other.pw_gid)

        def group_writable(group):
            """plugins and the plugin writable by the group, as a umask of 002 leaves them."""
            def change(repo):
                for p in (os.path.join(repo, "plugins"), os.path.join(repo, "plugins/fixture/bin/qh-plugin-fixture")):
                    os.chown(p, -1, group)
                    os.chmod(p, 0o775)
            return change

        shared_group = self.add_group_with(other)
        own_group = self.add_group_with(pwd.getpwuid(os.geteuid()))
        self.tool_prefix = self.files_only_user_database()

        def link_plugin_folder(repo):
            """plugins/fixture made a link of the other user's to the user's own checkout."""
            own = repo + "-own-checkout"
            shutil.move(os.path.join(repo, "plugins", "fixture"), own)
            os.symlink(own, os.path.join(repo, "plugins", "fixture"))
            chown(os.path.join(repo, "plugins", "fixture"))

        cases = [
            # name, the change, the warning's reason below the repository (None: no warning), whether it runs
            ("the user's own checkout", lambda repo: None, None, True),
            ("planted by another user in a folder anyone can write",
             lambda repo: (os.chmod(repo, 0o1777), chown(os.path.join(repo, "plugins/fixture/bin/qh-plugin-fixture"))),
             "%s/plugins/fixture/bin/qh-plugin-fixture is owned by another user", False),
            ("group writable, a group no one but the user is in", group_writable(own_group), None, True),
            ("group writable, the other user's own group", group_writable(other.pw_gid),
             "group or others can write %s/plugins/fixture/bin/qh-plugin-fixture", False),
            ("group writable, a group the other user is in", group_writable(shared_group),
             "group or others can write %s/plugins/fixture/bin/qh-plugin-fixture", False),
            ("a plugins folder that others can write", lambda repo: os.chmod(os.path.join(repo, "plugins"), 0o777),
             "group or others can write %s/plugins", False),
            ("the plugin folder a link of another user's to the user's own checkout", link_plugin_folder,
             "the link %s/plugins/fixture is owned by another user", False),
            ("a repository in a folder of another user", lambda repo: chown(repo), None, False),
        ]
        for number, (name, change, reason, runs) in enumerate(cases):
            with self.subTest(name):
                repo = os.path.join(self.root, "repo%d" % number)
                shutil.copytree(self.work, repo, symlinks=True)
                change(repo)
                if os.path.exists(self.ran):
                    os.remove(self.ran)

                result = self.run_tool("package", env=self.path_env, cwd=repo)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.isfile(os.path.join(repo, "out", "Fixture-Setup-3.1.4.zip")))
                self.assertEqual(os.path.exists(self.ran), runs)
                stderr = result.stderr.decode()
                if reason is None:
                    self.assertNotIn("skipping adapter plugin", stderr)
                else:
                    plugin = os.path.join(repo, "plugins", "fixture", "bin", "qh-plugin-fixture")
                    self.assertIn("Warning: skipping adapter plugin %s: %s\n" % (plugin, reason % repo), stderr)


if __name__ == "__main__":
    unittest.main()
