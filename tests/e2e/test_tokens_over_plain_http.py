"""The stored tokens travel over plain http only to this machine: with an
http API base on another host the command fails before anything is sent,
naming the address; a loopback address gets them."""

import os
import socket
import sys
import unittest

from service_case import ServiceTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from service import FakeService  # noqa: E402

REFUSED = ("Error: refusing to send the stored credentials to %s: over plain http anyone on the network could "
           "read them, so they go only to a loopback address; use https\n")


def own_non_loopback_address():
    """An address of this machine that is no loopback one, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # picks the outgoing interface; sends nothing
        except OSError:
            return None
        address = s.getsockname()[0]
    return None if address.startswith("127.") else address


class TokensOverPlainHTTPTest(ServiceTestCase):
    def test_stored_tokens_go_over_http_only_to_a_loopback_address(self):
        address = own_non_loopback_address()
        if address is None:
            self.skipTest("this machine has no address but loopback ones")
        remote = FakeService(host=address).start()
        self.addCleanup(remote.stop)
        port = self.fake.port
        cases = [
            # name, identity, API base, refused
            ("logged in, 127.0.0.1", self.login, "http://127.0.0.1:%d" % port, False),
            ("logged in, localhost", self.login, "http://localhost:%d" % port, False),
            ("logged in, another host", self.login, remote.url, True),
            ("anonymous session, another host", self.anonymous, remote.url, True),
        ]
        for name, identity, api_base, refused in cases:
            with self.subTest(name):
                self.fake.reset()
                remote.reset()
                identity()
                status, out, err = self.qh("app", "list", "--api-base", api_base)
                if refused:
                    self.assertEqual(status, 1)
                    self.assertTrue(err.endswith(REFUSED % api_base), err)
                    self.assertEqual(remote.requests(), [])
                else:
                    self.assertEqual(status, 0, err)
                    self.assertEqual(len(self.fake.requests(path="/api/applications")), 1)


if __name__ == "__main__":
    unittest.main()
