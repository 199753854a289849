#!/usr/bin/python3
"""Thunderbird's data folder for the same mail, for the sync benchmark.

    thunderbird_side.py PORT USER PASSWORD [--messages N] [--limit SECONDS]

Makes a fresh profile with one IMAP account at 127.0.0.1:PORT (plain text, password login), set
up as a user keeping the mail on this computer has it: every folder downloaded for offline use
and Thunderbird's own search index left on, without the account wizard, start page, telemetry or
updates. The password is put in the profile's password store beforehand, as Thunderbird keeps it
after the user ticks "remember", so no prompt waits for an answer. Thunderbird runs on a private
Xvfb display until its mail files have stopped changing (and, when the mailbox's N messages are
given, until all of them are kept offline), then is closed, and one JSON line is
printed: the profile's size in bytes, its offline mail store's, its search index's, the messages
in each and the seconds it took. Failures end with a line on standard error and a non-zero status.
"""
import argparse
import base64
import ctypes
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid

INSTALL = "/usr/lib/thunderbird"


class SecItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint), ("data", ctypes.c_void_p), ("len", ctypes.c_uint)]


def encrypted_logins(profile, texts):
    """The texts encrypted with the profile's own key store (made here, with no primary password),
    base64 as Thunderbird's password store holds them. Uses Thunderbird's own NSS, so the key
    store is one it reads."""
    for name in ("libmozsqlite3.so", "libnssutil3.so"):
        ctypes.CDLL(os.path.join(INSTALL, name), mode=ctypes.RTLD_GLOBAL)
    nss = ctypes.CDLL(os.path.join(INSTALL, "libnss3.so"))
    nss.PK11_GetInternalKeySlot.restype = ctypes.c_void_p
    nss.PK11_NeedUserInit.argtypes = [ctypes.c_void_p]
    nss.PK11_InitPin.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    nss.PK11_FreeSlot.argtypes = [ctypes.c_void_p]
    nss.PK11SDR_Encrypt.argtypes = [ctypes.POINTER(SecItem)] * 3 + [ctypes.c_void_p]
    nss.SECITEM_ZfreeItem.argtypes = [ctypes.POINTER(SecItem), ctypes.c_int]
    if nss.NSS_InitReadWrite(("sql:" + profile).encode()) != 0:
        raise RuntimeError("NSS could not open the profile's key store")
    try:
        slot = nss.PK11_GetInternalKeySlot()
        if nss.PK11_NeedUserInit(slot) and nss.PK11_InitPin(slot, None, b"") != 0:
            raise RuntimeError("NSS could not set up the key store")
        nss.PK11_FreeSlot(slot)
        out = []
        for text in texts:
            raw = text.encode()
            buffer = ctypes.create_string_buffer(raw, len(raw))
            data = SecItem(0, ctypes.cast(buffer, ctypes.c_void_p), len(raw))
            key_id, result = SecItem(0, None, 0), SecItem(0, None, 0)
            if nss.PK11SDR_Encrypt(ctypes.byref(key_id), ctypes.byref(data), ctypes.byref(result), None) != 0:
                raise RuntimeError("NSS could not encrypt the password")
            out.append(base64.b64encode(ctypes.string_at(result.data, result.len)).decode())
            nss.SECITEM_ZfreeItem(ctypes.byref(result), 0)
        return out
    finally:
        nss.NSS_Shutdown()


def write_profile(profile, port, user, password):
    server = "imap://127.0.0.1"
    prefs = {
        "mail.accountmanager.accounts": "account1,account2",
        "mail.accountmanager.defaultaccount": "account1",
        "mail.accountmanager.localfoldersserver": "server2",
        "mail.account.account1.identities": "id1",
        "mail.account.account1.server": "server1",
        "mail.account.account2.server": "server2",
        "mail.identity.id1.fullName": "Bob",
        "mail.identity.id1.useremail": "bob@example.com",
        "mail.identity.id1.valid": True,
        "mail.server.server1.type": "imap",
        "mail.server.server1.hostname": "127.0.0.1",
        "mail.server.server1.port": port,
        "mail.server.server1.userName": user,
        "mail.server.server1.name": "bob@example.com",
        "mail.server.server1.socketType": 0,  # plain text, as the benchmark's own sync
        "mail.server.server1.authMethod": 3,  # password, sent as is
        "mail.server.server1.directory-rel": "[ProfD]ImapMail/127.0.0.1",
        "mail.server.server1.login_at_startup": True,
        "mail.server.server1.check_new_mail": True,
        # Keep the mail on this computer: every folder, all of it.
        "mail.server.server1.offline_download": True,
        "mail.server.server1.autosync_offline_stores": True,
        "mail.server.server1.autosync_max_age_days": -1,
        "mail.server.server2.type": "none",
        "mail.server.server2.hostname": "Local Folders",
        "mail.server.server2.userName": "nobody",
        "mail.server.server2.name": "Local Folders",
        "mail.server.server2.directory-rel": "[ProfD]Mail/Local Folders",
        # No first-run pages, wizard, default-client question, telemetry or updates.
        "mail.provider.enabled": False,
        "mail.shell.checkDefaultClient": False,
        "mailnews.start_page.enabled": False,
        "mail.rights.version": 1,
        "app.update.enabled": False,
        "app.update.auto": False,
        "app.update.checkInstallTime": False,
        "extensions.update.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "datareporting.healthreport.uploadEnabled": False,
        "toolkit.telemetry.enabled": False,
        "toolkit.telemetry.unified": False,
        "toolkit.telemetry.server": "",
        "mail.inappnotifications.enabled": False,
        "browser.safebrowsing.update.enabled": False,
        "network.connectivity-service.enabled": False,
        "network.captive-portal-service.enabled": False,
        "messaging-system.rsexperimentloader.enabled": False,
    }
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in prefs.items():
            f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    name, secret = encrypted_logins(profile, [user, password])
    now = int(time.time() * 1000)
    login = {
        "id": 1, "hostname": server, "httpRealm": server, "formSubmitURL": None, "usernameField": "",
        "passwordField": "", "encryptedUsername": name, "encryptedPassword": secret,
        "guid": "{" + str(uuid.uuid4()) + "}", "encType": 1, "timeCreated": now, "timeLastUsed": now,
        "timePasswordChanged": now, "timesUsed": 1,
    }
    with open(os.path.join(profile, "logins.json"), "w") as f:
        json.dump({"nextId": 2, "logins": [login], "potentiallyVulnerablePasswords": [],
                   "dismissedBreachAlertsByLoginGUID": {}, "version": 3}, f)


