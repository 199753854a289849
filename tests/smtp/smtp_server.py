"""Runs aiosmtpd on 127.0.0.1 for the SMTP tests: STARTTLS, implicit TLS and plain text ports.

Prints one JSON line {"starttls": port, "tls": port, "plain": port, "ca": path, "spool": folder}
once each port answers with this instance's own banner; every delivered message is written into
the spool folder as <n>.json. Runs until its standard input closes, then stops and removes every
file it made.

A recipient "nobody@..." is refused; "slow@..." is answered after 1.5 seconds, so a test can act
while a delivery is under way.
"""
import asyncio
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from testca import free_ports, greeting_line, make_test_ca  # noqa: E402

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword  # noqa: E402

USER, PASSWORD = b"alice", b"s3cret"


class Handler:
    def __init__(self, spool):
        self.spool = spool
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return "550 5.1.1 No such user here"
        if address.startswith("slow@"):
            await asyncio.sleep(1.5)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        # Written whole under another name first: a test that sees <n>.json may read it at once.
        path = os.path.join(self.spool, "%d.json" % self.count)
        with open(path + ".part", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "data": envelope.original_content.decode("utf-8", "replace"),
                       "login": session.auth_data.decode() if isinstance(session.auth_data, bytes) else None}, f)
        os.replace(path + ".part", path)
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True, auth_data=auth_data.login)
    # handled=False lets aiosmtpd send its refusal; otherwise the client would wait forever.
    return AuthResult(success=False, handled=False)


class PortTaken(Exception):
    pass


class OwnBannerController(Controller):
    """Checks at start that the banner on its port is this instance's own (another test's server
    may have taken the port between choosing and binding it), speaking TLS to an implicit-TLS
    port, where the stock check would speak plain text."""

    def __init__(self, *args, client_context=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.client_context = client_context
        self.ident = kwargs["ident"]

    def _trigger_server(self):
        with socket.create_connection((self.hostname, self.port), 5.0) as raw:
            conn = raw
            if self.client_context:
                conn = self.client_context.wrap_socket(raw, server_hostname="localhost")
            banner = greeting_line(conn)
            if conn is not raw:
                conn.close()
        if not banner.endswith(self.ident.encode()):
            raise PortTaken(banner)


def stop_all(controllers):
    for c in controllers:
        try:
            c.stop()
        except Exception:
            pass


def main():
    # A test run that is stopped still gets its server stopped and its files removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    d = tempfile.mkdtemp(prefix="larkpost-smtp-")
    controllers = []
    try:
        ca, crt, key = make_test_ca(d)
        spool = os.path.join(d, "spool")
        os.mkdir(spool)
        server_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        server_ctx.load_cert_chain(crt, key)
        client_ctx = ssl.create_default_context(cafile=ca)
        handler = Handler(spool)
        for _ in range(10):
            starttls, tls, plain = free_ports(3)
            common = dict(hostname="127.0.0.1", authenticator=authenticator,
                          ident="larkpost-test-" + secrets.token_hex(8))
            controllers = [
                OwnBannerController(handler, port=starttls, tls_context=server_ctx, require_starttls=True, **common),
                # The whole connection is encrypted, which aiosmtpd does not count as STARTTLS.
                OwnBannerController(handler, port=tls, ssl_context=server_ctx, client_context=client_ctx,
                                    auth_require_tls=False, **common),
                OwnBannerController(handler, port=plain, auth_require_tls=False, **common),
            ]
            try:
                for c in controllers:
                    c.start()
                break
            except (OSError, PortTaken):
                stop_all(controllers)
                controllers = []
        else:
            raise RuntimeError("aiosmtpd could not get three free ports")
        print(json.dumps({"starttls": starttls, "tls": tls, "plain": plain, "ca": ca, "spool": spool}), flush=True)
        sys.stdin.read()
    finally:
        stop_all(controllers)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
