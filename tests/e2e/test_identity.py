"""status and the anonymous session commands against the fake service: who
the tool acts as, what the service and the credentials file say of the
anonymous publisher session, and what happens to that file."""

import json
import os
import re
import socket
import unittest

from qhtest import wait_until
from service_case import ServiceTestCase

NOT_INITIALIZED_HINT = "A session will be created automatically on the first remote command while logged out\n"
CURRENT_SESSION = "/api/anonymous/sessions/current"
ROTATE = "/api/anonymous/sessions/rotate"
RFC3339_IN_OFFSET = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-05:30"  # the fake's offset


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


class StatusTest(ServiceTestCase):
    def status(self, *args, stdin=b""):
        result = self.run_tool(*args, "status", stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode(), result.stderr.decode()

    def me_reply(self, data):
        self.fake.add_fault(method="GET", path="/api/auth/me", status=200,
                               body=json.dumps({"code": 200, "msg": "success", "data": data}))

    def test_logged_in_user_block(self):
        cases = [
            ({"username": "alice", "nickname": "Al", "email": "  al@example.test  ", "id": "usr_9"},
             "Identity: User\nUsername: alice\nNickname: Al\nEmail: al@example.test\nUser ID: usr_9\n"),
            ({"username": "alice", "nickname": "", "email": None, "id": "usr_9"},
             "Identity: User\nUsername: alice\nUser ID: usr_9\n"),
            ({"username": "alice", "id": "usr_9"}, "Identity: User\nUsername: alice\nUser ID: usr_9\n"),
            ({"username": "alice", "email": "   ", "id": "usr_9"}, "Identity: User\nUsername: alice\nUser ID: usr_9\n"),
            ({"username": "alice", "email": 42, "id": "usr_9"},
             "Identity: User\nUsername: alice\nEmail: 42\nUser ID: usr_9\n"),
        ]
        self.login()
        for data, block in cases:
            with self.subTest(data=data):
                self.me_reply(data)
                out, err = self.status()
                self.assertEqual(err, "")
                self.assertEqual(out, block + "\nProject config: quillhaven.yaml not found\n")

    def test_user_lookup_failures_are_shown_and_status_goes_on(self):
        self.login()
        cases = [
            ({"code": 500, "msg": ""}, "Failed to get user info: \n"),
            ({"code": 404, "msg": " suspended "}, "Failed to get user info:  suspended \n"),
            ({"body": "<html>", "status": 502}, None),
        ]
        for fault, err_line in cases:
            with self.subTest(fault=fault):
                self.fake.add_fault(method="GET", path="/api/auth/me", **fault)
                out, err = self.status()
                self.assertEqual(out, "\nProject config: quillhaven.yaml not found\n")
                if err_line:
                    self.assertEqual(err, err_line)
                else:
                    self.assertTrue(err.startswith("Failed to get user info: decode response: "), err)

    def test_logged_in_with_a_session_still_to_bind(self):
        user = self.fake.add_user(username="alice")
        self.write_credentials({"access_token": user["access_token"], "refresh_token": user["refresh_token"],
                                "anonymous": {"token": "anon_x", "publisher_id": " pub_1 ",
                                              "expires_at": "2025-03-01T22:05:09.5+08:00",
                                              "app_ids": ["a1", "a2"]}})
        out, err = self.status()
        self.assertEqual(out, "Identity: User\nUsername: alice\nNickname: alice\nUser ID: %s\n"
                              "\n"
                              "Anonymous session: Active (local)\nPublisher ID: pub_1\n"
                              "Expires At: 2025-03-01T22:05:09+08:00\nTracked App IDs: 2\n"
                              "Run 'quillhaven anonymous bind' to retry migration\n"
                              "\nProject config: quillhaven.yaml not found\n" % user["id"])
        self.assertEqual(err, "Warning: There is a pending anonymous session that still needs binding\n")

    def test_anonymous_identity_from_the_service(self):
        session = self.fake.add_session()
        self.fake.add_app(session["guest_user_id"], name="Notes")
        self.write_credentials({"anonymous": {"token": session["token"], "app_ids": ["x", "y", "z"]}})
        out, err = self.status()
        self.assertEqual(err, "")
        self.assertEqual(out, "Identity: Anonymous\nPublisher ID: %s\nGuest User ID: %s\nApp Count: 1\n"
                              "Tracked App IDs: 3\nStatus: active\nExpires At: %s\n"
                              "\nProject config: quillhaven.yaml not found\n"
                         % (session["publisher_id"], session["guest_user_id"], session["expires_at"]))
        self.assertRegex(session["expires_at"], RFC3339_IN_OFFSET)
        self.assertEqual(len(self.fake.requests("POST", "/api/anonymous/sessions")), 0)

    def test_anonymous_identity_when_the_service_cannot_tell(self):
        record = {"anonymous": {"token": "anon_gone", "guest_user_id": "g1", "pending_bind": True}}
        local = "Identity: Anonymous\nAnonymous session: Active (local)\nGuest User ID: g1\nPending Bind: true\n"
        cases = [
            ({"code": 404, "msg": ""}, "Warning: Failed to get anonymous session info: empty response\n"),
            ({"code": 500, "msg": "busy"}, "Warning: Failed to get anonymous session info: busy\n"),
            (None, None),
        ]
        for fault, warning in cases:
            with self.subTest(fault=fault):
                self.write_credentials(record)
                env = {}
                if fault:
                    self.fake.add_fault(method="GET", path=CURRENT_SESSION, **fault)
                else:
                    env["QUILLHAVEN_TEST_API_BASE"] = closed_port_url()
                result = self.run_tool("status", env=env)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.decode(), local + "\nProject config: quillhaven.yaml not found\n")
                if warning:
                    self.assertEqual(result.stderr.decode(), warning)
                else:
                    self.assertRegex(result.stderr.decode(),
                                     r"\AWarning: Failed to get anonymous session info: do request: .+\n\Z")

    def test_no_identity_at_all_sends_nothing(self):
        for record in (None, {"anonymous": {"token": "  ", "publisher_id": "pub_1"}}):
            with self.subTest(record=record):
                if record:
                    self.write_credentials(record)
                out, err = self.status()
                self.assertEqual(out, "Identity: Anonymous (not initialized)\n" + NOT_INITIALIZED_HINT +
                                 "\nProject config: quillhaven.yaml not found\n")
                self.assertEqual(err, "")
        self.assertEqual(self.fake.requests(), [])
        self.assertEqual(self.stored_credentials(), {"anonymous": {"token": "  ", "publisher_id": "pub_1"}})

    def test_project_block(self):
        self.write("quillhaven.yaml", "productName: Notes\npackage:\n  name: NotesPkg\n  publisher: ACME\n"
                                      "  shortDescription: Note taking\nsource:\n  executable: bin/Notes.exe\n"
                                      "publish:\n  cloud:\n    appId: '  app_7 '\n")
        self.write("bare.yaml", "source:\n  executable: a.exe\n")
        self.write("broken.yaml", "source: [\n")
        cases = [
            ([], "Project config:\n  Distribution App ID: app_7\n  Name: Notes\n  Description: Note taking\n"
                 "  Executable: bin/Notes.exe\n  Package name: NotesPkg\n  Publisher: ACME\n", ""),
            (["--config", "bare.yaml"], "Project config:\n  Distribution App ID: (unset)\n  Executable: a.exe\n", ""),
            (["--config", "  missing.yml  "], "Project config: missing.yml not found\n", ""),
            (["--config", "broken.yaml"], "", "Failed to load project config: failed to parse project config file"),
            (["--config", "-"], "", "Failed to load project config: failed to read project config from stdin "
                                    "(--config -): config is empty"),
        ]
        for args, block, err_start in cases:
            with self.subTest(args=args):
                out, err = self.status(*args)
                self.assertEqual(out, "Identity: Anonymous (not initialized)\n" + NOT_INITIALIZED_HINT + "\n" + block)
                self.assertTrue(err.startswith(err_start), err)
                self.assertEqual(err == "", err_start == "")

    def test_unreadable_credentials_are_the_only_failure(self):
        self.write_credentials("[1, 2]")
        result = self.run_tool("status")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertRegex(result.stderr.decode(), r"\AFailed to load config: (.+)\nError: \1\n\Z")


