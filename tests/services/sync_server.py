#!/usr/bin/python3
"""A sync server for the tests: a faithful peer of the sync protocol, with a control road for tests.

Usage: sync_server.py <state.json> <access key> <secret key> [path]

Listens on 127.0.0.1 on a free port and writes {"port": n, "path": p, "control_token": t} to the state
file. The user given on the command line exists from the start; the control road adds more.

A POST to the path must carry "x-ovl-content-sha256", "x-ovl-date" (today's UTC date, YYYY-MM-DD, a day
either way allowed) and an Authorization header naming a known access key, which this server recomputes
from the body, the Host header, the path and that user's secret key (key prefix from the setting
ORVEL_DEPOT_SYNC_KEY_PREFIX, default "ovl"); anything else is answered 401. Rows are kept in memory per
user and table. "Sync" stores the rows sent (keyed by "id", or "name" for rows without id; a stored row is
replaced only by one whose mtime is not older) and answers {"Message": "ok"}. "Query" answers the rows
whose mtime lies above the mtime of the one row it carries, oldest first (ties by id), at most PAGE_ROWS
(setting ORVEL_SYNC_SERVER_PAGE_ROWS, default 1000) plus every further row sharing the last one's mtime.

The control road (header x-control-token: the state file's token), all JSON:
  POST /__control/user    {"access_key", "secret_key", "page_rows"?}  adds or replaces a user (and the
                                                                   Query page size for that user)
  POST /__control/rows    {"access_key", "variant", "rows"}       stores rows as given, unchecked
  GET  /__control/rows?access_key=&variant=                        the rows stored, oldest first
  POST /__control/script  {"access_key", "replies": [...], "sticky": false}
       the user's next requests get these replies in turn instead of the normal answer (with "sticky",
       the last one for every request after); each reply: {"status": 200, "body": "...", "delay": s,
       "close": false} — "close" drops the connection without an answer after the delay
  GET  /__control/stats?access_key=                                {"requests": n, "by": {"Query FileInfos": n},
                                                                   "connections": n}
       "connections" counts the connections that carried at least one of the user's sync requests.
"""
import datetime
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

MAX_LIFETIME_S = 60 * 60
VARIANTS = ("FileInfos", "FileMetas", "FileStars", "Playlists", "FileTags", "Settings", "StoreInfos")


def expected_authorization(access_key, secret_key, prefix, host, path, body, date):
    content_sha256 = hashlib.sha256(body).hexdigest()
    timestamp = date + "T000000Z"
    scope = date + "/ovl_request"
    canonical = "".join(line + "\n" for line in (
        "POST", path, "", "host:" + host, "x-ovl-content-sha256:" + content_sha256,
        "x-ovl-date:" + timestamp, "", "host;x-ovl-content-sha256;x-ovl-date", content_sha256))
    to_sign = "HMAC-SHA256\n" + timestamp + "\n" + scope + "\n" + canonical
    k1 = hmac.new((prefix + secret_key).encode(), date.encode(), hashlib.sha256).digest()
    k2 = hmac.new(k1, b"ovl_request", hashlib.sha256).digest()
    signature = hmac.new(k2, to_sign.encode(), hashlib.sha256).hexdigest()
    return content_sha256, ("HMAC-SHA256 Credential=" + access_key + "/" + scope +
                            ",SignedHeaders=host;x-ovl-content-sha256;x-ovl-date,Signature=" + signature)


def access_key_of(authorization):
    """The access key an Authorization value names, or None."""
    marker = "Credential="
    start = authorization.find(marker)
    if start < 0:
        return None
    return authorization[start + len(marker):].split("/", 1)[0]


def date_is_current(date):
    try:
        day = datetime.date.fromisoformat(date)
    except ValueError:
        return False
    today = datetime.datetime.now(datetime.timezone.utc).date()
    return abs((day - today).days) <= 1


def mtime_of(row):
    value = row.get("mtime")
    return value if isinstance(value, int) else 0


def order_key(row):
    return (mtime_of(row), str(row.get("id", row.get("name", ""))))


class User:
    def __init__(self, secret_key):
        self.secret_key = secret_key
        self.tables = {name: {} for name in VARIANTS}
        self.script = []
        self.sticky = False
        self.requests = 0
        self.by = {}
        self.connections = 0
        self.page_rows = None


