"""The tool on a real terminal (a pseudo-terminal of a set size), read back
byte for byte: the upload bar fits the width and redraws in place, an
interrupt leaves its warning on a line of its own, and bash completes with
the generated script."""

import os
import re
import signal
import unittest

from qhtest import DEMO_PROJECT, QH_BIN, ToolTestCase, wait_until
from service_case import ServiceTestCase
from terminal import Screen, TerminalRun, TmuxRun


class UploadBarTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.add_demo_app()
        self.write("quillhaven.yaml", DEMO_PROJECT.format(packer="dev", target="zip", extra=""))

    def publish_on_terminal(self, columns, version):
        return TerminalRun([QH_BIN, "publish", "-v", version], columns, self.env, self.work)

    def published_on_terminal(self, columns):
        """Publishes version 10 on a terminal that wide, with small parts, each a little slow, so that
        every artifact gets several redraws; gives the redraws of the bar and the screen."""
        self.fake.state().part_size = 512
        self.fake.add_fault(method="PUT", path="/__parts/*", delay_ms=70, times=0)
        status, data = self.publish_on_terminal(columns, "10").wait()
        text = data.decode()
        self.assertEqual(status, 0, text)
        self.assertIn("Published Demo:10\r\n", text)
        redraws = [d for d in re.split(r"[\r\n]+", text) if d.startswith("Uploading ")]
        self.assertGreater(len(redraws), 6, text)
        # The last column stays free, and two beside it for the echo of Ctrl+C.
        for drawn in redraws:
            self.assertLessEqual(len(drawn), columns - 3, drawn)
        screen = Screen(columns).feed(text)
        self.assertEqual(screen.stale, [])
        self.assertEqual(screen.controls, [])
        self.assertEqual([screen.line(n) for n in screen.wrapped if screen.line(n).startswith("Uploading ")], [])
        # One finished line per artifact stays on the screen.
        finished = [line for line in screen.lines() if line.startswith("Uploading ")]
        self.assertEqual([re.sub(r" +100% \[=+\].*", "", line) for line in finished],
                         ["Uploading Demo-Setup-10.zip", "Uploading Demo-Update-10.bin",
                          "Uploading Demo-Update-10.manifest.json"])
        return redraws, finished

    def test_the_whole_line_on_a_wide_terminal(self):
        redraws, finished = self.published_on_terminal(200)
        for line in finished:
            self.assertRegex(line, r"\[=+\] \(\S+ k?B/\S+ k?B, \S+ k?B/s\) \[\d+s:\d+s\]$")

    def test_parts_are_dropped_on_a_narrow_terminal_and_a_shorter_redraw_covers_the_longer(self):
        # The setup's first line, "(0 B/…)" included, just fits in 82 columns (the last three stay
        # free); the later ones drop the byte figures and are shorter.
        redraws, finished = self.published_on_terminal(82)
        self.assertRegex(redraws[0], r"^Uploading Demo-Setup-10\.zip   0% \[>\s+\] \(0 B/\S+ kB\)$")
        shorter = [b for a, b in zip(redraws, redraws[1:]) if len(b.rstrip()) < len(a.rstrip())]
        self.assertTrue(shorter, redraws)
        for line in finished:
            self.assertTrue(line.endswith("100% [==============================]"), line)

    def test_an_interrupt_clears_the_bar_and_prints_nothing(self):
        # Parts held unanswered: the bar stands part way when the interrupt comes.
        self.fake.state().part_size = 512
        self.fake.add_fault(method="PUT", path="/__parts/*", gate="held", times=0)
        run = self.publish_on_terminal(80, "1.0.0")
        wait_until(lambda: self.fake.requests("PUT") and b"Uploading " in run.output())
        self.assertTrue(self.fake.requests("PUT"), "no part was sent")
        run.proc.send_signal(signal.SIGINT)
        status, data = run.wait(timeout=30)
        text = data.decode()
        self.assertEqual(status, 130, text)
        self.assertNotIn("Error:", text)
        self.assertNotIn("cancelled", text)
        screen = Screen(80).feed(text)
        self.assertEqual(screen.stale, [])
        self.assertFalse([l for l in screen.lines() if l.startswith("Uploading")], screen.lines())

    def publish_in_tmux(self, columns):
        """Publishes version 1.0.0 in a tmux window that wide, its parts held
        at the gate "held"; returns once the first bar is on the screen."""
        self.fake.reset()
        self.write("quillhaven.yaml", DEMO_PROJECT.format(packer="dev", target="zip", extra=""))
        if os.path.exists(self.credentials_path()):
            os.remove(self.credentials_path())
        self.fake.state().part_size = 512
        self.fake.add_fault(method="PUT", path="/__parts/*", gate="held", times=0)
        run = TmuxRun([QH_BIN, "publish", "-v", "1.0.0"], columns, self.env, self.work,
                      os.path.join(self.root, "tmux-%d" % columns))
        self.addCleanup(run.close)
        wait_until(lambda: self.fake.requests("PUT") and any(r.startswith("Uploading") for r in run.rows()))
        self.assertTrue(self.fake.requests("PUT"), run.rows())
        return run

    def test_ctrl_c_on_a_narrow_terminal_leaves_no_row_of_the_bar(self):
        # The terminal echoes "^C" where the cursor stands, right of the bar.
        for columns in (40, 60):
            with self.subTest(columns=columns):
                run = self.publish_in_tmux(columns)
                run.keys("C-c")
                status, rows = run.wait()
                self.assertEqual(status, 130, rows)
                self.assertFalse([r for r in rows if "cancelled" in r or "Error:" in r], rows)
                self.assertEqual([r for r in rows if r.startswith("Uploading") or "^C" in r or r == "C"], [], rows)

    def test_narrowing_the_window_during_an_upload_leaves_at_most_the_row_it_reflows(self):
        # Narrowing, the terminal itself splits the wide bar into two rows; the
        # redraws at the new width go over the row the cursor is on and write no
        # further row, so only the first half may stay.
        run = self.publish_in_tmux(80)
        run.resize(40)
        self.fake.release("held")
        status, rows = run.wait()
        self.assertEqual(status, 0, rows)
        bars = [r for r in rows if r.startswith("Uploading")]
        finished = [r for r in bars if re.search(r" 100% \[=+\]$", r)]
        self.assertEqual(len(finished), 3, rows)
        self.assertLessEqual(len(bars) - len(finished), 1, rows)


