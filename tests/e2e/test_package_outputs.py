"""What `package` and `prepare` take from the application folder when the
tool's own outputs live there too, and how runs share an output folder:
the record of earlier outputs, crash leftovers, the pack cache in the
default mode, one run per folder, and interrupted runs."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

from qhtest import FIXTURES, PEStubs, ToolTestCase, wait_until

PROJECT = """package:
  name: "{name}"
  packerVersion: dev
  targets: [{target}]
{package}source:
  root: app
  executable: "app/{executable}.exe"
{extra}"""

# A hook that, with QH_HOLD set, makes $QH_HOLD.held and waits until $QH_HOLD
# exists.
HOLD = 'test -z "$QH_HOLD" || { touch "$QH_HOLD.held"; while [ ! -e "$QH_HOLD" ]; do sleep 0.02; done; }'

LEFT_OUT = "Left out %d earlier output(s) of quillhaven found among the application files\n"


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class OutputsTestCase(ToolTestCase):
    name = "QuillDemo"

    def setUp(self):
        super().setUp()
        self.bundle = os.path.join(self.home, ".quillhaven-cli", "cache", "launcher-bundle", "windows", "x64", "dev")
        os.makedirs(self.bundle)
        shutil.copy(PEStubs.path("rsrc_last.exe"), os.path.join(self.bundle, "Launcher.exe"))
        shutil.copy(PEStubs.path("rsrc_last.exe"), os.path.join(self.bundle, "updater.exe"))

    def project(self, name=None, target="zip", package="", extra="", folder=None, executable=None):
        """A fresh project folder (the working folder from now on, a new one
        below the test's root unless given) with app/<executable>.exe (the
        package's name unless given) and app/data/readme.txt."""
        self.name = name or OutputsTestCase.name
        executable = executable or self.name
        self.work = folder or os.path.join(self.root, "project-%d" % len(os.listdir(self.root)))
        os.makedirs(os.path.join(self.work, "app", "data"))
        shutil.copy(PEStubs.path("rsrc_last.exe"), os.path.join(self.work, "app", executable + ".exe"))
        self.write("app/data/readme.txt", "hello")
        self.write("quillhaven.yaml", PROJECT.format(name=self.name, target=target, package=package, extra=extra,
                                                     executable=executable))

    def app(self, *parts):
        return os.path.join(self.work, "app", *parts)

    def package(self, *args, env=None):
        result = self.run_tool("package", *args, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def zipped_package_files(self, setup, version):
        """The application files in the setup zip, below <name>-v<version>/package/."""
        prefix = "%s-v%s/package/" % (self.name, version)
        with zipfile.ZipFile(setup) as z:
            self.assertIsNone(z.testzip())
            return sorted(n[len(prefix):] for n in z.namelist() if n.startswith(prefix) and not n.endswith("/"))

    def manifest_package_files(self, manifest):
        with open(manifest) as f:
            files = json.load(f)["files"]
        return sorted(p[len("package/"):] for p in files if p.startswith("package/"))

    def assert_packed(self, version, expected, setup=None):
        """The zip and the kept manifest of version hold exactly expected."""
        setup = setup or self.app("%s-Setup-%s.zip" % (self.name, version))
        self.assertEqual(self.zipped_package_files(setup, version), sorted(expected))
        manifest = self.app("%s-Update-%s.manifest.json" % (self.name, version))
        self.assertEqual(self.manifest_package_files(manifest), sorted(expected))


class CollectionTest(OutputsTestCase):
    def test_exactly_the_applications_files_are_packed(self):
        app_files = lambda: [self.name + ".exe", "data/readme.txt"]  # noqa: E731

        with self.subTest("look-alikes of outputs made by the user are kept"):
            self.project()
            self.write("app/QuillDemo-vendor/lib.dll", "user's")
            self.write("app/QuillDemo-Setup-guide.exe", "user's")
            self.write("app/QuillDemo-v2/notes.txt", "user's")
            expected = app_files() + ["QuillDemo-vendor/lib.dll", "QuillDemo-Setup-guide.exe", "QuillDemo-v2/notes.txt"]
            self.package("-v", "1.0.0", "--keep-manifest")
            self.assert_packed("1.0.0", expected)
            out = self.package("-v", "1.0.1", "--keep-manifest")
            self.assertIn(LEFT_OUT % 3, out)
            self.assert_packed("1.0.1", expected)

        with self.subTest("an artifact named like the application keeps the executable"):
            self.project(package='  artifactName: "${name}"\n')
            self.package("-v", "1.0.0", "--keep-manifest")
            self.assert_packed("1.0.0", app_files(), setup=self.app("QuillDemo.zip"))
            self.package("-v", "1.0.1", "--keep-manifest")
            self.assert_packed("1.0.1", app_files(), setup=self.app("QuillDemo.zip"))

        with self.subTest("a second version leaves the first one's artifacts out"):
            self.project()
            first = self.package("-v", "1.0.0")
            self.assertNotIn("Left out", first)
            out = self.package("-v", "1.0.1", "--keep-manifest")
            self.assertIn(LEFT_OUT % 2, out)  # the setup and the update package; the manifest was not kept
            self.assert_packed("1.0.1", app_files())
            with zipfile.ZipFile(self.app("QuillDemo-Setup-1.0.1.zip")) as z:
                self.assertFalse([n for n in z.namelist() if "1.0.0" in n])

        with self.subTest("a separate output folder after a run into the default one"):
            self.project()
            self.package("-v", "1.0.0")
            self.package("-v", "2.0", "-o", "out", "--keep-manifest")
            self.assertEqual(self.zipped_package_files(os.path.join(self.work, "out", "QuillDemo-Setup-2.0.zip"), "2.0"),
                             sorted(app_files()))
            self.assertEqual(self.manifest_package_files(
                os.path.join(self.work, "out", "QuillDemo-Update-2.0.manifest.json")), sorted(app_files()))

        with self.subTest("prepare twice collects the same files, and package leaves its folder out"):
            self.project()
            for _ in range(2):
                result = self.run_tool("prepare", "-v", "1.2.3")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Collected 2 files\n", result.stdout.decode())
                prepared = []
                for folder, _, files in os.walk(self.app("QuillDemo-v1.2.3", "package")):
                    rel = os.path.relpath(folder, self.app("QuillDemo-v1.2.3", "package"))
                    prepared += [os.path.normpath(os.path.join(rel, f)) for f in files]
                self.assertEqual(sorted(prepared), sorted(app_files()))
            self.assertEqual([n for n in os.listdir(self.app()) if n.endswith(".tmp")], [])
            self.package("-v", "1.2.3", "--keep-manifest")
            self.assert_packed("1.2.3", app_files())

        with self.subTest("leftovers of a dead run are removed and never packed"):
            self.project()
            pid = dead_pid()
            self.write("app/.QuillDemo-Update-1.0.0.bin.%d-1a2b-0.tmp" % pid, "partial chunks")
            self.write("app/.QuillDemo-v0.9.%d-1a2b-1.tmp/package/QuillDemo.exe" % pid, "partial folder")
            self.package("-v", "1.0.0", "--keep-manifest")
            self.assert_packed("1.0.0", app_files())
            self.assertEqual([n for n in os.listdir(self.app()) if n.endswith(".tmp")], [])

        with self.subTest("temporaries of a live run are neither packed nor removed"):
            self.project()
            live = subprocess.Popen(["sleep", "60"])
            self.addCleanup(live.wait)
            self.addCleanup(live.kill)
            temp = self.write("app/.QuillDemo-Update-1.0.0.bin.%d-1a2b-0.tmp" % live.pid, "being written")
            self.package("-v", "1.0.0", "--keep-manifest")
            self.assert_packed("1.0.0", app_files())
            self.assertTrue(os.path.isfile(temp))

        with self.subTest("a package name with pattern characters"):
            # Brackets are the pattern characters a name Windows can hold may have.
            self.project(name="[x]", executable="[x]")
            self.package("-v", "1.0.0", "--keep-manifest")
            self.assert_packed("1.0.0", ["[x].exe", "data/readme.txt"])
            out = self.package("-v", "1.0.1", "--keep-manifest")
            self.assertIn(LEFT_OUT % 3, out)
            self.assert_packed("1.0.1", ["[x].exe", "data/readme.txt"])


class FullDiskTest(OutputsTestCase):
    def mount_small_disk(self):
        """A tmpfs of 8 MiB below the test's root, unmounted at the end."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        disk = os.path.join(self.root, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        return disk

    def test_a_record_that_cannot_be_written_fails_the_run_and_leaves_no_artifact(self):
        disk = self.mount_small_disk()
        filler = os.path.join(disk, "filler")
        # The compiler fills the disk once it has written the installer.
        compiler = os.path.join(self.root, "iscc-then-fill")
        with open(compiler, "w") as f:
            f.write("#!/bin/sh\n'%s' \"$@\" || exit $?\n" % os.path.join(FIXTURES, "tools", "ISCC.exe") +
                    'test -z "$QH_FILL" || dd if=/dev/zero of="$QH_FILL" bs=64k 2>/dev/null\nexit 0\n')
        os.chmod(compiler, 0o755)
        env = {"QUILLHAVEN_INNOSETUP_COMPILER": compiler}
        self.project(target="inno", folder=os.path.join(disk, "project"))

        result = self.run_tool("package", "-v", "1.0.0", "--keep-manifest", env=dict(env, QH_FILL=filler))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stderr.decode().endswith(
            "\nError: failed to record the outputs: write %s: no space left on device\n"
            % self.app(".quillhaven-outputs.json")), result.stderr)
        self.assertEqual(sorted(os.listdir(self.app())), ["QuillDemo.exe", "data"])

        os.remove(filler)
        self.package("-v", "1.0.1", "--keep-manifest", env=env)
        self.assertEqual(self.manifest_package_files(self.app("QuillDemo-Update-1.0.1.manifest.json")),
                         ["QuillDemo.exe", "data/readme.txt"])
        with open(self.app("QuillDemo-Setup-1.0.1.exe")) as f:
            self.assertNotIn("1.0.0", f.read())


class PackCacheTest(OutputsTestCase):
    def test_the_default_mode_hits_and_shows_no_manifest(self):
        self.project()
        started = time.monotonic()
        first = self.package("-v", "1.0.1")
        fresh = time.monotonic() - started
        started = time.monotonic()
        second = self.package("-v", "1.0.1")
        hit = time.monotonic() - started
        sys.stderr.write("fresh build %.3f s, cache hit %.3f s\n" % (fresh, hit))
        self.assertNotIn("Cache hit", first)
        self.assertIn("Cache hit: reuse packaged artifacts", second)
        self.assertIn("Packaged\nSetup: app/QuillDemo-Setup-1.0.1.zip\nUpdate: app/QuillDemo-Update-1.0.1.bin\n", second)
        visible = sorted(n for n in os.listdir(self.app()) if not n.startswith("."))
        self.assertEqual(visible, ["QuillDemo-Setup-1.0.1.zip", "QuillDemo-Update-1.0.1.bin", "QuillDemo.exe", "data"])

        # Asked for, the manifest of the first build comes back on a hit.
        kept = self.package("-v", "1.0.1", "--keep-manifest")
        self.assertIn("Cache hit", kept)
        self.assertIn("Manifest: app/QuillDemo-Update-1.0.1.manifest.json\n", kept)
        self.assertEqual(self.manifest_package_files(self.app("QuillDemo-Update-1.0.1.manifest.json")),
                         [self.name + ".exe", "data/readme.txt"])
        self.assertIn("Cache hit", self.package("-v", "1.0.1"))

    def test_every_file_the_build_reads_can_miss(self):
        iscc = {"QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(FIXTURES, "tools", "ISCC.exe")}
        template = ("[Setup]\nOutputDir={{.OutputDir}}\nOutputBaseFilename={{if .OutputBaseFilename}}"
                    "{{.OutputBaseFilename}}{{else}}{{.AppName}}-Setup-{{.AppVersion}}{{end}}\n; %s\n")

        def hits(env=None):
            return "Cache hit" in self.package("-v", "1.0.0", env=env)

        self.project(target="inno")
        self.assertFalse(hits(iscc))
        self.assertTrue(hits(iscc))
        self.write("templates/inno_setup.iss", template % "first")
        self.assertFalse(hits(iscc))
        with open(self.app("QuillDemo-Setup-1.0.0.exe")) as f:
            self.assertIn("; first", f.read())
        self.assertTrue(hits(iscc))
        self.write("templates/inno_setup.iss", template % "second")
        self.assertFalse(hits(iscc))
        with open(self.app("QuillDemo-Setup-1.0.0.exe")) as f:
            self.assertIn("; second", f.read())

        # A rebuilt dev bundle.
        self.assertTrue(hits(iscc))
        shutil.copy(PEStubs.path("rsrc_reloc.exe"), os.path.join(self.bundle, "Launcher.exe"))
        self.assertFalse(hits(iscc))
        self.assertTrue(hits(iscc))
        shutil.copy(PEStubs.path("rsrc_reloc.exe"), os.path.join(self.bundle, "updater.exe"))
        self.assertFalse(hits(iscc))

    def test_a_renewed_certificate_misses(self):
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            self.skipTest("osslsigncode and openssl are needed")
        self.project(extra="signing:\n  windows:\n    tool: osslsigncode\n    pfx: signing.pfx\n"
                           "    passwordEnv: QH_TEST_PFX_PASSWORD\n")
        env = {"QH_TEST_PFX_PASSWORD": "secret"}

        def certificate(subject):
            key, cert = os.path.join(self.root, "key.pem"), os.path.join(self.root, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-subj", "/CN=" + subject, "-days", "30"], check=True, capture_output=True)
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out",
                            os.path.join(self.work, "signing.pfx"), "-passout", "pass:secret"],
                           check=True, capture_output=True)

        certificate("first")
        self.assertNotIn("Cache hit", self.package("-v", "1.0.0", env=env))
        self.assertIn("Cache hit", self.package("-v", "1.0.0", env=env))
        # Renewed in place, at the same path and size class.
        stat = os.stat(os.path.join(self.work, "signing.pfx"))
        certificate("renewed")
        os.utime(os.path.join(self.work, "signing.pfx"), ns=(stat.st_atime_ns, stat.st_mtime_ns))
        self.assertNotIn("Cache hit", self.package("-v", "1.0.0", env=env))


FOREIGN = ("\nError: %s stands where this run's %s goes, and quillhaven did not write it or it was changed since; "
           "move it away, or write the outputs elsewhere with --output\n")
REFUSED = ("\nError: %s is both an application file and %s; move it out of the application folder, or write the "
           "outputs elsewhere with --output\n")


def folder_bytes(folder):
    """Every file below folder, by its relative path, with its bytes."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


class OwnFilesTest(OutputsTestCase):
    def test_an_application_file_in_the_place_of_an_output_is_refused_and_kept(self):
        def edit_recorded_setup():
            self.package("-v", "1.0.0")
            with open(self.app("QuillDemo-Setup-1.0.0.zip"), "ab") as f:
                f.write(b" edited by the user")

        generic = "publish:\n  provider: generic\n  generic:\n    url: https://dl.example\n"
        cases = [
            # target, more project text, what the user did, the file, what the run would have made of it
            ("zip", "", lambda: self.write("app/QuillDemo-Setup-1.0.0.zip", "user's"), "QuillDemo-Setup-1.0.0.zip",
             "this run's setup artifact"),
            ("zip", "", lambda: self.write("app/QuillDemo-Update-1.0.0.bin", "user's"), "QuillDemo-Update-1.0.0.bin",
             "this run's update package"),
            ("dir", "", lambda: self.write("app/QuillDemo-v1.0.0/notes.txt", "user's"), "QuillDemo-v1.0.0/notes.txt",
             "inside this run's setup folder {app}/QuillDemo-v1.0.0"),
            ("zip", "", edit_recorded_setup, "QuillDemo-Setup-1.0.0.zip", "this run's setup artifact"),
            ("zip", generic, lambda: self.write("app/latest.yml", "user's"), "latest.yml", "this run's latest feed"),
        ]
        for target, extra, prepare, name, role in cases:
            with self.subTest(target=target, file=name):
                self.project(target=target, extra=extra)
                prepare()
                before = folder_bytes(self.app())
                result = self.run_tool("package", "-v", "1.0.0")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertTrue(result.stderr.decode().endswith(REFUSED % (self.app(name), role.format(app=self.app()))), result.stderr)
                self.assertEqual(folder_bytes(self.app()), before)

    def test_a_path_the_tool_did_not_write_where_an_output_goes_is_refused_and_kept(self):
        def add_to_recorded_folder():
            self.package("-v", "1.0.0", "-o", "out")
            self.write("out/QuillDemo-v1.0.0/notes.txt", "user's")

        cases = [
            # target ("prepare": that command), more package settings, --output, what the user did, the output's
            # path, its role
            ("dir", '  artifactName: "${name}"\n', ".", lambda: self.write("QuillDemo/Program.cs", "user's"),
             "QuillDemo", "setup folder"),
            ("prepare", "", "out", lambda: self.write("out/QuillDemo-v1.0.0/notes.txt", "user's"),
             "out/QuillDemo-v1.0.0", "setup folder"),
            ("zip", "", "out", lambda: self.write("out/QuillDemo-Setup-1.0.0.zip", "user's"),
             "out/QuillDemo-Setup-1.0.0.zip", "setup artifact"),
            # not kept by this run, so it would have been removed
            ("zip", "", "out", lambda: self.write("out/QuillDemo-Update-1.0.0.manifest.json", "user's"),
             "out/QuillDemo-Update-1.0.0.manifest.json", "update manifest"),
            ("dir", "", "out", add_to_recorded_folder, "out/QuillDemo-v1.0.0", "setup folder"),
        ]
        for target, package, output, prepare, place, role in cases:
            with self.subTest(target=target, place=place):
                command, target = ("prepare", "dir") if target == "prepare" else ("package", target)
                self.project(target=target, package=package)
                prepare()
                before = folder_bytes(self.work)
                result = self.run_tool(command, "-v", "1.0.0", "-o", output)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertTrue(result.stderr.decode().endswith(FOREIGN % (place, role)), result.stderr)
                self.assertEqual(folder_bytes(self.work), before)


    def test_a_setup_folder_that_would_hold_the_application_folder_is_refused(self):
        role = "inside this run's setup folder %s"
        cases = [
            # the project folder's name, source.root, --output
            ("project", "QuillDemo-v1.0.0", "."),  # the application folder is the setup folder
            ("QuillDemo-v1.0.0", "app", ".."),  # the project folder is
        ]
        for folder, root, output in cases:
            with self.subTest(root=root, output=output):
                shutil.rmtree(os.path.join(self.root, folder), ignore_errors=True)
                self.project(target="dir", folder=os.path.join(self.root, folder))
                if root != "app":
                    os.rename(self.app(), os.path.join(self.work, root))
                    text = PROJECT.format(name=self.name, target="dir", package="", extra="", executable=self.name)
                    self.write("quillhaven.yaml", text.replace("root: app", "root: " + root)
                               .replace('"app/', '"%s/' % root))
                before = folder_bytes(self.work)
                result = self.run_tool("package", "-v", "1.0.0", "--output", output)
                self.assertEqual(result.returncode, 1, result.stdout)
                setup_folder = os.path.normpath(os.path.join(output, "QuillDemo-v1.0.0"))
                refused = REFUSED % (os.path.join(self.work, root, self.name + ".exe"), role % setup_folder)
                self.assertTrue(result.stderr.decode().endswith(refused), result.stderr)
                self.assertEqual(folder_bytes(self.work), before)


    def test_a_setup_folder_that_would_hold_the_license_is_refused(self):
        self.project(target="dir", package='  artifactName: "assets"\n')
        self.write("assets/license.txt", "the user's license")
        before = folder_bytes(self.work)
        result = self.run_tool("package", "-v", "1.0.0", "--output", ".", "--license", "assets/license.txt")
        self.assertEqual(result.returncode, 1, result.stdout)
        refused = "\nError: refusing to replace assets: it holds the build input %s\n" % os.path.join(
            self.work, "assets", "license.txt")
        self.assertTrue(result.stderr.decode().endswith(refused), result.stderr)
        self.assertEqual(folder_bytes(self.work), before)


class FailedRunTest(OutputsTestCase):
    def test_an_interrupt_in_the_setup_stage_of_a_rebuild_keeps_the_earlier_release(self):
        # The compiler has written the new installer when it interrupts the
        # tool, and then waits to be ended with it.
        iscc = os.path.join(FIXTURES, "tools", "ISCC.exe")
        interrupting = self.write("iscc-then-interrupt",
                                  "#!/bin/sh\n'%s' \"$@\" || exit $?\nkill -INT $PPID\nexec sleep 60\n" % iscc,
                                  mode=0o755)
        self.project(target="inno")
        self.package("-v", "1.0.0", env={"QUILLHAVEN_INNOSETUP_COMPILER": iscc})
        earlier = folder_bytes(self.app())
        self.assertIn("QuillDemo-Setup-1.0.0.exe", earlier)
        self.assertIn("QuillDemo-Update-1.0.0.bin", earlier)
        self.write("app/data/readme.txt", "changed")
        earlier["data/readme.txt"] = b"changed"

        result = self.run_tool("package", "-v", "1.0.0", env={"QUILLHAVEN_INNOSETUP_COMPILER": interrupting})
        self.assertNotEqual(result.returncode, 0, result.stderr)
        self.assertIn("Building setup package...", result.stdout.decode())
        self.assertEqual(folder_bytes(self.app()), earlier)
        self.assertEqual(sorted(os.listdir(self.app())), sorted(n for n in earlier if "/" not in n) + ["data"])

    def test_a_setup_that_cannot_be_built_fails_before_the_update_package(self):
        makeappx = os.path.join(FIXTURES, "tools", "makeappx")
        msix = '  windows:\n    msix:\n      publisher: "CN=Demo"\n'
        cases = [
            # target, more package settings, version, the error after "build setup package: "
            ("inno", "", "1.0.0", 'Inno Setup compilation failed: executable "ISCC.exe" not found in PATH ('),
            ("msix", msix, "1.0.0", 'cannot find makeappx tool "makeappx": '),
            ("msix", msix + "      tool: %s\n" % makeappx, "latest", "MSIX version is invalid: latest"),
        ]
        for target, package, version, error in cases:
            with self.subTest(target=target, version=version):
                self.project(target=target, package=package)
                before = sorted(os.listdir(self.app()))
                result = self.run_tool("package", "-v", version)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("\nError: build setup package: " + error, result.stderr.decode())
                self.assertNotIn("Building update package", result.stdout.decode())
                self.assertEqual(sorted(os.listdir(self.app())), before)


class AfterPackingTest(OutputsTestCase):
    def test_the_hooks_after_packing_see_the_final_paths_and_what_they_write_stays(self):
        hook = ('sha256sum "$QH_SETUP_PATH" > "$QH_SETUP_PATH.sha256"; '
                'echo "setup=$QH_SETUP_PATH update=$QH_UPDATE_PATH manifest=$QH_MANIFEST_PATH"')
        self.project(extra="hooks:\n  afterPack: [%s]\n" % json.dumps(hook))
        out = os.path.join(self.work, "out")
        seen = "setup=%s update=%s manifest=%s\n" % (os.path.join(out, "QuillDemo-Setup-1.0.0.zip"),
                                                      os.path.join(out, "QuillDemo-Update-1.0.0.bin"),
                                                      os.path.join(out, "QuillDemo-Update-1.0.0.manifest.json"))
        for run in ("fresh build", "cache hit"):
            with self.subTest(run=run):
                printed = self.package("-v", "1.0.0", "-o", "out", "--keep-manifest")
                self.assertEqual("Cache hit" in printed, run == "cache hit", printed)
                self.assertIn(seen, printed)
                self.assertNotIn(".tmp", printed)
                with open(os.path.join(out, "QuillDemo-Setup-1.0.0.zip.sha256")) as f:
                    self.assertIn(os.path.join(out, "QuillDemo-Setup-1.0.0.zip"), f.read())

    def test_the_signed_setup_is_named_by_its_final_path_as_the_summary_shows_it(self):
        signer = self.write("bin/fake-signtool", "#!/bin/sh\nexit 0\n", mode=0o755)
        msix = '  windows:\n    msix:\n      tool: %s\n      publisher: "CN=quillhaven-fixture"\n' % os.path.join(
            FIXTURES, "tools", "makeappx")
        signing = "signing:\n  windows:\n    tool: %s\n    pfx: %s\n    targets: [setup]\n" % (
            signer, PEStubs.path("cert.pfx"))
        env = {"QUILLHAVEN_INNOSETUP_COMPILER": os.path.join(FIXTURES, "tools", "ISCC.exe"),
               "QH_SIGN_PFX_PASSWORD": "fixture-pfx-password"}
        cases = [
            ("installer, output folder given relative", "inno", "", lambda: ["-o", "out"],
             "out/QuillDemo-Installer.exe"),
            ("installer, output folder given absolute", "inno", "", lambda: ["-o", os.path.join(self.work, "out")],
             "out/QuillDemo-Installer.exe"),
            ("msix, the default output folder", "msix", msix, lambda: [], "app/QuillDemo-Installer.msix"),
        ]
        for name, target, package, output, shown in cases:
            with self.subTest(name):
                self.project(target=target, package='  artifactName: "${name}-Installer.${ext}"\n' + package,
                             extra=signing)
                printed = self.package("-v", "1.0.0", *output(), env=env)
                self.assertIn("\nSigning %s\n" % shown, printed)
                self.assertRegex(printed, r"(?m)^Setup: +%s$" % shown.replace(".", r"\."))
                self.assertNotIn(".tmp", printed)


class WhatIsPackedTest(OutputsTestCase):
    def test_the_certificate_and_the_tools_settings_are_never_packed(self):
        self.project(extra="signing:\n  enabled: false\n  windows:\n    pfx: app/secrets/signing.pfx\n")
        self.write("app/secrets/signing.pfx", "certificate")
        self.write("app/secrets/notes.txt", "the user's choice")
        self.write("app/.quillhaven-cli/.credentials.json", "tokens")
        os.symlink("secrets/signing.pfx", self.app("certificate-link.pfx"))
        printed = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
        self.assertEqual(printed.returncode, 0, printed.stderr)
        expected = [self.name + ".exe", "data/readme.txt", "secrets/notes.txt"]
        self.assert_packed("1.0.0", expected)
        self.assertIn("Warning: Left out 3 file(s) that are never packed, the certificate of signing.windows.pfx and "
                      "the tool's own .quillhaven-cli folder: ", printed.stderr.decode())
        for name in (".quillhaven-cli/.credentials.json", "certificate-link.pfx", "secrets/signing.pfx"):
            self.assertIn(name, printed.stderr.decode())

    def test_extra_files_that_are_never_packed_are_left_out_by_package_and_prepare(self):
        extras = ("  extraFiles: [{from: secrets/signing.pfx}, {from: notes.txt},\n"
                  "    {from: settings/credentials.json, to: .quillhaven-cli/.credentials.json}]\n")
        for command in ("package", "prepare"):
            with self.subTest(command):
                self.project(target="dir", package=extras,
                             extra="signing:\n  enabled: false\n  windows:\n    pfx: secrets/signing.pfx\n")
                for name in ("secrets/signing.pfx", "notes.txt", "settings/credentials.json"):
                    self.write(name, name)
                printed = self.run_tool(command, "-v", "1.0.0", "-o", "out")
                self.assertEqual(printed.returncode, 0, printed.stderr)
                laid_out = folder_bytes(os.path.join(self.work, "out", self.name + "-v1.0.0"))
                self.assertIn("notes.txt", laid_out)
                self.assertEqual([name for name in laid_out if "signing.pfx" in name or ".quillhaven-cli" in name], [])
                self.assertIn("Warning: Left out 2 file(s) that are never packed, the certificate of "
                              "signing.windows.pfx and the tool's own .quillhaven-cli folder: %s, %s\n"
                              % (os.path.join(self.work, "secrets/signing.pfx"),
                                 os.path.join(self.work, "settings/credentials.json")), printed.stderr.decode())

    def test_an_output_folder_whose_dot_dot_follows_a_link_is_the_one_the_system_names(self):
        # link/.. is the folder that holds what the link leads to, not the
        # working folder.
        self.project()
        os.makedirs(os.path.join(self.root, "elsewhere", "inner"))
        os.symlink(os.path.join(self.root, "elsewhere", "inner"), os.path.join(self.work, "link"))
        self.package("-v", "1.0.0", "-o", "link/../out")
        made = os.listdir(os.path.join(self.root, "elsewhere", "out"))
        for name in ("QuillDemo-Setup-1.0.0.zip", "QuillDemo-Update-1.0.0.bin"):
            self.assertIn(name, made)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out")))

    def test_patterns_that_leave_out_the_executable_are_refused(self):
        self.project(extra='  files: ["data/**"]\n')
        before = folder_bytes(self.work)
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stderr.decode(),
                         "Error: collect files: the patterns of source.files leave out the executable %s; add it to "
                         "source.files\n" % self.app(self.name + ".exe"))
        self.assertEqual(folder_bytes(self.work), before)

    def test_earlier_outputs_no_record_covers_are_packed_with_a_warning(self):
        self.project()
        for version in ("1.0.0", "1.0.1"):
            self.assertNotIn("Warning: Packing", self.run_tool("package", "-v", version).stderr.decode())
        os.remove(self.app(".quillhaven-outputs.json"))
        result = self.run_tool("package", "-v", "1.0.2", "--keep-manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        earlier = ["QuillDemo-Setup-1.0.0.zip", "QuillDemo-Setup-1.0.1.zip", "QuillDemo-Update-1.0.0.bin",
                   "QuillDemo-Update-1.0.1.bin"]
        self.assert_packed("1.0.2", [self.name + ".exe", "data/readme.txt"] + earlier)
        warnings = [line for line in result.stderr.decode().splitlines() if line.startswith("Warning: Packing")]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith(
            "Warning: Packing 4 earlier output(s) of this application that no output record covers: "), warnings)
        for name in earlier:
            self.assertIn(name, warnings[0])
        self.assertIn('leave them out with a source.files line such as "!QuillDemo-', warnings[0])
        self.assertIn("or write the outputs outside the application folder with --output", warnings[0])