class Store:
    def __init__(self, page_rows):
        self.lock = threading.Lock()
        self.users = {}
        self.page_rows = page_rows

    def add_user(self, access_key, secret_key, page_rows=None):
        with self.lock:
            if access_key in self.users:
                self.users[access_key].secret_key = secret_key
            else:
                self.users[access_key] = User(secret_key)
            self.users[access_key].page_rows = page_rows

    def secret_of(self, access_key):
        with self.lock:
            user = self.users.get(access_key)
            return user.secret_key if user else None

    def count(self, access_key, what, new_connection):
        with self.lock:
            user = self.users[access_key]
            user.requests += 1
            user.by[what] = user.by.get(what, 0) + 1
            if new_connection:
                user.connections += 1

    def next_scripted(self, access_key):
        with self.lock:
            user = self.users[access_key]
            if not user.script:
                return None
            if user.sticky and len(user.script) == 1:
                return user.script[0]
            return user.script.pop(0)

    def sync(self, access_key, variant, rows, keep_newer=True):
        with self.lock:
            table = self.users[access_key].tables[variant]
            for row in rows:
                key = row.get("id", row.get("name"))
                key = json.dumps(key)
                stored = table.get(key)
                if keep_newer and stored is not None and mtime_of(stored) > mtime_of(row):
                    continue
                table[key] = row

    def rows(self, access_key, variant):
        with self.lock:
            return sorted(self.users[access_key].tables[variant].values(), key=order_key)

    def query(self, access_key, variant, since):
        rows = [r for r in self.rows(access_key, variant) if mtime_of(r) > since]
        with self.lock:
            page_rows = self.users[access_key].page_rows or self.page_rows
        if len(rows) <= page_rows:
            return rows
        # Rows sharing the last row's mtime all come along: the client's next Query asks strictly above it.
        end = page_rows
        while end < len(rows) and mtime_of(rows[end]) == mtime_of(rows[end - 1]):
            end += 1
        return rows[:end]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, payload=None, raw=None):
        body = raw.encode() if raw is not None else (json.dumps(payload).encode() if payload is not None else b"")
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("content-length", "0"))
        return self.rfile.read(length)

    def control(self, method):
        server = self.server
        if not hmac.compare_digest(self.headers.get("x-control-token", ""), server.control_token):
            return self.answer(403)
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        store = server.store
        try:
            if method == "POST":
                args = json.loads(self.read_body())
                if url.path == "/__control/user":
                    store.add_user(args["access_key"], args["secret_key"], args.get("page_rows"))
                    return self.answer(200, {"ok": True})
                if url.path == "/__control/rows":
                    store.sync(args["access_key"], args["variant"], args["rows"], keep_newer=False)
                    return self.answer(200, {"ok": True})
                if url.path == "/__control/script":
                    with store.lock:
                        user = store.users[args["access_key"]]
                        user.script = list(args.get("replies", []))
                        user.sticky = bool(args.get("sticky", False))
                    return self.answer(200, {"ok": True})
            else:
                if url.path == "/__control/rows":
                    return self.answer(200, store.rows(query["access_key"], query["variant"]))
                if url.path == "/__control/stats":
                    with store.lock:
                        user = store.users[query["access_key"]]
                        return self.answer(200, {"requests": user.requests, "by": dict(user.by),
                                                 "connections": user.connections})
        except (ValueError, KeyError, TypeError) as e:
            return self.answer(400, {"error": str(e)})
        return self.answer(404)

    def do_GET(self):
        if self.path.startswith("/__control/"):
            return self.control("GET")
        return self.answer(404)

    def do_POST(self):
        if self.path.startswith("/__control/"):
            return self.control("POST")
        body = self.read_body()
        server = self.server
        if self.path != server.sync_path:
            return self.answer(404)
        date = self.headers.get("x-ovl-date", "")
        authorization = self.headers.get("authorization", "")
        access_key = access_key_of(authorization)
        secret_key = server.store.secret_of(access_key) if access_key is not None else None
        if secret_key is None or not date_is_current(date):
            return self.answer(401)
        content_sha256, expected = expected_authorization(
            access_key, secret_key, server.prefix, self.headers.get("host", ""), self.path, body, date)
        if (self.headers.get("x-ovl-content-sha256") != content_sha256 or
                not hmac.compare_digest(authorization, expected)):
            return self.answer(401)
        try:
            request = json.loads(body)
            cmd = request["cmd"]
            (variant, rows), = request["data"].items()
            if variant not in VARIANTS or not isinstance(rows, list) or cmd not in ("Sync", "Query"):
                raise ValueError(variant)
        except (ValueError, KeyError, TypeError, AttributeError):
            return self.answer(400)
        store = server.store
        # One handler serves one connection, kept alive over all of its requests.
        seen = self.__dict__.setdefault("users_seen", set())
        store.count(access_key, cmd + " " + variant, access_key not in seen)
        seen.add(access_key)
        scripted = store.next_scripted(access_key)
        if scripted is not None:
            time.sleep(float(scripted.get("delay", 0)))
            if scripted.get("close"):
                self.close_connection = True
                return
            return self.answer(int(scripted.get("status", 200)), raw=scripted.get("body", ""))
        if cmd == "Sync":
            store.sync(access_key, variant, rows)
            return self.answer(200, {"code": "SUCCESS", "msg": None, "data": {"Message": "ok"}})
        since = mtime_of(rows[0]) if rows and isinstance(rows[0], dict) else 0
        return self.answer(200, {"code": "SUCCESS", "msg": None,
                                 "data": {variant: store.query(access_key, variant, since)}})


def main():
    state_file, access_key, secret_key = sys.argv[1:4]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.prefix = os.environ.get("ORVEL_DEPOT_SYNC_KEY_PREFIX", "ovl")
    server.sync_path = sys.argv[4] if len(sys.argv) > 4 else "/api/sync"
    server.control_token = secrets.token_hex(16)
    server.store = Store(int(os.environ.get("ORVEL_SYNC_SERVER_PAGE_ROWS", "1000")))
    server.store.add_user(access_key, secret_key)
    with open(state_file + ".tmp", "w") as f:
        json.dump({"port": server.server_address[1], "path": server.sync_path,
                   "control_token": server.control_token}, f)
    os.replace(state_file + ".tmp", state_file)
    # The harness stops the server; should it never do so, the server ends by itself.
    threading.Timer(MAX_LIFETIME_S, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