def file_bytes(path):
    try:
        return os.lstat(path).st_blocks * 512
    except OSError:
        return 0


def tree_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            total += file_bytes(os.path.join(root, name))
    return total


def offline_messages(store):
    """Messages in the offline mail store: each begins with Thunderbird's "From - " line."""
    count = 0
    for root, _, files in os.walk(store):
        for name in files:
            if name.endswith(".msf") or name.endswith(".dat"):
                continue
            with open(os.path.join(root, name), "rb") as f:
                previous = b"\n"
                while block := f.read(1 << 22):
                    count += (previous + block).count(b"\nFrom - ")
                    previous = block[-7:]
    return count


def indexed_messages(index):
    """Messages in Thunderbird's search index, once it has closed it."""
    if not os.path.exists(index):
        return 0
    with sqlite3.connect(f"file:{index}?mode=ro", uri=True) as db:
        return db.execute("SELECT count(*) FROM messages WHERE folderID IS NOT NULL").fetchone()[0]


def start_display():
    """A private Xvfb; its display number, as Xvfb chose a free one."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + display


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--messages", type=int, default=0, help="messages on the server, to wait for")
    parser.add_argument("--limit", type=float, default=1800, help="seconds to wait at most")
    parser.add_argument("--quiet-for", type=float, default=60, help="seconds without growth that end the wait")
    parser.add_argument("--keep", help="copy the profile here afterwards")
    args = parser.parse_args()
    if not shutil.which("thunderbird") or not shutil.which("Xvfb"):
        print("thunderbird or Xvfb is not installed", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="larkpost-bench-thunderbird-") as home:
        profile = os.path.join(home, "profile")
        os.makedirs(profile)
        write_profile(profile, args.port, args.user, args.password)
        xvfb, display = start_display()
        env = dict(os.environ, DISPLAY=display, HOME=home, MOZ_CRASHREPORTER_DISABLE="1", MOZ_DISABLE_AUTO_SAFE_MODE="1",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.pop("WAYLAND_DISPLAY", None)
        start = time.monotonic()
        bird = subprocess.Popen(["thunderbird", "--no-remote", "--profile", profile], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        store = os.path.join(profile, "ImapMail")
        index = os.path.join(profile, "global-messages-db.sqlite")

        def mail_bytes():
            # The offline store, the folders' summaries and the search index, with its journal.
            return tree_bytes(store) + sum(file_bytes(index + end) for end in ("", "-wal", "-journal"))
        try:
            last, last_change, next_look = -1, time.monotonic(), 0.0
            while time.monotonic() - start < args.limit and bird.poll() is None:
                time.sleep(1)
                now = mail_bytes()
                if now != last:
                    last, last_change = now, time.monotonic()
                    continue
                quiet = time.monotonic() - last_change
                if tree_bytes(store) == 0 or quiet < args.quiet_for or time.monotonic() < next_look:
                    continue
                # It may pause between its batches: done once all of the mail is kept offline, or
                # after a long quiet, when it has taken what it is going to take.
                if quiet >= 5 * args.quiet_for:
                    break
                # Its search index is locked while it runs: it has settled once quiet.
                if offline_messages(store) >= args.messages:
                    break
                next_look = time.monotonic() + args.quiet_for / 2
            seconds = last_change - start
        finally:
            # Closed as a user closes it, so it finishes its files; killed if it does not.
            if bird.poll() is None:
                os.killpg(bird.pid, signal.SIGTERM)
                try:
                    bird.wait(60)
                except subprocess.TimeoutExpired:
                    pass
            try:
                os.killpg(bird.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            bird.wait()
            xvfb.kill()
            xvfb.wait()
        if args.keep:
            shutil.copytree(profile, args.keep, symlinks=True, dirs_exist_ok=True)
        # Mail kept offline: the folders' store files, without their summaries.
        offline = 0
        for root, _, files in os.walk(store):
            for name in files:
                if not name.endswith(".msf"):
                    offline += file_bytes(os.path.join(root, name))
        print(json.dumps({"bytes": tree_bytes(profile), "offline_bytes": offline, "index_bytes": file_bytes(index),
                          "offline": offline_messages(store), "indexed": indexed_messages(index),
                          "seconds": round(seconds, 1)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
