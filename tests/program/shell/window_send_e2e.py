"""Writing and sending in the real program's window: an account on a private Dovecot and aiosmtpd,
a message written in the composer, sent, undone within the undo window, and sent again. Run inside
window_session.sh, which gives it a display, a session bus, a keyring and a HOME of its own.
   window_send_e2e.py <test build of larkpost>"""
import imaplib
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import PAGE, Window  # noqa: E402

PROGRAM = sys.argv[1]
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
ARTIFACTS = os.environ.get('LARKPOST_TEST_ARTIFACTS')
UNDO_SECONDS = 3
SUBJECT = 'Walk on Sunday'

CLICK_BUTTON = """
const [label, within] = arguments;
const scope = within ? document.querySelector(within) : document;
const button = scope && [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
if (button) button.click();
return Boolean(button);
"""
TOAST_TEXT = "(() => { const t = [...document.querySelectorAll('[role=status]')].find((s) => s.querySelector('[aria-label=Dismiss]')); return t ? t.firstChild.textContent : ''; })()"
TOAST = f'return {TOAST_TEXT}'
COUNTDOWN = f"const text = {TOAST_TEXT}; return text.startsWith('Sending') && text"
FOLDER_LISTED = "return [...document.querySelectorAll('nav[aria-label=Folders] button')].some((b) => b.textContent.startsWith(arguments[0]))"
COMPOSER = 'section[aria-label="New message"]'
COMPOSER_SUBJECT = "const f = document.querySelector('#compose-subject'); return f ? f.value : null"


class Helper:
    """A server helper of the network tests: its first line describes it; closing its input ends it."""

    def __init__(self, *command):
        self.proc = subprocess.Popen(['/usr/bin/python3', *command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.info = json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()


class SendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = Helper(os.path.join(TESTS, 'imap', 'dovecot_server.py'))
        cls.password = cls.dovecot.info['users']['alice']
        cls.smtp = Helper(os.path.join(TESTS, 'accounts', 'data', 'smtp_peer.py'), 'alice', cls.password)

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.dovecot.close()

    def setUp(self):
        self.window = Window(PROGRAM)

    def tearDown(self):
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.window.screenshot(os.path.join(ARTIFACTS, 'window-send.png'))
        self.window.close()

    def delivered(self):
        spool = self.smtp.info['spool']
        found = []
        for name in sorted(os.listdir(spool)):
            with open(os.path.join(spool, name)) as file:
                found.append(json.load(file))
        return found

    def sent_copies(self):
        with imaplib.IMAP4('127.0.0.1', self.dovecot.info['plain']) as imap:
            imap.login('alice', self.password)
            imap.select('Sent', readonly=True)
            _, found = imap.search(None, 'SUBJECT', f'"{SUBJECT}"')
            return len(found[0].split())

    def click(self, label, within=None):
        self.assertTrue(self.window.wait_for(CLICK_BUTTON, label, within, what=f'the button {label}'))

    def test_send_undo_and_send_again(self):
        w = self.window
        w.wait_for('return Boolean(window.__LARKPOST_IPC__)', what='the bridge')
        server = {'host': 'localhost', 'security': 'none', 'username': 'alice'}
        w.invoke('add_account', {'account': {
            'address': 'alice@example.org', 'displayName': 'Alice', 'password': self.password,
            'imap': {**server, 'port': self.dovecot.info['plain']}, 'smtp': {**server, 'port': self.smtp.info['plain']}}})
        w.invoke('set_setting', {'key': 'undo_seconds', 'value': str(UNDO_SECONDS)})
        w.call('POST', '/url', {'url': PAGE})
        # The copy for Sent goes only to a folder the program knows: wait for the folder list.
        w.wait_for(FOLDER_LISTED, 'Sent', what='the Sent folder from the server')

        self.click('New mail')
        w.wait_for(f"return document.activeElement === document.querySelector('#compose-To')", what='the To field focused')
        w.type(w.element('#compose-To'), 'bob@example.net')
        w.type(w.element('#compose-subject'), SUBJECT)
        w.type(w.element(f'{COMPOSER} [contenteditable=true]'), 'Shall we meet at ten?')
        self.click('Send', COMPOSER)
        self.assertEqual(w.wait_for(TOAST, what='the countdown'), f'Sending in {UNDO_SECONDS} seconds')
        due = time.monotonic() + UNDO_SECONDS
        self.click('Undo')
        self.assertEqual(w.wait_for(COMPOSER_SUBJECT, what='the draft back in the composer'), SUBJECT)
        # Well past the time it would have gone out, nothing reached the server.
        time.sleep(max(0, due - time.monotonic()) + 3)
        self.assertEqual(self.delivered(), [])

        self.click('Send', COMPOSER)
        # The toast may still tell of the first draft's storing; wait for the countdown itself.
        w.wait_for(COUNTDOWN, what='the second countdown')
        deadline = time.monotonic() + 60
        while not self.delivered() and time.monotonic() < deadline:
            time.sleep(0.2)
        while self.sent_copies() == 0 and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(self.sent_copies(), 1, 'no Sent copy on the server')
        delivered = self.delivered()
        self.assertEqual(len(delivered), 1, f'delivered {len(delivered)} times')
        self.assertEqual(delivered[0]['to'], ['bob@example.net'])
        self.assertIn(f'Subject: {SUBJECT}', delivered[0]['data'])
        self.assertIn('Shall we meet at ten?', delivered[0]['data'])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
