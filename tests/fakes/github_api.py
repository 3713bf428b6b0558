#!/usr/bin/env python3
"""A fake GitHub REST API for release publishing, with its upload host.

Serves the release calls the tool makes, as GitHub does:

  GET    /repos/{owner}/{repo}/releases/tags/{tag}    the release, or 404 (a
                                                      draft has no tag yet)
  POST   /repos/{owner}/{repo}/releases               creates one (201),
                                                      "draft" as asked
  PATCH  /repos/{owner}/{repo}/releases/{id}          changes "draft", "name",
                                                      "body" (200)
  PATCH  /repos/{owner}/{repo}/releases/assets/{id}   renames an asset (200;
                                                      422 when the name is taken)
  DELETE /repos/{owner}/{repo}/releases/assets/{id}   removes an asset (204)
  POST   /uploads/repos/{owner}/{repo}/releases/{id}/assets?name=N
                                                      stores an asset (201;
                                                      422 already_exists)
  GET    /{owner}/{repo}/releases/latest/download/{name}
                                                      an asset of the newest
                                                      public release, as the
                                                      web host serves it

Asset names are stored as GitHub stores them: every character other than a
letter, digit, "-", "_" or "." becomes ".", and leading and trailing periods
go ("My App.zip" is kept as "My.App.zip"); the replies carry the stored name.
Every release's upload_url points back at this server, with GitHub's
"{?name,label}" template suffix. Uploaded bodies are kept, with their size,
SHA-256 and content type. A control endpoint below /__control/:

  POST /__control/seed      {"owner", "repo", "tag", "assets": [names]}: a
                            public release whose assets hold b"old <name>"
  POST /__control/fault     {"method", "path", "status", "body"} answers the
                            request of that method and decoded path so;
                            "location" makes it a redirect
  POST /__control/upload-fault {"name", "stall", "status"}: an upload whose
                            asked name contains "name" waits, when "stall",
                            until /__control/resume, then is answered with
                            "status" (when given) and not stored
  GET  /__control/stalled   waits until an upload is stalled; its name
  POST /__control/resume    lets stalled uploads go on
  GET  /__control/log       [{"method", "target", "path", "headers", "body",
                              "size", "sha256"}] ("body" only below 64 KiB)
  GET  /__control/releases  {tag: the newest release of that tag, with its
                             assets}
  POST /__control/reset     clears releases, faults and the log

Run it as a program: it prints "PORT <n>" once listening.
"""
import argparse
import base64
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
        self.upload_faults = []
        self.stalled = []
        self.stall_entered = threading.Condition(self.lock)
        self.resumed = threading.Event()
        self.releases = []  # in the order they were made
        self.next_id = 100

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def by_tag(self, tag):
        """The public release of the tag, as the tag lookup sees it."""
        found = [r for r in self.releases if r["tag_name"] == tag and not r["draft"]]
        return found[-1] if found else None

    def by_id(self, rid):
        return next((r for r in self.releases if r["id"] == rid), None)

    def asset(self, aid):
        for release in self.releases:
            for asset in release["assets"]:
                if asset["id"] == aid:
                    return release, asset
        return None, None


def stored_name(name):
    """The name GitHub keeps for an asset asked to be called name."""
    return re.sub(r"[^A-Za-z0-9._-]", ".", name).strip(".")


