"""`app`: the current identity's hosted apps, from the terminal, against the
fake service's request log."""

import os
import signal
import subprocess
import unittest

from service_case import FIXED_SHOWN, ServiceTestCase


class AppCommandsTest(ServiceTestCase):
    def test_transcript_of_a_project_app_from_creation_to_deletion(self):
        self.login()
        self.project()
        create = self.qh("app", "create", "--name", "Quill", "--type", "private")
        self.fix_times(self.fake.state().apps["app_2"])
        self.fake.state().apps["app_2"]["icon"] = "https://img.example/q.png"
        runs = [create] + [self.qh(*args) for args in (
            ("app", "list"),
            ("app", "get"),
            ("app", "update", "--description", "", "--type", "public"),
            ("app", "delete", "--yes"),
        )]
        self.assertEqual(runs, [
            (0, "Created app Quill\n"
                "App ID: app_2\nName: Quill\nType: private\nDescription: A small demo\n"
                "Updated quillhaven.yaml publish.cloud.appId with app_2\n", ""),
            (0, "NAME    APP ID   TYPE      UPDATED AT         \n"
                "Quill   app_2    private   %s\n" % FIXED_SHOWN, ""),
            (0, "App ID: app_2\nName: Quill\nType: private\nDescription: A small demo\n"
                "Icon: https://img.example/q.png\nOwner ID: usr_1\nDistribution Mode: private\n"
                "Default Channel ID: ch_3\nCreated At: %s\nUpdated At: %s\n" % (FIXED_SHOWN, FIXED_SHOWN), ""),
            (0, "Updated app Quill\nApp ID: app_2\nName: Quill\nType: public\n", ""),
            (0, "Deleted app app_2\n", "Warning: quillhaven.yaml still points to the deleted appid\n"),
        ])
        self.assertIn("appId: app_2", self.project_text())

    def test_list_shows_type_words_and_the_zero_time_for_a_missing_one(self):
        user = self.login()
        for name, kind in (("zero", 0), ("pub", 2), ("three", 3)):
            self.add_app(user, name=name, type=kind)
        self.fake.state().apps["app_2"]["updated_at"] = None
        self.assertEqual(self.qh("app", "list", "-p", "0", "-s", "5")[1],
                         "NAME    APP ID   TYPE      UPDATED AT         \n"
                         "zero    app_2    private   0001-01-01 00:00:00\n"
                         "pub     app_4    public    %s\n"
                         "three   app_6    private   %s\n" % (FIXED_SHOWN, FIXED_SHOWN))
        self.assertEqual(self.sent()[0][2], "page=0&page_size=5")

    def test_requests_carry_only_the_members_the_flags_ask_for(self):
        user = self.login()
        self.add_app(user, name="Old")  # app_2
        cases = [
            (("app", "list"), ("GET", "/api/applications", "page=1&page_size=20", None)),
            (("app", "create", "--name", "  N  ", "--icon", "  ", "--description", " ", "--type", " PUBLIC "),
             ("POST", "/api/applications", "", {"name": "N", "type": 2})),
            (("app", "create", "--name", "N", "--description", " d ", "--icon", " i ", "--type", ""),
             ("POST", "/api/applications", "", {"description": "d", "icon": "i", "name": "N", "type": 1})),
            (("app", "get", " app_2 "), ("GET", "/api/applications/app_2", "", None)),
            (("app", "update", "app_2", "--description", ""),
             ("PUT", "/api/applications/app_2", "", {"description": ""})),
            (("app", "update", "app_2", "--icon", "", "--name", " New ", "--type", "Private"),
             ("PUT", "/api/applications/app_2", "", {"icon": "", "name": "New", "type": 1})),
            (("app", "rm", "app_2", "--yes"), ("DELETE", "/api/applications/app_2", "", None)),
        ]
        self.assertSends([(args, [request]) for args, request in cases])

    def test_api_base_flag_replaces_the_service_address_for_one_run(self):
        self.add_app(self.login(), name="Only")
        self.env["QUILLHAVEN_TEST_API_BASE"] = "http://127.0.0.1:9"
        status, out, err = self.qh("app", "list", "--api-base", " %s " % self.fake.url)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Only", out)
        status, _, err = self.qh("app", "list")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("Failed to list apps: do request: "), err)

    def test_refusals_send_nothing(self):
        user = self.login()
        self.add_app(user)  # app_2
        no_project = 'appid is required; pass one explicitly or set publish.cloud.appId in quillhaven.yaml'
        cases = [
            (("app", "get"), "Failed to resolve appid: %s\nError: %s\n" % (no_project, no_project)),
            (("app", "info", "a", "b"), "Error: accepts at most 1 arg(s), received 2\n"),
            (("app", "delete", " app_2 "), "Error: refusing to delete app app_2 without --yes\n"),
            (("app", "update", "app_2"),
             "Error: no fields to update; set at least one of --name, --description, --icon, or --type\n"),
            (("app", "update", "app_2", "--name", "  "), "Error: app name cannot be empty\n"),
            (("app", "update", "app_2", "--type", "x"),
             'invalid app type "x" (supported: private/public)\n'
             'Error: invalid app type "x" (supported: private/public)\n'),
            (("app", "create", "--type", " Weird "),
             'invalid app type " Weird " (supported: private/public)\n'
             'Error: invalid app type " Weird " (supported: private/public)\n'),
            (("app", "create"), "Failed to create app: app name is required\nError: app name is required\n"),
            (("app", "use", "  "), "Error: appid is required\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                self.assertFails(self.qh(*args), stderr)
        self.assertEqual(self.sent(), [])

    def test_a_failed_reply_is_printed_and_returned(self):
        self.login()
        self.fake.add_fault(method="GET", path="/api/applications", code=500, msg="  boom  ")
        self.assertFails(self.qh("app", "list"), "Failed to list apps: boom\nError: failed to list apps: boom\n")
        self.fake.add_fault(method="GET", path="/api/applications/app_9", code=500, msg=" ")
        self.assertFails(self.qh("app", "get", "app_9"),
                         "Failed to get app: code 500\nError: failed to get app: code 500\n")

    def test_create_writes_the_project_only_when_it_has_no_app_or_use_is_given(self):
        self.login()
        self.project(app_id="app_old")
        before = self.project_text()
        self.assertEqual(self.qh("app", "create")[0], 0)
        self.assertEqual(self.project_text(), before)
        status, out, _ = self.qh("app", "create", "--use")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith("Updated quillhaven.yaml publish.cloud.appId with app_4\n"), out)
        self.assertIn("    appId: app_4\n", self.project_text())
        self.assertNotIn("app_old", self.project_text())
        # The project's name and short description fill what the flags leave out.
        self.assertEqual(self.sent()[-1][3], {"description": "A small demo", "name": "Quill Demo", "type": 2})

    def test_create_with_the_project_on_stdin_warns_and_succeeds(self):
        self.login()
        project = b"productName: Piped\nsource:\n  executable: app.exe\n"
        status, out, err = self.qh("--config", "-", "app", "create", "--use", stdin=project)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "Created app Piped\nApp ID: app_2\nName: Piped\nType: public\n")
        self.assertRegex(err, r"\AWarning: Created app but failed to update stdin \(--config -\) "
                              r"publish.cloud.appId: .+\n\Z")

    def test_use_writes_the_trimmed_id_once(self):
        self.project()
        self.assertEqual(self.qh("app", "use", "  app_9 "),
                         (0, "Updated quillhaven.yaml\nApp ID: app_9\n", ""))
        self.assertEqual(self.qh("app", "use", "app_9"),
                         (0, "Project config already uses this appid\nApp ID: app_9\n", ""))
        self.assertIn("appId: app_9\n", self.project_text())
        status, _, err = self.qh("--config", "-", "app", "use", "app_9", stdin=b"source:\n  executable: a.exe\n")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("Failed to update project config: "), err)
        self.assertEqual(self.sent(), [])

    def test_an_anonymous_publisher_records_the_apps_it_touches_and_forgets_deleted_ones(self):
        guest = self.anonymous()
        self.add_app(guest, name="Seen")  # app_3
        status, out, _ = self.qh("app", "list")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("Using anonymous publisher session\n"), out)
        self.assertEqual(self.qh("app", "create", "--name", "Made")[0], 0)  # app_5
        self.assertEqual(self.tracked_app_ids(), ["app_3", "app_5"])
        self.assertEqual(self.qh("app", "delete", "app_3", "--yes")[0], 0)
        self.assertEqual(self.tracked_app_ids(), ["app_5"])

    def test_a_create_killed_before_it_wrote_the_project_is_followed_by_one_that_takes_its_app(self):
        for name, identity in (("user", self.login), ("anonymous", self.anonymous)):
            with self.subTest(name):
                self.fake.reset()
                for stale in (self.credentials_path(), os.path.join(self.work, "quillhaven.yaml")):
                    if os.path.exists(stale):
                        os.remove(stale)
                identity()
                self.project()
                before = sorted(os.listdir(self.work))
                killed = self.run_tool("app", "create", env={"QUILLHAVEN_TEST_KILL_AT": "project app created"})
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                (created,) = self.fake.state().apps
                self.assertNotIn("appId", self.project_text())

                status, out, err = self.qh("app", "create")
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(list(self.fake.state().apps), [created])
                self.assertIn("Using app Quill Demo, which a stopped earlier run created\nApp ID: %s\n" % created, out)
                self.assertIn("    appId: %s\n" % created, self.project_text())
                self.assertEqual(sorted(os.listdir(self.work)), before)
                if name == "anonymous":
                    self.assertEqual(self.tracked_app_ids(), [created])

    def test_a_create_killed_once_the_project_names_its_app_leaves_the_next_run_no_record(self):
        for next_run in (["app", "create"], ["app", "create", "--use"]):
            with self.subTest(next_run=next_run):
                self.fake.reset()
                self.login()
                self.project()
                killed = self.run_tool("app", "create", env={"QUILLHAVEN_TEST_KILL_AT": "project app written"})
                self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                (created,) = self.fake.state().apps
                self.assertIn("    appId: %s\n" % created, self.project_text())

                status, out, err = self.qh(*next_run)
                self.assertEqual((status, err), (0, ""), out)
                self.assertTrue(out.startswith("Created app Quill Demo\n"), out)
                self.assertEqual(len(self.fake.state().apps), 2)
                self.assertEqual(os.listdir(self.work), ["quillhaven.yaml"])

    def test_a_refused_project_write_keeps_the_record_so_the_next_create_takes_the_app(self):
        self.login()
        # The editor will not write into a publish key without a mapping.
        self.write("quillhaven.yaml", "productName: Quill Demo\nsource:\n  executable: app.exe\npublish:\n")
        status, out, err = self.qh("app", "create")
        self.assertEqual(status, 0, err)
        (created,) = self.fake.state().apps
        self.assertEqual(err, "Warning: Created app but failed to update quillhaven.yaml publish.cloud.appId: "
                              "invalid project config format: publish node is not a mapping; the next run here "
                              "takes app %s again\n" % created)

        self.project()
        status, out, err = self.qh("app", "create")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(list(self.fake.state().apps), [created])
        self.assertIn("Using app Quill Demo, which a stopped earlier run created\n", out)
        self.assertIn("    appId: %s\n" % created, self.project_text())
        self.assertEqual(os.listdir(self.work), ["quillhaven.yaml"])

    def test_a_creation_the_service_refuses_leaves_no_record_behind(self):
        self.login()
        self.project()
        self.fake.add_fault(method="POST", path="/api/applications", code=422, msg="too many apps")
        self.assertFails(self.qh("app", "create"), "Failed to create app: failed to create application: too many "
                                                   "apps\nError: failed to create application: too many apps\n")
        self.assertEqual(os.listdir(self.work), ["quillhaven.yaml"])

    def test_an_anonymous_create_without_a_project_records_the_app_before_anything_else(self):
        self.anonymous()
        killed = self.run_tool("app", "create", "--name", "Made", env={"QUILLHAVEN_TEST_KILL_AT": "project app created"})
        self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
        (created,) = self.fake.state().apps
        self.assertEqual(self.tracked_app_ids(), [created])

    def test_once_app_use_names_the_app_a_later_create_makes_a_new_one(self):
        self.login()
        self.project()
        killed = self.run_tool("app", "create", env={"QUILLHAVEN_TEST_KILL_AT": "project app created"})
        self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
        (created,) = self.fake.state().apps
        self.assertEqual(self.qh("app", "use", created)[0], 0)
        self.assertEqual(os.listdir(self.work), ["quillhaven.yaml"])

        status, out, err = self.qh("app", "create", "--use")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(len(self.fake.state().apps), 2)
        self.assertTrue(out.startswith("Created app Quill Demo\n"), out)

    def test_what_a_run_killed_while_writing_left_is_removed_by_the_next_write_there(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        self.anonymous()
        self.project()
        leftovers = [os.path.join(os.path.dirname(self.credentials_path()), ".credentials.json.%d-ab-0.tmp" % ended.pid),
                     os.path.join(self.work, ".quillhaven.yaml.%d-ab-0.tmp" % ended.pid)]
        live = os.path.join(self.work, ".quillhaven.yaml.%d-ab-0.tmp" % os.getpid())
        for path in leftovers + [live]:
            with open(path, "w") as f:
                f.write("left")
        status, out, err = self.qh("app", "create")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual([p for p in leftovers if os.path.exists(p)], [])
        self.assertTrue(os.path.exists(live), "a temporary of a run still going is its own")


if __name__ == "__main__":
    unittest.main()
