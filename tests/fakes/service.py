#!/usr/bin/env python3
"""A fake of the hosted service's REST API, for unit and end-to-end tests.

It keeps users, anonymous publisher sessions, apps, channels, versions,
version targets and artifact uploads in memory and answers the /api/...
endpoints with the service envelope {"code": ..., "msg": ..., "data": ...}.
A refusal answers with the HTTP status equal to the envelope code (401,
403, 404, 400); success is HTTP 200 with code 200. Times carry the offset
given by --offset (default +08:00), so clients can show that they keep it.

Identity of a request:
  Authorization: Bearer <token>     a user's access token, or an anonymous
                                    session token
  X-Anonymous-Token / X-Anonymous-Session-Token
                                    an anonymous session token (the bind
                                    call sends the user's bearer with it)
An app belongs to a user id or to a session's guest user id; another
identity gets 404 like an unknown id (or 403 with config foreign_status).
Expired or replaced tokens get 401.
Refresh tokens are single-use: each refresh returns a new pair.

Control API, JSON in and out, below /__control/ (never logged):
  POST reset                  forget all data, faults, gates and the log
  POST users {username?, nickname?, email?, balance?}
                              -> {id, username, access_token, refresh_token}
  POST tokens/issue {user_id} -> {access_token, refresh_token}
  POST tokens/expire {access_token? | user_id? | anonymous_token?}
                              that access token (or all of the user's), or
                              that session token, is refused from now on
  POST anonymous {}           -> {token, guest_user_id, publisher_id,
                                  expires_at}: a session as if created
  POST apps {owner, name?, type?, description?, icon?}
                              owner: a user id or a guest user id -> app
  POST channels {appid, name} -> channel
  POST versions {appid, name, description?} -> version
  POST targets {version_id, os, arch, channel_id?, status?, release_id?}
                              -> target
  POST config {part_size?, foreign_status?, keep_parts?}
                              settings: part size of upload sessions; the
                              status (404 or 403) for another owner's app;
                              whether part bytes are kept (default true;
                              false makes the part sink only hash them)
  POST faults {...}           -> {id}; see Faults
  POST faults/clear           drop every fault
  POST gates/<name>/release   lets the requests held at that gate go on
  GET  log                    the requests so far, oldest first: [{method,
                              path (raw, no query), query, target, headers
                              (lower-case names), body (text), json (the
                              body parsed, or null), proxied, host}]
  GET  state                  every record held
  POST shutdown               stops the server (the program then exits)

Faults: rules matched in the order added against the method ("*" or
absent: any) and the raw path without query ("/api/x" exactly, or a prefix
written "/api/*"). A rule applies to `times` matching requests (default 1;
0 means every one) and then lapses. Its effects, in this order:
  delay_ms: N                 wait first
  gate: "name"                wait until the gate is released
  drop: "before_reply"        close the connection without a reply
  drop: "after_bytes", drop_after: N
                              send the real reply's headers and its first
                              N body bytes, then close
  redirect: "url", redirect_status: 302
                              answer with that redirect
  html: true | "<text>", status: 502
                              answer with an HTML page
  body: "<text>", status: 200, content_type: ...
                              answer with exactly these bytes
  endless: true               answer 200 with a JSON body that does not
                              end: no length, bytes until the client goes
                              away (8 GiB or 60 s at most)
  code: 500, msg: "...", status: (code)
                              answer with a failure envelope
A rule with only delay_ms or gate lets the request go on as usual after.

The artifact upload: a session lists presigned part addresses on this
server (PUT /__parts/<upload id>/<n>?X-Amz-Signature=...), which answer
with the part's MD5 as a quoted ETag; completing checks every part's tag
and assembles the object, served by GET /__download/<artifact id>. A file
whose MD5 and size an earlier completed upload had is reused (the session
lists no parts). Part bodies are read in pieces, hashed as they come and
logged by size ("size") instead of their text; a fault rule sees a part
request after its body was read.

The server also answers proxy requests (absolute-form targets such as
"GET http://any.host/api/x HTTP/1.1"), logged with "proxied": true.

Use: run as a program (prints "PORT <n>" once listening, and exits when
its parent process goes away), or FakeService(...).start() in Python tests.
"""
import argparse
import hashlib
import json
import math
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Refusal(Exception):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code = code
        self.msg = msg


def _parse_offset(text):
    sign = -1 if text.startswith("-") else 1
    hours, minutes = text.lstrip("+-").split(":")
    return timezone(sign * timedelta(hours=int(hours), minutes=int(minutes)))


