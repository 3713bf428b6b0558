#!/usr/bin/env python3
"""A fake static resource host: serves the files of a folder over HTTP.

URL paths map to files below the root folder (latest.json, meta.json files,
launcher bundles, tool releases: whatever the test lays out there). A control
endpoint below /__control/ injects statuses and reads the request log:

  POST /__control/status  {"path": "/a/b", "status": 404, "times": 2}
                          (status 0 clears; without "times" it stays)
  GET  /__control/log     [{"method", "path", "target", "proxied", "host"}]
  POST /__control/stall   {"prefix": "/a", "method": "PUT"}: a request for
                          a path starting so (with that method, when one is
                          given) gets its status line and then one header
                          byte every 2 s, without end (a stalled server)
  POST /__control/cut     {"path": "/a/b"}: the file at path is announced
                          whole and only its first half is sent; the reply
                          then waits for the client to go away
  POST /__control/reset   clears the log, every status override and stall

The host also acts as an HTTP proxy for plain http: a request line in
absolute form (GET http://any.host/a/b HTTP/1.1) is answered from the same
folder and logged with "proxied": true.

Run it as a program (prints "PORT <n>" once listening) or use ResourceHost
from Python tests.
"""
import argparse
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _State:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.lock = threading.Lock()
        self.logged = threading.Condition(self.lock)  # notified on each logged request
        self.log = []
        self.statuses = {}  # path -> [status, remaining answers or None]
        self.stalls = []  # (path prefix, method or None) answered by a stalled server
        self.cuts = set()  # paths whose files are sent only half
        self.stopping = threading.Event()

    def stalls_on(self, method, path):
        with self.lock:
            return any(path.startswith(prefix) and stalled in (None, method) for prefix, stalled in self.stalls)

    def set_status(self, path, status, times=None):
        with self.lock:
            if status:
                self.statuses[path] = [status, times]
            else:
                self.statuses.pop(path, None)

    def take_status(self, path):
        """The injected status for path, counting one use (lock held)."""
        rule = self.statuses.get(path)
        if not rule:
            return None
        if rule[1] is not None:
            rule[1] -= 1
            if rule[1] <= 0:
                del self.statuses[path]
        return rule[0]


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeResourceHost/1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def _split_target(self):
        target = self.path
        proxied = target.startswith("http://") or target.startswith("https://")
        if proxied:
            parts = urllib.parse.urlsplit(target)
            host, path = parts.netloc, parts.path or "/"
        else:
            host, path = self.headers.get("Host", ""), urllib.parse.urlsplit(target).path
        return target, proxied, host, urllib.parse.unquote(path)

    def _reply(self, status, body=b"", content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _control(self, path):
        name = path[len("/__control/"):]
        if name == "log" and self.command == "GET":
            with self.state.lock:
                body = json.dumps(self.state.log).encode()
            return self._reply(200, body, "application/json")
        if name == "status" and self.command == "POST":
            req = json.loads(self._read_body() or b"{}")
            self.state.set_status(req["path"], int(req.get("status") or 0), req.get("times"))
            return self._reply(204)
        if name == "stall" and self.command == "POST":
            req = json.loads(self._read_body() or b"{}")
            with self.state.lock:
                self.state.stalls.append((req["prefix"], req.get("method")))
            return self._reply(204)
        if name == "cut" and self.command == "POST":
            req = json.loads(self._read_body() or b"{}")
            with self.state.lock:
                self.state.cuts.add(req["path"])
            return self._reply(204)
        if name == "reset" and self.command == "POST":
            with self.state.lock:
                self.state.log.clear()
                self.state.statuses.clear()
                self.state.stalls.clear()
                self.state.cuts.clear()
            return self._reply(204)
        return self._reply(404)

    def _serve(self):
        target, proxied, host, path = self._split_target()
        if not proxied and path.startswith("/__control/"):
            return self._control(path)
        self._read_body()
        with self.state.lock:
            self.state.log.append(
                {"method": self.command, "path": path, "target": target, "proxied": proxied, "host": host})
            self.state.logged.notify_all()
            status = self.state.take_status(path)
        if status:
            return self._reply(status, b"injected status\n", "text/plain")
        if self.state.stalls_on(self.command, path):
            return self._stall()
        file = os.path.normpath(os.path.join(self.state.root, path.lstrip("/")))
        if not file.startswith(self.state.root + os.sep) or not os.path.isfile(file):
            return self._reply(404, b"not found\n", "text/plain")
        with open(file, "rb") as f:
            body = f.read()
        kind = "application/json" if file.endswith(".json") else "application/octet-stream"
        with self.state.lock:
            cut = path in self.state.cuts
        if cut:
            return self._send_half(body, kind)
        return self._reply(200, body, kind)

    def _send_half(self, body, kind):
        """The length of the whole body, then its first half; then nothing
        until the client goes away."""
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.rfile.peek(1)  # returns once the client has gone
        except OSError:
            pass

    def _stall(self):
        """The status line, then a header that grows by a byte every 2 s
        until the client goes away or the host stops."""
        self.close_connection = True
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Stalled: ")
            while not self.state.stopping.wait(2):
                self.wfile.write(b"a")
        except OSError:
            pass

    do_GET = do_HEAD = do_POST = do_PUT = _serve

    def do_CONNECT(self):
        self._reply(405, b"tunnels are not supported\n", "text/plain")


class ResourceHost:
    """The fake host on a free loopback port, served by a background thread."""

    def __init__(self, root, port=0):
        self.server = ThreadingHTTPServer(("127.0.0.1", port), _Handler)
        self.server.daemon_threads = True
        self.server.state = _State(root)
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self.server.state.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def set_status(self, path, status, times=None):
        """Answers path with status (the next times requests, or until cleared)."""
        self.server.state.set_status(path, status, times)

    def stall(self, prefix, method=None):
        """Answers every path starting with prefix (requests with that method,
        when one is given) as a stalled server would."""
        with self.server.state.lock:
            self.server.state.stalls.append((prefix, method))

    def cut(self, path):
        """Sends only the first half of the file at path, announced whole."""
        with self.server.state.lock:
            self.server.state.cuts.add(path)

    def uncut(self, path):
        with self.server.state.lock:
            self.server.state.cuts.discard(path)

    def requests(self):
        with self.server.state.lock:
            return list(self.server.state.log)

    def wait_for_request(self, prefix, timeout):
        """True once a request for a path starting with prefix has arrived;
        False when none came within timeout seconds."""
        state = self.server.state
        with state.lock:
            return state.logged.wait_for(lambda: any(r["path"].startswith(prefix) for r in state.log), timeout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    host = ResourceHost(args.root, args.port)
    print("PORT %d" % host.port, flush=True)
    try:
        host.server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
