"""`quillhaven package` and `prepare` end to end: the real binary in a private
HOME, working directory and TMPDIR, with a local launcher bundle or the fake
resource host, and the stand-in Inno Setup compiler."""

import base64
import fcntl
import hashlib
import json
import os
import re
import shutil
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from qhtest import ADAPTER_PROJECT, DEMO_PROJECT, FIXTURES, PEStubs, ToolTestCase, read_bytes, read_text, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from resource_host import ResourceHost  # noqa: E402

try:
    import yaml
except ImportError:  # PyYAML is optional
    yaml = None

PROJECT = DEMO_PROJECT


class PackageTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()

    def project(self, packer="dev", target="zip", extra=""):
        text = PROJECT.format(packer=packer, target=target, extra=extra)
        self.write("quillhaven.yaml", text)
        return text

    def app_files(self):
        return sorted(os.listdir(os.path.join(self.work, "app")))

    def test_version_is_required_and_nothing_is_touched(self):
        self.project()
        before = self.app_files()
        result = self.run_tool("package")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"Error: package requires --version when source.type=native\n")
        self.assertEqual(self.app_files(), before)

    def test_without_a_feed_the_manifest_is_removed_unless_kept(self):
        self.project()
        result = self.run_tool("package", "-v", "1.2.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Packaged\nSetup: app/Demo-Setup-1.2.3.zip\nUpdate: app/Demo-Update-1.2.3.bin\n", out)
        self.assertNotIn("Manifest:", out)
        self.assertNotIn("Demo-Update-1.2.3.manifest.json", self.app_files())
        with zipfile.ZipFile(os.path.join(self.work, "app", "Demo-Setup-1.2.3.zip")) as z:
            self.assertIsNone(z.testzip())
            names = z.namelist()
        for name in ("Demo-v1.2.3/app.dat", "Demo-v1.2.3/Demo.exe", "Demo-v1.2.3/updater.exe",
                     "Demo-v1.2.3/package/Demo.exe", "Demo-v1.2.3/package/data/readme.txt"):
            self.assertIn(name, names)

        kept = self.run_tool("package", "-v", "1.2.3", "--keep-manifest")
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertIn("Manifest: app/Demo-Update-1.2.3.manifest.json\n", kept.stdout.decode())
        self.assertIn("Demo-Update-1.2.3.manifest.json", self.app_files())

    def test_second_identical_run_is_a_cache_hit_that_packs_nothing_new(self):
        self.project()
        first = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
        self.assertEqual(first.returncode, 0, first.stderr)
        second = self.run_tool("package", "-v", "1.0.0", "--keep-manifest")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("Cache hit: reuse packaged artifacts", second.stdout.decode())
        self.assertNotIn("Building update package", second.stdout.decode())

    def test_generic_provider_writes_a_feed_that_yaml_readers_agree_with(self):
        self.project(extra="publish:\n  generic:\n    url: https://dl.example/demo\n")
        result = self.run_tool("package", "-v", "1.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Manifest: app/Demo-Update-1.0.manifest.json\n", out)
        self.assertIn("Latest: app/latest.yml\nFeed URL: https://dl.example/demo/latest.yml\n", out)
        feed_path = os.path.join(self.work, "app", "latest.yml")
        text = read_text(feed_path)
        self.assertTrue(text.startswith('schemaVersion: 1\nversion: "1.0"\nreleaseDate: "'), text)
        setup = os.path.join(self.work, "app", "Demo-Setup-1.0.zip")
        digest = base64.b64encode(hashlib.sha512(read_bytes(setup)).digest()).decode()
        manifest = json.loads(read_text(os.path.join(self.work, "app", "Demo-Update-1.0.manifest.json")))
        if yaml is None:
            self.skipTest("PyYAML is not installed")
        doc = yaml.safe_load(text)
        self.assertEqual(doc["version"], "1.0")
        self.assertIsInstance(doc["releaseDate"], str)
        self.assertEqual(doc["releaseId"], manifest["releaseId"])
        self.assertTrue(doc["releaseId"].startswith("sha256:"))
        self.assertEqual(doc["platform"], {"os": "windows", "arch": "amd64"})
        self.assertEqual(doc["full"], {"url": "Demo-Setup-1.0.zip", "sha512": digest, "size": os.path.getsize(setup)})

    def test_dir_target_is_labelled_and_cannot_feed_a_self_hosted_provider(self):
        self.project(target="dir")
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Dir: app/Demo-v1.0.0\n", result.stdout.decode())
        self.assertTrue(os.path.isfile(os.path.join(self.work, "app", "Demo-v1.0.0", "app.dat")))

        # Refused before anything is built or written, publish as package.
        self.project(target="dir", extra="publish:\n  generic:\n    url: https://dl.example\n    command: 'true'\n")
        before = self.app_files()
        for command, prefix in (("package", ""), ("publish", "build failed: ")):
            with self.subTest(command):
                failed = self.run_tool(command, "-v", "1.0.1")
                self.assertEqual(failed.returncode, 1)
                self.assertEqual(failed.stderr.decode().splitlines()[-1],
                                 "Error: %slatest.yml generation requires a file setup artifact, got directory: %s"
                                 % (prefix, os.path.join(self.work, "app", "Demo-v1.0.1")))
                self.assertNotIn(b"Building", failed.stdout)
                self.assertEqual(self.app_files(), before)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_default_target_runs_the_inno_setup_compiler(self):
        self.project(target="inno")
        iscc = os.path.join(FIXTURES, "tools", "ISCC.exe")
        result = self.run_tool("package", "-v", "2.0.0", env={"QUILLHAVEN_INNOSETUP_COMPILER": iscc})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Setup: app/Demo-Setup-2.0.0.exe\n", result.stdout.decode())
        self.assertTrue(os.path.isfile(os.path.join(self.work, "app", "Demo-Setup-2.0.0.exe")))

    def windows_compiler_under_wine(self):
        """The environment that runs the stand-in compiler as a Windows
        program under the stand-in Wine, failing as the real one does on a
        source that is no file; the compiler's folder, Wine's log and where
        the script is copied."""
        compiler_dir = os.path.join(self.root, "inno")
        os.makedirs(compiler_dir)
        shutil.copy(PEStubs.path("nores.exe"), os.path.join(compiler_dir, "ISCC.exe"))
        wine_log = os.path.join(self.root, "wine.log")
        script = os.path.join(self.root, "seen.iss")
        env = {
            "QUILLHAVEN_INNOSETUP_DIR": compiler_dir,
            "QUILLHAVEN_WINE": os.path.join(FIXTURES, "tools", "wine"),
            "QH_FAKE_WINE_RUN": os.path.join(FIXTURES, "tools", "ISCC.exe"),
            "QH_FAKE_WINE_LOG": wine_log,
            "QH_FAKE_ISCC_COPY": script,
            "QH_FAKE_ISCC_CHECK_FILES": "1",
            "WINEPREFIX": os.path.join(self.root, "prefix"),
        }
        return env, compiler_dir, wine_log, script

    def test_the_installer_takes_the_files_below_a_link_to_a_folder_as_the_update_package_does(self):
        self.project(target="inno")
        self.write("app/lib/v2/a.txt", "alpha")
        os.symlink("v2", os.path.join(self.work, "app", "lib", "current"))
        os.symlink("readme.txt", os.path.join(self.work, "app", "data", "current.txt"))
        env, _, _, script = self.windows_compiler_under_wine()
        result = self.run_tool("package", "-v", "2.0.0", "--keep-manifest", env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        app = "Z:" + os.path.join(self.work, "app").replace("/", "\\")
        files = [line for line in read_text(script).splitlines() if line.startswith('Source: "%s\\' % app)]
        self.assertEqual(files, ['Source: "%s\\%s"; DestDir: "{app}\\package%s"; Flags: ignoreversion' % (app, name, folder)
                                 for name, folder in (("Demo.exe", ""), ("data\\current.txt", "\\data"),
                                                      ("data\\readme.txt", "\\data"),
                                                      ("lib\\current\\a.txt", "\\lib\\current"),
                                                      ("lib\\v2\\a.txt", "\\lib\\v2"))])
        manifest = json.loads(read_text(os.path.join(self.work, "app", "Demo-Update-2.0.0.manifest.json")))
        self.assertEqual(sorted(n for n in manifest["files"] if n.startswith("package/")),
                         ["package/Demo.exe", "package/data/current.txt", "package/data/readme.txt",
                          "package/lib/current/a.txt", "package/lib/v2/a.txt"])

    def test_a_windows_compiler_runs_under_wine_and_reads_windows_paths(self):
        self.write("quillhaven.yaml", "package:\n  name: Demo\n  packerVersion: dev\n  targets: [inno]\n"
                   "  extraFiles: [{from: extra.ini, to: config/extra.ini}]\n"
                   "source:\n  root: app\n  executable: app/Demo.exe\n")
        self.write("extra.ini", "[x]\n")
        env, compiler_dir, wine_log, script = self.windows_compiler_under_wine()
        result = self.run_tool("package", "-v", "2.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.work, "app", "Demo-Setup-2.0.0.exe")))

        def host_path(windows):
            self.assertTrue(windows.startswith("Z:\\"), windows)
            return "/" + windows[3:].replace("\\", "/")

        wine_args = read_text(wine_log).splitlines()
        self.assertEqual(wine_args[:2], ["WINEDEBUG=-all", os.path.join(compiler_dir, "ISCC.exe")])
        self.assertTrue(host_path(wine_args[2]).startswith(self.tmp + "/"), wine_args[2])
        text = read_text(script)
        setup = dict(line.split("=", 1) for line in text.split("[Languages]")[0].splitlines() if "=" in line)
        # The installer is written in the run's folder inside the output folder.
        output_dir = host_path(setup["OutputDir"])
        self.assertEqual(os.path.dirname(output_dir), os.path.join(self.work, "app"))
        self.assertRegex(os.path.basename(output_dir), r"^\.quillhaven-run\.\d+-[0-9a-f]+-\d+\.tmp$")
        host_path(setup["SetupIconFile"])
        # The compiler found them all; each is on Z:.
        sources = [line.split('"')[1] for line in text.splitlines() if line.startswith("Source: ")]
        sources.remove("settings.json")
        self.assertEqual(len(sources), 6, text)  # launcher, updater, two app files, app.dat, the extra file
        for source in sources:
            host_path(source)
        self.assertIn('Source: "%s"' % ("Z:" + os.path.join(self.work, "extra.ini").replace("/", "\\")), text)

    def test_interrupted_hook_fails_naming_it_and_leaves_no_build_folder(self):
        # The hook says when it runs: the interrupt must reach it, not a step before it.
        started = os.path.join(self.root, "hook-started")
        hook = "echo > %s; sleep 30" % shlex.quote(started)
        self.project(extra="hooks:\n  beforePack: [%s]\n" % json.dumps(hook))
        proc = self.start_tool("package", "-v", "1.0.0")
        wait_until(lambda: os.path.exists(started) or proc.poll() is not None)
        self.assertTrue(os.path.exists(started), "the hook never ran")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn(b"Error: hook beforePack failed: signal: killed", err)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("quillhaven-build-")], [])

    def test_adapter_project_is_packaged_through_its_plugin(self):
        # The stand-in plugin copies build/ into the workspace and answers
        # with a native source, defaults and paths to clean up.
        env = self.add_fixture_plugin()
        outside = os.path.join(self.root, "outside.txt")
        with open(outside, "w") as f:
            f.write("not the plugin's")
        self.write("quillhaven.yaml", ADAPTER_PROJECT.format(options="", extra=""))

        result = self.run_tool("package", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertIn("Packaged\nSetup: out/Fixture-Setup-3.1.4.zip\nUpdate: out/Fixture-Update-3.1.4.bin\n", out)
        self.assertNotIn("log line on stdout", out)
        self.assertIn("fixture: building\n", err)
        self.assertIn("Warning: plugin cleanup path ../outside.txt is outside the project directory %s; left in place\n"
                      % self.work, err)
        with zipfile.ZipFile(os.path.join(self.work, "out", "Fixture-Setup-3.1.4.zip")) as z:
            names = z.namelist()
        for name in ("Fixture-v3.1.4/app.dat", "Fixture-v3.1.4/package/Fixture.exe",
                     "Fixture-v3.1.4/package/data/readme.txt"):
            self.assertIn(name, names)
        self.assertFalse(os.path.exists(os.path.join(self.work, "scratch")))
        self.assertFalse(os.path.exists(os.path.join(self.work, ".quillhaven", "work")))
        self.assertTrue(os.path.isfile(outside))

    def test_prepare_lays_out_the_package_and_prints_its_steps(self):
        self.project()
        result = self.run_tool("prepare", "-v", "1.2.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines()[0],
                         'Command "prepare" is deprecated, use `quillhaven package -v <version>` with '
                         "`package.targets: [dir]` instead")
        out = result.stdout.decode()
        for line in ("Validating config...", "Collected 2 files", "Launcher prepared: ", "No extra files",
                     "Generating app.dat...", "\nPreparation complete! Files are output to: "):
            self.assertIn(line, out)
        folder = os.path.join(self.work, "app", "Demo-v1.2.3")
        for name in ("app.dat", "icon.ico", "Demo.exe", "updater.exe", "package/Demo.exe", "package/data/readme.txt"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)

    def test_prepare_copies_what_each_link_leads_to_and_a_link_to_a_folder_as_its_files(self):
        self.project()
        self.write("app/lib/v2/a.txt", "alpha")
        os.symlink("v2", os.path.join(self.work, "app", "lib", "current"))
        os.symlink("readme.txt", os.path.join(self.work, "app", "data", "current.txt"))
        result = self.run_tool("prepare", "-v", "1.2.3")
        self.assertEqual(result.returncode, 0, result.stderr)
        package = os.path.join(self.work, "app", "Demo-v1.2.3", "package")
        for name, content in (("data/current.txt", b"hello"), ("lib/current/a.txt", b"alpha"), ("lib/v2/a.txt", b"alpha")):
            path = os.path.join(package, name)
            self.assertFalse(os.path.islink(path) or os.path.islink(os.path.dirname(path)), name)
            self.assertEqual(read_bytes(path), content, name)


def sections_end(exe):
    """Where the raw data of the sections ends in the file, by llvm-readobj."""
    out = subprocess.run(["llvm-readobj", "--sections", exe], capture_output=True, check=True).stdout.decode()
    sizes = [int(v, 0) for v in re.findall(r"RawDataSize: (\S+)", out)]
    pointers = [int(v, 0) for v in re.findall(r"PointerToRawData: (\S+)", out)]
    return max(p + s for p, s in zip(pointers, sizes))


def tie_last_two_sections(exe):
    """The executable with its last two sections at one address: the first
    of them emptied, the second 32 MiB large in memory."""
    data = bytearray(exe)
    coff = struct.unpack_from("<I", data, 60)[0] + 4
    count, = struct.unpack_from("<H", data, coff + 2)
    table = coff + 20 + struct.unpack_from("<H", data, coff + 16)[0]
    empty, large = table + 40 * (count - 2), table + 40 * (count - 1)
    address, = struct.unpack_from("<I", data, large + 12)
    struct.pack_into("<IIII", data, empty + 8, 0, address, 0, 0)
    struct.pack_into("<I", data, large + 8, 32 << 20)
    return bytes(data)


class LauncherWithTrailingDataTest(ToolTestCase):
    """Launchers that carry data after their last section, or whose sections
    share an address, are stamped and signed by the build, and the Windows
    toolchain's tools read the result."""

    def package_with_launcher(self, launcher):
        for folder in (self.home, self.work):
            shutil.rmtree(folder)
            os.makedirs(folder)
        self.add_demo_app()
        bundle = os.path.join(self.home, ".quillhaven-cli", "cache", "launcher-bundle", "windows", "x64", "dev")
        for name in ("Launcher.exe", "updater.exe"):
            with open(os.path.join(bundle, name), "wb") as f:
                f.write(launcher)
        signing = "signing:\n  windows:\n    pfx: %s\n" % PEStubs.path("cert.pfx")
        self.write("quillhaven.yaml", PROJECT.format(packer="dev", target="zip", extra=signing))
        result = self.run_tool("package", "-v", "1.0.0", env={"QH_SIGN_PFX_PASSWORD": "fixture-pfx-password"})
        self.assertEqual(result.returncode, 0, result.stderr)
        stamped = os.path.join(self.root, "Demo.exe")
        with zipfile.ZipFile(os.path.join(self.work, "app", "Demo-Setup-1.0.0.zip")) as z, open(stamped, "wb") as f:
            f.write(z.read("Demo-v1.0.0/Demo.exe"))
        return stamped

    def test_symbols_and_payloads_are_kept_and_the_signature_is_made_anew(self):
        payload = b"installer payload"
        nm = lambda exe: subprocess.run(["llvm-nm", exe], capture_output=True, check=True).stdout
        symtab = PEStubs.path("symtab.exe")
        rows = [
            # name, launcher, whether it has symbols, bytes right after its sections once stamped
            ("symbol table", read_bytes(symtab), True, read_bytes(symtab)[sections_end(symtab):]),
            ("symbol table and a signature", read_bytes(PEStubs.path("signed_symtab.exe")), True,
             read_bytes(symtab)[sections_end(symtab):]),
            ("payload", read_bytes(PEStubs.path("rsrc_last.exe")) + payload, False, payload),
        ]
        for name, launcher, symbols, tail in rows:
            with self.subTest(name):
                stamped = self.package_with_launcher(launcher)
                resources = subprocess.run(["llvm-readobj", "--coff-resources", stamped], capture_output=True)
                self.assertEqual(resources.returncode, 0, resources.stderr)
                self.assertIn(b"Type: VERSIONINFO (ID 16)", resources.stdout)
                data = read_bytes(stamped)
                self.assertIn("Demo App".encode("utf-16-le"), data)
                end = sections_end(stamped)
                self.assertEqual(data[end:end + len(tail)], tail)
                if symbols:
                    self.assertEqual(nm(stamped), nm(symtab))
                verify = subprocess.run(["osslsigncode", "verify", "-in", stamped, "-CAfile", PEStubs.path("cert.pem")],
                                        capture_output=True)
                self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                self.assertEqual(verify.stdout.count(b"Signer's certificate:"), 1, verify.stdout)


    def test_a_launcher_whose_sections_share_an_address_gets_resources_of_its_own_in_memory(self):
        stamped = self.package_with_launcher(tie_last_two_sections(read_bytes(PEStubs.path("nores.exe"))))
        resources = subprocess.run(["llvm-readobj", "--coff-resources", stamped], capture_output=True)
        self.assertEqual(resources.returncode, 0, resources.stderr)
        self.assertIn(b"Type: VERSIONINFO (ID 16)", resources.stdout)
        headers = subprocess.run(["llvm-readobj", "--file-headers", "--sections", stamped], capture_output=True,
                                 check=True).stdout.decode()
        spans = sorted((int(address, 0), int(address, 0) + int(size, 0), name) for name, size, address in
                       re.findall(r"Name: (\S+).*?VirtualSize: (\S+)\s+VirtualAddress: (\S+)", headers, re.S))
        for (_, end, before), (start, _, name) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start, "%s overlaps %s in memory" % (name, before))
        resource_rva = int(re.search(r"ResourceTableRVA: (\S+)", headers).group(1), 0)
        self.assertIn((resource_rva, ".rsrc"), [(start, name) for start, _, name in spans])