def _semver(name):
    parts = name.lstrip("vV").split("-")[0].split(".")
    nums = []
    for p in parts[:3]:
        try:
            nums.append(int(p))
        except ValueError:
            nums.append(0)
    return (nums + [0, 0, 0])[:3]


class _State:
    def __init__(self, offset):
        self.lock = threading.Condition()
        self.zone = _parse_offset(offset)
        self.reset()

    def reset(self):
        self.part_size = 5 * 1024 * 1024
        self.foreign_status = 404
        self.counter = 0
        self.users = {}            # id -> user
        self.access = {}           # access token -> {user_id, expired}
        self.refresh = {}          # refresh token -> user id (single use)
        self.sessions = {}         # guest user id -> session
        self.anon_tokens = {}      # token -> {guest, expired}
        self.apps = {}
        self.channels = {}
        self.versions = {}
        self.targets = {}
        self.uploads = {}
        self.artifacts = []        # completed: {etag, size, ...}
        self.objects = {}          # artifact id -> assembled bytes (when parts are kept)
        self.keep_parts = True
        self.faults = []
        self.gates = {}
        self.log = []

    # ---- helpers (called with the lock held) ----

    def next_id(self, prefix):
        self.counter += 1
        return "%s_%d" % (prefix, self.counter)

    def now(self):
        return datetime.now(self.zone).replace(microsecond=0).isoformat()

    def later(self, days):
        return (datetime.now(self.zone).replace(microsecond=0) + timedelta(days=days)).isoformat()

    def issue_pair(self, user_id):
        access = "at_" + secrets.token_hex(12)
        refresh = "rt_" + secrets.token_hex(12)
        self.access[access] = {"user_id": user_id, "expired": False}
        self.refresh[refresh] = user_id
        return {"access_token": access, "refresh_token": refresh}

    def add_user(self, req):
        uid = self.next_id("usr")
        user = {
            "avatar": req.get("avatar", ""),
            "balance": req.get("balance", 0.0),
            "created_at": self.now(),
            "email": req.get("email"),
            "id": uid,
            "is_active": True,
            "nickname": req.get("nickname", req.get("username", uid)),
            "username": req.get("username", uid),
        }
        self.users[uid] = user
        out = {"id": uid, "username": user["username"]}
        out.update(self.issue_pair(uid))
        return out

    def add_session(self):
        guest = self.next_id("guest")
        token = "anon_" + secrets.token_hex(12)
        session = {
            "guest_user_id": guest,
            "publisher_id": self.next_id("pub"),
            "token": token,
            "created_at": self.now(),
            "expires_at": self.later(30),
            "last_seen_at": self.now(),
            "status": "active",
        }
        self.sessions[guest] = session
        self.anon_tokens[token] = {"guest": guest, "expired": False}
        return session

    def add_app(self, owner, req):
        appid = self.next_id("app")
        session = self.sessions.get(owner)
        app = {
            "anonymous_publisher_id": session["publisher_id"] if session else None,
            "appid": appid,
            "created_at": self.now(),
            "default_channel_id": "",
            "description": req.get("description") or "",
            "distribution_mode": "public" if req.get("type", 2) == 2 else "private",
            "icon": req.get("icon") or "",
            "name": req.get("name", appid),
            "owner_id": owner,
            "public_key": "PUBKEY-" + appid,
            "type": req.get("type", 2),
            "updated_at": self.now(),
        }
        self.apps[appid] = app
        app["default_channel_id"] = self.add_channel(appid, "stable")["id"]
        return app

    def add_channel(self, appid, name):
        cid = self.next_id("ch")
        channel = {"appid": appid, "created_at": self.now(), "id": cid, "name": name, "updated_at": self.now()}
        self.channels[cid] = channel
        return channel

    def add_version(self, appid, name, description=""):
        vid = self.next_id("ver")
        major, minor, patch = _semver(name)
        version = {
            "appid": appid, "created_at": self.now(), "description": description or "", "id": vid,
            "name": name, "semver_major": major, "semver_minor": minor, "semver_patch": patch,
            "updated_at": self.now(),
        }
        self.versions[vid] = version
        return version

    def add_target(self, version, os_name, arch, channel_id=None, description="", status=0, release_id=None):
        tid = self.next_id("tgt")
        app = self.apps[version["appid"]]
        target = {
            "appid": version["appid"], "arch": arch, "artifacts": [],
            "channel_id": channel_id or app["default_channel_id"], "created_at": self.now(),
            "description": description or "", "gray_ratio": 100, "id": tid, "os": os_name,
            "release_id": release_id or self.next_id("rel"), "status": status, "updated_at": self.now(),
            "version_id": version["id"],
        }
        self.targets[tid] = target
        return target

    def version_view(self, version):
        out = dict(version)
        out["targets"] = [t for t in self.targets.values() if t["version_id"] == version["id"]]
        return out

    def base_view(self, version):
        return dict(version)

    def take_fault(self, method, path):
        for fault in self.faults:
            want = fault.get("method") or "*"
            if want != "*" and want.upper() != method:
                continue
            pattern = fault.get("path", "*")
            if pattern.endswith("*"):
                if not path.startswith(pattern[:-1]):
                    continue
            elif pattern != path:
                continue
            times = int(fault.get("times", 1))
            if times > 0:
                fault["left"] = fault.get("left", times) - 1
                if fault["left"] <= 0:
                    self.faults.remove(fault)
            return fault
        return None