def asset_json(asset):
    return {k: v for k, v in asset.items() if k != "data"}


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
        data = bytearray()
        while len(data) < length:
            chunk = self.rfile.read(min(65536, length - len(data)))
            if not chunk:
                break
            data += chunk
        self.data = bytes(data)
        size, sha256 = len(data), hashlib.sha256(data).hexdigest()
        return self.data if size < 65536 else None, size, sha256

    def _release_json(self, release):
        out = {k: v for k, v in release.items() if k != "assets"}
        if release["draft"]:
            out["html_url"] = out["html_url"].replace("/tag/", "/untagged-")
        out["assets"] = [{"id": a["id"], "name": a["name"]} for a in release["assets"]]
        return out

    def _new_release(self, owner, repo, tag, name="", body="", draft=False):
        rid = self.state.new_id()
        release = {
            "id": rid, "tag_name": tag, "name": name, "body": body, "draft": draft,
            "owner": owner, "repo": repo,
            "html_url": "https://github.example/%s/%s/releases/tag/%s" % (owner, repo, tag),
            "upload_url": "%s/uploads/repos/%s/%s/releases/%d/assets{?name,label}" % (self._base(), owner, repo, rid),
            "assets": [],
        }
        self.state.releases.append(release)
        return release

    def _new_asset(self, name, data, content_type):
        return {"id": self.state.new_id(), "name": stored_name(name), "state": "uploaded", "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
                "sha512": base64.b64encode(hashlib.sha512(data).digest()).decode(),
                "contentType": content_type, "data": data}

    def _upload_fault(self, name):
        """Waits out a stall asked for this upload; the fault, or None."""
        with self.state.lock:
            fault = next((f for f in self.state.upload_faults if f["name"] in name), None)
            if not fault or not fault.get("stall"):
                return fault
            self.state.stalled.append(name)
            self.state.stall_entered.notify_all()
        self.state.resumed.wait()
        return fault

    def _control(self, name, body):
        if name == "log" and self.command == "GET":
            with self.state.lock:
                return self._reply(200, self.state.log)
        if name == "releases" and self.command == "GET":
            with self.state.lock:
                newest = {}
                for release in self.state.releases:
                    newest[release["tag_name"]] = dict(release, assets=[asset_json(a) for a in release["assets"]])
                return self._reply(200, newest)
        if name == "stalled" and self.command == "GET":
            with self.state.lock:
                self.state.stall_entered.wait_for(lambda: self.state.stalled, timeout=120)
                return self._reply(200 if self.state.stalled else 504, self.state.stalled)
        if name == "resume" and self.command == "POST":
            self.state.resumed.set()
            return self._reply(204)
        if name == "reset" and self.command == "POST":
            with self.state.lock:
                self.state.reset()
            return self._reply(204)
        req = json.loads(body or b"{}")
        if name == "seed" and self.command == "POST":
            with self.state.lock:
                release = self._new_release(req["owner"], req["repo"], req["tag"])
                for asset in req.get("assets", []):
                    release["assets"].append(dict(self._new_asset(asset, b"old " + asset.encode(), ""), seeded=True))
            return self._reply(200, self._release_json(release))
        if name == "fault" and self.command == "POST":
            with self.state.lock:
                self.state.faults[(req["method"], req["path"])] = req
            return self._reply(204)
        if name == "upload-fault" and self.command == "POST":
            with self.state.lock:
                self.state.upload_faults.append(req)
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
        if path.startswith("/uploads/"):
            fault = self._upload_fault(urllib.parse.parse_qs(parts.query).get("name", [""])[0])
            if fault and fault.get("status"):
                return self._reply(fault["status"], b"")
        with self.state.lock:
            return self._route(path, parts.query, body, size, sha256)

    def _route(self, path, query, body, size, sha256):
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases/tags/(.+)", path)
        if m and self.command == "GET":
            release = self.state.by_tag(m.group(3))
            if not release:
                return self._reply(404, {"message": "Not Found"})
            return self._reply(200, self._release_json(release))
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases", path)
        if m and self.command == "POST":
            req = json.loads(body)
            release = self._new_release(m.group(1), m.group(2), req["tag_name"], req.get("name", ""),
                                        req.get("body", ""), bool(req.get("draft")))
            return self._reply(201, self._release_json(release))
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases/(\d+)", path)
        if m and self.command == "PATCH":
            release = self.state.by_id(int(m.group(3)))
            if not release:
                return self._reply(404, {"message": "Not Found"})
            release.update({k: v for k, v in json.loads(body).items() if k in ("draft", "name", "body")})
            return self._reply(200, self._release_json(release))
        m = re.fullmatch(r"/repos/([^/]+)/([^/]+)/releases/assets/(\d+)", path)
        release, asset = self.state.asset(int(m.group(3))) if m else (None, None)
        if m and not asset:
            return self._reply(404, {"message": "Not Found"})
        if m and self.command == "PATCH":
            name = stored_name(json.loads(body)["name"])
            if any(a["name"] == name and a is not asset for a in release["assets"]):
                return self._reply(422, {"message": "Validation Failed", "errors": [{"code": "already_exists"}]})
            asset["name"] = name
            return self._reply(200, asset_json(asset))
        if m and self.command == "DELETE":
            release["assets"].remove(asset)
            return self._reply(204)
        m = re.fullmatch(r"/uploads/repos/([^/]+)/([^/]+)/releases/(\d+)/assets", path)
        if m and self.command == "POST":
            name = urllib.parse.parse_qs(query).get("name", [""])[0]
            release = self.state.by_id(int(m.group(3)))
            if not release:
                return self._reply(404, {"message": "Not Found"})
            if any(a["name"] == stored_name(name) for a in release["assets"]):
                return self._reply(422, {"message": "Validation Failed", "errors": [{"code": "already_exists"}]})
            asset = self._new_asset(name, self.data, self.headers.get("Content-Type", ""))
            release["assets"].append(asset)
            return self._reply(201, asset_json(asset))
        m = re.fullmatch(r"/([^/]+)/([^/]+)/releases/latest/download/([^/]+)", path)
        if m and self.command == "GET":
            public = [r for r in self.state.releases if not r["draft"] and r["owner"] == m.group(1)
                      and r["repo"] == m.group(2)]
            asset = next((a for a in public[-1]["assets"] if a["name"] == m.group(3)), None) if public else None
            if not asset:
                return self._reply(404, {"message": "Not Found"})
            return self._reply(200, asset["data"])
        return self._reply(404, {"message": "Not Found"})

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = _serve


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):  # a client that went away mid-request
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = _Server(("127.0.0.1", args.port), _Handler)
    server.daemon_threads = True
    server.state = _State()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