class SharedFolderTest(OutputsTestCase):
    def test_two_runs_started_together_one_fails_at_once(self):
        # The run that holds the folder waits in its first hook until
        # released: the other must have failed by then.
        release = os.path.join(self.root, "release")
        self.project(extra="hooks:\n  beforePack: [%s]\n" % json.dumps(HOLD))
        runs = [self.start_tool("package", "-v", "1.0.0", "--keep-manifest", env={"QH_HOLD": release})
                for _ in range(2)]
        for run in runs:
            self.addCleanup(run.kill)
        self.assertTrue(wait_until(lambda: any(run.poll() is not None for run in runs)))
        loser, winner = sorted(runs, key=lambda run: run.poll() is None)
        self.assertTrue(wait_until(lambda: os.path.exists(release + ".held") or winner.poll() is not None))
        self.assertIsNone(winner.poll(), "the run holding the folder ended before it was released")
        with open(release, "w"):
            pass
        loser, winner = (run.communicate(timeout=60) + (run.returncode,) for run in (loser, winner))
        self.assertEqual(loser[2], 1, loser[1])
        self.assertEqual(loser[1].decode(), "Error: another quillhaven run is using %s\n" % self.app())
        self.assertEqual(winner[2], 0, winner[1])

        setup = self.app("QuillDemo-Setup-1.0.0.zip")
        if shutil.which("unzip"):
            test = subprocess.run(["unzip", "-t", setup], capture_output=True)
            self.assertEqual(test.returncode, 0, test.stdout)
        with open(self.app("QuillDemo-Update-1.0.0.manifest.json")) as f:
            files = json.load(f)["files"]
        for rel in ("QuillDemo.exe", "data/readme.txt"):
            with open(self.app(rel), "rb") as f:
                self.assertEqual(files["package/" + rel]["md5"], hashlib.md5(f.read()).hexdigest())
        self.assertFalse(os.path.exists(self.app(".quillhaven.lock")))

    def test_a_second_run_on_the_same_app_is_refused_wherever_it_writes(self):
        # The first run writes into the application folder and waits in its
        # last hook until released; the second starts then and writes
        # elsewhere.
        release = os.path.join(self.root, "release")
        self.project(extra="hooks:\n  afterPack: [%s]\n" % json.dumps(HOLD))
        first = self.start_tool("package", "-v", "1.0.0", env={"QH_HOLD": release})
        self.addCleanup(first.kill)
        wait_until(lambda: os.path.exists(release + ".held") or first.poll() is not None)
        self.assertTrue(os.path.exists(release + ".held"), first.stderr.read() if first.poll() is not None else "")
        elsewhere = os.path.join(self.root, "elsewhere")
        second = self.run_tool("package", "-v", "2.0.0", "-o", elsewhere)
        with open(release, "w"):
            pass
        out, err = first.communicate(timeout=60)
        self.assertEqual(second.returncode, 1, second.stdout)
        self.assertEqual(second.stderr.decode(), "Error: another quillhaven run is using %s\n" % self.app())
        self.assertFalse(os.path.exists(elsewhere))
        self.assertEqual(first.returncode, 0, err)

    def big_app(self, files, size):
        for i in range(files):
            self.write("app/data/blob-%04d.bin" % i, os.urandom(size))

    def interrupt_when(self, line, signo, *args, until=None):
        """Starts package, sends signo once it printed line (and until()
        holds); its exit code and stderr."""
        proc = self.start_tool("package", *args)
        seen = b""
        while line not in seen:
            chunk = proc.stdout.readline()
            if not chunk:
                break
            seen += chunk
        self.assertIn(line, seen)
        if until:
            wait_until(lambda: until() or proc.poll() is not None)
        proc.send_signal(signo)
        out, err = proc.communicate(timeout=60)
        return proc.returncode, err

    def leftovers(self, *prefixes):
        """What the run left in the application folder (names starting with
        one of prefixes) and in the temporary folder."""
        state = (".quillhaven-outputs.json", ".quillhaven-pack-cache.json")
        in_app = [n for n in os.listdir(self.app()) if n.startswith(prefixes) and n not in state]
        in_tmp = [n for n in os.listdir(self.tmp) if n.startswith("quillhaven-") or "_zip_stage_" in n]
        return in_app, in_tmp

    def test_a_closed_terminal_ends_the_update_stage_cleanly(self):
        self.project()
        self.big_app(64, 1 << 20)  # about 64 MB
        code, err = self.interrupt_when(b"Building update package...", signal.SIGHUP, "-v", "1.0.0")
        self.assertEqual(code, 130, err)
        self.assertNotIn(b"Error:", err)
        self.assertEqual(self.leftovers(self.name + "-", "."), ([], []))

    def test_the_next_run_removes_what_a_killed_run_left(self):
        self.project()
        self.big_app(64, 1 << 20)
        writing = lambda: any(n.endswith(".tmp") for n in os.listdir(self.app()))  # noqa: E731
        code, _ = self.interrupt_when(b"Building update package...", signal.SIGKILL, "-v", "1.0.0", "--keep-manifest",
                                      until=writing)
        self.assertEqual(code, -signal.SIGKILL)
        self.assertTrue(writing(), "killed while the update package is written")
        self.assertTrue(self.leftovers(".")[1], "a killed run leaves its build folder")
        self.package("-v", "1.0.0", "--keep-manifest")
        self.assertEqual(self.leftovers("."), ([], []))
        expected = [self.name + ".exe", "data/readme.txt"] + ["data/blob-%04d.bin" % i for i in range(64)]
        self.assert_packed("1.0.0", expected)

    def test_an_interrupted_dir_build_leaves_no_folder(self):
        self.project(target="dir")
        self.big_app(4000, 32 << 10)
        code, err = self.interrupt_when(b"Building setup package...", signal.SIGINT, "-v", "1.0.0", "--debug")
        self.assertEqual(code, 130, err)
        self.assertEqual(self.leftovers(self.name + "-v", ".QuillDemo-v"), ([], []))


if __name__ == "__main__":
    unittest.main()