if __name__ == "__main__":
    unittest.main()


class BashCompletionTest(ToolTestCase):
    def test_tab_after_config_completes_the_file_name(self):
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        os.symlink(QH_BIN, os.path.join(bindir, "quillhaven"))
        self.write("quick.yaml", "")
        self.write("project.yaml", "")
        rc = self.write("../bashrc", "source /usr/share/bash-completion/bash_completion\n"
                                     "source <(quillhaven completion bash)\nPS1='ready> '\n")
        env = dict(self.env, PATH=bindir + ":" + self.env["PATH"], TERM="dumb")
        run = TerminalRun(["bash", "--noprofile", "--rcfile", rc, "-i"], 100, env, self.work)
        wait_until(lambda: b"ready> " in run.output())
        # Tab, then Ctrl+A and "echo " in front: the completed line is printed as it stands.
        # "p" is also the start of command names, which are not what --config takes.
        run.write(b"quillhaven --config q\t\x01echo \r")
        run.write(b"quillhaven --config p\t\x01echo \r")
        run.write(b"exit\r")
        status, data = run.wait(timeout=30)
        self.assertEqual(status, 0, data)
        self.assertIn(b"\nquillhaven --config quick.yaml\r\n", data)
        self.assertIn(b"\nquillhaven --config project.yaml\r\n", data)
