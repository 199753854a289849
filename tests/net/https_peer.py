"""An HTTPS server on 127.0.0.1 for the clients that talk to web hosts (update manifest, usage
count, unsubscribe), with a throw-away certificate authority for "localhost".

Each request is answered from <folder>/routes.json, read afresh every time: a path maps to
{"status": n, "body": text or "body_file": path, "headers": {...}, "delay": seconds}; an unknown
path answers 404. Every request is appended to <folder>/requests.jsonl. Prints
{"port", "ca", "folder"} once it listens and stops when its standard input ends.
"""
import http.server
import json
import os
import shutil
import ssl
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from testca import make_test_ca  # noqa: E402


def main():
    folder = tempfile.mkdtemp(prefix="larkpost-https-")
    try:
        ca, crt, key = make_test_ca(folder, "Larkpost HTTPS Test CA")
        routes_path = os.path.join(folder, "routes.json")
        log_path = os.path.join(folder, "requests.jsonl")
        with open(routes_path, "w") as f:
            f.write("{}")
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
                with lock:
                    with open(log_path, "a") as log:
                        log.write(json.dumps({"method": self.command, "path": self.path,
                                              "headers": dict(self.headers.items()), "body": body}) + "\n")
                    with open(routes_path) as f:
                        route = json.load(f).get(self.path.split("?")[0])
                if route is None:
                    route = {"status": 404, "body": "not here"}
                time.sleep(route.get("delay", 0))
                if "body_file" in route:
                    with open(route["body_file"], "rb") as f:
                        data = f.read()
                else:
                    data = route.get("body", "").encode()
                self.send_response(route.get("status", 200))
                for name, value in route.get("headers", {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = answer
            do_POST = answer

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(json.dumps({"port": server.server_address[1], "ca": ca, "folder": folder}), flush=True)
        sys.stdin.read()
        server.shutdown()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
