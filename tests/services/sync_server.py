#!/usr/bin/python3
"""A sync server for the tests: checks each request's signature and answers Query and Sync.

Usage: sync_server.py <state.json> <access key> <secret key> [path]

Listens on 127.0.0.1 on a free port and writes {"port": n, "path": p} to the state file. A POST to the
path must carry "x-ovl-content-sha256", "x-ovl-date" and an Authorization header that this server
recomputes from the body, the Host header, the path and its own keys (key prefix from the setting
ORVEL_DEPOT_SYNC_KEY_PREFIX, default "ovl"); anything else is answered 401. Rows sent with "Sync" are
kept in memory per table (replacing a row with the same "id", or "name" for rows without id); a "Query"
answers the rows whose mtime lies above the mtime of the one row it carries, oldest first.
"""
import hashlib
import hmac
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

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


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.tables = {name: [] for name in VARIANTS}

    def sync(self, variant, rows):
        with self.lock:
            table = self.tables[variant]
            for row in rows:
                key = "id" if "id" in row else "name"
                table[:] = [r for r in table if r.get(key) != row.get(key)] + [row]

    def query(self, variant, since):
        with self.lock:
            rows = [r for r in self.tables[variant] if (r.get("mtime") or 0) > since]
        return sorted(rows, key=lambda r: r.get("mtime") or 0)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, payload):
        body = json.dumps(payload).encode() if payload is not None else b""
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length)
        server = self.server
        if self.path != server.sync_path:
            return self.answer(404, None)
        date = self.headers.get("x-ovl-date", "")
        content_sha256, authorization = expected_authorization(
            server.access_key, server.secret_key, server.prefix, self.headers.get("host", ""), self.path, body, date)
        if (self.headers.get("x-ovl-content-sha256") != content_sha256 or
                not hmac.compare_digest(self.headers.get("authorization", ""), authorization)):
            return self.answer(401, None)
        try:
            request = json.loads(body)
            cmd = request["cmd"]
            (variant, rows), = request["data"].items()
            if variant not in VARIANTS or not isinstance(rows, list):
                raise ValueError(variant)
        except (ValueError, KeyError, TypeError):
            return self.answer(400, None)
        if cmd == "Sync":
            server.store.sync(variant, rows)
            return self.answer(200, {"code": "SUCCESS", "msg": None, "data": {"Message": "ok"}})
        if cmd == "Query":
            since = (rows[0].get("mtime") or 0) if rows else 0
            return self.answer(200, {"code": "SUCCESS", "msg": None,
                                     "data": {variant: server.store.query(variant, since)}})
        return self.answer(400, None)


def main():
    state_file, access_key, secret_key = sys.argv[1:4]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.access_key = access_key
    server.secret_key = secret_key
    server.prefix = os.environ.get("ORVEL_DEPOT_SYNC_KEY_PREFIX", "ovl")
    server.sync_path = sys.argv[4] if len(sys.argv) > 4 else "/api/sync"
    server.store = Store()
    with open(state_file + ".tmp", "w") as f:
        json.dump({"port": server.server_address[1], "path": server.sync_path}, f)
    os.replace(state_file + ".tmp", state_file)
    # The harness stops the server; should it never do so, the server ends by itself.
    threading.Timer(MAX_LIFETIME_S, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
