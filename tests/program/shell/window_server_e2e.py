"""The real program against a real IMAP server: an account added through the page syncs from a
private Dovecot, and a message opened and flagged in the window is read and flagged on the server,
as a second IMAP connection sees it. Run inside window_session.sh.
   window_server_e2e.py <test build of larkpost>"""
import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window, dovecot  # noqa: E402

PROGRAM = sys.argv[1]

ROWS = "return document.querySelectorAll('[role=option]').length"


class ServerFlagsTest(unittest.TestCase):
    def setUp(self):
        self.dovecot = dovecot()
        self.info = self.dovecot.info
        self.imap = imaplib.IMAP4('127.0.0.1', self.info['plain'])
        self.imap.login('alice', self.info['users']['alice'])
        message = (b'From: Bob <bob@example.com>\r\nTo: alice@example.com\r\nSubject: Flag me\r\n'
                   b'Message-ID: <flag-me@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nHello\r\n')
        self.imap.append('INBOX', '', imaplib.Time2Internaldate(time.time()), message)
        self.window = Window(PROGRAM)
        self.window.skip_first_start_screens()

    def tearDown(self):
        self.window.close()
        self.imap.logout()
        self.dovecot.close()

    def server_flags(self):
        self.imap.select('INBOX')
        _, data = self.imap.uid('FETCH', '1', '(FLAGS)')
        return data[0].decode()

    def test_flags_set_in_the_window_reach_the_server(self):
        w = self.window
        account = {'address': 'alice@example.com', 'displayName': 'Alice', 'password': self.info['users']['alice'],
                   'imap': {'host': '127.0.0.1', 'port': self.info['plain'], 'security': 'none', 'username': 'alice'},
                   'smtp': None}
        w.invoke('add_account', {'account': account})
        w.wait_for(f'{ROWS} > 0', what='the synced message', timeout=60)
        self.assertNotIn('\\Seen', self.server_flags())

        w.click(w.element('[role=option]'))
        w.press('\ue016')  # Insert: flag the open message
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            flags = self.server_flags()
            if '\\Seen' in flags and '\\Flagged' in flags:
                break
            time.sleep(0.2)
        self.assertIn('\\Seen', flags)
        self.assertIn('\\Flagged', flags)


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
