"""Browser login and logout as a user meets them: the authorize page opened
through xdg-open, the tokens posted to the loopback callback the way the page
posts them, the user looked up, the anonymous session moved into the account,
and the tokens forgotten again."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

from qhtest import wait_until
from service_case import ServiceTestCase

FAKE_XDG_OPEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "xdg-open")
ANONYMOUS_BIND = "/api/anonymous/sessions/bind"
AUTHORIZE_URL = "https://auth.quillhaven.test/cli/authorize"
AUTHORIZE_ORIGIN = "https://auth.quillhaven.test"


# Run as another account: holds the callback with connections that never
# finish their request (a header byte every second), then posts its own
# tokens and closes at once, so the post is read, if at all, from a socket
# that is already closing. Prints "ready" and holds on until stdin closes.
RACER = r"""
import json, select, socket, sys
port = int(sys.argv[1])
idle = []
for _ in range(64):
    conn = socket.create_connection(("127.0.0.1", port))
    conn.sendall(b"POST /callback HTTP/1.1\r\n")
    idle.append(conn)
body = json.dumps({"access_token": "at_racer", "refresh_token": "rt_racer"}).encode()
post = socket.create_connection(("127.0.0.1", port))
post.sendall(b"POST /callback HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
             b"Content-Length: %d\r\n\r\n" % len(body) + body)
post.close()
print("ready", flush=True)
while not select.select([sys.stdin], [], [], 1)[0]:
    for conn in idle:
        try:
            conn.sendall(b"X")
        except OSError:
            pass
