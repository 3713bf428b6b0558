"""The command shell as a user meets it: version, help, errors, exit codes,
standard-input configuration, interrupts and shell completion."""

import os
import re
import signal
import subprocess
import unittest

from qhtest import DEMO_PROJECT, QH_BIN, SOURCE_DIR, ToolTestCase, wait_until


def signal_pending(pid, signo):
    """Whether signo was sent to the process and no thread has taken it yet."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("ShdPnd:"):
                return bool(int(line.split()[1], 16) & (1 << (signo - 1)))
    return False


def feed_and_close(fd, data):
    """Writes data into the pipe fd until the reader leaves, then closes it."""
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    except BrokenPipeError:
        pass
    finally:
        os.close(fd)


def wait_until_waiting_on(proc, fifo):
    """Returns once proc has the named pipe open or is held in opening it
    (the kernel's wait for the pipe's other end), so a signal sent then comes
    while it waits for the pipe."""

    def waiting():
        if proc.poll() is not None:
            raise AssertionError("the tool ended before it waited: %d" % proc.returncode)
        fds = "/proc/%d/fd" % proc.pid
        try:
            if any(os.readlink(os.path.join(fds, name)) == fifo for name in os.listdir(fds)):
                return True
            with open("/proc/%d/wchan" % proc.pid) as f:
                return f.read() == "wait_for_partner"
        except FileNotFoundError:
            return False

    if not wait_until(waiting):
        raise AssertionError("the tool never waited for %s" % fifo)


class ShellTest(ToolTestCase):
    def test_version_prints_the_template(self):
        result = self.run_tool("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(
            result.stdout.decode(),
            r"\AQuillHaven CLI\n\t  Version:    0\.1\.25\n\t  Build time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n"
            r"\t  Git commit: \S+\n\Z",
        )
        self.assertEqual(self.run_tool("-v").stdout, result.stdout)

    def test_bare_command_prints_help_and_succeeds(self):
        result = self.run_tool()
        self.assertEqual(result.returncode, 0)
        out = result.stdout.decode()
        self.assertTrue(out.startswith("QuillHaven CLI packages, publishes, and manages desktop app distribution.\n"))
        self.assertIn("\nAvailable Commands:\n", out)
        self.assertIn("\n  prompt      Print AI prompt\n", out)
        self.assertNotIn("__interrupt", out)
        self.assertEqual(result.stderr, b"")

    def test_unknown_command_is_one_error_line(self):
        result = self.run_tool("nosuch")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b'Error: unknown command "nosuch" for "quillhaven"\n')

    def test_a_typo_in_a_command_word_fails_with_suggestions(self):
        cases = [
            (["pubish"], 'unknown command "pubish" for "quillhaven"', ["publish"]),
            (["channel", "craete"], 'unknown command "craete" for "quillhaven channel"', ["create"]),
            (["app", "lst"], 'unknown command "lst" for "quillhaven app"', ["list", "get", "use"]),
            (["version", "lates"], 'unknown command "lates" for "quillhaven version"', ["latest"]),
            (["completion", "bsh"], 'unknown command "bsh" for "quillhaven completion"', ["bash", "zsh", "fish"]),
            (["anonymous", "--config", "x.yaml", "stauts"], 'unknown command "stauts" for "quillhaven anonymous"',
             ["status"]),
            (["channel", "zzzzzz"], 'unknown command "zzzzzz" for "quillhaven channel"', []),
            (["help", "pubish"], 'unknown help topic "pubish"', ["publish"]),
            (["help", "channel", "craete"], 'unknown help topic "channel craete"', ["create"]),
        ]
        for args, error, suggestions in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                want = "Error: " + error
                if suggestions:
                    want += "\n\nDid you mean this?\n" + "".join("\t%s\n" % s for s in suggestions)
                self.assertEqual((result.returncode, result.stdout, result.stderr.decode()), (1, b"", want + "\n"))

    def test_groups_and_help_topics_that_exist_still_show_help(self):
        for args in (["channel"], ["help", "channel"], ["help", "channel", "create"], ["completion", "--help"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertIn(b"Usage:\n", result.stdout)

    def test_prompt_ignores_a_missing_config_file(self):
        result = self.run_tool("--config", "missing.yaml", "prompt")
        self.assertEqual(result.returncode, 0)
        out = result.stdout.decode()
        self.assertTrue(out.startswith("### "))
        self.assertTrue(out.endswith("\n"))
        self.assertGreater(len(out), 2000)

    def test_prompt_into_a_closed_pipe_exits_zero(self):
        script = f"'{QH_BIN}' prompt | head -1"
        result = subprocess.run(["bash", "-o", "pipefail", "-c", script], capture_output=True, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().count("\n"), 1)

    def test_config_from_stdin_is_read_whole_once(self):
        # The pre-run hook consumes standard input before prompt runs.
        data = b"x" * 300000
        proc = subprocess.Popen(
            [QH_BIN, "--config", "  -  ", "prompt"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.env, cwd=self.work,
        )
        out, err = proc.communicate(data, timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        self.assertTrue(out.startswith(b"### "))

    def test_the_project_file_from_a_pipe_or_stdin_is_read_up_to_4_mib(self):
        self.add_demo_app()
        project = DEMO_PROJECT.format(packer="dev", target="zip", extra="").encode()
        past = project + b"#" * (4 << 20) + b"\n"
        too_large = "Error: failed to load project config: failed to read project config file /dev/fd/{fd}: " \
                    "/dev/fd/{fd} is larger than the 4 MiB allowed"
        cases = [
            ("stdin", project, None),
            ("pipe", project, None),
            ("stdin", past, "Error: failed to read project config from stdin: stdin is larger than the 4 MiB allowed"),
            ("pipe", past, too_large),
        ]
        for via, data, error in cases:
            with self.subTest(via=via, size=len(data)):
                read_end, write_end = os.pipe()
                if via == "stdin":
                    proc = subprocess.Popen([QH_BIN, "--config", "-", "package", "-v", "1.0.0"], stdin=read_end,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                                            cwd=self.work)
                else:
                    # As the shell passes <(...): the read end as /dev/fd/<n>.
                    proc = subprocess.Popen([QH_BIN, "--config", "/dev/fd/%d" % read_end, "package", "-v", "1.0.0"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            env=self.env, cwd=self.work, pass_fds=[read_end])
                os.close(read_end)
                feed_and_close(write_end, data)
                out, err = proc.communicate(timeout=60)
                if error is None:
                    self.assertEqual(proc.returncode, 0, err)
                    self.assertIn(b"Setup: app/Demo-Setup-1.0.0.zip\n", out)
                else:
                    errors = [line for line in err.decode().splitlines() if line.startswith("Error:")]
                    self.assertEqual((proc.returncode, errors), (1, [error.format(fd=read_end)]), err)

    def test_waiting_for_a_named_pipe_ends_on_interrupt(self):
        fifo = os.path.join(self.work, "project.fifo")
        # status reads the project file only to show it, and still ends.
        cases = [(command, writer, signo) for command in (["package", "-v", "1.0.0"], ["status"])
                 for writer in ("none", "silent") for signo in (signal.SIGINT, signal.SIGTERM)]
        for command, writer, signo in cases:
            with self.subTest(command=command[0], writer=writer, signal=signo.name):
                os.mkfifo(fifo)
                # A silent writer holds the pipe open and never writes.
                held = os.open(fifo, os.O_RDWR) if writer == "silent" else None
                proc = self.start_tool("--config", fifo, *command)
                try:
                    wait_until_waiting_on(proc, fifo)
                    proc.send_signal(signo)
                    _, err = proc.communicate(timeout=30)
                finally:
                    proc.kill()
                    if held is not None:
                        os.close(held)
                    os.remove(fifo)
                self.assertEqual(proc.returncode, 130, err)
                self.assertEqual(err, b"")

    def test_interrupt_exits_130_after_cleanup(self):
        marker = os.path.join(self.tmp, "cleaned")
        proc = self.start_tool("__interrupt", marker)
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        proc.send_signal(signal.SIGINT)
        # The second interrupt comes once the first has been taken, so the
        # two are not merged into one.
        self.assertTrue(wait_until(lambda: not signal_pending(proc.pid, signal.SIGINT)))
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130)
        self.assertNotIn(b"Error:", err)
        with open(marker) as f:
            self.assertEqual(f.read(), "cleaned\n")

    def test_terminate_and_hangup_are_handled_like_interrupt(self):
        for signo in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signo.name):
                marker = os.path.join(self.tmp, "cleaned-" + signo.name)
                proc = self.start_tool("__interrupt", marker)
                self.assertEqual(proc.stdout.readline(), b"ready\n")
                proc.send_signal(signo)
                proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 130)
                self.assertTrue(os.path.exists(marker))

    def test_argument_count_errors_use_the_framework_message(self):
        result = self.run_tool("__interrupt")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"Error: accepts 1 arg(s), received 0\n")

    def test_bash_completion_completes_a_command(self):
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        os.symlink(QH_BIN, os.path.join(bindir, "quillhaven"))
        script = (
            "source <(quillhaven completion bash)\n"
            "COMP_WORDS=(quillhaven pro); COMP_CWORD=1; _quillhaven_complete\n"
            'echo "${COMPREPLY[@]}"\n'
        )
        env = dict(self.env, PATH=bindir + ":" + self.env["PATH"])
        result = subprocess.run(["bash", "-c", script], capture_output=True, env=env, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"prompt\n")

    def test_completion_requests(self):
        self.write("quillhaven.yaml", "")
        commands = ["login", "logout", "status", "anonymous", "app", "channel", "version", "package", "publish",
                    "prompt", "pubkey", "install", "update", "completion", "help"]
        cases = [
            ([""], commands),
            (["--config", ""], [":files"]),
            (["--config", "q"], [":files"]),
            (["package", "-o", ""], [":files"]),
            (["package", "--output", "o"], [":files"]),
            (["package", "--license", ""], [":files"]),
            (["install", "--dir", ""], [":files"]),
            (["publish", "--version", ""], []),
            (["--config", "q.yaml", "publish", "--de"], ["--debug", "--description"]),
            (["publish", "-v", "1.0.0", "--de"], ["--debug", "--description"]),
            (["--config", "q.yaml", "channel", "cr"], ["create"]),
            (["package", "--c"], ["--config"]),
            (["help", "pu"], ["publish", "pubkey"]),
            (["help", "channel", "d"], ["delete", "default"]),
            (["completion", ""], ["bash", "zsh", "fish", "powershell"]),
            (["nosuch", ""], []),
            (["help", "nosuch", ""], []),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                result = self.run_tool("__complete", *args)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                got = [line.split("\t")[0] for line in result.stdout.decode().splitlines()]
                self.assertEqual(got, want)

    def test_each_shell_is_told_its_own_way_to_load_the_script(self):
        cases = {
            "bash": "source <(quillhaven completion bash)",
            "zsh": "source <(quillhaven completion zsh)",
            "fish": "quillhaven completion fish | source",
            "powershell": "quillhaven completion powershell | Out-String | Invoke-Expression",
        }
        for shell, line in cases.items():
            with self.subTest(shell=shell):
                result = self.run_tool("completion", shell, "--help")
                self.assertEqual(result.returncode, 0)
                out = result.stdout.decode()
                self.assertIn("\n\t%s\n" % line, out)
                others = [l for s, l in cases.items() if s != shell]
                self.assertFalse([l for l in others if l in out], out)

    def test_help_texts_say_what_the_commands_do_on_this_system(self):
        cases = {
            "install": (["~/.local/bin", "No shell start-up file is edited", "~/.profile"],
                        ["system directory", "configure PATH", "C:\\"]),
            "package": (["update package", "Inno Setup installer", "patterns of source.files select"],
                        ["Every file below the application folder", ".tmp", "<pid>", "lock file",
                         ".quillhaven-outputs.json", "pack cache"]),
            "publish": (["GitHub release", "S3-compatible bucket", "Inno Setup installer", "MSIX", "zip"],
                        [".dmg", ".AppImage", "macOS", "Linux"]),
        }
        for command, (said, unsaid) in cases.items():
            with self.subTest(command):
                result = self.run_tool(command, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                out = " ".join(result.stdout.decode().split())  # lines joined
                for text in said:
                    self.assertIn(text, out)
                for text in unsaid:
                    self.assertNotIn(text, out)

    def test_the_demo_fails_when_the_built_tool_does_not_run(self):
        build = os.path.join(self.root, "build")
        os.makedirs(build)
        self.write(os.path.join(build, "quillhaven"), "#!/bin/sh\nexit 1\n", mode=0o755)
        result = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "demo.sh"), build],
                                capture_output=True, cwd=self.work, env=self.env, timeout=60)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"package --help failed", result.stderr)

    def test_every_completion_script_is_generated(self):
        for shell in ("bash", "zsh", "fish", "powershell"):
            result = self.run_tool("completion", shell)
            self.assertEqual(result.returncode, 0, shell)
            self.assertIn(b"__complete", result.stdout, shell)


if __name__ == "__main__":
    unittest.main()
