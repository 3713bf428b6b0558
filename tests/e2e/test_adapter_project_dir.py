"""Adapter projects whose folders are given relative to the project file:
`projectDir` is taken once against the folder of the project file (the
working directory for `--config -`), the path options below it, and the
plugin's workspace <projectDir>/.quillhaven/work never reaches outside."""

import json
import os
import shutil
import unittest
import zipfile

from qhtest import ADAPTER_PROJECT, ToolTestCase, read_text


GENERIC = """publish:
  provider: generic
  generic:
    url: https://dl.example/fixture
    command: echo "setup=$QH_SETUP_PATH latest=$QH_LATEST_PATH"
"""


class AdapterProjectDirTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.plugin_env = self.add_fixture_plugin()
        # The project file in proj/, the adapter's project in proj/sub/ with
        # what the plugin builds from and the licence.
        self.base = os.path.join(self.work, "proj")
        self.project_dir = os.path.join(self.base, "sub")
        os.makedirs(self.project_dir)
        shutil.move(os.path.join(self.work, "build"), os.path.join(self.project_dir, "build"))
        self.write("proj/sub/LICENSE.txt", "the licence\n")

    def project(self, project_dir="sub", extra=""):
        options = "    projectDir: %s\n    licensePath: LICENSE.txt\n" % project_dir
        return self.write("proj/quillhaven.yaml", ADAPTER_PROJECT.format(options=options, extra=extra))

    def tool(self, how, *args):
        """Runs the command with the project file given as how says."""
        if how == "--config file":
            return self.run_tool("--config", "proj/quillhaven.yaml", *args, env=self.plugin_env)
        if how == "--config -":
            return self.run_tool("--config", "-", *args, env=self.plugin_env, cwd=self.base,
                                 stdin=read_text(os.path.join(self.base, "quillhaven.yaml")).encode())
        return self.run_tool(*args, env=self.plugin_env, cwd=self.base)

    def out(self, *names):
        return os.path.join(self.project_dir, "out", *names)

    def assert_nothing_below_a_second_project_dir(self):
        self.assertFalse(os.path.exists(os.path.join(self.project_dir, "sub")))
        self.assertFalse(os.path.exists(os.path.join(self.work, "out")))
        self.assertFalse(os.path.exists(os.path.join(self.base, "out")))

    def test_package_prepare_and_publish_write_below_the_project_folder(self):
        for how in ("--config file", "project file in the working directory", "--config -"):
            for project_dir in ("sub", "./sub/"):
                with self.subTest(how=how, projectDir=project_dir):
                    shutil.rmtree(self.out(), ignore_errors=True)
                    self.project(project_dir)
                    packaged = self.tool(how, "package")
                    self.assertEqual(packaged.returncode, 0, packaged.stderr)
                    with zipfile.ZipFile(self.out("Fixture-Setup-3.1.4.zip")) as z:
                        self.assertIn("Fixture-v3.1.4/package/Fixture.exe", z.namelist())
                    self.assertTrue(os.path.isfile(self.out("Fixture-Update-3.1.4.bin")))

                    prepared = self.tool(how, "prepare")
                    self.assertEqual(prepared.returncode, 0, prepared.stderr)
                    self.assertTrue(prepared.stdout.decode().endswith(
                        "Files are output to: %s\n" % self.out("Fixture-v3.1.4")), prepared.stdout)
                    self.assertTrue(os.path.isfile(self.out("Fixture-v3.1.4", "app.dat")))
                    self.assert_nothing_below_a_second_project_dir()
                    self.assertFalse(os.path.exists(os.path.join(self.project_dir, ".quillhaven", "work")))

        self.project(extra=GENERIC)
        published = self.tool("--config file", "publish")
        self.assertEqual(published.returncode, 0, published.stderr)
        self.assertIn("setup=%s latest=%s\n" % (self.out("Fixture-Setup-3.1.4.zip"), self.out("latest.yml")),
                      published.stdout.decode())
        self.assertTrue(os.path.isfile(self.out("Fixture-Update-3.1.4.bin")))
        self.assert_nothing_below_a_second_project_dir()

    def test_the_licence_is_looked_for_below_the_project_folder(self):
        os.remove(os.path.join(self.project_dir, "LICENSE.txt"))
        self.project()
        missing = self.tool("--config file", "package")
        self.assertEqual(missing.returncode, 1)
        self.assertIn(os.path.join(self.project_dir, "LICENSE.txt"), missing.stderr.decode())
        self.assertNotIn(os.path.join(self.project_dir, "sub"), missing.stderr.decode())

    def test_a_linked_workspace_is_refused_and_what_it_leads_to_stays(self):
        outside = os.path.join(self.root, "elsewhere")
        os.makedirs(os.path.join(outside, "work"))
        keep = os.path.join(outside, "work", "keep.txt")
        with open(keep, "w") as f:
            f.write("not the tool's")
        link = os.path.join(self.project_dir, ".quillhaven")
        os.symlink(outside, link)
        self.project()

        result = self.tool("--config file", "package")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "Error: refusing adapter workspace %s/work: %s is a symbolic link, not a folder inside the "
                         "project\n" % (link, link))
        self.assertEqual(read_text(keep), "not the tool's")
        self.assertEqual(os.listdir(outside), ["work"])
        self.assertFalse(os.path.exists(self.out()))


if __name__ == "__main__":
    unittest.main()