"""
REFUSED_OTHER_USER = "Warning: Refused a connection to the login callback: it belongs to another user (uid 65534)\n"
NO_OPENER_WARNING = ("Warning: Failed to open browser automatically. "
                     "Please copy the URL above and open it in your browser.\n")


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def callback_port(authorize_url):
    callback = urllib.parse.parse_qs(urllib.parse.urlsplit(authorize_url).query)["callback_url"][0]
    return urllib.parse.urlsplit(callback).port


def expected_url(port):
    return AUTHORIZE_URL + "?callback_url=http%3A%2F%2Flocalhost%3A" + str(port) + "%2Fcallback"


class LoginTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        shutil.copy(FAKE_XDG_OPEN, os.path.join(self.bin, "xdg-open"))
        self.opened_log = os.path.join(self.root, "opened.log")
        self.reply_path = os.path.join(self.root, "reply.txt")
        self.env.update({
            "PATH": self.bin + os.pathsep + self.env["PATH"],
            "FAKE_XDG_OPEN_LOG": self.opened_log,
            "FAKE_XDG_OPEN_REPLY": self.reply_path,
            "FAKE_XDG_OPEN_ORIGIN": AUTHORIZE_ORIGIN,
            "QUILLHAVEN_TEST_AUTHORIZE_URL": AUTHORIZE_URL,
        })

    def login_posting(self, body, *args):
        """login while the fake browser posts body to the callback."""
        self.env["FAKE_XDG_OPEN_MODE"] = "post"
        self.env["FAKE_XDG_OPEN_BODY"] = body if isinstance(body, str) else json.dumps(body)
        return self.run_tool("login", *args, timeout=60)

    def page_reply(self):
        """(status, body) that the fake browser got back; it may end just after the tool."""
        wait_until(lambda: os.path.exists(self.reply_path))
        with open(self.reply_path) as f:
            status, _, body = f.read().partition("\n")
        os.remove(self.reply_path)
        return status, body

    def opened_urls(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().splitlines()

    def start_waiting_login(self, *args):
        """A login that has printed its wait line; its process and authorize URL."""
        proc = self.start_tool("login", *args)
        lines = [proc.stdout.readline().decode() for _ in range(3)]
        self.assertEqual(lines[0], "Opening browser for authorization...\n")
        self.assertEqual(lines[2], "Waiting for authorization...\n")
        self.assertTrue(lines[1].startswith("Authorization URL: "), lines)
        return proc, lines[1][len("Authorization URL: "):].rstrip("\n")

    def post_tokens(self, host, port, tokens):
        """Posts the tokens to the callback as the authorize page does; it takes them."""
        conn = http.client.HTTPConnection(host, port, timeout=10)
        conn.request("POST", "/callback", body=json.dumps(tokens), headers={"Content-Type": "application/json"})
        reply = conn.getresponse()
        self.assertEqual((reply.status, reply.read()), (200, b'{"code":200,"msg":"OK"}\n'))
        conn.close()

    def test_login_stores_the_tokens_and_the_name(self):
        given = free_port()
        cases = [
            ([], True),
            (["--port", str(given)], False),
            (["--port", "-3"], True),
            (["extra", "arguments"], True),
        ]
        for args, with_refresh in cases:
            with self.subTest(args=args):
                user = self.fake.add_user(username="alice")
                body = {"access_token": user["access_token"]}
                if with_refresh:
                    body["refresh_token"] = user["refresh_token"]
                result = self.login_posting(body, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                url = self.opened_urls()[-1]
                port = callback_port(url)
                if "--port" in args and int(args[1]) > 0:
                    self.assertEqual(port, given)
                self.assertEqual(url, expected_url(port))
                self.assertEqual(result.stdout.decode(),
                                 "Opening browser for authorization...\n"
                                 "Authorization URL: %s\n"
                                 "Waiting for authorization...\n"
                                 "Logged in successfully! Welcome, alice\n" % url)
                self.assertEqual(self.page_reply(), ("200", '{"code":200,"msg":"OK"}\n'))
                self.assertEqual(self.stored_credentials(), {
                    "access_token": user["access_token"],
                    "refresh_token": user["refresh_token"] if with_refresh else "",
                    "username": "alice",
                })
                lookup = self.fake.requests("GET", "/api/auth/me")[-1]
                self.assertEqual(lookup["headers"]["authorization"], "Bearer " + user["access_token"])

    def test_the_opener_lives_on_after_the_login(self):
        # An opener may still be starting the browser when the tokens come.
        after = os.path.join(self.root, "after.txt")
        self.env["FAKE_XDG_OPEN_AFTER"] = after
        user = self.fake.add_user(username="alice")
        result = self.login_posting({"access_token": user["access_token"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.page_reply(), ("200", '{"code":200,"msg":"OK"}\n'))
        self.assertTrue(wait_until(lambda: os.path.exists(after)), "the opener was killed with the tool")

    def test_anonymous_session_moves_into_the_account(self):
        session = self.fake.add_session()
        app = self.fake.add_app(session["guest_user_id"], name="Notes")
        self.write_credentials({"anonymous": {"token": session["token"], "app_ids": [app["appid"]]}})
        user = self.fake.add_user(username="bob")
        result = self.login_posting({"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.decode().endswith(
            "Waiting for authorization...\n"
            "Migrated 1 anonymous app(s) into your account\n"
            "Logged in successfully! Welcome, bob\n"), result.stdout)
        self.assertNotIn("anonymous", self.stored_credentials())
        self.assertEqual(self.fake.state().apps[app["appid"]]["owner_id"], user["id"])
        bind = self.fake.requests("POST", ANONYMOUS_BIND)[0]
        self.assertEqual(bind["headers"]["authorization"], "Bearer " + user["access_token"])
        self.assertEqual(bind["headers"]["x-anonymous-token"], session["token"])

    def test_a_session_made_while_the_login_waited_moves_into_the_account(self):
        user = self.fake.add_user(username="bob")
        self.env["FAKE_XDG_OPEN_MODE"] = "post"
        self.env["FAKE_XDG_OPEN_BODY"] = json.dumps({"access_token": user["access_token"],
                                                     "refresh_token": user["refresh_token"]})
        hold = os.path.join(self.root, "hold")
        login = self.start_tool("login", env={"QUILLHAVEN_TEST_HOLD_AT": "credentials read",
                                              "QUILLHAVEN_TEST_HOLD": hold})
        self.addCleanup(lambda: login.poll() is not None or (login.kill(), login.communicate()))
        self.assertTrue(wait_until(lambda: os.path.exists(hold + ".held") or login.poll() is not None))
        made = self.run_tool("anonymous", "create")
        self.assertEqual(made.returncode, 0, made.stderr)
        session = self.stored_credentials()["anonymous"]
        with open(hold, "w"):
            pass
        out, err = login.communicate(timeout=60)
        self.assertEqual(login.returncode, 0, err)
        self.assertIn(b"Migrated 0 anonymous app(s) into your account\n", out)
        (bind,) = self.fake.requests("POST", ANONYMOUS_BIND)
        self.assertEqual(bind["headers"]["x-anonymous-token"], session["token"])
        self.assertEqual(self.stored_credentials(), {"access_token": user["access_token"],
                                                     "refresh_token": user["refresh_token"], "username": "bob"})

    def test_failed_bind_leaves_the_session_pending(self):
        session = self.fake.add_session()
        self.write_credentials({"anonymous": {"token": session["token"]}})
        self.fake.add_fault(method="POST", path=ANONYMOUS_BIND, code=500, msg="bind broke")
        user = self.fake.add_user(username="bob")
        result = self.login_posting({"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         "Warning: Logged in, but failed to bind anonymous session automatically: "
                         "failed to bind anonymous session: bind broke\n")
        self.assertTrue(result.stdout.decode().endswith(
            "Waiting for authorization...\n"
            "Run 'quillhaven anonymous bind' to retry migration\n"
            "Logged in successfully! Welcome, bob\n"), result.stdout)
        self.assertEqual(self.stored_credentials(), {
            "access_token": user["access_token"], "refresh_token": user["refresh_token"], "username": "bob",
            "anonymous": {"token": session["token"], "pending_bind": True},
        })

    def test_failed_user_lookup_keeps_the_name_stored_before(self):
        cases = [
            ({"username": "earlier"}, "Logged in successfully! Welcome, earlier\n", "earlier"),
            ({"username": ""}, "Logged in successfully! Welcome, \n", ""),
            ({}, "Logged in successfully!\n", None),
        ]
        for record, welcome, name in cases:
            with self.subTest(record=record):
                self.write_credentials(record)
                self.fake.add_fault(method="GET", path="/api/auth/me", code=500, msg="lookup broke")
                result = self.login_posting({"access_token": "at_new", "refresh_token": "rt_new"})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.decode().endswith("Waiting for authorization...\n" + welcome))
                stored = self.stored_credentials()
                self.assertEqual((stored["access_token"], stored["refresh_token"]), ("at_new", "rt_new"))
                self.assertEqual(stored.get("username"), name)

    def assert_logged_in_after_one_refusal(self, proc, user):
        """The login took the user's own tokens and told of one refused connection of uid 65534."""
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err.decode(), NO_OPENER_WARNING + REFUSED_OTHER_USER)
        self.assertEqual(out.decode(), "Logged in successfully! Welcome, %s\n" % user["username"])
        self.assertEqual(self.stored_credentials(), {"access_token": user["access_token"],
                                                     "refresh_token": user["refresh_token"],
                                                     "username": user["username"]})

    def test_callback_replies_and_keeps_waiting_until_the_tokens_come(self):
        # No opener on PATH: the user copies the URL instead.
        no_opener = os.path.join(self.root, "empty")
        os.makedirs(no_opener)
        self.env["PATH"] = no_opener
        user = self.fake.add_user(username="carol")
        proc, url = self.start_waiting_login()
        port = callback_port(url)
        cors = {
            "access-control-allow-origin": AUTHORIZE_ORIGIN,
            "access-control-allow-methods": "POST, OPTIONS",
            "access-control-allow-headers": "Content-Type",
        }
        turned_away = [
            ("OPTIONS", "/callback", {}, None, 204, cors, b""),
            ("GET", "/callback", {}, None, 405, dict(cors, **{"content-type": "application/json"}),
             b'{"code":405,"msg":"Only POST is supported"}\n'),
            ("GET", "/other", {}, None, 404, {"content-type": "text/plain; charset=utf-8"}, b"404 page not found\n"),
            ("POST", "/callback", {"Origin": "https://elsewhere.test", "Content-Type": "application/json"},
             json.dumps({"access_token": "stolen"}), 403, dict(cors, **{"content-type": "application/json"}),
             b'{"code":403,"msg":"Origin not allowed"}\n'),
        ]
        for method, path, headers, body, status, want_headers, want_body in turned_away:
            with self.subTest(method=method, path=path, headers=headers):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                conn.request(method, path, body=body, headers=headers)
                reply = conn.getresponse()
                got_headers = {k.lower(): v for k, v in reply.getheaders()}
                self.assertEqual((reply.status, reply.read()), (status, want_body))
                for name, value in want_headers.items():
                    self.assertEqual(got_headers.get(name), value, name)
                if status == 204:
                    self.assertNotIn("content-type", got_headers)
                if status == 404:
                    self.assertNotIn("access-control-allow-origin", got_headers)
                conn.close()
                self.assertIsNone(proc.poll(), "the login stopped waiting")

        # The browser may resolve localhost to either loopback address.
        self.post_tokens("::1" if ipv6_loopback() else "127.0.0.1", port, {"access_token": user["access_token"]})
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err.decode(), NO_OPENER_WARNING)
        self.assertEqual(out.decode(), "Logged in successfully! Welcome, carol\n")
        self.assertEqual(self.stored_credentials(),
                         {"access_token": user["access_token"], "refresh_token": "", "username": "carol"})
        # Served no longer once the login has ended.
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_bad_post_ends_the_login(self):
        cases = [
            ({}, "Missing access_token", "authorization failed: missing access_token"),
            ({"refresh_token": "rt"}, "Missing access_token", "authorization failed: missing access_token"),
            ("not json", "Invalid request body", "authorization failed: invalid request body"),
            ("", "Invalid request body", "authorization failed: invalid request body"),
            ({"access_token": 7}, "Invalid request body", "authorization failed: invalid request body"),
            ({"access_token": "a" * (64 << 10)}, "Request body too large",
             "authorization failed: request body exceeds 64 KiB"),
        ]
        for body, reply_msg, error in cases:
            with self.subTest(body=body if len(str(body)) < 100 else "64 KiB"):
                result = self.login_posting(body)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), "Authorization failed: %s\nError: %s\n" % (error, error))
                status = "413" if "large" in reply_msg else "400"
                self.assertEqual(self.page_reply(), (status, '{"code":%s,"msg":"%s"}\n' % (status, reply_msg)))
                self.assertIsNone(self.stored_credentials())

    def test_a_body_that_stops_coming_ends_the_login(self):
        proc, url = self.start_waiting_login()
        with socket.create_connection(("127.0.0.1", callback_port(url)), timeout=30) as conn:
            conn.sendall(b"POST /callback HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 100\r\n\r\n{\"access_token\":")
            reply = conn.makefile("rb").read()
        out, err = proc.communicate(timeout=30)
        error = "authorization failed: request body did not arrive in full within 5s"
        self.assertEqual((proc.returncode, err.decode()), (1, "Authorization failed: %s\nError: %s\n" % (error, error)))
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 "), reply)
        self.assertTrue(reply.endswith(b'{"code":400,"msg":"Request body incomplete"}\n'), reply)
        self.assertIsNone(self.stored_credentials())

    def test_a_request_that_trickles_in_ends_at_its_deadline(self):
        proc, url = self.start_waiting_login()
        length = 60
        sent = []
        with socket.create_connection(("127.0.0.1", callback_port(url)), timeout=30) as conn:
            conn.sendall(b"POST /callback HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n" % length)

            # A byte every half second: each arrives well within any limit
            # for one read, the whole body would take 30 s.
            def trickle():
                for _ in range(length):
                    try:
                        conn.sendall(b" ")
                    except OSError:
                        return
                    sent.append(1)
                    time.sleep(0.5)

            trickler = threading.Thread(target=trickle, daemon=True)
            trickler.start()
            reply = conn.makefile("rb").read()
            got_reply_after = len(sent)
        trickler.join(timeout=60)
        out, err = proc.communicate(timeout=30)
        error = "authorization failed: request body did not arrive in full within 5s"
        self.assertEqual((proc.returncode, err.decode()), (1, "Authorization failed: %s\nError: %s\n" % (error, error)))
        self.assertTrue(reply.endswith(b'{"code":400,"msg":"Request body incomplete"}\n'), reply)
        self.assertLess(got_reply_after, length)
        self.assertIsNone(self.stored_credentials())

    def test_another_account_on_the_machine_is_turned_away(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not shutil.which("curl"):
            self.skipTest("needs root, setpriv and curl to post as another user")
        no_opener = os.path.join(self.root, "empty")
        os.makedirs(no_opener)
        self.env["PATH"] = no_opener
        user = self.fake.add_user(username="dora")
        proc, url = self.start_waiting_login()
        callback = "http://127.0.0.1:%d/callback" % callback_port(url)
        # Neither the other account's tokens nor a post that would end the login count.
        for body in (json.dumps({"access_token": "at_other", "refresh_token": "rt_other"}), "not json"):
            with self.subTest(body=body):
                other = subprocess.run(
                    ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-sS", "-X", "POST",
                     "-H", "Content-Type: application/json", "--data-binary", body, "-w", "\n%{http_code}",
                     callback], capture_output=True, text=True, timeout=30)
                self.assertEqual(other.stdout, '{"code":403,"msg":"Connection not owned by this user"}\n\n403',
                                 other.stderr)
                self.assertIsNone(proc.poll(), "the login stopped waiting")
        self.post_tokens("127.0.0.1", callback_port(url),
                         {"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
        # The first refusal is told, once.
        self.assert_logged_in_after_one_refusal(proc, user)

    def test_a_closing_connection_of_another_account_is_refused(self):
        python = "/usr/bin/python3"
        if os.geteuid() != 0 or not shutil.which("setpriv") or not os.access(python, os.X_OK):
            self.skipTest("needs root, setpriv and /usr/bin/python3 to connect as another user")
        setpriv = shutil.which("setpriv")
        no_opener = os.path.join(self.root, "empty")
        os.makedirs(no_opener)
        self.env["PATH"] = no_opener
        user = self.fake.add_user(username="erin")
        proc, url = self.start_waiting_login()
        racer = subprocess.Popen([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", python, "-c", RACER,
                                  str(callback_port(url))], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(racer.stdout.readline(), b"ready\n")
            # Served while the other account still holds its connections.
            self.post_tokens("127.0.0.1", callback_port(url),
                             {"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
            self.assertIsNone(racer.poll(), "the racer let go before the post was served")
        finally:
            racer.stdin.close()
            racer.stdout.close()
            racer.wait(timeout=30)
        self.assert_logged_in_after_one_refusal(proc, user)

    def test_port_in_use_fails_before_the_browser_opens(self):
        families = [(socket.AF_INET, "127.0.0.1", "127.0.0.1")]
        if ipv6_loopback():
            families.append((socket.AF_INET6, "::1", "[::1]"))
        for family, address, shown in families:
            with self.subTest(address=address):
                holder = socket.socket(family, socket.SOCK_STREAM)
                holder.bind((address, 0))
                holder.listen()
                port = holder.getsockname()[1]
                try:
                    result = self.run_tool("login", "--port", str(port))
                finally:
                    holder.close()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                cause = "failed to listen on port: listen tcp %s:%d: bind: address already in use" % (shown, port)
                self.assertEqual(result.stderr.decode(),
                                 "Failed to start local callback server: %s\nError: %s\n" % (cause, cause))
                self.assertEqual(self.opened_urls(), [])

    def test_interrupt_ends_the_wait_and_stores_nothing(self):
        proc, url = self.start_waiting_login()
        wait_until(self.opened_urls)
        self.assertEqual(self.opened_urls(), [url])
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130)
        self.assertEqual(out, b"")
        self.assertEqual(err.decode(), "Authorization failed: context canceled\n")
        self.assertIsNone(self.stored_credentials())


class LogoutTest(ServiceTestCase):
    def test_logout_cases(self):
        session = {"token": "anon_1", "publisher_id": "pub_1"}
        cases = [
            ({"access_token": "at", "refresh_token": "rt", "username": "alice", "anonymous": session},
             "Logged out: alice\nAnonymous session kept; remote commands while logged out will continue using it\n",
             "", {"anonymous": session}),
            ({"access_token": "at", "refresh_token": "rt"}, "Logged out\n", "", {}),
            ({"anonymous": session}, "", "Warning: User is not logged in; anonymous session remains available\n",
             {"anonymous": session}),
            ({"access_token": "", "anonymous": {"token": "  "}}, "", "Warning: Not logged in\n",
             {"access_token": "", "anonymous": {"token": "  "}}),
            (None, "", "Warning: Not logged in\n", None),
        ]
        for record, out, err, after in cases:
            with self.subTest(record=record):
                if record is None:
                    if os.path.exists(self.credentials_path()):
                        os.remove(self.credentials_path())
                else:
                    self.write_credentials(record)
                result = self.run_tool("logout", "--config", "missing.yaml")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((result.stdout.decode(), result.stderr.decode()), (out, err))
                self.assertEqual(self.stored_credentials(), after)
        self.assertEqual(self.fake.requests(), [])

    def test_unreadable_credentials_fail_logout(self):
        self.write_credentials("{not json")
        result = self.run_tool("logout")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(), r"\AFailed to load config: (failed to parse config file: .*)\n"
                                                 r"Error: \1\n\Z")


class LateRefreshTest(ServiceTestCase):
    def test_a_refresh_that_ends_after_a_logout_or_another_login_keeps_what_is_stored(self):
        other = {"access_token": "at_bob", "refresh_token": "rt_bob", "username": "bob"}
        cases = [
            ("logout", lambda: self.run_tool("logout"), {}),
            ("login as another user", lambda: self.write_credentials(other), other),
        ]
        for name, meanwhile, after in cases:
            with self.subTest(name):
                user = self.fake.add_user(username="ada")
                self.write_credentials({"access_token": user["access_token"], "refresh_token": user["refresh_token"],
                                        "username": "ada"})
                self.fake.expire(access_token=user["access_token"])
                self.fake.add_fault(method="POST", path="/api/auth/refresh", gate=name)
                status = self.start_tool("status")
                self.addCleanup(lambda: status.poll() is not None or (status.kill(), status.communicate()))
                refreshes = len(self.fake.requests("POST", "/api/auth/refresh"))
                self.assertTrue(wait_until(lambda: len(self.fake.requests("POST", "/api/auth/refresh")) > refreshes
                                           or status.poll() is not None))
                meanwhile()
                self.fake.release(name)
                out, err = status.communicate(timeout=60)
                self.assertEqual(status.returncode, 0, err)
                self.assertIn(b"Username: ada\n", out)
                self.assertEqual(self.stored_credentials(), after)


if __name__ == "__main__":
    unittest.main()
