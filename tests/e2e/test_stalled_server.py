"""A server that sends its status line and then a byte every 2 s: each
request of the tool ends with the stall limit (shortened to 2 s in the test
executable through QUILLHAVEN_TEST_STALL_LIMIT) in one error naming the
host, whether the request has a time limit of its own (install) or none
(the uploads of a self-hosted publish). Ctrl+C ends such a wait at once,
with exit status 130."""

import os
import signal
import subprocess
import sys
import unittest

from qhtest import DEMO_PROJECT, ToolTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from resource_host import ResourceHost  # noqa: E402


class StalledServerTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.host = ResourceHost(os.path.join(self.root, "site")).start()
        self.addCleanup(self.host.stop)
        self.host.stall("/static")
        self.host.stall("/github")
        # The bucket answers its look-ups (it holds nothing) and stalls the
        # uploads that follow them.
        self.host.stall("/s3", "PUT")
        self.env["QUILLHAVEN_TEST_STALL_LIMIT"] = "2"

    def test_each_request_to_a_stalled_server_ends_in_one_error(self):
        host = self.host.url[len("http://"):]
        stalled = "transfer stalled: fewer than 4 bytes a second to or from %s for 2s" % host
        s3 = ("publish:\n  provider: s3\n  s3:\n    endpoint: %s/s3\n    bucket: b\n    region: us-east-1\n"
              "    publicUrl: https://dl.example\n    accessKeyEnv: QH_S3_KEY\n    secretKeyEnv: QH_S3_SECRET\n"
              % self.host.url)
        github = "publish:\n  provider: github\n  github:\n    owner: o\n    repo: r\n    tokenEnv: QH_GH_TOKEN\n"
        cases = [
            ("publish to S3", s3, ["publish", "-v", "1.0.0"], {"QH_S3_KEY": "key", "QH_S3_SECRET": "secret"},
             'Error: upload Demo-Setup-1.0.0.zip: Put "%s/s3/b/Demo-Setup-1.0.0.zip": ' % self.host.url),
            ("publish to GitHub", github, ["publish", "-v", "1.0.0"],
             {"QH_GH_TOKEN": "t0ken", "QUILLHAVEN_TEST_GITHUB_API_BASE": self.host.url + "/github"},
             'Error: Get "%s/github/repos/o/r/releases/tags/v1.0.0": ' % self.host.url),
            ("install", "", ["install", "-d", os.path.join(self.root, "qh")],
             {"QUILLHAVEN_TEST_RESOURCE_BASE": self.host.url + "/static"},
             'Error: failed to fetch latest version: request failed: Get "%s/static/quillhaven-cli/latest.json": '
             % self.host.url),
        ]
        for name, publish, args, env, error in cases:
            with self.subTest(name):
                self.write("quillhaven.yaml", DEMO_PROJECT.format(packer="dev", target="zip", extra=publish))
                result = self.run_tool(*args, env=env)
                errors = [line for line in result.stderr.decode().splitlines() if line.startswith("Error:")]
                self.assertEqual((result.returncode, errors), (1, [error + stalled]), result.stderr)

    def test_ctrl_c_ends_the_wait_for_a_stalled_server(self):
        # Without QUILLHAVEN_TEST_STALL_LIMIT: a run that ignored Ctrl+C would
        # end by the stall limit (60 s) or the requests' own time limits, with
        # an error instead of the interrupt's exit status.
        del self.env["QUILLHAVEN_TEST_STALL_LIMIT"]
        static = {"QUILLHAVEN_TEST_RESOURCE_BASE": self.host.url + "/static"}
        cases = [
            ("launcher bundle", "1.0.0", ["package", "-v", "1.0.0"], "/static/launcher-bundle/"),
            ("install", "dev", ["install", "-d", os.path.join(self.root, "qh")], "/static/quillhaven-cli/"),
        ]
        for name, packer, args, path in cases:
            with self.subTest(name):
                self.write("quillhaven.yaml", DEMO_PROJECT.format(packer=packer, target="zip", extra=""))
                proc = self.start_tool(*args, env=static)
                self.addCleanup(proc.communicate)
                self.addCleanup(proc.kill)
                self.assertTrue(self.host.wait_for_request(path, 60), "no request for %s" % path)
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate()
                self.assertEqual(proc.returncode, 130, err)
                self.assertNotIn(b"Error:", err)


if __name__ == "__main__":
    unittest.main()
