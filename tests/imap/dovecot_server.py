"""Runs a private Dovecot on 127.0.0.1 for the IMAP tests.

Prints one JSON line {"plain": port, "tls": port, "ca": path, "users": {...}, "mail": folder,
"conf": path} once both ports greet with this instance's own greeting, then runs until its standard
input closes, when it stops Dovecot and removes every file it made. Also a module: Dovecot is one
such server that a test can stop and start again. Arguments of the form user=password add users
beside the fixed ones; --mail=FORMAT stores the mail in another of Dovecot's formats than Maildir
(mdbox, sdbox).
"""
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from testca import free_ports, greeting_line, make_test_ca  # noqa: E402

USERS = {"alice": 'pa"ss\\w0rd', "bob": "bobpass"}

CONFIG = """
base_dir = {d}/run
instance_name = larkpost-test-{plain}
login_greeting = {greeting}
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <{d}/server.crt
ssl_key = <{d}/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 1
mail_location = {mail_format}:{d}/mail/%u
mailbox_idle_check_interval = 1 secs
# A throw-away server: no need to wait for the disk.
mail_fsync = never
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home/%u
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {plain}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls}
    ssl = yes
  }}
}}
protocol imap {{
  mail_max_userip_connections = 200
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \\Archive
    auto = subscribe
  }}
}}
"""


def greets_as_ours(proc, port, ca, use_tls, greeting):
    """True once our Dovecot greets on port; False when it ended (its port was taken between
    choosing and binding it) or another test's server answers there."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
                conn = raw
                if use_tls:
                    ctx = ssl.create_default_context(cafile=ca)
                    conn = ctx.wrap_socket(raw, server_hostname="localhost")
                with conn:
                    return greeting_line(conn).endswith(greeting.encode())
        except ssl.SSLCertVerificationError:
            return False  # a server with another test's certificate
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("dovecot did not greet on port %d" % port)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Dovecot:
    """One private Dovecot in a temporary folder of its own. stop() and start() end and start it
    again on the same ports with the same mail, as a server that goes away and comes back."""

    def __init__(self, mail_format="maildir"):
        self.mail_format = mail_format
        self.dir = d = tempfile.mkdtemp(prefix="larkpost-dovecot-")
        self.proc = None
        try:
            # Dovecot's processes run as other users: every parent folder must be passable.
            os.chmod(d, 0o755)
            self.ca, _, _ = make_test_ca(d)
            os.chmod(os.path.join(d, "server.key"), 0o600)
            import pwd
            nobody = pwd.getpwnam("nobody")
            uid, gid = (nobody.pw_uid, nobody.pw_gid) if os.getuid() == 0 else (os.getuid(), os.getgid())
            for sub in ("mail", "home"):
                os.mkdir(os.path.join(d, sub))
                os.chown(os.path.join(d, sub), uid, gid)
            with open(os.path.join(d, "passwd"), "w") as f:
                for user, password in USERS.items():
                    f.write("%s:{PLAIN}%s\n" % (user, password))
            self.conf = os.path.join(d, "dovecot.conf")
            # Free ports are only free until someone binds them: another test may win the race, so
            # a start that did not end with our own greeting on both ports tries again on other ports.
            for _ in range(10):
                self.plain, self.tls = free_ports(2)
                self.greeting = "larkpost-test-" + secrets.token_hex(8)
                with open(self.conf, "w") as f:
                    f.write(CONFIG.format(d=d, plain=self.plain, tls=self.tls, uid=uid, gid=gid,
                                          greeting=self.greeting, mail_format=mail_format))
                if self.start():
                    break
            else:
                raise RuntimeError("dovecot could not get two free ports")
        except BaseException:
            self.close()
            raise

    def start(self):
        """Starts Dovecot on its ports; False when it did not greet as ours on both."""
        self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", self.conf], stdin=subprocess.DEVNULL)
        if (greets_as_ours(self.proc, self.plain, self.ca, False, self.greeting)
                and greets_as_ours(self.proc, self.tls, self.ca, True, self.greeting)):
            return True
        self.stop()
        return False

    def stop(self):
        if self.proc:
            stop(self.proc)
            self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def info(self):
        # "mail": the mail root, one folder per user, for seeding many messages without APPEND;
        # "conf": the configuration, for doveadm.
        return {"plain": self.plain, "tls": self.tls, "ca": self.ca, "users": USERS,
                "mail": os.path.join(self.dir, "mail"), "conf": self.conf}


def main():
    # A test run that is stopped still gets its server stopped and its files removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    mail_format = "maildir"
    for argument in sys.argv[1:]:
        if argument.startswith("--mail="):
            mail_format = argument[len("--mail="):]
        else:
            USERS.update([argument.split("=", 1)])
    dovecot = Dovecot(mail_format)
    try:
        print(json.dumps(dovecot.info()), flush=True)
        sys.stdin.read()  # until the test closes our input, or dies
    finally:
        dovecot.close()


if __name__ == "__main__":
    main()
