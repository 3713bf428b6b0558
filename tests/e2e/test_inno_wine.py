"""Real Inno Setup installers on Linux: `quillhaven package` runs the Inno
Setup compiler (ISCC.exe of the npm package innosetup-compiler) under Wine,
and the installer it builds is installed and uninstalled silently under Wine
on a virtual X display. One 64-bit Wine prefix, made once, serves the cases.

Without Wine, Xvfb or the compiler the cases are skipped with the reason
printed; on CI (CI set) they fail instead, since the setup script installs
all three there. A kernel that cannot run 32-bit programs (the compiler is
one) is the exception: no package mends that, so the cases are skipped
there on CI too."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from qhtest import PEStubs, SOURCE_DIR, ToolTestCase, read_bytes, read_text

ISCC_DIR = os.environ.get("QH_INNOSETUP_DIR", "")
DEMO = os.path.join(SOURCE_DIR, "examples", "demo")
# Spaces, letters outside ASCII and braces in every path the compiler reads.
AWKWARD = "Quill Прое́кт {demo}"

PREFIX_ROOT = None
WINE_ENV = None


def missing_tools():
    for tool in ("wine", "wineserver", "winepath", "xvfb-run"):
        if not shutil.which(tool):
            return tool + " is not installed"
    if not os.path.isfile(os.path.join(ISCC_DIR, "ISCC.exe")):
        return "the Inno Setup compiler is not in QH_INNOSETUP_DIR (%r)" % ISCC_DIR
    return None


def runs_32bit_programs():
    """The i386 loader answers only where the kernel runs 32-bit programs."""
    loader = "/lib/ld-linux.so.2"
    if not os.path.exists(loader):
        return True  # wine32 is missing; missing_tools and Wine say so
    try:
        subprocess.run([loader, "--version"], capture_output=True, timeout=30)
    except OSError:
        return False
    return True


def unavailable(reason):
    message = "Inno Setup under Wine: " + reason
    if os.environ.get("CI"):
        raise RuntimeError(message)
    print("SKIPPED " + message, file=sys.stderr)
    raise unittest.SkipTest(message)


def run_wine(args, timeout=300, **kwargs):
    return subprocess.run(args, env=WINE_ENV, capture_output=True, timeout=timeout, **kwargs)


def setUpModule():
    global PREFIX_ROOT, WINE_ENV
    reason = missing_tools()
    if reason:
        unavailable(reason)
    if not runs_32bit_programs():
        message = "Inno Setup under Wine: this kernel cannot run 32-bit programs, and the compiler is one"
        print("SKIPPED " + message, file=sys.stderr)
        raise unittest.SkipTest(message)
    PREFIX_ROOT = tempfile.mkdtemp(prefix="qh-wine-")
    WINE_ENV = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": PREFIX_ROOT,
        "LANG": "C.UTF-8",
        "WINEPREFIX": os.path.join(PREFIX_ROOT, "prefix"),
        "WINEARCH": "win64",
        "WINEDEBUG": "-all",
        # No Mono or Gecko: nothing here needs them and they cannot be fetched.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    }
    made = run_wine(["wineboot", "--init"])
    if made.returncode == 0:
        made = run_wine(["wineserver", "--wait"])
    if made.returncode != 0:
        unavailable("Wine cannot start: " + (made.stdout + made.stderr).decode(errors="replace")[-2000:])


def tearDownModule():
    if WINE_ENV:
        run_wine(["wineserver", "--kill"])
        run_wine(["wineserver", "--wait"])
    if PREFIX_ROOT:
        shutil.rmtree(PREFIX_ROOT, ignore_errors=True)


def tree(folder):
    """Every file below folder as {slash-separated relative path: bytes}."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(parent, name)
            files[os.path.relpath(full, folder).replace(os.sep, "/")] = read_bytes(full)
    return files


class InnoSetupUnderWineTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        # The project, the build's temporary folder and the installation all
        # live below an awkward name.
        awkward = os.path.join(self.root, AWKWARD)
        self.work = os.path.join(awkward, "project")
        self.tmp = os.path.join(awkward, "tmp")
        shutil.copytree(os.path.join(DEMO, "app"), os.path.join(self.work, "app"))
        os.makedirs(self.tmp)
        self.env.update(TMPDIR=self.tmp, WINEPREFIX=WINE_ENV["WINEPREFIX"], QUILLHAVEN_INNOSETUP_DIR=ISCC_DIR)
        pe = PEStubs.path("rsrc_last.exe")
        shutil.copy(pe, os.path.join(self.work, "app", "QuillDemo.exe"))
        shutil.copy(PEStubs.path("app.ico"), os.path.join(self.work, "app", "demo.ico"))
        self.write("app/data/ünï {cöde}.txt", "awkward name\n")
        bundle = os.path.join(self.home, ".quillhaven-cli", "cache", "launcher-bundle", "windows", "x64", "dev")
        os.makedirs(bundle)
        shutil.copy(pe, os.path.join(bundle, "Launcher.exe"))
        shutil.copy(pe, os.path.join(bundle, "updater.exe"))
        self.demo_project = read_text(os.path.join(DEMO, "quillhaven.yaml"))

    def package(self, target, extra="", env=None):
        self.write("quillhaven.yaml", self.demo_project.replace("targets: [zip]", "targets: [%s]" % target) + extra)
        result = self.run_tool("package", "-v", "1.0.0", env=env, timeout=300)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(errors="replace"))
        return result.stdout.decode()

    def windows_path(self, path):
        result = run_wine(["winepath", "-w", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode().strip()

    def run_in_x(self, program, *args):
        """Runs a Windows program under Wine on a virtual display and waits
        until every process it started has ended."""
        script = 'wine "$@"; status=$?; wineserver --wait; exit $status'
        return run_wine(["xvfb-run", "--auto-servernum", "sh", "-c", script, "sh", program, *args])

    def test_the_installer_installs_the_zip_layout_and_the_uninstaller_removes_it(self):
        self.package("zip")
        with zipfile.ZipFile(os.path.join(self.work, "app", "QuillDemo-Setup-1.0.0.zip")) as z:
            zipped = {name[len("QuillDemo-v1.0.0/"):]: z.read(name) for name in z.namelist() if not name.endswith("/")}

        out = self.package("inno")
        self.assertIn("Setup: app/QuillDemo-Setup-1.0.0.exe\n", out)
        installer = os.path.join(self.work, "app", "QuillDemo-Setup-1.0.0.exe")
        self.assertEqual(read_bytes(installer)[:2], b"MZ")

        target = os.path.join(self.root, AWKWARD, "installed")
        log = os.path.join(self.root, "install.log")
        result = self.run_in_x(installer, "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                               "/DIR=" + self.windows_path(target), "/LOG=" + self.windows_path(log))
        install_log = read_text(log) if os.path.exists(log) else "(no log)"
        self.assertEqual(result.returncode, 0, install_log)

        installed = tree(target)
        uninstaller = [name for name in installed if name.startswith("unins000.")]
        self.assertEqual(sorted(uninstaller), ["unins000.dat", "unins000.exe"], install_log)
        for name in uninstaller:
            del installed[name]
        # The zip carries the icon beside the launcher; the installer's
        # script installs no icon file.
        del zipped["icon.ico"]
        self.assertEqual(sorted(installed), sorted(zipped))
        for name, data in zipped.items():
            self.assertEqual(installed[name], data, name)
        for name in ("QuillDemo.exe", "updater.exe", "app.dat", "package/QuillDemo.exe", "package/data/ünï {cöde}.txt"):
            self.assertIn(name, installed)

        result = self.run_in_x(os.path.join(target, "unins000.exe"), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(target), sorted(tree(target)) if os.path.exists(target) else None)

    def test_a_user_template_gets_the_same_paths_and_the_installer_is_signed(self):
        # The template writes a manifest of what the compiler packed: every
        # file it names through the template's fields.
        self.write("templates/inno_setup.iss", "\n".join([
            "[Setup]",
            "AppName={{.AppName}}",
            "AppVersion={{.AppVersion}}",
            "DefaultDirName={autopf}\\{{.AppName}}",
            "OutputDir={{.OutputDir}}",
            "OutputBaseFilename={{.AppName}}-Setup-{{.AppVersion}}",
            "OutputManifestFile=packed.txt",
            "SetupIconFile={{.IconPath}}",
            "[Files]",
            'Source: "{{.LauncherPath}}"; DestDir: "{app}"; DestName: "{{.LauncherName}}"',
            'Source: "{{.UpdaterPath}}"; DestDir: "{app}"; DestName: "{{.UpdaterName}}"',
            'Source: "{{.AppMetadataPath}}"; DestDir: "{app}"',
            "{{- range .Files}}",
            'Source: "{{.Source}}"; DestDir: "{app}\\files"',
            "{{- end}}",
            "",
        ]))
        cert = os.path.join(self.root, "cert.pem")
        key = os.path.join(self.root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-subj", "/CN=quillhaven-test", "-days", "30"], check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out",
                        os.path.join(self.work, "signing.pfx"), "-passout", "pass:pfx secret"],
                       check=True, capture_output=True)
        signing = "signing:\n  windows:\n    pfx: signing.pfx\n    passwordEnv: QH_TEST_PFX_PASSWORD\n"

        self.package("inno", extra=signing, env={"QH_TEST_PFX_PASSWORD": "pfx secret"})

        packed = read_text(os.path.join(self.work, "app", "packed.txt"))
        for name in ("QuillDemo.exe", "updater.exe", "app.dat", "README.txt", "settings.ini", "ünï {cöde}.txt"):
            self.assertIn(name, packed)
        self.assertIn(self.windows_path(os.path.join(self.work, "app", "data", "ünï {cöde}.txt")), packed)
        installer = os.path.join(self.work, "app", "QuillDemo-Setup-1.0.0.exe")
        verify = subprocess.run(["osslsigncode", "verify", "-in", installer, "-CAfile", cert], capture_output=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)


if __name__ == "__main__":
    unittest.main()
