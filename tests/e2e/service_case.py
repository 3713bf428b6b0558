"""Base for tests of the commands that talk to the hosted service: the real
binary against the fake service, an identity in the private HOME, a
project file in the working directory and the fake's request log."""

import json
import os
import sys

from qhtest import ToolTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from service import FakeService  # noqa: E402

# A fixed time in the offset the fake is started with; commands print it
# as the service sent it.
FIXED_TIME = "2025-03-01T14:05:09-05:30"
FIXED_SHOWN = "2025-03-01 14:05:09"


class ServiceTestCase(ToolTestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeService(offset="-05:30").start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()

    def setUp(self):
        super().setUp()
        self.fake.reset()
        self.env["QUILLHAVEN_TEST_API_BASE"] = self.fake.url

    # ---- identities ----

    def credentials_path(self):
        return os.path.join(self.home, ".quillhaven-cli", ".credentials.json")

    def write_credentials(self, record):
        """The record as JSON, or a text as it is."""
        os.makedirs(os.path.dirname(self.credentials_path()), exist_ok=True)
        with open(self.credentials_path(), "w") as f:
            if isinstance(record, str):
                f.write(record)
            else:
                json.dump(record, f)

    def credentials(self):
        with open(self.credentials_path()) as f:
            return json.load(f)

    def stored_credentials(self):
        """The credentials, or None when there is no file."""
        return self.credentials() if os.path.exists(self.credentials_path()) else None

    def login(self):
        """A logged-in user; gives the user id."""
        user = self.fake.add_user(username="ada")
        self.write_credentials({"access_token": user["access_token"], "refresh_token": user["refresh_token"],
                                "username": "ada"})
        return user["id"]

    def anonymous(self):
        """An anonymous publisher session; gives its guest user id."""
        s = self.fake.add_session()
        self.write_credentials({"anonymous": {"token": s["token"], "publisher_id": s["publisher_id"],
                                              "guest_user_id": s["guest_user_id"], "expires_at": s["expires_at"]}})
        return s["guest_user_id"]

    def tracked_app_ids(self):
        return self.credentials().get("anonymous", {}).get("app_ids", [])

    # ---- records ----

    def add_app(self, owner, **fields):
        """An app with fixed times; its default channel "stable" too."""
        app = self.fake.add_app(owner, **fields)
        self.fix_times(self.fake.state().apps[app["appid"]])
        self.fix_times(self.fake.state().channels[app["default_channel_id"]])
        return app

    def fix_times(self, record):
        for key in ("created_at", "updated_at"):
            record[key] = FIXED_TIME
        return record

    # ---- the project ----

    def project(self, app_id=None, extra=""):
        text = "productName: Quill Demo\npackage:\n  name: QuillDemo\n  shortDescription: A small demo\n" \
               "source:\n  executable: app.exe\n" + extra
        if app_id is not None:
            text += "publish:\n  cloud:\n    appId: %s\n" % app_id
        return self.write("quillhaven.yaml", text)

    def remove(self, relative):
        os.remove(os.path.join(self.work, relative))

    def project_text(self):
        with open(os.path.join(self.work, "quillhaven.yaml")) as f:
            return f.read()

    # ---- runs and the request log ----

    def qh(self, *args, stdin=b""):
        """Runs the tool; gives (exit status, stdout, stderr) as text."""
        result = self.run_tool(*args, stdin=stdin)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def sent(self):
        """(method, path, query, json body) of every request so far."""
        return [(e["method"], e["path"], e["query"], e["json"]) for e in self.fake.requests()]

    def clear_log(self):
        with self.fake.state().lock:
            self.fake.state().log.clear()

    def assertSends(self, cases):
        """Each (arguments, requests) case succeeds quietly, sending exactly those requests."""
        for args, requests in cases:
            with self.subTest(args=args):
                self.clear_log()
                status, out, err = self.qh(*args)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(self.sent(), requests)

    def assertFails(self, run, stderr):
        status, out, err = run
        self.assertEqual((status, err), (1, stderr), out)