def _json_or_none(raw):
    try:
        return json.loads(raw.decode("utf-8")) if raw else None
    except ValueError:
        return None


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeService/1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    # ---- replies ----

    def _send(self, status, body, content_type="application/json", extra=None, drop_after=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if drop_after is not None:
            self.wfile.write(body[:drop_after])
            self.wfile.flush()
            self._drop()
            return
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_endless(self):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        piece = b"a" * (1 << 20)
        deadline = time.time() + 60
        try:
            self.wfile.write(b'{"code":200,"msg":"","data":"')
            for _ in range(8 << 10):
                if time.time() > deadline:
                    break
                self.wfile.write(piece)
        except OSError:
            pass

    def _drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _envelope(self, code, msg, data=None, status=None, drop_after=None, extra=None):
        body = json.dumps({"code": code, "msg": msg, "data": data}).encode()
        if status is None:
            status = 200 if code == 200 else (code if 400 <= code <= 599 else 500)
        self._send(status, body, drop_after=drop_after, extra=extra)

    # ---- request parsing ----

    def _split_target(self):
        target = self.path
        proxied = target.startswith("http://") or target.startswith("https://")
        if proxied:
            parts = urllib.parse.urlsplit(target)
            host, path, query = parts.netloc, parts.path or "/", parts.query
        else:
            host = self.headers.get("Host", "")
            path, _, query = target.partition("?")
        return target, proxied, host, path, query

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _receive_part(self):
        """A part body read in pieces: its MD5, size and (when kept) bytes."""
        left = int(self.headers.get("Content-Length") or 0)
        md5 = hashlib.md5()
        kept = [] if self.state.keep_parts else None
        size = 0
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            md5.update(piece)
            if kept is not None:
                kept.append(piece)
            size += len(piece)
            left -= len(piece)
        return {"md5": md5.hexdigest(), "size": size, "data": b"".join(kept) if kept is not None else None}

    # ---- dispatch ----

    def _handle(self):
        target, proxied, host, path, query = self._split_target()
        part = self._receive_part() if not proxied and path.startswith("/__parts/") else None
        raw = b"" if part else self._read_body()
        if not proxied and path.startswith("/__control/"):
            return self._control(path[len("/__control/"):], raw)
        entry = {
            "method": self.command, "path": path, "query": query, "target": target,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": raw.decode("utf-8", "replace"), "json": _json_or_none(raw),
            "proxied": proxied, "host": host,
        }
        if part:
            entry["size"] = part["size"]
        with self.state.lock:
            self.state.log.append(entry)
            fault = self.state.take_fault(self.command, path)
        drop_after = None
        if fault:
            if fault.get("delay_ms"):
                time.sleep(fault["delay_ms"] / 1000.0)
            if fault.get("gate"):
                self._wait_gate(fault["gate"])
            if fault.get("drop") == "before_reply":
                return self._drop()
            if fault.get("drop") == "after_bytes":
                drop_after = int(fault.get("drop_after", 0))
            if fault.get("redirect"):
                return self._send(int(fault.get("redirect_status", 302)), b"", "text/plain",
                                  {"Location": fault["redirect"]})
            if fault.get("html"):
                html = fault["html"] if isinstance(fault["html"], str) else \
                    "<html><body><h1>Bad Gateway</h1></body></html>"
                return self._send(int(fault.get("status", 502)), html.encode(), "text/html")
            if fault.get("endless"):
                return self._send_endless()
            if "body" in fault:
                return self._send(int(fault.get("status", 200)), fault["body"].encode(),
                                  fault.get("content_type", "application/json"))
            if "code" in fault:
                code = int(fault["code"])
                return self._envelope(code, fault.get("msg", ""), None, fault.get("status"))
        query_args = {k: v[-1] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        segments = [urllib.parse.unquote(s) for s in path.split("/")[1:]]
        try:
            if segments[:1] == ["__parts"]:
                return self._upload_part(segments, part)
            if segments[:1] == ["__download"] and len(segments) == 2:
                with self.state.lock:
                    data = self.state.objects.get(segments[1])
                if data is None:
                    return self._send(404, b"no such object\n", "text/plain")
                return self._send(200, data, "application/octet-stream")
            with self.state.lock:
                data = self._route(self.command, segments, query_args, _json_or_none(raw) or {})
            self._envelope(200, "success", data, drop_after=drop_after)
        except Refusal as r:
            self._envelope(r.code, r.msg, None, drop_after=drop_after)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = _handle

    def do_CONNECT(self):
        self._send(405, b"tunnels are not supported\n", "text/plain")

    def _wait_gate(self, name):
        with self.state.lock:
            gate = self.state.gates.setdefault(name, {"open": False})
            self.state.lock.wait_for(lambda: gate["open"] or self.server.stopping, timeout=60)

    # ---- control ----

    def _control(self, name, raw):
        req = _json_or_none(raw) or {}
        st = self.state
        with st.lock:
            if name == "reset":
                for gate in st.gates.values():
                    gate["open"] = True
                st.lock.notify_all()
                st.reset()
                out = {}
            elif name == "users":
                out = st.add_user(req)
            elif name == "tokens/issue":
                out = st.issue_pair(req["user_id"])
            elif name == "tokens/expire":
                if req.get("access_token") in st.access:
                    st.access[req["access_token"]]["expired"] = True
                for token in st.access.values():
                    if req.get("user_id") and token["user_id"] == req["user_id"]:
                        token["expired"] = True
                if req.get("anonymous_token") in st.anon_tokens:
                    st.anon_tokens[req["anonymous_token"]]["expired"] = True
                out = {}
            elif name == "anonymous":
                s = st.add_session()
                out = {"token": s["token"], "guest_user_id": s["guest_user_id"],
                       "publisher_id": s["publisher_id"], "expires_at": s["expires_at"]}
            elif name == "apps":
                out = st.add_app(req["owner"], req)
            elif name == "channels":
                out = st.add_channel(req["appid"], req["name"])
            elif name == "versions":
                out = st.add_version(req["appid"], req["name"], req.get("description", ""))
            elif name == "targets":
                version = st.versions[req["version_id"]]
                out = st.add_target(version, req["os"], req["arch"], req.get("channel_id"),
                                    status=int(req.get("status", 0)), release_id=req.get("release_id"))
            elif name == "config":
                if "part_size" in req:
                    st.part_size = int(req["part_size"])
                if "foreign_status" in req:
                    st.foreign_status = int(req["foreign_status"])
                if "keep_parts" in req:
                    st.keep_parts = bool(req["keep_parts"])
                out = {}
            elif name == "faults":
                rule = dict(req)
                rule["id"] = st.next_id("fault")
                st.faults.append(rule)
                out = {"id": rule["id"]}
            elif name == "faults/clear":
                st.faults.clear()
                out = {}
            elif name.startswith("gates/") and name.endswith("/release"):
                gate = st.gates.setdefault(name[len("gates/"):-len("/release")], {"open": False})
                gate["open"] = True
                st.lock.notify_all()
                out = {}
            elif name == "log":
                out = list(st.log)
            elif name == "state":
                out = {"users": st.users, "sessions": st.sessions, "apps": st.apps, "channels": st.channels,
                       "versions": st.versions, "targets": st.targets, "uploads": {
                           k: {kk: vv for kk, vv in v.items() if kk != "received"} for k, v in st.uploads.items()},
                       "artifacts": st.artifacts}
            elif name == "shutdown":
                threading.Thread(target=self.server.shutdown, daemon=True).start()
                out = {}
            else:
                return self._send(404, b'{"error":"unknown control endpoint"}')
        self._send(200, json.dumps(out).encode())

    # ---- identity ----

    def _bearer(self):
        auth = self.headers.get("Authorization", "")
        return auth[len("Bearer "):].strip() if auth.startswith("Bearer ") else ""

    def _anon_header(self):
        return (self.headers.get("X-Anonymous-Token") or self.headers.get("X-Anonymous-Session-Token") or "").strip()

    def _user(self, required=True):
        token = self._bearer()
        entry = self.state.access.get(token)
        if entry is None:
            if required:
                raise Refusal(401, "unauthorized")
            return None
        if entry["expired"]:
            raise Refusal(401, "token expired")
        return self.state.users[entry["user_id"]]

    def _session(self, token=None, allow_expired=False):
        token = token or self._anon_header() or self._bearer()
        entry = self.state.anon_tokens.get(token)
        if entry is None:
            raise Refusal(401, "invalid anonymous session")
        if entry["expired"] and not allow_expired:
            raise Refusal(401, "anonymous session expired")
        session = self.state.sessions[entry["guest"]]
        session["last_seen_at"] = self.state.now()
        return session

    def _principal(self):
        """The owner id the request acts as: a user id or a guest user id."""
        if self._bearer() in self.state.access:
            return self._user()["id"]
        return self._session()["guest_user_id"]

    def _app(self, appid):
        owner = self._principal()
        app = self.state.apps.get(appid)
        if app is None:
            raise Refusal(404, "application not found")
        if app["owner_id"] != owner:
            if self.state.foreign_status == 403:
                raise Refusal(403, "forbidden")
            raise Refusal(404, "application not found")
        return app

    def _owned(self, table, key, what):
        record = table.get(key)
        if record is None:
            raise Refusal(404, what + " not found")
        self._app(record["appid"])
        return record

    # ---- the API ----

    def _route(self, method, seg, query, body):
        st = self.state
        if seg[:1] != ["api"]:
            raise Refusal(404, "not found")
        seg = seg[1:]
        n = len(seg)

        if seg == ["auth", "refresh"] and method == "POST":
            user_id = st.refresh.pop(body.get("refresh_token", ""), None)
            if user_id is None:
                raise Refusal(401, "invalid refresh token")
            return st.issue_pair(user_id)
        if seg == ["auth", "me"] and method == "GET":
            return self._user()

        if seg[:2] == ["anonymous", "sessions"]:
            return self._anonymous(method, seg[2:])

        if seg == ["applications"]:
            if method == "GET":
                owner = self._principal()
                apps = [self._detail(a) for a in st.apps.values() if a["owner_id"] == owner]
                return self._page(apps, query)
            if method == "POST":
                owner = self._principal()
                if not str(body.get("name", "")).strip():
                    raise Refusal(400, "name is required")
                return self._plain_app(st.add_app(owner, body))
        if seg[:1] == ["applications"] and n >= 2:
            app = self._app(seg[1])
            return self._application(method, app, seg[2:], query, body)

        if seg[:1] == ["channels"] and n == 2:
            channel = self._owned(st.channels, seg[1], "channel")
            if method == "PUT":
                channel["name"] = body.get("name", channel["name"])
                channel["updated_at"] = st.now()
                return channel
            if method == "DELETE":
                del st.channels[channel["id"]]
                return None

        if seg[:1] == ["versions"] and n >= 2:
            version = self._owned(st.versions, seg[1], "version")
            rest = seg[2:]
            if rest == [] and method == "GET":
                return st.version_view(version)
            if rest == [] and method == "PUT":
                for key in ("name", "description"):
                    if key in body:
                        version[key] = body[key]
                version["semver_major"], version["semver_minor"], version["semver_patch"] = _semver(version["name"])
                version["updated_at"] = st.now()
                return st.version_view(version)
            if rest == [] and method == "DELETE":
                del st.versions[version["id"]]
                for tid in [t for t, v in st.targets.items() if v["version_id"] == version["id"]]:
                    del st.targets[tid]
                return None
            if rest == ["quota"] and method == "GET":
                counter = {"limit": 1000, "remaining": 1000, "used": 0}
                return {"download": counter, "mode": "free", "update": dict(counter), "version_id": version["id"]}
            if rest == ["targets"] and method == "GET":
                return [t for t in st.targets.values() if t["version_id"] == version["id"]]

        if seg[:1] == ["version-targets"] and n >= 2:
            target = self._owned(st.targets, seg[1], "version target")
            return self._target(method, target, seg[2:], query, body)

        if seg[:1] == ["uploads"] and n == 3 and seg[2] == "complete" and method == "POST":
            return self._complete(seg[1], body)

        raise Refusal(404, "not found")

    def _anonymous(self, method, rest):
        st = self.state
        if rest == [] and method == "POST":
            s = st.add_session()
            return {"anonymous_token": s["token"], "created_at": s["created_at"], "expires_at": s["expires_at"],
                    "guest_user_id": s["guest_user_id"], "publisher_id": s["publisher_id"]}
        if rest == ["current"] and method == "GET":
            s = self._session()
            count = sum(1 for a in st.apps.values() if a["owner_id"] == s["guest_user_id"])
            return {"app_count": count, "created_at": s["created_at"], "expires_at": s["expires_at"],
                    "guest_user_id": s["guest_user_id"], "last_seen_at": s["last_seen_at"],
                    "publisher_id": s["publisher_id"], "status": s["status"]}
        if rest == ["rotate"] and method == "POST":
            # An expired token may still be rotated; a replaced one is unknown.
            s = self._session(allow_expired=True)
            del st.anon_tokens[s["token"]]
            s["token"] = "anon_" + secrets.token_hex(12)
            s["expires_at"] = st.later(30)
            st.anon_tokens[s["token"]] = {"guest": s["guest_user_id"], "expired": False}
            return {"anonymous_token": s["token"], "expires_at": s["expires_at"], "publisher_id": s["publisher_id"]}
        if rest == ["bind"] and method == "POST":
            user = self._user()
            token = self._anon_header()
            if not token:
                raise Refusal(400, "anonymous token is required")
            s = self._session(token)
            moved = 0
            for app in st.apps.values():
                if app["owner_id"] == s["guest_user_id"]:
                    app["owner_id"] = user["id"]
                    moved += 1
            s["status"] = "bound"
            return {"bound_at": st.now(), "from_guest_user_id": s["guest_user_id"], "migrated_app_count": moved,
                    "publisher_id": s["publisher_id"], "to_user_id": user["id"]}
        raise Refusal(404, "not found")

    def _plain_app(self, app):
        return {k: v for k, v in app.items() if k != "public_key"}

    def _detail(self, app):
        return dict(app)

    def _page(self, items, query):
        page = max(1, int(query.get("page") or 1))
        size = max(1, int(query.get("page_size") or 20))
        chunk = items[(page - 1) * size: page * size]
        return {"items": chunk, "total": len(items), "page": page, "page_size": size,
                "total_pages": max(1, math.ceil(len(items) / size))}

    def _application(self, method, app, rest, query, body):
        st = self.state
        appid = app["appid"]
        if rest == [] and method == "GET":
            return self._detail(app)
        if rest == [] and method == "PUT":
            for key in ("name", "description", "icon", "type"):
                if key in body:
                    app[key] = body[key]
            app["updated_at"] = st.now()
            return self._plain_app(app)
        if rest == [] and method == "DELETE":
            del st.apps[appid]
            return None
        if rest == ["public-key-obfuscated"] and method == "POST":
            language = body.get("language", "")
            code = "// %s\nconst publicKey = %s;\n" % (language, json.dumps(app["public_key"]))
            return {"code": code, "language": language, "public_key": app["public_key"]}
        if rest == ["channels"] and method == "GET":
            return [c for c in st.channels.values() if c["appid"] == appid]
        if rest == ["channels"] and method == "POST":
            if not str(body.get("name", "")).strip():
                raise Refusal(400, "name is required")
            return st.add_channel(appid, body["name"])
        if len(rest) == 3 and rest[0] == "channels" and rest[2] == "default" and method == "PUT":
            channel = st.channels.get(rest[1])
            if channel is None or channel["appid"] != appid:
                raise Refusal(404, "channel not found")
            app["default_channel_id"] = channel["id"]
            return channel
        if rest == ["versions"] and method == "GET":
            versions = [st.version_view(v) for v in st.versions.values() if v["appid"] == appid]
            return self._page(versions, query)
        if rest == ["versions"] and method == "POST":
            if not str(body.get("name", "")).strip():
                raise Refusal(400, "name is required")
            return st.version_view(st.add_version(appid, body["name"], body.get("description", "")))
        if len(rest) == 4 and rest[:2] == ["versions", "latest"] and method == "GET":
            return self._latest(app, rest[2], rest[3], query.get("channel"))
        if rest == ["targets", "ensure"] and method == "POST":
            return self._ensure(app, body)
        raise Refusal(404, "not found")

    def _latest(self, app, os_name, arch, channel):
        st = self.state
        best = None
        for t in st.targets.values():
            if t["appid"] != app["appid"] or t["os"] != os_name or t["arch"] != arch or t["status"] != 1:
                continue
            if channel:
                ch = st.channels.get(t["channel_id"], {})
                if channel not in (t["channel_id"], ch.get("name")):
                    continue
            version = st.versions[t["version_id"]]
            key = (_semver(version["name"]), version["created_at"])
            if best is None or key > best[0]:
                best = (key, t, version)
        if best is None:
            raise Refusal(404, "no published version")
        return {"target": best[1], "version": st.base_view(best[2])}

    def _ensure(self, app, body):
        st = self.state
        name = str(body.get("version_name", "")).strip()
        if not name or not body.get("os") or not body.get("arch"):
            raise Refusal(400, "version_name, os and arch are required")
        version = next((v for v in st.versions.values() if v["appid"] == app["appid"] and v["name"] == name), None)
        version_created = version is None
        if version_created:
            version = st.add_version(app["appid"], name, body.get("description", ""))
        target = next((t for t in st.targets.values() if t["version_id"] == version["id"] and
                       t["os"] == body["os"] and t["arch"] == body["arch"]), None)
        target_created = target is None
        if target_created:
            target = st.add_target(version, body["os"], body["arch"], body.get("channel_id"),
                                   body.get("description", ""))
        return {"target": target, "target_created": target_created, "version": st.base_view(version),
                "version_created": version_created}

    def _target(self, method, target, rest, query, body):
        st = self.state
        if rest == [] and method == "GET":
            return target
        if rest == [] and method == "DELETE":
            del st.targets[target["id"]]
            return None
        if rest == ["download"] and method == "GET":
            kind = query.get("kind") or "full"
            art = next((a for a in target["artifacts"] if a["kind"] == kind), None)
            if art is None:
                raise Refusal(404, "artifact not found")
            return {"download_url": "http://%s/__download/%s" % (self.server.host_port, art["artifact_id"]),
                    "filename": art["filename"], "md5": art["etag"], "size": art["size"],
                    "quota": {"limit": 1000, "remaining": 999, "type": "download", "used": 1}}
        if rest == ["gray"] and method == "POST":
            target["gray_ratio"] = int(body.get("gray_ratio", 0))
            return target
        if rest in (["publish"], ["unpublish"]) and method == "POST":
            target["status"] = 1 if rest == ["publish"] else 2
            target["updated_at"] = st.now()
            return target
        if rest == ["uploads"] and method == "POST":
            return self._create_upload(target, body)
        raise Refusal(404, "not found")

    def _create_upload(self, target, body):
        st = self.state
        size = int(body.get("size", 0))
        etag = str(body.get("etag", ""))
        if size <= 0 or not etag or not body.get("filename") or not body.get("kind"):
            raise Refusal(400, "etag, filename, kind and size are required")
        uid = st.next_id("upl")
        reused = next((a for a in st.artifacts if a["etag"] == etag and a["size"] == size), None)
        upload = {"upload_id": uid, "target_id": target["id"], "version_id": target["version_id"],
                  "artifact_id": st.next_id("art"), "filename": body["filename"], "kind": body["kind"],
                  "size": size, "etag": etag, "part_size": st.part_size,
                  "total_parts": 0 if reused else math.ceil(size / st.part_size), "received": {},
                  "completed": False}
        st.uploads[uid] = upload
        parts = []
        for number in range(1, upload["total_parts"] + 1):
            signature = secrets.token_hex(8)
            parts.append({"part_number": number, "presigned_url": "http://%s/__parts/%s/%d?X-Amz-Signature=%s" % (
                self.server.host_port, uid, number, signature)})
        if reused:
            if reused["artifact_id"] in st.objects:
                st.objects[upload["artifact_id"]] = st.objects[reused["artifact_id"]]
            self._record_artifact(upload)
        return {"artifact_id": upload["artifact_id"], "etag": etag, "filename": upload["filename"],
                "part_size": upload["part_size"], "parts": parts, "size": size, "target_id": target["id"],
                "total_parts": upload["total_parts"], "upload_id": uid, "version_id": target["version_id"]}

    def _upload_part(self, segments, part):
        if self.command != "PUT" or len(segments) != 3:
            return self._send(405, b"", "text/plain")
        with self.state.lock:
            upload = self.state.uploads.get(segments[1])
            if upload is None:
                return self._send(404, b"<Error>NoSuchUpload</Error>", "application/xml")
            upload["received"][int(segments[2])] = part
        self._send(200, b"", "text/plain", {"ETag": '"%s"' % part["md5"]})

    def _complete(self, uid, body):
        st = self.state
        upload = st.uploads.get(uid)
        if upload is None:
            raise Refusal(404, "upload not found")
        self._owned(st.targets, upload["target_id"], "version target")
        parts = body.get("parts") or []
        if upload["total_parts"]:
            numbers = [p.get("part_number") for p in parts]
            if numbers != list(range(1, upload["total_parts"] + 1)):
                raise Refusal(400, "parts are missing or out of order")
            for p in parts:
                got = upload["received"].get(p["part_number"])
                if got is None or p.get("etag") != '"%s"' % got["md5"]:
                    raise Refusal(400, "etag mismatch for part %d" % p["part_number"])
            total = sum(r["size"] for r in upload["received"].values())
            if total != upload["size"]:
                raise Refusal(400, "size mismatch")
        if not upload["completed"]:
            received = [upload["received"][n]["data"] for n in sorted(upload["received"])]
            if upload["total_parts"] and all(d is not None for d in received):
                st.objects[upload["artifact_id"]] = b"".join(received)
            self._record_artifact(upload)
        return {"artifact_id": upload["artifact_id"], "completed": True, "target_id": upload["target_id"],
                "version_id": upload["version_id"]}

    def _record_artifact(self, upload):
        upload["completed"] = True
        art = {"artifact_id": upload["artifact_id"], "etag": upload["etag"], "filename": upload["filename"],
               "kind": upload["kind"], "size": upload["size"]}
        self.state.artifacts.append(art)
        target = self.state.targets.get(upload["target_id"])
        if target is not None:
            target["artifacts"] = [a for a in target["artifacts"] if a["kind"] != art["kind"]] + [art]


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that went away (a cancelled upload) is no fault of ours.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


class FakeService:
    """The fake service on a loopback port, served by a background thread.

    The methods below are the control API for Python tests; they act on the
    same state as the HTTP control endpoint."""

    def __init__(self, port=0, offset="+08:00", host="127.0.0.1"):
        self.server = _Server((host, port), _Handler)
        self.server.state = _State(offset)
        self.server.stopping = False
        self.port = self.server.server_address[1]
        self.server.host_port = "%s:%d" % (host, self.port)
        self.url = "http://%s:%d" % (host, self.port)
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        with self.server.state.lock:
            self.server.stopping = True
            self.server.state.lock.notify_all()
        self.server.shutdown()
        self.server.server_close()

    def _locked(self, fn, *args):
        with self.server.state.lock:
            return fn(*args)

    def add_user(self, **fields):
        return self._locked(self.server.state.add_user, fields)

    def add_session(self):
        return self._locked(self.server.state.add_session)

    def add_app(self, owner, **fields):
        return self._locked(self.server.state.add_app, owner, fields)

    def add_channel(self, appid, name):
        return self._locked(self.server.state.add_channel, appid, name)

    def add_version(self, appid, name, description=""):
        return self._locked(self.server.state.add_version, appid, name, description)

    def add_target(self, version_id, os_name, arch, channel_id=None, status=0):
        st = self.server.state
        return self._locked(lambda: st.add_target(st.versions[version_id], os_name, arch, channel_id, status=status))

    def expire(self, access_token=None, user_id=None, anonymous_token=None):
        st = self.server.state
        with st.lock:
            if access_token in st.access:
                st.access[access_token]["expired"] = True
            for token in st.access.values():
                if user_id and token["user_id"] == user_id:
                    token["expired"] = True
            if anonymous_token in st.anon_tokens:
                st.anon_tokens[anonymous_token]["expired"] = True

    def add_fault(self, **rule):
        st = self.server.state
        with st.lock:
            rule["id"] = st.next_id("fault")
            st.faults.append(rule)
            return rule["id"]

    def release(self, gate):
        st = self.server.state
        with st.lock:
            st.gates.setdefault(gate, {"open": False})["open"] = True
            st.lock.notify_all()

    def requests(self, method=None, path=None):
        with self.server.state.lock:
            return [e for e in self.server.state.log
                    if (method is None or e["method"] == method) and (path is None or e["path"] == path)]

    def state(self):
        return self.server.state

    def reset(self):
        st = self.server.state
        with st.lock:
            for gate in st.gates.values():
                gate["open"] = True
            st.lock.notify_all()
            st.reset()


def _exit_with_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--offset", default="+08:00", help="zone offset of the times sent, e.g. +08:00")
    args = parser.parse_args()
    service = FakeService(args.port, args.offset)
    threading.Thread(target=_exit_with_parent, daemon=True).start()
    print("PORT %d" % service.port, flush=True)
    try:
        service.server.serve_forever()
    except KeyboardInterrupt:
        pass
    with service.server.state.lock:
        service.server.stopping = True
        service.server.state.lock.notify_all()
    service.server.server_close()


if __name__ == "__main__":
    sys.exit(main())