class AnonymousTest(ServiceTestCase):
    def anonymous(self, *args, env=None):
        return self.run_tool("anonymous", *args, env=env)

    def saved_session(self, **extra):
        """A session of the fake, saved in the credentials file with extra fields."""
        session = dict(self.fake.add_session())  # the fake's own record changes as it goes
        record = {"token": session["token"], "publisher_id": session["publisher_id"],
                  "guest_user_id": session["guest_user_id"], "expires_at": session["expires_at"]}
        record.update(extra)
        self.write_credentials({"anonymous": record})
        return session

    def local_record(self, session, *extra):
        return ("Anonymous session: Active (local)\nPublisher ID: %s\nGuest User ID: %s\nExpires At: %s\n"
                % (session["publisher_id"], session["guest_user_id"], session["expires_at"])) + "".join(extra)

    def test_status_without_a_session_sends_nothing(self):
        result = self.anonymous("status")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode(), "Anonymous session: Not initialized\n" + NOT_INITIALIZED_HINT)
        self.assertEqual(self.fake.requests(), [])

    def test_status_from_the_service(self):
        for pending in (False, True):
            with self.subTest(pending=pending):
                session = self.saved_session(app_ids=["a1"], pending_bind=pending)
                result = self.anonymous("status", "ignored-argument")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.decode()
                self.assertRegex(lines, (
                    r"\AAnonymous session: Active\nPublisher ID: {pub}\nGuest User ID: {guest}\nStatus: active\n"
                    r"App Count: 0\nTracked App IDs: 1\nCreated At: {t}\nLast Seen At: {t}\nExpires At: {exp}\n\Z"
                ).format(pub=session["publisher_id"], guest=session["guest_user_id"], t=RFC3339_IN_OFFSET,
                         exp=re.escape(session["expires_at"])))
                self.assertEqual(result.stderr.decode(),
                                 "Warning: This anonymous session is still pending bind to a logged-in user\n"
                                 if pending else "")

    def test_status_when_the_service_cannot_tell(self):
        session = self.saved_session(pending_bind=True)
        cases = [
            ({"code": 404, "msg": ""}, "Warning: Failed to fetch remote anonymous session: empty response\n"),
            ({"code": 500, "msg": "busy"}, "Warning: Failed to fetch remote anonymous session: busy\n"),
        ]
        for fault, warning in cases:
            with self.subTest(fault=fault):
                self.fake.add_fault(method="GET", path=CURRENT_SESSION, **fault)
                result = self.anonymous("status")
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.decode(), self.local_record(session, "Pending Bind: true\n"))
                self.assertEqual(result.stderr.decode(), warning)
        result = self.anonymous("status", env={"QUILLHAVEN_TEST_API_BASE": closed_port_url()})
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stderr.decode(), r"\AWarning: Failed to fetch remote anonymous session: do request: ")
        result = self.anonymous("status", "--api-base", closed_port_url())
        self.assertRegex(result.stderr.decode(), r"\AWarning: Failed to fetch remote anonymous session: do request: ")

    def test_create(self):
        result = self.anonymous("create")
        self.assertEqual(result.returncode, 0, result.stderr)
        first = self.stored_credentials()["anonymous"]
        self.assertEqual(result.stdout.decode(), "Created anonymous session\n" + self.local_record(first))

        # A saved session stays, shown as it is saved, and nothing is sent.
        self.write_credentials({"anonymous": {"token": "anon_only"}})
        sent = len(self.fake.requests())
        result = self.anonymous("create")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode(), "Anonymous session: Active (local)\n")
        self.assertEqual(result.stderr.decode(), "Warning: Anonymous session already exists; use --force to replace it\n")
        self.assertEqual(len(self.fake.requests()), sent)

        # --force replaces it; the tracked apps and the pending flag go with it.
        self.write_credentials({"access_token": "at", "anonymous": {"token": "anon_old", "app_ids": ["a1"],
                                                                    "pending_bind": True}})
        result = self.anonymous("create", "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = self.stored_credentials()
        self.assertEqual(saved["access_token"], "at")
        self.assertNotEqual(saved["anonymous"]["token"], "anon_old")
        self.assertEqual(sorted(saved["anonymous"]), ["expires_at", "guest_user_id", "publisher_id", "token"])

        self.fake.add_fault(method="POST", path="/api/anonymous/sessions", code=503, msg="closed")
        result = self.anonymous("create", "--force")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "Failed to create anonymous session: failed to create anonymous session: closed\n"
                         "Error: failed to create anonymous session: closed\n")
        self.assertEqual(self.stored_credentials(), saved)

    def test_rotate(self):
        not_found = ("anonymous session not found; run a remote command or 'quillhaven anonymous create' first")
        result = self.anonymous("rotate")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "Failed to rotate anonymous session: %s\nError: %s\n" % (not_found, not_found))

        session = self.saved_session(app_ids=["a1"], pending_bind=True)
        result = self.anonymous("rotate")
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = self.stored_credentials()["anonymous"]
        self.assertNotEqual(saved["token"], session["token"])
        self.assertNotIn("pending_bind", saved)
        self.assertEqual(result.stdout.decode(), "Rotated anonymous token\n" + self.local_record(
            dict(session, expires_at=saved["expires_at"]), "Tracked App IDs: 1\n"))

    def test_bind(self):
        # Logged out: the bind fails and the session is marked pending.
        session = self.saved_session()
        result = self.anonymous("bind")
        self.assertEqual(result.returncode, 1)
        message = "not logged in; please run 'quillhaven login' first"
        self.assertEqual(result.stderr.decode(), "Failed to bind anonymous session: %s\nError: %s\n" % (message, message))
        self.assertTrue(self.stored_credentials()["anonymous"]["pending_bind"])

        # The service refuses: pending too.
        user = self.fake.add_user(username="alice")
        record = self.stored_credentials()
        record.update(access_token=user["access_token"], refresh_token=user["refresh_token"])
        record["anonymous"].pop("pending_bind")
        self.write_credentials(record)
        self.fake.add_fault(method="POST", path="/api/anonymous/sessions/bind", code=409, msg="already bound")
        result = self.anonymous("bind")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         "Failed to bind anonymous session: failed to bind anonymous session: already bound\n"
                         "Error: failed to bind anonymous session: already bound\n")
        self.assertTrue(self.stored_credentials()["anonymous"]["pending_bind"])

        # Bound: the session is forgotten locally, its apps belong to the user.
        result = self.anonymous("bind")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "Bound anonymous session to current user\nMigrated Apps: 0\n"
                                                 "Publisher ID: %s\n" % session["publisher_id"])
        self.assertNotIn("anonymous", self.stored_credentials())

    def test_clear_twice_and_never_contacts_the_service(self):
        self.write_credentials({"access_token": "at", "anonymous": {"token": "anon_1"}})
        first = self.anonymous("clear", "--api-base", closed_port_url())
        second = self.anonymous("clear")
        self.assertEqual((first.returncode, first.stdout), (0, b"Cleared local anonymous session\n"))
        self.assertEqual((second.returncode, second.stdout), (0, b"No anonymous session saved\n"))
        self.assertEqual(self.stored_credentials(), {"access_token": "at"})

        # A record with a blank token is no session, and is left as it is.
        self.write_credentials({"anonymous": {"token": " ", "publisher_id": "pub_1"}})
        result = self.anonymous("clear")
        self.assertEqual(result.stdout, b"No anonymous session saved\n")
        self.assertEqual(self.stored_credentials(), {"anonymous": {"token": " ", "publisher_id": "pub_1"}})
        self.assertEqual(self.fake.requests(), [])

    def test_unreadable_credentials_fail_every_subcommand(self):
        self.write_credentials("{")
        for sub in ("status", "create", "rotate", "bind", "clear"):
            with self.subTest(sub=sub):
                result = self.anonymous(sub)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.decode(), r"\AFailed to load config: (.+)\nError: \1\n\Z")

    def test_a_run_that_read_the_credentials_before_another_changed_them_keeps_that_change(self):
        user = {"access_token": "at_bob", "refresh_token": "rt_bob", "username": "bob"}

        def logged_in_with_a_session():
            self.saved_session()
            self.write_credentials(dict(user, anonymous=self.credentials()["anonymous"]))

        def session_with_an_app():
            self.fake.add_app(self.saved_session()["guest_user_id"], name="Seen")

        cases = [
            # (set up, run held after reading the credentials, run beside it, what both leave stored)
            (lambda: self.write_credentials(user), ("logout",), ("anonymous", "create"),
             lambda between: {"anonymous": between["anonymous"]}),
            (logged_in_with_a_session, ("anonymous", "clear"), ("logout",), lambda between: {}),
            (session_with_an_app, ("app", "list"), ("anonymous", "clear"), lambda between: {}),
        ]
        for setup, held_args, beside_args, after in cases:
            with self.subTest(held=held_args, beside=beside_args):
                self.fake.reset()
                if os.path.exists(self.credentials_path()):
                    os.remove(self.credentials_path())
                setup()
                hold = os.path.join(self.root, "hold-" + "-".join(held_args))
                held = self.start_tool(*held_args, env={"QUILLHAVEN_TEST_HOLD_AT": "credentials read",
                                                        "QUILLHAVEN_TEST_HOLD": hold})
                self.addCleanup(lambda: held.poll() is not None or (held.kill(), held.communicate()))
                self.assertTrue(wait_until(lambda: os.path.exists(hold + ".held") or held.poll() is not None))
                beside = self.run_tool(*beside_args)
                self.assertEqual(beside.returncode, 0, beside.stderr)
                between = self.credentials()
                with open(hold, "w"):
                    pass
                out, err = held.communicate(timeout=60)
                self.assertEqual(held.returncode, 0, err)
                self.assertEqual(self.credentials(), after(between), (out, err))


