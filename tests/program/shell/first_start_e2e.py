"""A new user's first start in the real program, against a private Dovecot and aiosmtpd on
127.0.0.1, driven through the page as a user drives it: the welcome screens on an empty home, an
account added through the form, its mail listed and opened, a reply written and sent with its Sent
copy, an archive taken back, a setting that survives a restart, and a removal that leaves no
account and no saved password. Commands are called only to read state for the checks.
Run inside window_session.sh, which gives it a display, a session bus, a keyring and a HOME.
   first_start_e2e.py <test build of larkpost>"""
import email.policy
import email.utils
import imaplib
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import (  # noqa: E402
    CLICK_FOLDER, IDLE_SINCE, RECORD_PROGRESS, SmtpPeer, Window, dovecot, header_values, wait_until)

PROGRAM = sys.argv[1]
ADDRESS, NAME, PASSWORD = 'ann@localhost', 'Ann Example', 'first-start'
SUBJECT, ORIGINAL_ID = 'Welcome aboard', '<first-start@example.org>'
REPLY = 'Thank you, Bea! Glad to be here.'
# The undo setting's default, which the user never changes here.
UNDO_SECONDS = 10
# How long after an archive the program asks the server to move the message; see the store's moves.
MOVE_WAKE_SECONDS = 7

TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent : ''"
CHOOSE = """
const [css, value] = arguments;
const select = document.querySelector(css);
Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
select.dispatchEvent(new Event('change', {bubbles: true}));
"""
ROWS = "[...document.querySelectorAll('[role=option]')]"
CLICK_ROW = f"{ROWS}.find((r) => r.textContent.includes(arguments[0])).click()"
LISTED = f"return {ROWS}.some((r) => r.textContent.includes(arguments[0]))"
NOT_LISTED = f"return !{ROWS}.some((r) => r.textContent.includes(arguments[0]))"
WELCOME = '[role=dialog][aria-label="Welcome to Larkpost"]'
ADD = '[role=dialog]:has(input[type=email])'
SETTINGS = '[role=dialog][aria-label=Settings]'
QUICK_REPLY = 'div:has(> #quick-reply)'
ACTIONS = '[role=toolbar][aria-label="Message actions"]'
PANE_EMPTY = f"return !document.querySelector('{ACTIONS}')"
TOAST = '[role=status]:has([aria-label=Dismiss])'


class FirstStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = dovecot(f'{ADDRESS}={PASSWORD}')
        cls.smtp = SmtpPeer(ADDRESS, PASSWORD)
        message = (f'From: Bea Keller <bea@example.org>\r\nTo: {ADDRESS}\r\nSubject: {SUBJECT}\r\n'
                   f'Date: {email.utils.formatdate()}\r\nMessage-ID: {ORIGINAL_ID}\r\n\r\n'
                   'Glad you are here.\r\n')
        with cls.imap() as imap:
            imap.append('INBOX', None, None, message.encode())

    @classmethod
    def tearDownClass(cls):
        cls.smtp.close()
        cls.dovecot.close()

    @classmethod
    def imap(cls):
        connection = imaplib.IMAP4('127.0.0.1', cls.dovecot.info['plain'])
        connection.login(ADDRESS, PASSWORD)
        return connection

    def message_ids_on_server(self, folder):
        with self.imap() as imap:
            return header_values(imap, folder, 'Message-ID')

    def keyring_entry(self):
        found = subprocess.run(['secret-tool', 'lookup', 'service', 'Larkpost', 'account', ADDRESS],
                               capture_output=True, text=True, timeout=30)
        return found.stdout

    def test_a_new_user_is_welcomed_adds_an_account_reads_replies_archives_and_removes_it(self):
        w = Window(PROGRAM)
        try:
            w.wait_for(f"return Boolean(document.querySelector('{WELCOME}'))", what='the welcome screens')
            w.keep_screenshot('first-start-1-welcome')
            w.click_button('Get started', WELCOME)
            w.click_button('Other mail account', WELCOME)
            self.add_account(w)
            # The screens move on to the Look step by themselves once the account is stored.
            w.wait_for(TEXT, WELCOME, what='the Look step', timeout=120)
            w.wait_for(f"return document.querySelector('{WELCOME}').textContent.includes('Make it yours')",
                       what='the Look step after adding the account')
            # This build has no usage-count endpoint: the question is not asked, nothing holds Continue.
            self.assertFalse(w.script(f"return document.querySelector('{WELCOME}').textContent.includes('Let me know')"),
                             'the usage count is asked for with nowhere to send it')
            w.click_button('Continue', WELCOME)
            w.click_button('Open my inbox', WELCOME)
            w.wait_for(LISTED, SUBJECT, what='the delivered message in the list', timeout=120)
            w.script(CLICK_ROW, SUBJECT)
            w.wait_for("return document.querySelector('[role=option][aria-selected=true]')?.textContent.includes(arguments[0])",
                       SUBJECT, what='the message open')
            w.keep_screenshot('first-start-3-inbox')

            self.reply_and_find_the_sent_copy(w)
            self.archive_and_undo(w)

            w.click_button('Settings')
            w.click_button('Appearance', SETTINGS)
            w.click_button('Dark', SETTINGS)
            w.keep_screenshot('first-start-8-settings')
        finally:
            w.close()

        w = Window(PROGRAM)
        try:
            w.wait_for("return document.querySelectorAll('[role=option]').length > 0", what='the list after a restart')
            self.assertFalse(w.script(f"return Boolean(document.querySelector('{WELCOME}'))"),
                             'the welcome screens come back')
            self.assertEqual(w.invoke('get_setting', {'key': 'theme'}), 'dark')
            self.assertTrue(self.keyring_entry(), 'no saved password after adding the account')
            w.click_button('Settings')
            w.click_button('Accounts', SETTINGS)
            w.click_button(f'Remove {ADDRESS}', SETTINGS)
            w.click_button('Remove', SETTINGS)
            w.wait_for(f"return document.querySelector('{SETTINGS}').textContent.includes('No accounts yet.')",
                       what='the account gone', timeout=120)
            w.keep_screenshot('first-start-9-removed')
            self.assertEqual(w.invoke('list_accounts'), [])
            wait_until(lambda: not self.keyring_entry(), 'the saved password removed with its account', timeout=30)
        finally:
            w.close()

    def add_account(self, w):
        w.wait_for(TEXT, ADD, what='the add-account form')
        w.type(w.element(f'{ADD} input[type=email]'), ADDRESS)
        w.type(w.element(f'{ADD} input:not([type]):not([aria-label])'), NAME)
        w.type(w.element(f'{ADD} input[type=password]'), PASSWORD)
        # The encryption first: choosing it sets the port to that encryption's usual one.
        for server, port in (('Incoming server (IMAP)', self.dovecot.info['plain']),
                             ('Outgoing server (SMTP)', self.smtp.port)):
            w.replace(w.element(f'{ADD} [aria-label="{server} host"]'), '127.0.0.1')
            w.script(CHOOSE, f'{ADD} [aria-label="{server} encryption"]', 'none')
            w.replace(w.element(f'{ADD} [aria-label="{server} port"]'), str(port))
        w.keep_screenshot('first-start-2-add-account')
        w.click_button('Add account', ADD)

    def reply_and_find_the_sent_copy(self, w):
        w.type(w.element('#quick-reply'), REPLY)
        w.click_button('Send', QUICK_REPLY)
        clicked = time.monotonic()
        w.wait_for_toast('Sending in')
        w.keep_screenshot('first-start-4-reply-countdown')
        delivered = wait_until(self.smtp.delivered, 'the reply at the SMTP server', timeout=60 + UNDO_SECONDS)
        self.assertGreaterEqual(time.monotonic() - clicked, UNDO_SECONDS - 1, 'sent before the undo countdown ended')
        self.assertEqual(len(delivered), 1)
        self.assertEqual(delivered[0]['from'], ADDRESS)
        self.assertEqual(delivered[0]['to'], ['bea@example.org'])
        reply = email.message_from_string(delivered[0]['data'], policy=email.policy.default)
        self.assertEqual(email.utils.parseaddr(reply['From']), (NAME, ADDRESS))
        self.assertEqual(email.utils.parseaddr(reply['To']), ('Bea Keller', 'bea@example.org'))
        self.assertEqual(reply['Subject'], f'Re: {SUBJECT}')
        self.assertEqual(reply['In-Reply-To'], ORIGINAL_ID)
        self.assertIn(ORIGINAL_ID, reply['References'].split())
        self.assertLess(abs(email.utils.parsedate_to_datetime(reply['Date']).timestamp() - time.time()), 300)
        own_id = reply['Message-ID']
        self.assertRegex(own_id, r'^<[^<>@\s]+@[^<>@\s]+>$')
        self.assertNotEqual(own_id, ORIGINAL_ID)
        self.assertIn(REPLY, reply.get_body(('plain',)).get_content())

        # The Sent copy is the message that went out, on the server and then in the window.
        wait_until(lambda: self.message_ids_on_server('Sent') == [own_id], 'the Sent copy on the server', timeout=60)
        w.wait_for(CLICK_FOLDER, ADDRESS, 'Sent', what="the account's Sent folder")
        w.wait_for(LISTED, f'Re: {SUBJECT}', what='the Sent copy in the window', timeout=60)
        w.keep_screenshot('first-start-5-sent')

    def archive_and_undo(self, w):
        w.script(RECORD_PROGRESS)
        w.wait_for(CLICK_FOLDER, ADDRESS, 'Inbox', what="the account's inbox")
        w.wait_for(LISTED, SUBJECT, what='the message back in the inbox list')
        # Undone once by the toast's button and once by Ctrl+Z.
        for undo in ('button', 'keys'):
            w.script(CLICK_ROW, SUBJECT)
            # Read before the click: the program's wake counts from the moment it moved the message.
            archived_at = w.script('return Date.now()')
            w.click_button('Archive', ACTIONS)
            w.wait_for(NOT_LISTED, SUBJECT, what='the message out of the inbox')
            w.wait_for_toast('1 message archived')
            w.wait_for(PANE_EMPTY, what='the reading pane emptied')
            w.keep_screenshot(f'first-start-6-archived-{undo}')
            self.assertTrue(w.script(PANE_EMPTY), 'the archived message came back into the reading pane')
            if undo == 'button':
                w.click_button('Undo', TOAST)
            else:
                w.chord('Control', 'z')
            w.wait_for_toast('Undone')
            w.wait_for(LISTED, SUBJECT, what=f'the message back after the undo by {undo}')
            w.keep_screenshot(f'first-start-7-undone-{undo}')
        # The program asks the server to move an archived message once the undo time is over: a
        # round after that which left the message where it was shows the undo reached the server.
        w.wait_for(IDLE_SINCE, archived_at + MOVE_WAKE_SECONDS * 1000, what='a sync round after the undo time',
                   timeout=60)
        self.assertEqual(self.message_ids_on_server('INBOX'), [ORIGINAL_ID])
        self.assertEqual(self.message_ids_on_server('Archive'), [])
        w.wait_for(LISTED, SUBJECT, what='the message still listed after that round')


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
