"""A stand-in for Google's OAuth token and revocation endpoints on 127.0.0.1.

The last path element chooses the answer; every request is appended to the log file given as the
first argument as one line: method, path and body separated by a space. The port is printed on
standard output once the server listens.
"""
import http.server
import json
import sys

LOG = sys.argv[1]

TOKEN_ANSWERS = {
    "ok": (200, json.dumps({"access_token": "access-1", "expires_in": 3600, "refresh_token": "refresh-1",
                            "token_type": "Bearer"})),
    "no-refresh": (200, json.dumps({"access_token": "access-1", "expires_in": 3600, "refresh_token": None})),
    "no-expiry": (200, json.dumps({"access_token": "access-1", "refresh_token": "refresh-1"})),
    "negative-expiry": (200, json.dumps({"access_token": "access-2", "expires_in": -5})),
    "refresh": (200, json.dumps({"access_token": "access-2", "expires_in": 3600, "refresh_token": "other"})),
    "huge-expiry": (200, json.dumps({"access_token": "access-2", "expires_in": 9223372036854775807})),
    "duplicate": (200, '{"access_token": "a", "access_token": "b"}'),
    "fraction": (200, '{"access_token": "a", "expires_in": 1.5}'),
    "trailing": (200, '{"access_token": "a"} x'),
    "refuse-long": (400, "\u00e9" * 400),
    "refuse": (401, '{"error": "invalid_grant"}'),
    "withdrawn": (400, '{"error": "invalid_grant", "error_description": "Token has been expired or revoked."}'),
    "invalid-request": (400, '{"error": "invalid_request"}'),
    "unavailable": (503, ""),
    "slow-down": (429, ""),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with open(LOG, "a") as log:
            log.write(f"POST {self.path} {body}\n")
        mode = self.path.rsplit("/", 1)[-1]
        if self.path.startswith("/revoke/"):
            status, text = (200, "") if mode == "ok" else (400, '{"error": "invalid_token"}')
        else:
            status, text = TOKEN_ANSWERS[mode]
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
