"""Runs a private Dovecot on 127.0.0.1 for the IMAP tests.

Prints one JSON line {"plain": port, "tls": port, "ca": path} once both ports greet with this
instance's own greeting, then runs until its standard input closes, when it stops Dovecot and
removes every file it made. Arguments of the form user=password add users beside the fixed ones.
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
mail_location = maildir:{d}/mail/%u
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


def main():
    # A test run that is stopped still gets its server stopped and its files removed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    USERS.update(argument.split("=", 1) for argument in sys.argv[1:])
    d = tempfile.mkdtemp(prefix="larkpost-dovecot-")
    # Dovecot's processes run as other users: every parent folder must be passable.
    os.chmod(d, 0o755)
    proc = None
    try:
        ca, _, _ = make_test_ca(d)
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
        conf = os.path.join(d, "dovecot.conf")
        # Free ports are only free until someone binds them: another test may win the race, so a
        # start that did not end with our own greeting on both ports tries again on other ports.
        for _ in range(10):
            plain, tls = free_ports(2)
            greeting = "larkpost-test-" + secrets.token_hex(8)
            with open(conf, "w") as f:
                f.write(CONFIG.format(d=d, plain=plain, tls=tls, uid=uid, gid=gid, greeting=greeting))
            proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf], stdin=subprocess.DEVNULL)
            if greets_as_ours(proc, plain, ca, False, greeting) and greets_as_ours(proc, tls, ca, True, greeting):
                break
            stop(proc)
            proc = None
        else:
            raise RuntimeError("dovecot could not get two free ports")
        print(json.dumps({"plain": plain, "tls": tls, "ca": ca, "users": USERS}), flush=True)
        sys.stdin.read()  # until the test closes our input, or dies
    finally:
        if proc:
            stop(proc)
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
