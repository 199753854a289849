"""Mail arriving and leaving in the real program: the test build of the shipped binary in a
desktop session (window_session.sh gives it a display, a session bus and gnome-keyring), driven
through its command bridge by WebKitGTK's WebDriver, against a private Dovecot and aiosmtpd, with
python3-dbusmock as the notification daemon.
   mail_flow_e2e.py <test build of larkpost>"""
import email.message
import email.utils
import imaplib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(TESTS / 'imap'))
from dovecot_server import Dovecot  # noqa: E402
from window_driver import CommandFailed, SmtpPeer, Window, header_values, wait_until  # noqa: E402

PROGRAM = sys.argv[1]
# Only decides how long a failing wait takes; every wait ends on what it waits for.
LIMIT = 90
# The account loop's wait after a failed round, which the shipped program has no switch for.
RETRY_WAIT = 30

# Every event the page hears, with the page's clock, from the moment this runs.
RECORD_EVENTS = """
window.__events = [];
for (const name of ['mail-changed', 'sync-progress', 'outbox-changed', 'send-failed']) {
  window.__LARKPOST_IPC__.listen(name, (payload) => window.__events.push({name, payload, at: Date.now()}));
}
"""
EVENTS = 'return window.__events'


class MailFlowTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = Dovecot()
        cls.password = cls.dovecot.info()['users']['alice']
        cls.smtp = SmtpPeer('alice', cls.password)

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.dovecot.close()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='larkpost-home-')
        os.chmod(self.home, 0o755)
        self.notifier, _ = self.spawn_server_template('notification_daemon', {}, stdout=subprocess.DEVNULL)
        self.notifications = dbus.Interface(
            dbus.SessionBus().get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
            dbusmock.MOCK_IFACE)
        self.window = Window(PROGRAM, limit=LIMIT, home=self.home)
        self.window.wait_for('return Boolean(window.__LARKPOST_IPC__)', what='the bridge')
        self.window.script(RECORD_EVENTS)
        # Mail in the INBOX before the account comes: the first download, which notifies nobody,
        # is then over when the test's own mail arrives.
        self.append('Welcome')
        self.account = self.window.invoke('add_account', {'account': {
            'address': 'alice@example.org', 'displayName': 'Alice', 'password': self.password,
            'imap': {'host': 'localhost', 'port': self.dovecot.plain, 'security': 'none', 'username': 'alice'},
            'smtp': {'host': 'localhost', 'port': self.smtp.port, 'security': 'none', 'username': 'alice'},
        }})['id']
        self.wait_for_progress('idle')

    def tearDown(self):
        self.window.close()
        self.notifier.terminate()
        self.notifier.wait()
        shutil.rmtree(self.home, ignore_errors=True)
        # Each test starts from a server without mail, and running.
        if not self.dovecot.proc:
            self.dovecot.start()
        with self.imap() as imap:
            for folder in ('INBOX', 'Sent'):
                _, exists = imap.select(folder)
                if int(exists[0]):
                    imap.store('1:*', '+FLAGS', '\\Deleted')
                    imap.expunge()

    # --- helpers ---

    def imap(self):
        connection = imaplib.IMAP4('127.0.0.1', self.dovecot.plain)
        connection.login('alice', self.password)
        return connection

    def append(self, subject, sender='Zoe Example <zoe@example.net>', folder='INBOX'):
        message = email.message.EmailMessage()
        message['From'] = sender
        message['To'] = 'alice@example.org'
        message['Subject'] = subject
        message['Message-ID'] = email.utils.make_msgid()
        message['Date'] = email.utils.formatdate()
        message.set_content('Hello Alice')
        with self.imap() as imap:
            imap.append(folder, '', imaplib.Time2Internaldate(time.time()), message.as_bytes())

    def server_subjects(self, folder):
        with self.imap() as imap:
            return header_values(imap, folder, 'Subject')

    def events(self, name, since=0):
        return [e for e in self.window.script(EVENTS) if e['name'] == name][since:]

    def progress(self, phase):
        return [e for e in self.events('sync-progress')
                if e['payload']['accountId'] == self.account and e['payload']['phase'] == phase]

    def wait_for_progress(self, phase, after=0, timeout=LIMIT):
        """Waits for the account's progress event of `phase` beyond the first `after` of them."""
        return wait_until(lambda: self.progress(phase)[after:], f'"{phase}" progress', timeout)[0]

    def inbox(self):
        folders = self.window.invoke('list_folders')
        return next(f['id'] for f in folders if f['accountId'] == self.account and f['role'] == 'inbox')

    def listed(self, folder_id):
        return self.window.invoke('list_messages', {'folderId': folder_id, 'focused': None, 'limit': 50,
                                                    'offset': 0, 'only': None})

    # --- mail arrives ---

    def test_mail_arrives_by_itself_wakes_from_snooze_and_survives_a_server_outage(self):
        inbox = self.inbox()
        changes = len(self.events('mail-changed'))

        # Delivered to the server while the loop idles: no command asks for it.
        subject = '<b>Lunch</b> & <a href="https://example.net/">more</a>'
        self.append(subject)
        wait_until(lambda: self.events('mail-changed', changes), 'mail-changed for the new mail')
        self.assertIn(self.account, [e['payload'] for e in self.events('mail-changed', changes)])
        arrived = wait_until(lambda: [m for m in self.listed(inbox) if m['subject'] == subject], 'the new mail listed')
        self.assertTrue(arrived[0]['unread'])

        # The notification carries the subject as written: escaped for a daemon that reads markup.
        self.assertIn('body-markup', self.notifier_capabilities())
        calls = wait_until(lambda: self.notifications.GetMethodCalls('Notify'), 'the new-mail notification')
        self.assertEqual(len(calls), 1)
        notice = calls[0][1]
        self.assertEqual(str(notice[3]), 'Zoe Example')
        self.assertEqual(str(notice[4]),
                         '&lt;b&gt;Lunch&lt;/b&gt; &amp; &lt;a href=&quot;https://example.net/&quot;&gt;more&lt;/a&gt;')

        # sync_now cuts the idle wait short: a fresh round runs at once.
        # (A loop left in IDLE would wait for the server's next word, minutes away.)
        idles = len(self.progress('idle'))
        self.window.invoke('sync_now')
        self.wait_for_progress('idle', after=idles, timeout=10)

        # A due snooze wakes in the running program: unread again, snooze cleared, mail-changed.
        message = arrived[0]['id']
        # Read in another client: the next pass brings the flag.
        with self.imap() as imap:
            imap.select('INBOX')
            imap.store('1:*', '+FLAGS', '\\Seen')
        self.window.invoke('sync_now')
        wait_until(lambda: not next(m for m in self.listed(inbox) if m['id'] == message)['unread'], 'the message read')
        self.window.invoke('snooze', {'id': message, 'until': int(time.time()) + 2})
        changes = len(self.events('mail-changed'))
        wait_until(lambda: self.events('mail-changed', changes), 'mail-changed from the woken snooze')
        woken = wait_until(lambda: [m for m in self.listed(inbox) if m['id'] == message and m['unread']],
                           'the woken message unread')
        self.assertIsNone(woken[0]['snoozedUntil'])

        # The server goes away: the round fails with "error" progress; the loop tries again after
        # its wait and recovers once the server is back.
        self.dovecot.stop()
        failed = self.wait_for_progress('error')
        self.assertTrue(failed['payload']['message'])
        self.assertTrue(self.dovecot.start(), 'Dovecot did not come back')
        # The first idle after the failure: on a slow machine the round that sync_now started
        # above may still have been running, and reported idle, when the server went away.
        recovered = wait_until(lambda: [e for e in self.progress('idle') if e['at'] > failed['at']],
                               '"idle" progress after the failure', RETRY_WAIT + LIMIT)[0]
        self.assertGreaterEqual(recovered['at'] - failed['at'], (RETRY_WAIT - 2) * 1000,
                                'the loop tried again before its wait was over')
        self.assertEqual(len(self.progress('error')), 1)
        self.append('After the outage')
        wait_until(lambda: any(m['subject'] == 'After the outage' for m in self.listed(inbox)),
                   'mail after the outage')

        # Removing the account ends its loop: no further round, no further event for it.
        self.window.invoke('remove_account', {'id': self.account})
        removed_at = len(self.window.script(EVENTS))
        self.append('After the removal')
        time.sleep(3)
        late = [e for e in self.window.script(EVENTS)[removed_at:] if e['name'] == 'sync-progress']
        self.assertEqual(late, [])
        self.assertFalse(any(f['accountId'] == self.account for f in self.window.invoke('list_folders')))

    def notifier_capabilities(self):
        service = dbus.SessionBus().get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
        return [str(c) for c in service.GetCapabilities(dbus_interface='org.freedesktop.Notifications')]

    # --- mail read from the server ---

    def test_a_large_message_opens_shows_its_source_and_hands_out_its_attachment(self):
        inbox = self.inbox()
        # 2 MiB: more than the client gathers whole before it reads an answer, so its text
        # streams, in the body fetch and in the reading commands alike.
        document = bytes(range(256)) * 8192
        message = email.message.EmailMessage()
        message['From'] = 'Zoe Example <zoe@example.net>'
        message['To'] = 'alice@example.org'
        message['Subject'] = 'A book'
        message['Message-ID'] = email.utils.make_msgid()
        message['Date'] = email.utils.formatdate()
        message.set_content('Hello Alice')
        message.add_attachment(document, maintype='application', subtype='epub+zip', filename='book.epub')
        with self.imap() as imap:
            imap.append('INBOX', '', imaplib.Time2Internaldate(time.time()), message.as_bytes())
        self.window.invoke('sync_now')
        book = wait_until(lambda: [m for m in self.listed(inbox) if m['subject'] == 'A book'], 'the book listed')[0]

        detail = self.window.invoke('get_message', {'id': book['id']})
        self.assertEqual(detail['plain'].strip(), 'Hello Alice')
        self.assertEqual([a['name'] for a in detail['attachments']], ['book.epub'])

        source = self.window.invoke('message_source', {'id': book['id']})
        self.assertIn('Subject: A book', source[:2000])
        self.assertTrue(source.endswith('\n\n[The message is longer than this. Save it as a file to see all of it.]'))

        # Written to its private copy before it is handed on; whether a program on this test
        # desktop opens it does not matter here.
        try:
            self.window.invoke('open_attachment', {'id': book['id'], 'index': 0, 'name': 'book.epub'})
        except CommandFailed as failed:
            self.assertTrue(str(failed).startswith('No program on this computer opens book.epub: '), failed)
        opened = pathlib.Path(self.home) / '.cache/org.larkpost.app/opened-attachments' / f"{book['id']}-0"
        self.assertEqual((opened / 'book.epub').read_bytes(), document)
        self.assertEqual(sorted(p.name for p in opened.iterdir()), ['book.epub'])

    # --- mail leaves ---

    def draft(self, subject, send_at):
        return {'draft': {'accountId': self.account, 'to': 'carol@example.com', 'cc': '', 'bcc': '',
                          'subject': subject, 'html': '<p>See you there.</p>', 'inReplyTo': None,
                          'references': None, 'attachments': [], 'forwarded': None, 'inlineImages': [],
                          'sendAt': send_at}}

    def test_sent_after_the_undo_window_once_with_its_sent_copy_and_undo_delivers_nothing(self):
        before = len(self.smtp.delivered())

        # Taken back within its window: never delivered.
        kept_at = int(time.time()) + 3
        kept = self.window.invoke('send_message', self.draft('Taken back', kept_at))
        self.assertIs(self.window.invoke('cancel_send', {'id': kept}), True)

        sent_at = int(time.time()) + 2
        self.window.invoke('send_message', self.draft('Lunch on Friday', sent_at))
        self.assertEqual(len(self.smtp.delivered()), before, 'delivered before its undo window ended')
        delivered = wait_until(lambda: self.smtp.delivered()[before:], 'the delivery')
        self.assertGreaterEqual(time.time(), sent_at)
        self.assertEqual(delivered[0]['to'], ['carol@example.com'])
        self.assertIn('Subject: Lunch on Friday', delivered[0]['data'])
        wait_until(lambda: 'Lunch on Friday' in self.server_subjects('Sent'), 'the Sent copy')
        self.assertEqual(self.window.invoke('list_outbox'), [])

        # Past both send times and a tick more: one delivery, one Sent copy, nothing of the cancelled one.
        time.sleep(max(0.0, kept_at + 1.5 - time.time()))
        self.assertEqual([m for m in self.smtp.delivered()[before:]], delivered)
        self.assertEqual(self.server_subjects('Sent'), ['Lunch on Friday'])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
