"""`quillhaven publish` to the user's own hosting through the real binary: a
GitHub release on the GitHub fake and an S3 bucket on the S3 peer (which
checks signatures where moto serves). Each artifact must arrive with its
bytes, and the feed must lie where the address announced in the output and
in the setup's app.dat points, also when latestFile names a sub-folder."""

import base64
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zipfile

import yaml

from qhtest import DEMO_PROJECT, SOURCE_DIR, ToolTestCase, ended_with_this_process, read_bytes

PEERS = os.path.join(SOURCE_DIR, "tests")

# The settings of publish.<provider> for the GitHub fake, and for a generic
# command that publishes nothing.
GITHUB = "github:\n    owner: o\n    repo: r\n    tokenEnv: QH_GH_TOKEN\n"
GENERIC = "generic:\n    url: https://dl.example\n    command: 'true'\n"


def digest(path):
    data = read_bytes(path)
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


class S3Peer:
    """tests/peers/s3_peer.py as a child: its greeting, and objects looked up
    by key or by address."""

    def __init__(self):
        s3rver = os.path.join(os.environ.get("QH_TEST_NODE_MODULES", ""), "s3rver", "bin", "s3rver.js")
        self.proc = subprocess.Popen([sys.executable, os.path.join(PEERS, "peers", "s3_peer.py"), "--s3rver", s3rver],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.hello = json.loads(self.proc.stdout.readline())

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class GitHubFake:
    """tests/fakes/github_api.py as a child, read through its control endpoints."""

    def __init__(self):
        self.proc = subprocess.Popen(ended_with_this_process([sys.executable, os.path.join(PEERS, "fakes",
                                                                                           "github_api.py")]),
                                     stdout=subprocess.PIPE, text=True)
        self.url = "http://127.0.0.1:%d" % int(self.proc.stdout.readline().split()[1])

    def control(self, name, body=None):
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(self.url + "/__control/" + name, data=data)) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def releases(self):
        return self.control("releases")

    def download(self, address):
        """What the web host serves at a github.com address."""
        with urllib.request.urlopen(address.replace("https://github.com", self.url)) as reply:
            return reply.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class SelfHostedPublishTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        # latestFile names a sub-folder of the setup's folder; it must exist.
        os.makedirs(os.path.join(self.work, "app", "feeds"))

    def project(self, provider, settings, more="", name="Demo"):
        """The demo project, named name, publishing to provider with its
        settings and more lines of them."""
        publish = "publish:\n  provider: %s\n  %s%s" % (provider, settings, more)
        text = DEMO_PROJECT.format(packer="dev", target="zip", extra=publish)
        self.write("quillhaven.yaml", text.replace("  name: Demo\n", "  name: %s\n" % name))

    def app_file(self, *names):
        return os.path.join(self.work, "app", *names)

    def artifacts(self):
        """The four files the publish left in the app folder, by the name each is stored under."""
        manifest = [n for n in os.listdir(self.app_file()) if n.endswith(".json") and not n.startswith(".")]
        self.assertEqual(len(manifest), 1, os.listdir(self.app_file()))
        return {"Demo-Setup-1.0.0.zip": self.app_file("Demo-Setup-1.0.0.zip"),
                "Demo-Update-1.0.0.bin": self.app_file("Demo-Update-1.0.0.bin"),
                manifest[0]: self.app_file(manifest[0])}

    def start_s3_peer(self):
        """The S3 peer (the test is skipped where it cannot run), the
        settings of publish.s3 that store below demo/win in its bucket, and
        the environment with their credentials."""
        peer = S3Peer()
        self.addCleanup(peer.stop)
        if "skip" in peer.hello:
            self.skipTest(peer.hello["skip"])
        endpoint, bucket = peer.hello["endpoint"], peer.hello["bucket"]
        credentials = peer.hello["session"] or dict(peer.hello["user"], sessionToken="")
        settings = ("s3:\n    endpoint: %s\n    bucket: %s\n    region: us-east-1\n    prefix: demo/win\n"
                    "    publicUrl: %s/%s/demo/win\n    accessKeyEnv: QH_S3_KEY\n    secretKeyEnv: QH_S3_SECRET\n"
                    "    sessionTokenEnv: QH_S3_TOKEN\n" % (endpoint, bucket, endpoint, bucket))
        env = {"QH_S3_KEY": credentials["accessKey"], "QH_S3_SECRET": credentials["secretKey"],
               "QH_S3_TOKEN": credentials["sessionToken"]}
        return peer, settings, env

    def start_github_fake(self):
        fake = GitHubFake()
        self.addCleanup(fake.stop)
        return fake, {"QH_GH_TOKEN": "t0ken", "QUILLHAVEN_TEST_GITHUB_API_BASE": fake.url}

    def interrupt_stalled_publish(self, fake, env, sig=signal.SIGINT):
        """Starts a publish, waits until the fake holds an upload of it, and
        returns the release as it is then and once the publish was
        interrupted there by sig (Ctrl+C unless told)."""
        tool = self.start_tool("publish", "-v", "1.0.0", env=env)
        self.addCleanup(lambda: tool.poll() is None and tool.kill())
        try:
            fake.control("stalled")
            during = fake.releases()["v1.0.0"]
            tool.send_signal(sig)
            _, err = tool.communicate(timeout=60)
        finally:
            fake.control("resume", {})
        self.assertNotEqual(tool.returncode, 0, err)
        return during, fake.releases()["v1.0.0"]

    def announced_update_url(self):
        with zipfile.ZipFile(self.app_file("Demo-Setup-1.0.0.zip")) as z:
            return json.loads(z.read("Demo-v1.0.0/app.dat"))["update"]["url"]

    def test_s3_stores_the_feed_under_the_prefix_where_its_address_points(self):
        peer, settings, env = self.start_s3_peer()
        endpoint, bucket = peer.hello["endpoint"], peer.hello["bucket"]
        self.project("s3", settings, "    latestFile: feeds/stable.yml\n")
        result = self.run_tool("publish", "-v", "1.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)

        feed_url = "%s/%s/demo/win/feeds/stable.yml" % (endpoint, bucket)
        self.assertTrue(result.stdout.decode().endswith(
            "Published Demo:1.0.0\nProvider: s3\nFeed URL: %s\n" % feed_url), result.stdout)
        self.assertEqual(self.announced_update_url(), feed_url)
        feed = digest(self.app_file("feeds", "stable.yml"))
        self.assertEqual(peer.ask({"url": feed_url}), dict(feed, contentType="text/yaml; charset=utf-8"))
        for name, path in self.artifacts().items():
            with self.subTest(name=name):
                stored = peer.ask({"get": "demo/win/" + name})
                self.assertEqual({k: stored.get(k) for k in ("size", "sha256")}, digest(path))
        self.assertIn("error", peer.ask({"get": "demo/win/stable.yml"}))

    def test_github_uploads_the_feed_under_the_base_name_the_address_names(self):
        fake, env = self.start_github_fake()
        self.project("github", GITHUB, "    latestFile: feeds/stable.yml\n")
        result = self.run_tool("publish", "-v", "1.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)

        feed_url = "https://github.com/o/r/releases/latest/download/stable.yml"
        self.assertTrue(result.stdout.decode().endswith(
            "Published Demo:1.0.0\nProvider: github\nFeed URL: %s\n"
            "Release URL: https://github.example/o/r/releases/tag/v1.0.0\n" % feed_url), result.stdout)
        self.assertEqual(self.announced_update_url(), feed_url)
        assets = {a["name"]: {"size": a["size"], "sha256": a["sha256"]} for a in fake.releases()["v1.0.0"]["assets"]}
        want = {name: digest(path) for name, path in self.artifacts().items()}
        want["stable.yml"] = digest(self.app_file("feeds", "stable.yml"))
        self.assertEqual(assets, want)

    def test_a_publish_whose_output_is_piped_draws_no_upload_bar(self):
        fake, env = self.start_github_fake()
        self.project("github", GITHUB)
        result = self.run_tool("publish", "-v", "1.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(fake.releases()["v1.0.0"]["assets"]), 4)
        self.assertNotIn(b"Uploading", result.stdout + result.stderr)

    def test_a_feed_name_that_leaves_the_setup_folder_is_refused_before_the_build(self):
        outside = os.path.join(self.root, "abs-latest.yml")
        before = sorted(os.listdir(self.app_file()))
        for command in ("package", "publish"):
            for latest in ("../../escaped-latest.yml", "feeds/../../escaped-latest.yml", outside):
                with self.subTest(command=command, latestFile=latest):
                    self.project("generic", GENERIC, "    latestFile: %s\n" % latest)
                    result = self.run_tool(command, "-v", "1.0.0")
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode(),
                                     "Error: publish.generic.latestFile must name a file inside the setup "
                                     "artifact's folder: \"%s\"\n" % latest)
                    self.assertEqual(sorted(os.listdir(self.app_file())), before)
                    self.assertFalse(os.path.exists(os.path.join(self.root, "escaped-latest.yml")))
                    self.assertFalse(os.path.exists(outside))

    def test_every_address_in_the_published_feed_fetches_its_file(self):
        """An updater reads the feed at its address and resolves each url in it
        against that address; with a name GitHub rewrites and a feed in a
        sub-folder."""
        published = os.path.join(self.root, "published")
        copy = ('mkdir -p "{0}/feeds" && cp "$QH_SETUP_PATH" "$QH_UPDATE_PATH" "$QH_MANIFEST_PATH" "{0}/" '
                '&& cp "$QH_LATEST_PATH" "{0}/feeds/"').format(published)

        def s3():
            peer, settings, env = self.start_s3_peer()

            def fetch(address):
                stored = peer.ask({"url": address, "body": True})
                self.assertIn("body", stored, address)
                return base64.b64decode(stored["body"])
            return settings, env, fetch

        def generic():
            settings = "generic:\n    url: file://%s\n    command: '%s'\n" % (published, copy)
            return settings, {}, lambda address: urllib.request.urlopen(address).read()

        def github():
            fake, env = self.start_github_fake()
            return GITHUB, env, fake.download

        for provider, setup in (("s3", s3), ("generic", generic), ("github", github)):
            with self.subTest(provider=provider):
                settings, env, fetch = setup()
                self.project(provider, settings, "    latestFile: feeds/stable.yml\n", name="My App")
                result = self.run_tool("publish", "-v", "1.0.0", env=env)
                self.assertEqual(result.returncode, 0, result.stderr)

                feed_url = re.search(r"^Feed URL: (.*)$", result.stdout.decode(), re.M).group(1)
                feed = yaml.safe_load(fetch(feed_url))
                for entry in ("full", "delta", "manifest"):
                    address = urllib.parse.urljoin(feed_url, feed[entry]["url"])
                    try:
                        data = fetch(address)
                    except (OSError, ValueError) as e:
                        self.fail("%s: %s" % (address, e))
                    self.assertEqual(base64.b64encode(hashlib.sha512(data).digest()).decode(), feed[entry]["sha512"],
                                     address)

    def test_a_missing_feed_folder_is_refused_before_the_build(self):
        os.rmdir(self.app_file("feeds"))
        self.project("generic", GENERIC, "    latestFile: feeds/stable.yml\n")
        for command in ("package", "publish"):
            with self.subTest(command=command):
                result = self.run_tool(command, "-v", "1.0.0")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 "Error: publish.generic.latestFile names the folder %s, which does not exist; "
                                 "create it, or name a file without a folder\n" % self.app_file("feeds"))
                self.assertEqual(result.stdout.decode(), "", "no build step ran")
                self.assertFalse(os.path.exists(self.app_file("Demo-Setup-1.0.0.zip")))

    def test_an_interrupted_first_publish_leaves_a_draft_no_client_sees(self):
        fake, env = self.start_github_fake()
        self.project("github", GITHUB)
        fake.control("upload-fault", {"name": "Update", "stall": True})
        during, after = self.interrupt_stalled_publish(fake, env)
        for release in (during, after):
            self.assertTrue(release["draft"], release)
        with self.assertRaises(urllib.error.HTTPError):
            fake.download("https://github.com/o/r/releases/latest/download/latest.yml")

        result = self.run_tool("publish", "-v", "1.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        release = fake.releases()["v1.0.0"]
        self.assertFalse(release["draft"])
        self.assertTrue(result.stdout.decode().endswith(
            "Release URL: https://github.example/o/r/releases/tag/v1.0.0\n"), result.stdout)
        want = {name: digest(path) for name, path in self.artifacts().items()}
        want["latest.yml"] = digest(self.app_file("latest.yml"))
        self.assertEqual({a["name"]: {"size": a["size"], "sha256": a["sha256"]} for a in release["assets"]}, want)

    def test_a_republish_keeps_the_old_assets_until_the_new_ones_are_up(self):
        fake, env = self.start_github_fake()
        self.project("github", GITHUB)
        names = ["Demo-Setup-1.0.0.zip", "Demo-Update-1.0.0.bin", "Demo-Update-1.0.0.manifest.json", "latest.yml"]
        fake.control("seed", {"owner": "o", "repo": "r", "tag": "v1.0.0", "assets": names})
        old = {a["name"]: a["sha256"] for a in fake.releases()["v1.0.0"]["assets"]}
        fake.control("upload-fault", {"name": "Update-1.0.0.bin", "stall": True})
        for release in self.interrupt_stalled_publish(fake, env):
            self.assertFalse(release["draft"])
            self.assertEqual({a["name"]: a["sha256"] for a in release["assets"] if a["name"] in names}, old)

        logged = len(fake.control("log"))
        result = self.run_tool("publish", "-v", "1.0.0", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        want = {name: digest(path) for name, path in self.artifacts().items()}
        want["latest.yml"] = digest(self.app_file("latest.yml"))
        self.assertEqual(sorted(want), sorted(names))
        self.assertEqual({a["name"]: {"size": a["size"], "sha256": a["sha256"]}
                          for a in fake.releases()["v1.0.0"]["assets"]}, want)
        changes = [entry for entry in fake.control("log")[logged:] if entry["method"] != "GET"]
        self.assertIn("latest.yml", changes[-1]["body"], "the feed takes its place last")

    def assert_feed_names_what_the_release_holds(self, fake, release, when):
        """The release's feed, when it has one, describes assets it holds:
        each file the feed names is there with the digest the feed gives."""
        held = {a["name"]: a["sha512"] for a in release["assets"]}
        if "latest.yml" not in held:
            return
        feed = yaml.safe_load(fake.download("https://github.com/o/r/releases/latest/download/latest.yml"))
        for entry in ("full", "delta", "manifest"):
            self.assertEqual(held.get(feed[entry]["url"]), feed[entry]["sha512"], "%s: %s" % (when, entry))

    def test_a_republish_killed_at_any_upload_leaves_a_feed_that_names_what_the_release_holds(self):
        for stalled in ("Update-1.0.0.bin", "latest.yml"):
            with self.subTest(killed_while_uploading=stalled):
                fake, env = self.start_github_fake()
                self.project("github", GITHUB)
                first = self.run_tool("publish", "-v", "1.0.0", env=env)
                self.assertEqual(first.returncode, 0, first.stderr)
                self.write("app/data/readme.txt", "changed before the upload of %s" % stalled)
                fake.control("upload-fault", {"name": stalled, "stall": True})
                during, after = self.interrupt_stalled_publish(fake, env, signal.SIGKILL)
                self.assert_feed_names_what_the_release_holds(fake, during, "while uploading")
                self.assert_feed_names_what_the_release_holds(fake, after, "after the kill")

                named = {"/repos/o/r/releases/assets/%d" % a["id"]: a["name"] for a in after["assets"]}
                logged = len(fake.control("log"))
                again = self.run_tool("publish", "-v", "1.0.0", env=env)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assert_feed_names_what_the_release_holds(fake, fake.releases()["v1.0.0"], "republished")
                replaced = [named[e["path"]] for e in fake.control("log")[logged:]
                            if e["method"] == "DELETE" and not named[e["path"]].startswith("quillhaven-upload-")]
                if "latest.yml" in named.values():
                    self.assertEqual(replaced[0], "latest.yml", "the old feed goes before any file it names")

    def assert_publish_refused(self, message):
        """publish of the generic project ends in the build's refusal with message."""
        result = self.run_tool("publish", "-v", "1.0.0")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stderr.decode().endswith("\nError: build failed: %s\n" % message), result.stderr)

    def test_a_file_where_the_feed_goes_is_refused_with_advice_publish_can_follow(self):
        self.project("generic", GENERIC)
        self.write("app/latest.yml", "mine\n")
        self.assert_publish_refused(
            "%s is both an application file and this run's latest feed; move it out of the "
            "application folder, or give the latest feed another name with publish.generic.latestFile"
            % self.app_file("latest.yml"))

    def test_a_folder_of_the_users_where_the_feed_goes_is_refused_with_advice_publish_can_follow(self):
        self.project("generic", GENERIC)
        os.makedirs(self.app_file("latest.yml"))
        self.assert_publish_refused(
            "%s stands where this run's latest feed goes, and quillhaven did not write it or "
            "it was changed since; move it away, or give the latest feed another name with publish.generic.latestFile"
            % self.app_file("latest.yml"))
        self.assertTrue(os.path.isdir(self.app_file("latest.yml")))


if __name__ == "__main__":
    unittest.main()