class LateRotationTest(ServiceTestCase):
    def test_a_rotation_that_ends_after_a_login_or_a_cleared_session_keeps_what_is_stored(self):
        user = {"access_token": "at_bob", "refresh_token": "rt_bob", "username": "bob"}
        cases = [
            ("session cleared", lambda: self.run_tool("anonymous", "clear"), {}),
            ("logged in", lambda: self.write_credentials(user), user),
        ]
        for name, meanwhile, after in cases:
            with self.subTest(name):
                session = self.fake.add_session()
                self.write_credentials({"anonymous": {"token": session["token"],
                                                      "publisher_id": session["publisher_id"],
                                                      "guest_user_id": session["guest_user_id"]}})
                self.fake.expire(anonymous_token=session["token"])
                self.fake.add_fault(method="POST", path=ROTATE, gate=name)
                rotations = len(self.fake.requests("POST", ROTATE))
                status = self.start_tool("status")
                self.addCleanup(lambda: status.poll() is not None or (status.kill(), status.communicate()))
                self.assertTrue(wait_until(lambda: len(self.fake.requests("POST", ROTATE)) > rotations
                                           or status.poll() is not None))
                meanwhile()
                self.fake.release(name)
                out, err = status.communicate(timeout=60)
                self.assertEqual(status.returncode, 0, err)
                self.assertIn(b"Identity: Anonymous\nPublisher ID: %s\n" % session["publisher_id"].encode(), out)
                self.assertEqual(self.stored_credentials(), after)



