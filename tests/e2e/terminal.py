"""The tool on a pseudo-terminal of a chosen size: what a terminal receives,
byte for byte, and a small screen model that reads it back the way a
terminal shows it."""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading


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
