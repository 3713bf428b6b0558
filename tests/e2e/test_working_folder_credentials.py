"""A credentials file in the working folder against the user's own login in
the home folder: a copy that another user could have written is passed over,
and tokens that came from a copy there are never saved into the home file."""

import json
import os
import subprocess
import unittest

from service_case import ServiceTestCase

PASSED_OVER = ("Warning: ignoring %s: %s; the credentials in your home folder are used instead\n")
RUN_ONLY = ("Warning: the credentials were read from %s, so changes to them are kept for this run only "
            "and not saved\n")


class WorkingFolderCredentialsTest(ServiceTestCase):
    def planted_by(self, user, folder, record):
        """The record written into folder/.quillhaven-cli as that local user."""
        subprocess.run(["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups",
                        "sh", "-c", "mkdir .quillhaven-cli && cat > .quillhaven-cli/.credentials.json"],
                       input=json.dumps(record).encode(), cwd=folder, check=True)
        return os.path.join(folder, ".quillhaven-cli", ".credentials.json")

    def link_by(self, user, folder, record):
        """A link of that user's in folder to the running user's own copy of
        the record, kept in another project."""
        self.write(".quillhaven-cli/.credentials.json", json.dumps(record), mode=0o600)
        link = os.path.join(folder, ".quillhaven-cli")
        os.symlink(os.path.join(self.work, ".quillhaven-cli"), link)
        os.lchown(link, user.pw_uid, user.pw_gid)
        return os.path.join(link, ".credentials.json")

    def test_a_copy_another_user_planted_or_linked_is_passed_over(self):
        other = self.add_second_user()
        cases = [
            # name, how the copy gets into the shared folder, why it is passed over
            ("a copy planted by another user", self.planted_by, "%s is owned by another user"),
            ("another user's link to a copy of the user's own", self.link_by, "the link %s is owned by another user"),
        ]
        os.chmod(self.root, 0o755)
        for number, (name, plant, reason) in enumerate(cases):
            with self.subTest(name):
                shared = os.path.join(self.root, "shared%d" % number)
                os.makedirs(shared)
                os.chmod(shared, 0o1777)
                self.fake.reset()
                own = self.login()
                home_before = self.credentials()
                mallory = self.fake.add_user(username="mallory")
                self.fake.expire(access_token=mallory["access_token"])
                planted = plant(other, shared, {"access_token": mallory["access_token"],
                                                "refresh_token": mallory["refresh_token"]})

                result = self.run_tool("app", "create", "--name", "demo", cwd=shared)

                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([a["owner_id"] for a in self.fake.state().apps.values()], [own])
                self.assertEqual(self.credentials(), home_before)
                self.assertEqual(self.fake.requests(path="/api/auth/refresh"), [])
                self.assertEqual(result.stderr.decode(),
                                 PASSED_OVER % (planted, reason % os.path.dirname(planted)))

    def test_tokens_refreshed_from_a_working_folder_copy_stay_out_of_the_home_file(self):
        self.login()
        home_before = self.credentials()
        bob = self.fake.add_user(username="bob")
        self.add_app(bob["id"], name="bobs-app")
        self.fake.expire(access_token=bob["access_token"])
        record = {"access_token": bob["access_token"], "refresh_token": bob["refresh_token"]}
        local = self.write(".quillhaven-cli/.credentials.json", json.dumps(record), mode=0o600)

        status, out, err = self.qh("app", "list")

        self.assertEqual(status, 0, err)
        self.assertIn("bobs-app", out)
        self.assertEqual(len(self.fake.requests(path="/api/auth/refresh")), 1)
        self.assertEqual(self.credentials(), home_before)
        self.assertEqual(err, RUN_ONLY % local)
        with open(local) as f:
            self.assertEqual(json.load(f), record)

    def test_logout_from_a_working_folder_copy_says_the_login_stays(self):
        self.login()
        home_before = self.credentials()
        wc = self.fake.add_user(username="wcuser")
        record = {"access_token": wc["access_token"], "refresh_token": wc["refresh_token"], "username": "wcuser"}
        local = self.write(".quillhaven-cli/.credentials.json", json.dumps(record), mode=0o600)

        status, out, err = self.qh("logout")

        self.assertEqual((status, out), (1, ""), err)
        self.assertEqual(err, "Error: not logged out: the credentials in use were read from %s, which the tool "
                              "does not change; remove that file to log out\n" % local)
        with open(local) as f:
            self.assertEqual(json.load(f), record)
        self.assertEqual(self.credentials(), home_before)
        status, out, err = self.qh("status")
        self.assertIn("Username: wcuser\n", out)


if __name__ == "__main__":
    unittest.main()