class PackerVersionFillTest(ToolTestCase):
    """A project without package.packerVersion takes the newest launcher
    bundle from the resource host."""

    def setUp(self):
        super().setUp()
        pe = PEStubs.path("rsrc_last.exe")
        self.host_root = os.path.join(self.root, "host")
        bundles = os.path.join(self.host_root, "static", "launcher-bundle")
        version_dir = os.path.join(bundles, "1.4.0", "windows", "x64")
        os.makedirs(version_dir)
        with open(os.path.join(bundles, "latest.json"), "w") as f:
            json.dump({"platforms": {"windows": {"version": "1.4.0", "meta_path": "1.4.0/windows/x64/meta.json"}}}, f)
        shutil.copy(pe, os.path.join(version_dir, "Launcher.exe"))
        shutil.copy(pe, os.path.join(version_dir, "updater.exe"))
        md5 = hashlib.md5(read_bytes(pe)).hexdigest()
        with open(os.path.join(version_dir, "meta.json"), "w") as f:
            json.dump({"version": "1.4.0", "launcher": {"path": "Launcher.exe", "md5": md5},
                       "updater": {"path": "updater.exe", "md5": md5}}, f)
        self.host = ResourceHost(self.host_root).start()
        self.env["QUILLHAVEN_TEST_RESOURCE_BASE"] = self.host.url + "/static"
        os.makedirs(os.path.join(self.work, "app"))
        shutil.copy(pe, os.path.join(self.work, "app", "Demo.exe"))
        self.text = ("# keep me\nproductName: Demo   # trailing comment\npackage:\n  name: Demo\n"
                     "  targets: [zip]\nsource:\n  root: app\n  executable: app/Demo.exe\n")

    def tearDown(self):
        self.host.stop()
        super().tearDown()

    def test_prepare_holds_its_staging_folder_while_it_lays_it_out(self):
        # A run that removes dead temporaries beside it, in another PID
        # namespace where this run's id names no process, takes only what no
        # one holds. The run waits on the packer version while it prepares.
        self.write("quillhaven.yaml", self.text)
        latest = "/static/launcher-bundle/latest.json"
        self.host.stall(latest)
        tool = self.start_tool("prepare", "-v", "1.0.0")
        try:
            self.assertTrue(self.host.wait_for_request(latest, 120))
            staging = [os.path.join(folder, name) for folder, names, _ in os.walk(self.work) for name in names
                       if re.fullmatch(r"\.Demo-v1\.0\.0\.\d+-[0-9a-f]+-\d+\.tmp", name)]
            self.assertEqual(len(staging), 1, staging)
            fd = os.open(staging[0], os.O_RDONLY | os.O_DIRECTORY)
            try:
                with self.assertRaises(BlockingIOError):
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            finally:
                os.close(fd)
        finally:
            tool.kill()
            tool.communicate()

    def test_missing_version_is_written_into_the_file_keeping_comments(self):
        self.write("quillhaven.yaml", self.text)
        result = self.run_tool("package", "-v", "1.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Detected missing package.packerVersion, auto-set to: 1.4.0\n", result.stdout.decode())
        written = read_text(os.path.join(self.work, "quillhaven.yaml"))
        self.assertIn("# keep me\nproductName: Demo   # trailing comment\n", written)
        self.assertIn("packerVersion: 1.4.0", written)

    def test_from_stdin_the_version_is_used_for_this_run_only(self):
        path = self.write("quillhaven.yaml", self.text)
        result = self.run_tool("--config", "-", "package", "-v", "1.0.0", stdin=self.text.encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Detected missing package.packerVersion, using 1.4.0 for this run; could not persist it to "
                      "stdin (--config -)\n", result.stdout.decode())
        self.assertEqual(read_text(path), self.text)

    def test_a_full_disk_during_the_in_place_write_leaves_the_file_as_it_was(self):
        # A folder that allows no temporary file (immutable) on a full tmpfs:
        # the write must go in place, and the file needs a second page.
        mount = os.path.join(self.root, "full")
        os.makedirs(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount], capture_output=True)
        project = os.path.join(mount, "project")
        os.makedirs(project)
        text = self.text.replace("root: app", "root: " + os.path.join(self.work, "app")).replace(
            "executable: app/Demo.exe", "executable: " + os.path.join(self.work, "app", "Demo.exe"))
        text = "#" * (4090 - len(text) - 1) + "\n" + text
        path = os.path.join(project, "quillhaven.yaml")
        with open(path, "w") as f:
            f.write(text)
        try:
            with open(os.path.join(mount, "filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        if subprocess.run(["chattr", "+i", project], capture_output=True).returncode != 0:
            self.skipTest("cannot make a folder immutable here")
        self.addCleanup(subprocess.run, ["chattr", "-i", project], capture_output=True)

        result = self.run_tool("package", "-v", "1.0.0", cwd=project)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(b"Error: failed to auto-write package.packerVersion: failed to write project config file ",
                      result.stderr)
        self.assertIn(b"no space left on device", result.stderr)
        self.assertEqual(read_text(path), text)
        self.assertEqual(os.listdir(self.tmp), [])

if __name__ == "__main__":
    unittest.main()
