"""`channel`: the release channels of the project's hosted app, addressed
by id or name, against the fake service's request log."""

import unittest

from service_case import FIXED_SHOWN, ServiceTestCase


class ChannelCommandsTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        user = self.login()
        self.add_app(user, name="Quill")  # app_2 with its default channel "stable", ch_3
        self.project(app_id="app_2")

    def add_channel(self, name):
        return self.fix_times(self.fake.add_channel("app_2", name))["id"]

    def test_transcript_of_a_channel_from_creation_to_deletion(self):
        runs = []
        for args in (
            ("channel", "create", " beta "),  # ch_4
            ("channel", "list"),
            ("channel", "get", "beta"),
            ("channel", "update", "beta", "--name", " gamma "),
            ("channel", "default", "gamma"),
            ("channel", "show", "ch_4"),
            ("channel", "delete", "gamma", "--yes"),
        ):
            runs.append(self.qh(*args))
            for channel in self.fake.state().channels.values():
                self.fix_times(channel)
        self.assertEqual(runs, [
            (0, "Created channel beta\nChannel ID: ch_4\nName: beta\nDefault: no\n", ""),
            (0, "NAME     CHANNEL ID   DEFAULT   UPDATED AT         \n"
                "stable   ch_3         yes       %s\n"
                "beta     ch_4         no        %s\n" % (FIXED_SHOWN, FIXED_SHOWN), ""),
            (0, "Channel ID: ch_4\nName: beta\nDefault: no\nApp ID: app_2\n"
                "Created At: %s\nUpdated At: %s\n" % (FIXED_SHOWN, FIXED_SHOWN), ""),
            (0, "Updated channel gamma\nChannel ID: ch_4\nName: gamma\nDefault: no\n", ""),
            (0, "Set default channel to gamma\nChannel ID: ch_4\nName: gamma\nDefault: yes\n", ""),
            (0, "Channel ID: ch_4\nName: gamma\nDefault: yes\nApp ID: app_2\n"
                "Created At: %s\nUpdated At: %s\n" % (FIXED_SHOWN, FIXED_SHOWN), ""),
            (0, "Deleted channel gamma\n", "Warning: Deleted channel was the current default channel\n"),
        ])

    def test_a_reference_matches_the_first_channel_by_id_or_else_name_exactly(self):
        self.add_channel("ch_6")  # ch_4, named like the next one's id
        self.add_channel("Beta")  # ch_5
        self.add_channel("beta")  # ch_6
        cases = [
            ("ch_6", "ch_4"),      # the earlier channel's name wins over a later id
            ("  beta ", "ch_6"),   # trimmed, and letter case counts
            ("ch_3", "ch_3"),
            ("stable", "ch_3"),
            ("BETA", None),
            ("ch_", None),
        ]
        for reference, want in cases:
            with self.subTest(reference=reference):
                status, out, err = self.qh("channel", "get", reference)
                if want:
                    self.assertEqual((status, err), (0, ""))
                    self.assertTrue(out.startswith("Channel ID: %s\n" % want), out)
                else:
                    message = 'channel "%s" not found' % reference.strip()
                    self.assertEqual((status, out, err),
                                     (1, "", "Failed to get channel: %s\nError: %s\n" % (message, message)))

    def test_a_blank_reference_fails_after_the_channels_are_loaded(self):
        self.assertFails(self.qh("channel", "get", "  "),
                         "Failed to get channel: channel reference is required\n"
                         "Error: channel reference is required\n")
        self.assertEqual([r[:2] for r in self.sent()],
                         [("GET", "/api/applications/app_2/channels"), ("GET", "/api/applications/app_2")])

    def test_requests_address_the_resolved_channel(self):
        self.add_channel("beta")  # ch_4
        cases = [
            (("channel", "list"), []),
            (("channel", "create", " rc "), [("POST", "/api/applications/app_2/channels", "", {"name": "rc"})]),
            (("channel", "update", "beta", "--name", " gamma "), [("PUT", "/api/channels/ch_4", "", {"name": "gamma"})]),
            (("channel", "default", "ch_3"), [("PUT", "/api/applications/app_2/channels/ch_3/default", "", None)]),
            (("channel", "rm", "gamma", "--yes"), [("DELETE", "/api/channels/ch_4", "", None)]),
        ]
        lookups = [("GET", "/api/applications/app_2/channels", "", None), ("GET", "/api/applications/app_2", "", None)]
        self.assertSends([(args, calls if args[1] == "create" else lookups + calls) for args, calls in cases])

    def test_refusals_send_nothing(self):
        cases = [
            (("channel", "update", "stable"), "Error: new channel name is required\n"),
            (("channel", "update", "stable", "--name", "  "), "Error: new channel name is required\n"),
            (("channel", "delete", " stable "), 'Error: refusing to delete channel " stable " without --yes\n'),
            (("channel", "create", "  "), "Error: channel name is required\n"),
            (("channel", "get"), "Error: accepts 1 arg(s), received 0\n"),
            (("channel", "default", "a", "b"), "Error: accepts 1 arg(s), received 2\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                self.assertFails(self.qh(*args), stderr)
        self.assertEqual(self.sent(), [])

    def test_without_a_project_app_every_subcommand_fails_before_any_call(self):
        subcommands = [("list",), ("get", "stable"), ("create", "rc"), ("update", "stable", "--name", "x"),
                       ("delete", "stable", "--yes"), ("default", "stable")]
        projects = {
            None: "appid is required; pass one explicitly or set publish.cloud.appId in quillhaven.yaml",
            "": "appid is required; current quillhaven.yaml does not have publish.cloud.appId yet",
        }
        for app_id, message in projects.items():
            if app_id is None:
                self.remove("quillhaven.yaml")
            else:
                self.project(app_id='""')
            for args in subcommands:
                with self.subTest(project=app_id, args=args):
                    self.assertFails(self.qh("channel", *args),
                                     "Failed to resolve appid: %s\nError: %s\n" % (message, message))
        self.assertEqual(self.sent(), [])

    def test_list_counts_no_default_when_the_app_cannot_be_read(self):
        self.fake.add_fault(method="GET", path="/api/applications/app_2", code=500, msg="down")
        status, out, err = self.qh("channel", "list")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[1].split()[:3], ["stable", "ch_3", "no"])

    def test_a_failed_list_is_labelled_by_the_command(self):
        self.fake.add_fault(method="GET", path="/api/applications/app_2/channels", code=500, msg="down")
        self.assertFails(self.qh("channel", "list"),
                         "Failed to list channels: failed to list channels: down\n"
                         "Error: failed to list channels: down\n")


if __name__ == "__main__":
    unittest.main()
