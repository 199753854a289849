"""The real program against a server that refuses every move for a while: a private Dovecot behind
tests/sync/refusing_proxy.py, which answers NO to each UID MOVE and UID COPY while its switch file
exists. A message archived in the window is refused on every try; new mail keeps arriving
meanwhile; the change given up on is told once, in one toast; and once the server takes moves
again the store holds what the server holds and a new archive goes through.
Run inside window_session.sh, which gives it a display, a session bus, a keyring and a HOME.
   refusing_server_e2e.py <test build of larkpost>"""
import email.utils
import imaplib
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import (  # noqa: E402
    CLICK_FOLDER, IDLE_SINCE, RECORD_PROGRESS, Peer, Window, dovecot, header_values, wait_until)

PROGRAM = sys.argv[1]
ADDRESS, PASSWORD = 'ann@localhost', 'refused-moves'
KEEP, ARCHIVE, ARRIVED = 'Stays in the inbox', 'Archive me', 'Arrived while moves were refused'
# Only decides how long a failing wait takes; every wait ends on what it waits for.
LIMIT = 90
# A queued change is tried this often before it is given up on; "Check for new mail" runs a pass,
# and each pass tries a due change once.
TRIES = 6

ACTIONS = '[role=toolbar][aria-label="Message actions"]'
ROWS = "[...document.querySelectorAll('[role=option]')]"
CLICK_ROW = f"{ROWS}.find((r) => r.textContent.includes(arguments[0])).click()"
LISTED = f"return {ROWS}.filter((r) => r.textContent.includes(arguments[0])).length === 1"
NOT_LISTED = f"return !{ROWS}.some((r) => r.textContent.includes(arguments[0]))"
# Every toast the page puts on screen, in order. A toast is
# recorded each time its text appears, so a toast shown again after it went counts twice.
TOAST = '[role=status]:has([aria-label=Dismiss])'
RECORD_TOASTS = """
const toastSelector = arguments[0];
window.__toasts = [];
let shown = '';
new MutationObserver(() => {
  const toast = document.querySelector(toastSelector);
  const text = toast ? toast.firstChild.textContent : '';
  if (text && text !== shown) window.__toasts.push(text);
  shown = text;
}).observe(document.body, {childList: true, subtree: true, characterData: true});
"""
ERRORS = "return window.__progress.filter((p) => p.phase === 'error').map((p) => p.message)"
TOASTS = 'return window.__toasts'
TOAST_SHOWN = 'return window.__toasts.includes(arguments[0])'
DISMISS = f"document.querySelector('{TOAST} [aria-label=Dismiss]')?.click()"
NOW = 'return Date.now()'


