"""A new user's first start in the real program, against a private Dovecot on 127.0.0.1: the
welcome screens on an empty home, an account added through the form, its mail listed and opened,
a setting that survives a restart, and a removal that leaves no account and no saved password.
Run inside window_session.sh, which gives it a display, a session bus, a keyring and a HOME.
   first_start_e2e.py <test build of larkpost> <dovecot_server.py>"""
import email.utils
import imaplib
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window  # noqa: E402

PROGRAM, DOVECOT = sys.argv[1], sys.argv[2]
ARTIFACTS = os.environ.get('LARKPOST_TEST_ARTIFACTS')
ADDRESS, PASSWORD = 'ann@localhost', 'first-start'
SUBJECT = 'Welcome aboard'

# Finds a button or a radio by its visible text or accessible name, inside an element found by CSS.
CLICK = """
const [scope, name] = arguments;
const root = document.querySelector(scope);
const buttons = root ? [...root.querySelectorAll('button, [role=radio]')] : [];
const found = buttons.find((b) => b.getAttribute('aria-label') === name || b.textContent.trim() === name)
  ?? buttons.find((b) => b.textContent.trim().startsWith(name));
// A click may disable the button at once (a form that is now busy): decide before clicking.
const enabled = Boolean(found && !found.disabled);
if (enabled) found.click();
return enabled;
"""
TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent : ''"
INVOKE = """
const [name, args, done] = arguments;
window.__LARKPOST_IPC__.invoke(name, args).then((v) => done({ok: v}), (e) => done({error: String(e)}));
"""
WELCOME = '[role=dialog][aria-label="Welcome to Larkpost"]'
ADD = '[role=dialog]:has(input[type=email])'
SETTINGS = '[role=dialog][aria-label=Settings]'


class FirstStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = subprocess.Popen(['/usr/bin/python3', DOVECOT, f'{ADDRESS}={PASSWORD}'],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.ports = json.loads(cls.dovecot.stdout.readline())
        imap = imaplib.IMAP4('127.0.0.1', cls.ports['plain'])
        imap.login(ADDRESS, PASSWORD)
        message = (f'From: Bea Keller <bea@example.org>\r\nTo: {ADDRESS}\r\nSubject: {SUBJECT}\r\n'
                   f'Date: {email.utils.formatdate()}\r\nMessage-ID: <first-start@example.org>\r\n\r\n'
                   'Glad you are here.\r\n')
        imap.append('INBOX', None, None, message.encode())
        imap.logout()

    @classmethod
    def tearDownClass(cls):
        cls.dovecot.stdin.close()
        cls.dovecot.wait(timeout=30)

    def shot(self, window, name):
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            window.screenshot(os.path.join(ARTIFACTS, f'first-start-{name}.png'))

    def click(self, window, scope, name):
        try:
            window.wait_for(CLICK, scope, name, what=f'"{name}" to click')
        except AssertionError:
            buttons = window.script("const r = document.querySelector(arguments[0]); return r ? [...r.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]) : null", scope)
            raise AssertionError(f'no "{name}" to click in {scope}: {buttons}') from None

    def invoke(self, window, name, args=None):
        answer = window.call('POST', '/execute/async', {'script': INVOKE, 'args': [name, args or {}]})
        self.assertNotIn('error', answer, f'{name}: {answer}')
        return answer['ok']

    def keyring_entry(self):
        found = subprocess.run(['secret-tool', 'lookup', 'service', 'Larkpost', 'account', ADDRESS],
                               capture_output=True, text=True, timeout=30)
        return found.stdout

    def test_a_new_user_is_welcomed_adds_an_account_reads_mail_and_removes_it(self):
        w = Window(PROGRAM)
        try:
            w.wait_for(f"return Boolean(document.querySelector('{WELCOME}'))", what='the welcome screens')
            self.shot(w, '1-welcome')
            self.click(w, WELCOME, 'Get started')
            self.click(w, WELCOME, 'Other mail account')
            w.wait_for(TEXT, ADD, what='the add-account form')
            w.type(w.element(f'{ADD} input[type=email]'), ADDRESS)
            w.type(w.element(f'{ADD} input[type=password]'), PASSWORD)
            w.replace(w.element(f'{ADD} [aria-label="Incoming server (IMAP) host"]'), '127.0.0.1')
            w.script("""const s = document.querySelector('[aria-label="Incoming server (IMAP) encryption"]');
                        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'none');
                        s.dispatchEvent(new Event('change', {bubbles: true}));""")
            w.replace(w.element(f'{ADD} [aria-label="Incoming server (IMAP) port"]'), str(self.ports['plain']))
            w.replace(w.element(f'{ADD} [aria-label="Outgoing server (SMTP) host"]'), ' ')
            self.shot(w, '2-add-account')
            self.click(w, ADD, 'Add account')
            # The screens move on to the Look step by themselves once the account is stored.
            w.wait_for(TEXT, WELCOME, what='the Look step', timeout=120)
            w.wait_for(f"return document.querySelector('{WELCOME}').textContent.includes('Make it yours')",
                       what='the Look step after adding the account')
            self.click(w, WELCOME, 'No, thanks')
            self.click(w, WELCOME, 'Continue')
            self.click(w, WELCOME, 'Open my inbox')
            row = w.wait_for("""return [...document.querySelectorAll('[role=option]')]
                                .some((r) => r.textContent.includes(arguments[0]))""", SUBJECT,
                             what='the delivered message in the list', timeout=120)
            self.assertTrue(row)
            w.script("""[...document.querySelectorAll('[role=option]')]
                        .find((r) => r.textContent.includes(arguments[0])).click()""", SUBJECT)
            w.wait_for("return document.querySelector('[role=option][aria-selected=true]')?.textContent.includes(arguments[0])",
                       SUBJECT, what='the message open')
            self.shot(w, '3-inbox')
            self.click(w, 'body', 'Settings')
            self.click(w, SETTINGS, 'Appearance')
            self.click(w, SETTINGS, 'Dark')
            self.shot(w, '4-settings')
        finally:
            w.close()

        w = Window(PROGRAM)
        try:
            w.wait_for("return document.querySelectorAll('[role=option]').length > 0", what='the list after a restart')
            self.assertFalse(w.script(f"return Boolean(document.querySelector('{WELCOME}'))"),
                             'the welcome screens come back')
            self.assertEqual(self.invoke(w, 'get_setting', {'key': 'theme'}), 'dark')
            self.assertTrue(self.keyring_entry(), 'no saved password after adding the account')
            self.click(w, 'body', 'Settings')
            self.click(w, SETTINGS, 'Accounts')
            self.click(w, SETTINGS, f'Remove {ADDRESS}')
            self.click(w, SETTINGS, 'Remove')
            w.wait_for(f"return document.querySelector('{SETTINGS}').textContent.includes('No accounts yet.')",
                       what='the account gone', timeout=120)
            self.shot(w, '5-removed')
            self.assertEqual(self.invoke(w, 'list_accounts'), [])
            deadline = time.monotonic() + 30
            while self.keyring_entry() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.keyring_entry(), '', 'the saved password outlives its account')
        finally:
            w.close()


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
