"""Writing and sending in the real program's window: an account on a private Dovecot and aiosmtpd,
a message written in the composer, sent, undone within the undo window, and sent again. Run inside
window_session.sh, which gives it a display, a session bus, a keyring and a HOME of its own.
   window_send_e2e.py <test build of larkpost>"""
import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import PAGE, SmtpPeer, Window, dovecot, wait_until  # noqa: E402

PROGRAM = sys.argv[1]
UNDO_SECONDS = 3
SUBJECT = 'Walk on Sunday'

FOLDER_LISTED = "return [...document.querySelectorAll('nav[aria-label=Folders] button')].some((b) => b.textContent.startsWith(arguments[0]))"
COMPOSER = 'section[aria-label="New message"]'
COMPOSER_SUBJECT = "const f = document.querySelector('#compose-subject'); return f ? f.value : null"


class SendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = dovecot()
        cls.password = cls.dovecot.info['users']['alice']
        cls.smtp = SmtpPeer('alice', cls.password)

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.dovecot.close()

    def setUp(self):
        self.window = Window(PROGRAM)

    def tearDown(self):
        self.window.keep_screenshot('window-send')
        self.window.close()

    def sent_copies(self):
        with imaplib.IMAP4('127.0.0.1', self.dovecot.info['plain']) as imap:
            imap.login('alice', self.password)
            imap.select('Sent', readonly=True)
            _, found = imap.search(None, 'SUBJECT', f'"{SUBJECT}"')
            return len(found[0].split())

    def test_send_undo_and_send_again(self):
        w = self.window
        w.wait_for('return Boolean(window.__LARKPOST_IPC__)', what='the bridge')
        server = {'host': 'localhost', 'security': 'none', 'username': 'alice'}
        w.invoke('add_account', {'account': {
            'address': 'alice@example.org', 'displayName': 'Alice', 'password': self.password,
            'imap': {**server, 'port': self.dovecot.info['plain']}, 'smtp': {**server, 'port': self.smtp.port}}})
        w.invoke('set_setting', {'key': 'undo_seconds', 'value': str(UNDO_SECONDS)})
        w.call('POST', '/url', {'url': PAGE})
        # The copy for Sent goes only to a folder the program knows: wait for the folder list.
        w.wait_for(FOLDER_LISTED, 'Sent', what='the Sent folder from the server')

        w.click_button('New mail')
        w.wait_for("return document.activeElement === document.querySelector('#compose-To')", what='the To field focused')
        w.type(w.element('#compose-To'), 'bob@example.net')
        w.type(w.element('#compose-subject'), SUBJECT)
        w.type(w.element(f'{COMPOSER} [contenteditable=true]'), 'Shall we meet at ten?')
        w.click_button('Send', COMPOSER)
        self.assertEqual(w.wait_for_toast(), f'Sending in {UNDO_SECONDS} seconds')
        due = time.monotonic() + UNDO_SECONDS
        w.click_button('Undo')
        self.assertEqual(w.wait_for(COMPOSER_SUBJECT, what='the draft back in the composer'), SUBJECT)
        # Well past the time it would have gone out, nothing reached the server.
        time.sleep(max(0, due - time.monotonic()) + 3)
        self.assertEqual(self.smtp.delivered(), [])

        w.click_button('Send', COMPOSER)
        # The toast may still tell of the first draft's storing; wait for the countdown itself.
        w.wait_for_toast('Sending')
        wait_until(self.smtp.delivered, 'the delivery', timeout=60)
        wait_until(self.sent_copies, 'the Sent copy on the server', timeout=60)
        self.assertEqual(self.sent_copies(), 1)
        delivered = self.smtp.delivered()
        self.assertEqual(len(delivered), 1, f'delivered {len(delivered)} times')
        self.assertEqual(delivered[0]['to'], ['bob@example.net'])
        self.assertIn(f'Subject: {SUBJECT}', delivered[0]['data'])
        self.assertIn('Shall we meet at ten?', delivered[0]['data'])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
