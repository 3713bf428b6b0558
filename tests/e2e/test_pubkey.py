"""`pubkey`: the project app's public key on standard output, as the
service prepared it."""

import json
import subprocess
import unittest

from qhtest import QH_BIN
from service_case import ServiceTestCase


class PubkeyTest(ServiceTestCase):
    def key_reply(self, appid, key):
        """The next public-key reply carries this key."""
        data = {"code": "", "language": "go", "public_key": key}
        self.fake.add_fault(method="POST", path="/api/applications/%s/public-key-obfuscated" % appid,
                            body=json.dumps({"code": 200, "msg": "success", "data": data}))

    def test_transcript_prints_the_key_alone_and_sends_the_language_as_given(self):
        appid = self.add_app(self.login())["appid"]
        self.project(app_id=appid)
        cases = [((), "go"), (("-l", "python"), "python"), (("--language", " Rust "), " Rust ")]
        for flags, language in cases:
            with self.subTest(flags=flags):
                self.clear_log()
                self.assertEqual(self.qh("pubkey", *flags), (0, "PUBKEY-%s\n" % appid, ""))
                self.assertEqual(self.sent(), [("POST", "/api/applications/%s/public-key-obfuscated" % appid, "",
                                                {"language": language})])
        self.assertEqual(self.qh("publickey")[0], 0)

    def test_a_key_of_several_lines_is_written_unchanged(self):
        appid = self.add_app(self.login())["appid"]
        self.project(app_id=appid)
        key = "-----BEGIN PUBLIC KEY-----\r\nMFkw EwYH\n\n  KoZI  \n-----END PUBLIC KEY-----\n"
        self.key_reply(appid, key)
        result = self.run_tool("pubkey")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, (key + "\n").encode(), b""))

    def test_anonymous_session_is_announced_first_and_records_the_app(self):
        appid = self.add_app(self.anonymous())["appid"]
        self.project(app_id=appid)
        self.assertEqual(self.qh("pubkey"), (0, "Using anonymous publisher session\nPUBKEY-%s\n" % appid, ""))
        self.assertEqual(self.tracked_app_ids(), [appid])

    def test_a_blank_key_fails_and_records_nothing(self):
        appid = self.add_app(self.anonymous())["appid"]
        self.project(app_id=appid)
        self.key_reply(appid, " \n\t")
        self.assertEqual(self.qh("pubkey"), (
            1, "Using anonymous publisher session\n",
            "Failed to generate public key: server returned an empty public key\n"
            "Error: server returned an empty public key\n"))
        self.assertEqual(self.tracked_app_ids(), [])

    def test_without_a_project_app_nothing_is_sent(self):
        self.login()
        self.assertFails(self.qh("pubkey"),
                         "Failed to load project config: project config file not found: quillhaven.yaml\n"
                         "Error: failed to load project config: project config file not found: quillhaven.yaml\n")
        self.project(app_id="'  '")
        self.assertFails(self.qh("pubkey"),
                         "Failed to resolve publish app id: project config is missing publish.cloud.appId\n"
                         "Error: project config is missing publish.cloud.appId\n")
        self.project(app_id="app_9")
        self.write_credentials([])
        status, _, err = self.qh("pubkey")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("Failed to load config: "), err)
        self.assertEqual(self.sent(), [])

    def test_a_failed_reply_and_a_failed_write_are_reported(self):
        self.login()
        self.project(app_id="app_missing")
        self.assertFails(self.qh("pubkey"),
                         "Failed to generate public key: application not found\n"
                         "Error: failed to generate public key: application not found\n")
        appid = self.add_app(self.login())["appid"]
        self.project(app_id=appid)
        with open("/dev/full", "wb") as full:
            result = subprocess.run([QH_BIN, "pubkey"], stdout=full, stderr=subprocess.PIPE, env=self.env,
                                    cwd=self.work, timeout=60)
        self.assertEqual((result.returncode, result.stderr.decode()), (
            1, "Failed to write public key: write /dev/stdout: no space left on device\n"
               "Error: write /dev/stdout: no space left on device\n"))


if __name__ == "__main__":
    unittest.main()