class RefusedRecoveryTest(ServiceTestCase):
    def test_a_run_whose_token_exchange_another_run_beat_takes_up_the_stored_token(self):
        def user():
            u = self.fake.add_user(username="ada")
            self.write_credentials({"access_token": u["access_token"], "refresh_token": u["refresh_token"],
                                    "username": "ada"})
            self.fake.expire(user_id=u["id"])

        def session():
            s = self.fake.add_session()
            self.write_credentials({"anonymous": {"token": s["token"], "publisher_id": s["publisher_id"],
                                                  "guest_user_id": s["guest_user_id"]}})
            self.fake.expire(anonymous_token=s["token"])

        for name, setup, exchange in (("refresh", user, "/api/auth/refresh"), ("rotation", session, ROTATE)):
            with self.subTest(name):
                self.fake.reset()
                setup()
                # The first run's exchange waits at the service while a second run exchanges the same token.
                self.fake.add_fault(method="POST", path=exchange, gate=name)
                first = self.start_tool("app", "list")
                self.addCleanup(lambda: first.poll() is not None or (first.kill(), first.communicate()))
                self.assertTrue(wait_until(lambda: self.fake.requests("POST", exchange) or first.poll() is not None))
                second = self.run_tool("app", "list")
                self.assertEqual(second.returncode, 0, second.stderr)
                stored = self.credentials()
                self.fake.release(name)
                out, err = first.communicate(timeout=60)
                self.assertEqual((first.returncode, err), (0, b""))
                self.assertEqual(len(self.fake.requests("POST", exchange)), 2)
                self.assertEqual(self.credentials(), stored)

    def test_a_run_whose_refused_login_another_user_replaced_does_not_go_on_as_that_user(self):
        ada = self.fake.add_user(username="ada")
        self.write_credentials({"access_token": ada["access_token"], "refresh_token": ada["refresh_token"],
                                "username": "ada"})
        self.fake.expire(user_id=ada["id"])
        self.fake.add_fault(method="POST", path="/api/auth/refresh", gate="refresh")
        first = self.start_tool("app", "list")
        self.addCleanup(lambda: first.poll() is not None or (first.kill(), first.communicate()))
        self.assertTrue(wait_until(lambda: self.fake.requests("POST", "/api/auth/refresh") or first.poll() is not None))
        # A second run uses ada's refresh token up, then bob logs in over her.
        self.assertEqual(self.run_tool("app", "list").returncode, 0)
        bob = self.fake.add_user(username="bob")
        bobs = {"access_token": bob["access_token"], "refresh_token": bob["refresh_token"], "username": "bob"}
        self.write_credentials(bobs)
        self.fake.release("refresh")
        out, err = first.communicate(timeout=60)
        self.assertNotEqual(first.returncode, 0, out)
        self.assertIn(b"log in again", err)
        self.assertEqual({k: self.credentials().get(k) for k in bobs}, bobs)


if __name__ == "__main__":
    unittest.main()
