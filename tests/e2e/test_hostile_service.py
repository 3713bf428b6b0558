"""A service that misbehaves: replies without end or nested without end,
and a redirect that would take a refresh token elsewhere. Each run ends in
exit status 1 with one "Error:" line, within a 4 GiB address space."""

import resource
import subprocess
import unittest

from qhtest import QH_BIN
from service_case import FakeService, ServiceTestCase

ADDRESS_SPACE = 4 << 30


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


class HostileServiceTest(ServiceTestCase):
    def run_limited(self, *args):
        return subprocess.run([QH_BIN, *args], capture_output=True, env=self.env, cwd=self.work, timeout=120,
                              preexec_fn=limit_address_space)

    def assertOneError(self, result, error):
        errors = [line for line in result.stderr.decode().splitlines() if line.startswith("Error:")]
        self.assertEqual((result.returncode, errors), (1, [error]), result.stderr[-2000:])

    def test_replies_without_bound_end_in_one_error(self):
        sessions = self.fake.url + "/api/anonymous/sessions"
        deep = '{"code":200,"msg":"","data":' + "[" * 10**6 + "]" * 10**6 + "}"
        cases = [
            ("a body that never ends", {"endless": True},
             'Error: failed to create anonymous session: do request: Post "%s": '
             "reply body exceeds the limit of 16 MiB" % sessions),
            ("data nested a million levels", {"body": deep},
             "Error: failed to create anonymous session: decode response: "
             "JSON nests deeper than 512 levels at line 1, column 540"),
            ("data nested a million levels after a byte-order mark", {"body": "\ufeff" + deep},
             "Error: failed to create anonymous session: decode response: "
             "JSON nests deeper than 512 levels at line 1, column 543"),
        ]
        for name, fault, error in cases:
            with self.subTest(name):
                self.fake.add_fault(method="POST", path="/api/anonymous/sessions", **fault)
                self.assertOneError(self.run_limited("anonymous", "create"), error)
                self.assertIsNone(self.stored_credentials())

    def test_memory_running_out_is_one_error(self):
        self.assertOneError(self.run_limited("__allocate", str(8 << 30)), "Error: out of memory")

    def test_a_refresh_token_is_not_sent_to_another_host(self):
        other = FakeService(host="127.0.0.2").start()
        self.addCleanup(other.stop)
        user = self.fake.add_user(username="ada")
        self.write_credentials({"access_token": user["access_token"], "refresh_token": user["refresh_token"]})
        self.fake.expire(access_token=user["access_token"])
        self.fake.add_fault(method="POST", path="/api/auth/refresh", redirect=other.url + "/api/auth/refresh",
                            redirect_status=307)
        result = self.run_limited("app", "list")
        self.assertOneError(result, 'Error: do request: failed to refresh token: Post "%s": '
                                    "redirect to %s not followed: the request carries credentials"
                            % (self.fake.url + "/api/auth/refresh", other.url[len("http://"):]))
        self.assertEqual(other.requests(), [])
        self.assertEqual(self.credentials()["refresh_token"], user["refresh_token"])


if __name__ == "__main__":
    unittest.main()
