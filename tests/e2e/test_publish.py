"""`quillhaven publish` to the hosted service end to end: the real binary in a
private HOME, working directory and TMPDIR against the fake hosted service,
with a local launcher bundle and the zip target."""

import fcntl
import hashlib
import os
import signal
import unittest
import urllib.request

from qhtest import ADAPTER_PROJECT, DEMO_PROJECT, read_bytes, read_text, wait_until
from service_case import ServiceTestCase


APP_FILES = ["Demo.exe", "data"]


class PublishTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()

    def project(self, target="zip", extra=""):
        return self.write("quillhaven.yaml", DEMO_PROJECT.format(packer="dev", target=target, extra=extra))

    def app_files(self):
        """The output folder, without the packaging engine's pack-cache index."""
        return sorted(n for n in os.listdir(os.path.join(self.work, "app")) if n != ".quillhaven-pack-cache.json")

    def uploads(self):
        """(kind, filename, etag) of each upload session, in order."""
        return [(r["json"]["kind"], r["json"]["filename"], r["json"]["etag"])
                for r in self.fake.requests("POST") if r["path"].endswith("/uploads")]

    def stored(self, artifact_id):
        with urllib.request.urlopen(self.fake.url + "/__download/" + artifact_id) as reply:
            return reply.read()

    def publish(self, *args, **kwargs):
        return self.run_tool("publish", *args, **kwargs)

    def test_first_anonymous_publish_creates_the_app_and_leaves_only_the_setup(self):
        self.project()
        result = self.publish("-v", "1.0.0", "-d", "First release")
        self.assertEqual(result.returncode, 0, result.stderr)
        st = self.fake.state()
        (app,) = st.apps.values()
        appid = app["appid"]
        self.assertEqual(app["name"], "Demo App")
        self.assertEqual(app["type"], 2)

        lines = [l for l in result.stdout.decode().splitlines() if not l.startswith("  Compressed: ")]
        self.assertEqual(lines, [
            "Using anonymous publisher session",
            "Created anonymous app Demo App",
            "App ID: " + appid,
            "Updated quillhaven.yaml with the new publish.cloud.appId",
            "Created publish target windows/amd64",
            "Building update package...",
            "Building setup package...",
            "Published Demo:1.0.0",
            "Provider: cloud",
            "Target: windows/amd64",
            "Download URL: %s/api/applications/%s/installer/windows/amd64" % (self.fake.url, appid),
        ])
        self.assertEqual(result.stderr, b"Warning: Icon file is not set, using default icon\n")

        # The id is spliced into the project file; everything else stays.
        self.assertEqual(read_text(os.path.join(self.work, "quillhaven.yaml")),
                         DEMO_PROJECT.format(packer="dev", target="zip", extra="").replace(
                             "package:\n", "publish:\n  provider: cloud\n  cloud:\n    appId: %s\npackage:\n" % appid, 1))
        (session,) = st.sessions.values()
        saved = self.credentials()["anonymous"]
        self.assertEqual((saved["token"], saved["app_ids"]), (session["token"], [appid]))

        (ensure,) = self.fake.requests("POST", "/api/applications/%s/targets/ensure" % appid)
        self.assertEqual(ensure["json"], {"arch": "amd64", "description": "First release", "os": "windows",
                                          "version_name": "1.0.0"})
        (target,) = st.targets.values()
        self.assertEqual(target["status"], 1)  # published
        kinds = [u[0] for u in self.uploads()]
        self.assertEqual(kinds, ["full", "update", "manifest"])
        setup = os.path.join(self.work, "app", "Demo-Setup-1.0.0.zip")
        self.assertEqual(self.uploads()[0][1:], ("Demo-Setup-1.0.0.zip", hashlib.md5(read_bytes(setup)).hexdigest()))
        for artifact in target["artifacts"]:
            self.assertEqual(hashlib.md5(self.stored(artifact["artifact_id"])).hexdigest(), artifact["etag"])
        self.assertEqual(self.stored(target["artifacts"][0]["artifact_id"]), read_bytes(setup))
        publish_calls = self.fake.requests("POST", "/api/version-targets/%s/publish" % target["id"])
        self.assertEqual(len(publish_calls), 1)
        last_upload = max(i for i, r in enumerate(self.fake.requests()) if r["path"].endswith("/complete"))
        self.assertGreater(self.fake.requests().index(publish_calls[0]), last_upload)

        self.assertEqual(self.app_files(), sorted(APP_FILES + [".quillhaven-outputs.json", "Demo-Setup-1.0.0.zip"]))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_publishing_again_reuses_held_files_and_reports_the_version(self):
        self.project()
        first = self.publish("-v", "1.0.0")
        self.assertEqual(first.returncode, 0, first.stderr)
        sessions = len(self.fake.state().sessions)

        again = self.publish("-v", "1.0.0", "--os", "WIN", "--arch", "X64", "--channel", "beta 1")
        self.assertEqual(again.returncode, 0, again.stderr)
        out = again.stdout.decode()
        self.assertIn("Version 1.0.0 already exists, continuing upload...\n", out)
        self.assertNotIn("Created publish target", out)
        self.assertNotIn("Created anonymous app", out)
        self.assertIn("Uploaded Demo-Update-1.0.0.bin (cached)\n", out)
        appid = next(iter(self.fake.state().apps))
        self.assertTrue(out.endswith(
            "Published Demo:1.0.0\nProvider: cloud\nChannel: beta 1\nTarget: windows/amd64\n"
            "Download URL: %s/api/applications/%s/installer/windows/amd64?channel=beta+1\n" % (self.fake.url, appid)),
            out)
        ensure = self.fake.requests("POST", "/api/applications/%s/targets/ensure" % appid)[-1]
        self.assertEqual(ensure["json"]["channel_id"], "beta 1")
        self.assertEqual(len(self.fake.state().sessions), sessions)  # the saved session was used

        arm = self.publish("-v", "1.0.0", "--arch", "aarch64", "--os", "MacOS")
        self.assertEqual(arm.returncode, 0, arm.stderr)
        self.assertIn("Version 1.0.0 already exists, continuing upload...\nCreated publish target darwin/arm64\n",
                      arm.stdout.decode())
        self.assertEqual(self.app_files(), sorted(APP_FILES + [".quillhaven-outputs.json", "Demo-Setup-1.0.0.zip"]))

    def test_an_output_folder_in_use_ends_the_run_before_the_service_is_asked(self):
        self.project()
        held = os.open(os.path.join(self.work, "app", ".quillhaven.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.decode().endswith(
            "Error: another quillhaven run is using %s\n" % os.path.join(self.work, "app")), result.stderr)
        self.assertEqual(self.fake.requests(), [])
        self.assertEqual(self.fake.state().apps, {})

    def test_a_file_name_windows_cannot_hold_is_refused_before_the_service_is_asked(self):
        project = self.project()
        before = read_text(project)
        self.write("app/data/a|b.txt", "x")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stderr)
        err = result.stderr.decode()
        self.assertEqual(err[err.find("Error: "):].splitlines(),
                         ["Error: build failed: these file names cannot exist on Windows (1 in all):",
                          "  \"data/a|b.txt\": holds '|', which Windows file names cannot hold"])
        self.assertEqual(self.fake.requests(), [])
        self.assertEqual(read_text(project), before)
        self.assertEqual(self.stored_credentials(), None)
        self.assertEqual(self.app_files(), APP_FILES)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_service_refusals_end_the_run_with_their_message(self):
        self.project()
        self.fake.add_fault(method="POST", path="/api/applications", code=429, msg="app quota reached")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result)
        self.assertTrue(result.stderr.endswith(
            b"Error: failed to ensure remote app: failed to create application: app quota reached\n"), result.stderr)

        self.fake.add_fault(method="POST", path="/api/applications/*", code=409, msg="version is locked")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(b"Error: failed to create or get publish target: version is locked\n"),
                        result.stderr)
        self.fake.add_fault(method="POST", path="/api/applications/*", body="null")
        result = self.publish("-v", "1.0.0")
        self.assertTrue(result.stderr.endswith(b"Error: failed to create or get publish target: empty response\n"),
                        result.stderr)
        self.assertEqual(self.uploads(), [])

        self.fake.add_fault(method="POST", path="/api/version-targets/*", code=413, msg="too large")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(b"Error: failed to prepare upload: too large\n"), result.stderr)

        target = next(iter(self.fake.state().targets.values()))
        self.fake.add_fault(method="POST", path="/api/version-targets/%s/publish" % target["id"], code=500,
                            msg="publish backend down")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(b"Error: failed to publish target: publish backend down\n"),
                        result.stderr)
        self.assertEqual(self.app_files(), sorted(APP_FILES + [".quillhaven-outputs.json", "Demo-Setup-1.0.0.zip"]))

    def test_a_directory_target_is_refused_before_any_upload(self):
        self.project(target="dir")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 1)
        err = result.stderr.decode()
        self.assertRegex(err, r"Error: artifact must be a file, got directory: \S*Demo-v1\.0\.0\n$")
        self.assertEqual(self.uploads(), [])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_interrupt_while_a_part_is_held(self):
        self.project()
        self.fake.add_fault(method="PUT", path="/__parts/*", gate="held", times=0)
        proc = self.start_tool("publish", "-v", "1.0.0")
        self.assertTrue(wait_until(lambda: self.fake.requests("PUT")), "no part was sent")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130, err)
        # Nothing is said of the interrupt: no warning, no error.
        self.assertNotIn(b"cancelled", err)
        self.assertNotIn(b"Error:", err)
        self.assertNotIn(b"Published", out)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(self.fake.requests("POST", "/api/version-targets/%s/publish" %
                                            next(iter(self.fake.state().targets))), [])

    def test_config_from_stdin_warns_that_the_id_stays_unsaved_and_goes_on(self):
        text = DEMO_PROJECT.format(packer="dev", target="zip", extra="")
        os.rename(os.path.join(self.work, "app"), os.path.join(self.work, "elsewhere"))
        text = text.replace("app/", "elsewhere/").replace("root: app", "root: elsewhere")
        result = self.publish("--config", "-", "-v", "2.0.0", stdin=text.encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Warning: Could not persist publish.cloud.appId to stdin (--config -): ", result.stderr.decode())
        out = result.stdout.decode()
        self.assertIn("Created anonymous app Demo App\nApp ID: ", out)
        self.assertNotIn("Updated ", out)
        self.assertIn("Published Demo:2.0.0\n", out)
        self.assertFalse(os.path.exists(os.path.join(self.work, "quillhaven.yaml")))

    def test_an_adapter_project_publishes_what_its_plugin_prepared(self):
        env = self.add_fixture_plugin()
        self.write("quillhaven.yaml", ADAPTER_PROJECT.format(
            options="    channel: nightly\n    description: From options\n", extra=""))

        refused = self.publish("--arch", "arm64", env=env)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr.decode(),
                         "Error: source.type=adapter does not support publish --os/--arch overrides; set "
                         "adapter-specific target fields in source.options instead\n")

        result = self.publish(env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        self.assertIn("Created anonymous app Fixture App\n", out)
        self.assertTrue(out.endswith("Published Fixture:3.1.4\nProvider: cloud\nChannel: nightly\n"
                                     "Target: windows/amd64\nDownload URL: %s/api/applications/%s/installer/"
                                     "windows/amd64?channel=nightly\n" % (self.fake.url, next(iter(self.fake.state().apps)))),
                        out)
        ensure = [r for r in self.fake.requests("POST") if r["path"].endswith("/targets/ensure")][0]
        self.assertEqual(ensure["json"], {"arch": "amd64", "channel_id": "nightly", "description": "From options",
                                          "os": "windows", "version_name": "3.1.4"})
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "out"))),
                         [".quillhaven-outputs.json", ".quillhaven-pack-cache.json", "Fixture-Setup-3.1.4.zip"])
        self.assertFalse(os.path.exists(os.path.join(self.work, ".quillhaven", "work")))
        self.assertIn("appId: ", read_text(os.path.join(self.work, "quillhaven.yaml")))

    def test_a_logged_in_user_publishes_into_a_new_account_app(self):
        self.login()
        self.project()
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        (app,) = self.fake.state().apps.values()
        self.assertTrue(result.stdout.decode().startswith(
            "Created account app Demo App\nApp ID: %s\nUpdated quillhaven.yaml with the new publish.cloud.appId\n"
            % app["appid"]), result.stdout)
        self.assertEqual(self.fake.state().sessions, {})
        self.assertNotIn("anonymous", self.credentials())

    def test_a_publish_killed_before_it_recorded_its_new_app_is_followed_by_one_that_reuses_it(self):
        cases = [("user", self.login), ("anonymous", lambda: None)]
        for name, identity in cases:
            with self.subTest(name):
                self.fake.reset()
                for stale in (self.credentials_path(), os.path.join(self.work, "quillhaven.yaml")):
                    if os.path.exists(stale):
                        os.remove(stale)
                owner = identity()
                # Not this project's app, though it has its name.
                older = self.fake.add_app(owner, name="Demo App")["appid"] if owner else None
                self.project()
                before = sorted(os.listdir(self.work))
                killed = self.publish("-v", "1.0.0", env=dict(self.env, QUILLHAVEN_TEST_KILL_AT="project app created"))
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                (created,) = [a for a in self.fake.state().apps if a != older]
                self.assertNotIn("appId", read_text(os.path.join(self.work, "quillhaven.yaml")))

                result = self.publish("-v", "1.0.0")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(self.fake.state().apps), sorted(filter(None, [older, created])))
                self.assertIn("appId: %s\n" % created, read_text(os.path.join(self.work, "quillhaven.yaml")))
                self.assertIn("Published Demo:1.0.0\n", result.stdout.decode())
                self.assertEqual(sorted(os.listdir(self.work)), before)

    def test_a_publish_killed_at_any_step_is_finished_by_its_rerun(self):
        for step in ("credentials read", "project app created", "project app written", "publish: artifacts staged",
                     "publish: artifacts uploaded"):
            with self.subTest(step):
                self.fake.reset()
                for stale in (self.credentials_path(), os.path.join(self.work, "quillhaven.yaml")):
                    if os.path.exists(stale):
                        os.remove(stale)
                self.project()
                killed = self.publish("-v", "1.0.0", env=dict(self.env, QUILLHAVEN_TEST_KILL_AT=step))
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                self.assertNotIn(b"Published", killed.stdout)

                result = self.publish("-v", "1.0.0")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Published Demo:1.0.0\n", result.stdout.decode())
                (app,) = self.fake.state().apps
                self.assertIn("appId: %s\n" % app, read_text(os.path.join(self.work, "quillhaven.yaml")))
                self.assertEqual(self.credentials()["anonymous"]["app_ids"], [app])
                (target,) = self.fake.state().targets.values()
                self.assertEqual(sorted(a["kind"] for a in target["artifacts"]), ["full", "manifest", "update"])
                self.assertEqual(target["status"], 1)
                self.assertEqual(self.app_files(),
                                 sorted(APP_FILES + [".quillhaven-outputs.json", "Demo-Setup-1.0.0.zip"]))
                self.assertEqual(os.listdir(self.tmp), [])
                self.assertEqual(sorted(os.listdir(self.work)), ["app", "quillhaven.yaml"])

    def test_a_self_hosted_provider_gets_the_files_and_the_feed(self):
        self.project(extra="publish:\n  provider: generic\n  generic:\n    url: https://dl.example/demo\n"
                           "    command: echo \"$QH_VERSION $(basename $QH_SETUP_PATH) $(basename $QH_LATEST_PATH)\"\n")
        result = self.publish("-v", "1.0.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.decode().endswith(
            "1.0.0 Demo-Setup-1.0.0.zip latest.yml\nPublished Demo:1.0.0\nProvider: generic\n"
            "Feed URL: https://dl.example/demo/latest.yml\n"), result.stdout)
        self.assertEqual(self.fake.requests(), [])
        self.assertIn("Demo-Update-1.0.0.bin", self.app_files())

    def test_checks_that_come_before_any_build(self):
        cases = [
            ("", ["-v", " "], "Error: publish requires --version when source.type=native\n"),
            ("publish:\n  provider: github\n  github:\n    owner: o\n    repo: r\n", ["-v", "1", "--channel", "beta"],
             "Error: publish --channel is only supported for provider=cloud\n"),
            ("publish:\n  provider: github\n  github:\n    owner: o\n    repo: r\n", ["-v", "1", "--os", "linux"],
             "Error: publish --os/--arch overrides are only supported for provider=cloud\n"),
            ("publish:\n  provider: generic\n  generic:\n    url: https://dl.example\n", ["-v", "1"],
             "Error: publish.generic.command is required when using 'quillhaven publish' with provider=generic\n"),
        ]
        for extra, args, want in cases:
            with self.subTest(args=args):
                self.project(extra=extra)
                result = self.publish(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), want)
                self.assertEqual(self.app_files(), APP_FILES)
        self.assertEqual(self.fake.requests(), [])

    def test_a_missing_package_name_is_refused_by_every_command_that_builds_before_any_request(self):
        full = DEMO_PROJECT.format(packer="dev", target="zip", extra="")
        projects = {"productName only": full.replace("  name: Demo\n", ""),
                    "a typo of the key": full.replace("  name: Demo\n", "  naem: Demo\n")}
        for label, text in projects.items():
            for command in ("package", "prepare", "publish"):
                with self.subTest(label, command=command):
                    self.write("quillhaven.yaml", text)
                    result = self.run_tool(command, "-v", "1.0.0")
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stderr.decode().splitlines()[-1],
                                     "Error: project config is missing required field: package.name")
                    self.assertEqual(self.app_files(), APP_FILES)
                    self.assertEqual(read_text(os.path.join(self.work, "quillhaven.yaml")), text)
        self.assertEqual(self.fake.requests(), [])
        self.assertIn("- Required: `package.name`", self.run_tool("prompt").stdout.decode())


if __name__ == "__main__":
    unittest.main()
