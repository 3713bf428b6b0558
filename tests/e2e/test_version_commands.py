"""`version`: the versions of the project's hosted app, the latest one per
platform, quotas and targets, against the fake service's request log."""

import re
import unittest

from service_case import FIXED_SHOWN, ServiceTestCase

LATEST = "/api/applications/app_2/versions/latest/"


class VersionCommandsTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.user = self.login()
        self.add_app(self.user, name="Quill")  # app_2, default channel ch_3
        self.project(app_id="app_2")

    def fix_all_times(self):
        st = self.fake.state()
        for record in list(st.versions.values()) + list(st.targets.values()):
            self.fix_times(record)

    def test_transcript_of_a_version_from_creation_to_deletion(self):
        runs = [self.qh("version", "create", "1.2.0", "-d", "First cut")]  # ver_4
        self.fake.add_target("ver_4", "windows", "amd64", status=1)  # tgt_5
        self.fake.state().targets["tgt_5"]["gray_ratio"] = 30
        self.fix_all_times()
        for args in (
            ("version", "list"),
            ("version", "get", "ver_4"),
            ("version", "update", "ver_4", "--name", "1.2.1", "-d", ""),
            ("version", "latest"),
            ("version", "quota", "ver_4"),
            ("version", "targets", "ver_4"),
            ("version", "delete", "ver_4", "--yes"),
        ):
            runs.append(self.qh(*args))
            self.fix_all_times()
        self.assertEqual(runs, [
            (0, "Created version 1.2.0\nVersion ID: ver_4\nVersion: 1.2.0\nDescription: First cut\n", ""),
            (0, "VERSION   VERSION ID   DESCRIPTION   UPDATED AT         \n"
                "1.2.0     ver_4        First cut     %s\n" % FIXED_SHOWN, ""),
            (0, "Version ID: ver_4\nVersion: 1.2.0\nDescription: First cut\nApp ID: app_2\nSemver: 1.2.0\n"
                "Created At: %s\nUpdated At: %s\n" % (FIXED_SHOWN, FIXED_SHOWN), ""),
            (0, "Updated version 1.2.1\nVersion ID: ver_4\nVersion: 1.2.1\n", ""),
            (0, "Latest version\nVersion: 1.2.1\nVersion ID: ver_4\nTarget ID: tgt_5\nTarget: windows/amd64\n"
                "Channel ID: ch_3\nStatus: 1\n", ""),
            (0, "Version quota\nVersion ID: ver_4\nMode: free\nDownload: used=0 remaining=1000 limit=1000\n"
                "Update: used=0 remaining=1000 limit=1000\n", ""),
            (0, "TARGET          TARGET ID   CHANNEL ID   STATUS   GRAY   UPDATED AT         \n"
                "windows/amd64   tgt_5       ch_3         1        30%%    %s\n" % FIXED_SHOWN, ""),
            (0, "Deleted version ver_4\n", ""),
        ])

    def test_list_cuts_long_descriptions_to_forty_bytes_on_a_character_boundary(self):
        cases = [
            ("a" * 40, "a" * 40),
            ("a" * 41, "a" * 37 + "..."),
            ("a" * 36 + "é" + "zzzz", "a" * 36 + "..."),         # é would straddle byte 37
            ("a" * 35 + "€" + "zzz", "a" * 35 + "..."),          # so would €
            ("a" * 34 + "€" + "zzzz", "a" * 34 + "€..."),         # € ends at byte 37
            ("é" * 20, "é" * 20),                                  # 40 bytes, shown whole
        ]
        for i, (description, _) in enumerate(cases):
            self.fake.add_version("app_2", "1.0.%d" % i, description)
        status, out, err = self.qh("version", "list", "-s", "50")
        self.assertEqual((status, err), (0, ""))
        cells = [re.split(r" {3,}", row)[2] for row in out.splitlines()[1:]]
        self.assertEqual(cells, [shown for _, shown in cases])

    def test_requests_carry_the_arguments_as_given(self):
        self.fake.add_version("app_2", "0.9")  # ver_4
        cases = [
            (("version", "list", "-p", "2", "-s", "0"),
             ("GET", "/api/applications/app_2/versions", "page=2&page_size=0", None)),
            (("version", "list",), ("GET", "/api/applications/app_2/versions", "page=1&page_size=10", None)),
            (("version", "create", "1.0"), ("POST", "/api/applications/app_2/versions", "", {"name": "1.0"})),
            (("version", "create", " 1.1 ", "-d", ""),
             ("POST", "/api/applications/app_2/versions", "", {"name": " 1.1 "})),
            (("version", "create", "1.2", "--description", " x "),
             ("POST", "/api/applications/app_2/versions", "", {"description": " x ", "name": "1.2"})),
            (("version", "update", "ver_4", "-d", ""), ("PUT", "/api/versions/ver_4", "", {"description": ""})),
            (("version", "update", "ver_4", "--name", "  "), ("PUT", "/api/versions/ver_4", "", {"name": "  "})),
            (("version", "info", "ver_4"), ("GET", "/api/versions/ver_4", "", None)),
            (("version", "quota", "ver_4"), ("GET", "/api/versions/ver_4/quota", "", None)),
            (("version", "targets", "ver_4"), ("GET", "/api/versions/ver_4/targets", "", None)),
            (("version", "rm", "ver_4", "--yes"), ("DELETE", "/api/versions/ver_4", "", None)),
        ]
        self.assertSends([(args, [request]) for args, request in cases])

    def test_identifiers_stay_one_path_segment(self):
        cases = [
            (("version", "get", ".."), "/api/versions/%2E%2E"),
            (("version", "targets", "."), "/api/versions/%2E/targets"),
            (("version", "delete", " v/1 ", "--yes"), "/api/versions/%20v%2F1%20"),
        ]
        for args, path in cases:
            with self.subTest(args=args):
                self.clear_log()
                status, _, err = self.qh(*args)
                self.assertEqual(status, 1)
                self.assertIn("version not found", err)
                self.assertEqual([r[1] for r in self.sent()], [path])

    def test_latest_folds_platform_aliases_and_sends_a_channel_only_when_given(self):
        cases = [
            ((), "windows/amd64", ""),
            (("--arch", "x64"), "windows/amd64", ""),
            (("--os", "macos"), "darwin/amd64", ""),
            (("--os", " OSX ", "--arch", "AArch64"), "darwin/arm64", ""),
            (("--os", "win", "--arch", "x86_64"), "windows/amd64", ""),
            (("--os", "Linux", "--arch", "riscv64"), "linux/riscv64", ""),
            (("--channel", ""), "windows/amd64", ""),
            (("--channel", " beta "), "windows/amd64", "channel=+beta+"),
        ]
        for flags, platform, query in cases:
            with self.subTest(flags=flags):
                self.clear_log()
                self.qh("version", "latest", *flags)
                self.assertEqual(self.sent(), [("GET", LATEST + platform, query, None)])

    def test_refusals_send_nothing(self):
        no_app = "appid is required; current quillhaven.yaml does not have publish.cloud.appId yet"
        resolve = "Failed to resolve appid: %s\nError: %s\n" % (no_app, no_app)
        cases = [
            ("app_2", ("delete", "ver_4"), "Error: refusing to delete version ver_4 without --yes\n"),
            ("app_2", ("update", "ver_4"), "Error: no fields to update; set at least one of --name or --description\n"),
            ("app_2", ("update", "ver_4", "--name", ""), "Error: version name cannot be empty\n"),
            ("app_2", ("get",), "Error: accepts 1 arg(s), received 0\n"),
            ('""', ("list",), resolve),
            ('""', ("create", "1.0"), resolve),
            ('""', ("latest",), resolve),
        ]
        for app_id, args, stderr in cases:
            with self.subTest(args=args):
                self.project(app_id=app_id)
                self.assertFails(self.qh("version", *args), stderr)
        self.assertEqual(self.sent(), [])

    def test_commands_by_version_id_need_no_project(self):
        self.fake.add_version("app_2", "1.0")  # ver_4
        self.remove("quillhaven.yaml")
        for args in (("get", "ver_4"), ("update", "ver_4", "-d", "x"), ("quota", "ver_4"), ("targets", "ver_4"),
                     ("delete", "ver_4", "--yes")):
            with self.subTest(args=args):
                status, out, err = self.qh("version", *args)
                self.assertEqual((status, err), (0, ""), out)
        self.assertFails(self.qh("version", "list"),
                         "Failed to resolve appid: appid is required; pass one explicitly or set publish.cloud.appId "
                         "in quillhaven.yaml\nError: appid is required; pass one explicitly or set "
                         "publish.cloud.appId in quillhaven.yaml\n")

    def test_an_anonymous_publisher_records_the_app_of_each_version_it_touches(self):
        guest = self.anonymous()
        appid = self.add_app(guest, name="Guest app")["appid"]
        version = self.fake.add_version(appid, "1.0")["id"]
        self.remove("quillhaven.yaml")
        self.assertEqual(self.qh("version", "quota", version)[0], 0)
        self.assertEqual(self.tracked_app_ids(), [])  # no project app to record
        self.assertEqual(self.qh("version", "get", version)[1].splitlines()[0], "Using anonymous publisher session")
        self.assertEqual(self.tracked_app_ids(), [appid])

    def test_a_failed_reply_is_printed_and_returned(self):
        self.assertFails(self.qh("version", "latest", "--os", "darwin"),
                         "Failed to get latest version: no published version\n"
                         "Error: failed to get latest version: no published version\n")


if __name__ == "__main__":
    unittest.main()
