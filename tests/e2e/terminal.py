"""The tool on a pseudo-terminal of a chosen size: what a terminal receives,
byte for byte, and a small screen model that reads it back the way a
terminal shows it; or the tool in a real terminal (tmux), read back as its
screen shows it."""

import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import termios
import threading
import unittest

from qhtest import ended_with_this_process, wait_until


class TerminalRun:
    """A program started with standard input, output and error on one
    pseudo-terminal of the given size; everything it writes is collected."""

    def __init__(self, argv, columns, env, cwd, rows=50):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                                     start_new_session=True)
        os.close(slave)
        self._master = master
        self._data = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                break
            if not chunk:
                break
            with self._lock:
                self._data += chunk

    def write(self, data):
        os.write(self._master, data)

    def output(self):
        with self._lock:
            return bytes(self._data)

    def wait(self, timeout=120):
        """The exit status and everything written."""
        try:
            status = self.proc.wait(timeout=timeout)
        finally:
            self._reader.join(timeout=10)
            os.close(self._master)
        return status, self.output()


class Screen:
    """Feeds text to a screen of `columns` columns and records what a user
    would see go wrong in a line drawn in place: the rows where a character
    went beyond the last column (`wrapped`, the line wraps there), and
    characters left right of the cursor when a carriage return starts the
    line again (`stale`, the tail of a longer earlier draw)."""

    def __init__(self, columns):
        self.columns = columns
        self.rows = [[]]
        self.row = 0
        self.column = 0
        self.wrapped = []
        self.stale = []
        self.controls = []

    def feed(self, text):
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b" and text.startswith("\x1b[K", i):
                del self.rows[self.row][self.column:]
                i += 3
                continue
            if c == "\r":
                self._check_stale()
                self.column = 0
            elif c == "\n":
                self.row += 1
                if self.row == len(self.rows):
                    self.rows.append([])
            elif c < " ":
                self.controls.append(c)
            else:
                self._put(c)
            i += 1
        return self

    def _put(self, c):
        if self.column >= self.columns and self.row not in self.wrapped:
            self.wrapped.append(self.row)
        line = self.rows[self.row]
        line.extend(" " * (self.column + 1 - len(line)))
        line[self.column] = c
        self.column += 1

    def _check_stale(self):
        rest = "".join(self.rows[self.row][self.column:])
        if rest.strip():
            self.stale.append((self.line(self.row)[:self.column], rest))

    def line(self, n):
        return "".join(self.rows[n]).rstrip()

    def lines(self):
        return [self.line(n) for n in range(len(self.rows))]


class TmuxRun:
    """A program in a window of a tmux server of its own, on a terminal
    with the line discipline's defaults (echo on, Ctrl+C interrupts and is
    echoed as "^C"). A shell around it, which outlives an interrupt, prints
    its exit status after it; the window stays after that, so its last
    screen can be read. Raises unittest.SkipTest where tmux is missing."""

    CONFIG = "set -g remain-on-exit on\nset -g status off\nset -g history-limit 5000\n"
    WRAPPER = 'trap : INT; "$@"; printf "\\n[exit %s]\\n" "$?"'
    ENDED = re.compile(r"^\[exit (\d+)\]$")

    def __init__(self, argv, columns, env, cwd, folder, rows=60):
        self.tmux = shutil.which("tmux", path=os.environ.get("PATH", "/usr/bin:/bin"))
        if not self.tmux:
            raise unittest.SkipTest("tmux is not installed")
        os.makedirs(folder, exist_ok=True)
        self.socket = os.path.join(folder, "socket")
        config = os.path.join(folder, "tmux.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG)
        self.env = env
        self.server = self._start_server(config)
        try:
            self._tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", cwd, "--", "/bin/sh", "-c",
                       self.WRAPPER, "sh", *argv)
        except BaseException:
            self.server.kill()
            self.server.wait()
            raise

    def _start_server(self, config):
        """The server as a child of this process (not a daemon), which the
        kernel kills when this process ends, however it ends; returns once
        the server takes commands."""
        server = ended_with_this_process([self.tmux, "-D", "-S", self.socket, "-f", config])
        self.server_log = os.path.join(os.path.dirname(self.socket), "server.log")
        with open(self.server_log, "wb") as log:
            proc = subprocess.Popen(server, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # -N: a client that finds no server fails instead of starting one.
        takes_commands = lambda: subprocess.run([self.tmux, "-N", "-S", self.socket, "start-server"], env=self.env,
                                                capture_output=True, timeout=30).returncode == 0
        if not wait_until(lambda: proc.poll() is not None or takes_commands(), 30) or proc.poll() is not None:
            proc.kill()
            proc.wait()
            raise AssertionError("the tmux server did not start: %s" % self.server_text())
        return proc

    def server_text(self):
        with open(self.server_log, errors="replace") as f:
            return f.read()

    def _tmux(self, *args):
        return subprocess.run([self.tmux, "-N", "-S", self.socket, *args], env=self.env, capture_output=True,
                              check=True, timeout=30).stdout.decode()

    def keys(self, *keys):
        self._tmux("send-keys", *keys)

    def resize(self, columns, timeout=30):
        """Narrows or widens the window, and returns once the program's
        terminal has the new width."""
        self._tmux("resize-window", "-x", str(columns))
        tty = self._tmux("display-message", "-p", "#{pane_tty}").strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            width = lambda: struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))[1]
            if not wait_until(lambda: width() == columns, timeout):
                raise AssertionError("the terminal did not take the width %d" % columns)
        finally:
            os.close(fd)

    def rows(self):
        """Every row of the window, its history included, as shown."""
        return [row.rstrip() for row in self._tmux("capture-pane", "-p", "-S", "-", "-E", "-").splitlines()]

    def wait(self, timeout=120):
        """Once the program has ended and all it wrote is on the screen: its
        exit status and the rows it left, up to its last non-empty one."""
        shown = []

        def ended():
            shown[:] = self.rows()
            return [n for n, row in enumerate(shown) if self.ENDED.match(row)]

        at = wait_until(ended, timeout)
        if not at:
            raise AssertionError("still running: %s" % shown)
        status = int(self.ENDED.match(shown[at[-1]]).group(1))
        rows = shown[:at[-1]]
        while rows and not rows[-1]:
            rows.pop()
        return status, rows

    def close(self):
        """Ends the server and with it the window's programs; a server that
        does not end on kill-server is killed, and the clean-up fails."""
        if self.server.poll() is not None:
            raise AssertionError("the tmux server ended before its clean-up: %s" % self.server_text())
        killed = subprocess.run([self.tmux, "-N", "-S", self.socket, "kill-server"], env=self.env,
                                capture_output=True, timeout=30)
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        if killed.returncode != 0:
            raise AssertionError("tmux kill-server failed: %s" % killed.stderr.decode())
