#!/usr/bin/env python3
"""A fake GitHub REST API for release publishing, with its upload host.

Serves the release calls the tool makes:

  GET    /repos/{owner}/{repo}/releases/tags/{tag}    the release, or 404
  POST   /repos/{owner}/{repo}/releases               creates one (201)
  DELETE /repos/{owner}/{repo}/releases/assets/{id}   removes an asset (204)
  POST   /uploads/repos/{owner}/{repo}/releases/{id}/assets?name=N
                                                      stores an asset (201)

Every release's upload_url points back at this server, with GitHub's
"{?name,label}" template suffix. Uploaded bodies are not kept: their size,
SHA-256 and content type are. A control endpoint below /__control/:

  POST /__control/seed      {"owner", "repo", "tag", "assets": [names]}
  POST /__control/fault     {"method", "path", "status", "body"} answers the
                            request of that method and decoded path so;
                            "location" makes it a redirect
  GET  /__control/log       [{"method", "target", "path", "headers", "body",
                              "size", "sha256"}] ("body" only below 64 KiB)
  GET  /__control/releases  {tag: release with its assets}
  POST /__control/reset     clears releases, faults and the log

Run it as a program: it prints "PORT <n>" once listening.
"""
import argparse
import hashlib
import json
import re
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.log = []
        self.faults = {}
        self.releases = {}
        self.next_id = 100

    def new_id(self):
        self.next_id += 1
        return self.next_id


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeGitHub/1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def _base(self):
        return "http://%s" % self.headers.get("Host", "127.0.0.1")

    def _reply(self, status, payload=None, headers=None):
        body = b"" if payload is None else (payload if isinstance(payload, bytes) else json.dumps(payload).encode())
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        digest, size, kept = hashlib.sha256(), 0, bytearray()
        while size < length:
            chunk = self.rfile.read(min(65536, length - size))
            if not chunk:
                break
            digest.update(chunk)
            size += len(chunk)
            if len(kept) < 65536:
                kept += chunk
        return bytes(kept) if size < 65536 else None, size, digest.hexdigest()

    def _release_json(self, release):
        out = {k: v for k, v in release.items() if k != "assets"}
        out["assets"] = [{"id": a["id"], "name": a["name"]} for a in release["assets"]]
        return out

    def _new_release(self, owner, repo, tag, name="", body=""):
        rid = self.state.new_id()
        release = {
            "id": rid, "tag_name": tag, "name": name, "body": body,
            "html_url": "https://github.example/%s/%s/releases/tag/%s" % (owner, repo, tag),
            "upload_url": "%s/uploads/repos/%s/%s/releases/%d/assets{?name,label}" % (self._base(), owner, repo, rid),
            "assets": [],
        }
        self.state.releases[tag] = release
        return release

    def _control(self, name, body):
        if name == "log" and self.command == "GET":
            with self.state.lock:
                return self._reply(200, self.state.log)
        if name == "releases" and self.command == "GET":
            with self.state.lock:
                return self._reply(200, self.state.releases)
        if name == "reset" and self.command == "POST":
            with self.state.lock:
                self.state.reset()
            return self._reply(204)
        req = json.loads(body or b"{}")
        if name == "seed" and self.command == "POST":
            with self.state.lock:
                release = self._new_release(req["owner"], req["repo"], req["tag"])
                for asset in req.get("assets", []):
                    release["assets"].append({"id": self.state.new_id(), "name": asset, "seeded": True})
            return self._reply(200, self._release_json(release))
        if name == "fault" and self.command == "POST":
            with self.state.lock:
                self.state.faults[(req["method"], req["path"])] = req
            return self._reply(204)
        return self._reply(404)

    def _serve(self):
        parts = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parts.path)
        body, size, sha256 = self._read_body()
        if path.startswith("/__control/"):
            return self._control(path[len("/__control/"):], body)
        with self.state.lock:
            self.state.log.append({
                "method": self.command, "target": self.path, "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace") if body is not None else None,
                "size": size, "sha256": sha256,
            })
            fault = self.state.faults.get((self.command, path))
        if fault:
            if fault.get("location"):
                return self._reply(fault.get("status", 307), b"", {"Location": fault["location"]})
            return self._reply(fault["status"], fault.get("body", "").encode())
        with self.state.lock:
            return self._route(path, parts.query, body, size, sha256)

    def _route(self, path, query, body, size, sha256):
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases/tags/(.+)", path)
        if m and self.command == "GET":
            release = self.state.releases.get(m.group(3))
            if not release:
                return self._reply(404, {"message": "Not Found"})
            return self._reply(200, self._release_json(release))
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases", path)
        if m and self.command == "POST":
            req = json.loads(body)
            release = self._new_release(m.group(1), m.group(2), req["tag_name"], req.get("name", ""),
                                        req.get("body", ""))
            return self._reply(201, self._release_json(release))
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases/assets/(\d+)", path)
        if m and self.command == "DELETE":
            for release in self.state.releases.values():
                kept = [a for a in release["assets"] if a["id"] != int(m.group(3))]
                if len(kept) != len(release["assets"]):
                    release["assets"] = kept
                    return self._reply(204)
            return self._reply(404, {"message": "Not Found"})
        m = re.fullmatch(r"/uploads/repos/([^/]+)/([^/]+)/releases/(\d+)/assets", path)
        if m and self.command == "POST":
            name = urllib.parse.parse_qs(query).get("name", [""])[0]
            for release in self.state.releases.values():
                if release["id"] == int(m.group(3)):
                    if any(a["name"] == name for a in release["assets"]):
                        return self._reply(422, {"message": "Validation Failed", "errors": [{"code": "already_exists"}]})
                    asset = {"id": self.state.new_id(), "name": name, "size": size, "sha256": sha256,
                             "contentType": self.headers.get("Content-Type", "")}
                    release["assets"].append(asset)
                    return self._reply(201, asset)
            return self._reply(404, {"message": "Not Found"})
        return self._reply(404, {"message": "Not Found"})

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = _serve


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), _Handler)
    server.daemon_threads = True
    server.state = _State()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
