"""Names, ids and messages from the hosted service reach the terminal with
their control characters shown as escapes, and an app id that is not a
plain id is refused before it is printed or written anywhere."""

import json
import unittest

from service_case import ServiceTestCase

HOSTILE = "demo\x1b]0;TITLE\x07\x1b[2J"
SHOWN = "demo\\x1b]0;TITLE\\x07\\x1b[2J"


class ServerTextTest(ServiceTestCase):
    def test_names_and_messages_are_shown_not_obeyed(self):
        owner = self.login()
        app = self.add_app(owner, name=HOSTILE)
        self.fake.add_channel(app["appid"], "beta\r\x1b[1A")
        self.project(app_id=app["appid"])
        for args, shown in ((["app", "list"], SHOWN), (["app", "get"], "Name: " + SHOWN + "\n"),
                            (["channel", "list"], "beta\\x0d\\x1b[1A")):
            with self.subTest(args=args):
                status, out, err = self.qh(*args)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(shown, out)
                self.assertNotIn("\x1b", out)

        self.fake.add_fault(method="GET", path="/api/applications", code=500, msg="boom\x1b[2J\nError: forged")
        status, out, err = self.qh("app", "list")
        self.assertEqual((status, err), (1, "Failed to list apps: boom\\x1b[2J\\x0aError: forged\n"
                                            "Error: failed to list apps: boom\\x1b[2J\\x0aError: forged\n"), out)

    def test_bidirectional_and_invisible_characters_are_shown_as_escapes(self):
        hostile = "demo\u202egnp.exe\u2066\u200b\u2028Error: forged\ufeff"
        shown = "demo\\u202egnp.exe\\u2066\\u200b\\u2028Error: forged\\ufeff"
        user = self.fake.add_user(username=hostile)
        self.write_credentials({"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
        app = self.add_app(user["id"], name=hostile)
        self.project(app_id=app["appid"])
        for args, line in ((["app", "list"], shown), (["app", "get"], "Name: " + shown + "\n"),
                           (["status"], "Username: " + shown + "\n")):
            with self.subTest(args=args):
                status, out, err = self.qh(*args)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(line, out)
                self.assertNotIn("\u202e", out)

        self.fake.add_fault(method="GET", path="/api/applications", code=500, msg=hostile)
        self.assertFails(self.qh("app", "list"), "Failed to list apps: %s\nError: failed to list apps: %s\n"
                         % (shown, shown))

    def test_an_app_id_that_is_not_plain_is_refused(self):
        owner = self.login()
        plain = self.add_app(owner, name="plain")["appid"]
        with self.fake.state().lock:
            self.fake.state().apps[plain]["appid"] = "a1\nApp ID: forged"
        status, out, err = self.qh("app", "list")
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn('.appid: "a1\\nApp ID: forged" is not a plain app id (letters, digits, - and _)\n', err)
        self.assertNotIn("\nApp ID", err)

        with self.fake.state().lock:
            del self.fake.state().apps[plain]
        self.project()
        before = self.project_text()
        reply = {"code": 200, "msg": "", "data": {"appid": "../x\x1b[2J", "name": "n"}}
        self.fake.add_fault(method="POST", path="/api/applications", body=json.dumps(reply))
        status, out, err = self.qh("app", "create")
        self.assertEqual(status, 1, out)
        self.assertIn('"../x\\x1b[2J" is not a plain app id', err)
        self.assertNotIn("\x1b", out + err)
        self.assertEqual(self.project_text(), before)


if __name__ == "__main__":
    unittest.main()