class RefusingServerTest(unittest.TestCase):
    def setUp(self):
        self.dovecot = dovecot(f'{ADDRESS}={PASSWORD}')
        self.work = tempfile.mkdtemp(prefix='larkpost-refusing-')
        self.refusing = os.path.join(self.work, 'refusing')
        self.proxy = Peer(os.path.join('sync', 'refusing_proxy.py'), str(self.dovecot.info['plain']), self.refusing)
        for subject in (KEEP, ARCHIVE):
            self.deliver(subject)
        self.window = Window(PROGRAM, limit=LIMIT)
        self.window.skip_first_start_screens()
        self.window.wait_for('return Boolean(window.__LARKPOST_IPC__)', what='the bridge')
        self.window.script(RECORD_PROGRESS)
        self.window.script(RECORD_TOASTS, TOAST)

    def tearDown(self):
        self.window.close()
        self.proxy.close()
        self.dovecot.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def imap(self):
        connection = imaplib.IMAP4('127.0.0.1', self.dovecot.info['plain'])
        connection.login(ADDRESS, PASSWORD)
        return connection

    def deliver(self, subject):
        message = (f'From: Bea Keller <bea@example.org>\r\nTo: {ADDRESS}\r\nSubject: {subject}\r\n'
                   f'Date: {email.utils.formatdate()}\r\nMessage-ID: {email.utils.make_msgid()}\r\n\r\nHello\r\n')
        with self.imap() as imap:
            imap.append('INBOX', None, None, message.encode())

    def on_server(self, folder):
        with self.imap() as imap:
            return sorted(header_values(imap, folder, 'Subject'))

    def folder_id(self, role):
        return next(f['id'] for f in self.window.invoke('list_folders') if f['role'] == role)

    def stored(self, role):
        """The messages the store lists in the account's folder of that role."""
        return self.window.invoke('list_messages', {'folderId': self.folder_id(role), 'focused': None,
                                                    'limit': 100, 'offset': 0, 'only': None})

    def store_matches_server(self):
        return all(sorted(m['subject'] for m in self.stored(role)) == self.on_server(path)
                   for role, path in (('inbox', 'INBOX'), ('archive', 'Archive')))

    def refused_moves(self):
        """The UID MOVE commands the proxy refused so far (it notes each one in its switch file)."""
        with open(self.refusing, 'rb') as tries:
            return [line for line in tries.read().splitlines() if b' UID MOVE ' in line.upper()]

    def show_folder(self, name):
        self.window.wait_for(CLICK_FOLDER, ADDRESS, name, what=f'the account\'s {name}')

    def check_for_new_mail(self):
        """Presses "Check for new mail" and waits for the pass it starts to end."""
        pressed = self.window.script(NOW)
        self.window.click_button('Check for new mail')
        self.window.wait_for(IDLE_SINCE, pressed, what='a sync pass after "Check for new mail"')

    def test_moves_refused_for_a_while_leave_mail_flowing_are_told_once_and_the_store_as_the_server(self):
        w = self.window
        w.invoke('add_account', {'account': {
            'address': ADDRESS, 'displayName': 'Ann', 'password': PASSWORD,
            'imap': {'host': '127.0.0.1', 'port': self.proxy.info['port'], 'security': 'none', 'username': ADDRESS},
            'smtp': None}})
        self.show_folder('Inbox')
        w.wait_for(LISTED, ARCHIVE, what='the first sync')

        # The server starts refusing moves; the user archives a message.
        open(self.refusing, 'w').close()
        w.script(CLICK_ROW, ARCHIVE)
        w.click_button('Archive', ACTIONS)
        w.wait_for(NOT_LISTED, ARCHIVE, what='the message out of the inbox')
        w.wait_for_toast('1 message archived')

        # Once its undo time is over the program tries the move by itself, and the server refuses.
        wait_until(self.refused_moves, 'the first try of the move', LIMIT)
        # Mail delivered while the move is refused still arrives, without the user asking.
        self.deliver(ARRIVED)
        w.wait_for(LISTED, ARRIVED, what='new mail while the move is refused')
        self.assertEqual(self.on_server('Archive'), [])
        self.assertEqual(w.script(ERRORS), [])

        # Each pass tries the move once more; after the last refusal it is given up on.
        while len(self.refused_moves()) < TRIES:
            self.assertEqual(w.script(ERRORS), [], 'given up on before its last try')
            self.check_for_new_mail()
        errors = wait_until(lambda: w.script(ERRORS), 'the move given up on', LIMIT)
        self.assertEqual(len(self.refused_moves()), TRIES)
        notice = (f'A message of {ADDRESS} could not be moved to Archive on the server, so it is back in Inbox. '
                  'The server answered: Quota exceeded')
        self.assertEqual(errors, [notice])
        w.wait_for(TOAST_SHOWN, notice, what='the toast')
        w.keep_screenshot('refusing-server-1-told')
        # Put away as a user would, so a toast shown again would show as a new one.
        w.script(DISMISS)
        # The message is back where the server has it.
        w.wait_for(LISTED, ARCHIVE, what='the message back in the inbox')
        self.assertTrue(self.store_matches_server())

        # Later passes, still against the refusing server, tell it no more.
        for _ in range(2):
            self.check_for_new_mail()
        self.assertEqual(w.script(ERRORS), [notice])
        self.assertEqual([t for t in w.script(TOASTS) if t.startswith('A message of')], [notice])

        # The server takes moves again: the store is what the server holds, each message once and
        # each with its place on the server (its source is read from there), and a new archive
        # goes through.
        os.remove(self.refusing)
        self.check_for_new_mail()
        self.assertTrue(self.store_matches_server(), (self.stored('inbox'), self.on_server('INBOX')))
        for message in self.stored('inbox'):
            self.assertIn(message['subject'], w.invoke('message_source', {'id': message['id']}))

        w.script(CLICK_ROW, ARCHIVE)
        w.click_button('Archive', ACTIONS)
        w.wait_for(NOT_LISTED, ARCHIVE, what='the message out of the inbox again')
        wait_until(lambda: self.on_server('Archive') == [ARCHIVE], 'the archive on the server', LIMIT)
        self.assertEqual(self.on_server('INBOX'), sorted([KEEP, ARRIVED]))
        self.check_for_new_mail()
        wait_until(self.store_matches_server, 'the store as the server after the archive', LIMIT)
        archived = self.stored('archive')
        self.assertIn(ARCHIVE, w.invoke('message_source', {'id': archived[0]['id']}))
        self.show_folder('Archive')
        w.wait_for(LISTED, ARCHIVE, what='the archived message in Archive')
        w.keep_screenshot('refusing-server-2-recovered')

        # Refused for a while again, but fewer times than it is tried: once the server takes moves
        # again the move reaches it, and nothing is told.
        open(self.refusing, 'w').close()
        self.show_folder('Inbox')
        w.wait_for(LISTED, KEEP, what='the inbox listed again')
        w.script(CLICK_ROW, KEEP)
        w.click_button('Archive', ACTIONS)
        w.wait_for(NOT_LISTED, KEEP, what='the second message out of the inbox')
        wait_until(self.refused_moves, 'the first try of the second move', LIMIT)
        while len(self.refused_moves()) < 2:
            self.check_for_new_mail()
        os.remove(self.refusing)
        self.check_for_new_mail()
        wait_until(lambda: self.on_server('Archive') == sorted([ARCHIVE, KEEP]), 'the second archive on the server',
                   LIMIT)
        wait_until(self.store_matches_server, 'the store as the server after the second archive', LIMIT)
        self.assertEqual(w.script(ERRORS), [notice])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
