"""The mail window in the real program: a seeded encrypted database, the page in WebKitGTK, the
real back end. Run inside window_session.sh, which gives it a display, a session bus, a keyring
and a HOME of its own.
   window_e2e.py <test build of larkpost> <seed_mailbox>"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import CLICK_FOLDER, Window  # noqa: E402

PROGRAM, SEED = sys.argv[1], sys.argv[2]

ROWS = "return document.querySelectorAll('[role=option]').length"
FOLDER_NAMES = "return [...document.querySelectorAll('nav[aria-label=Folders] button')].map((b) => b.textContent)"
# A row's third line: the message's preview, unlike subjects never shared by a conversation.
PREVIEW_OF_SELECTED = "const r = document.querySelector('[role=option][aria-selected=true]'); return r ? r.querySelector('.min-w-0 > div:nth-child(3)').textContent : null"
LISTED = "return [...document.querySelectorAll('[role=option]')].some((r) => r.querySelector('.min-w-0 > div:nth-child(3)').textContent === arguments[0])"


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([SEED, '300'], check=True, timeout=120)

    def setUp(self):
        self.window = Window(PROGRAM)
        self.window.skip_first_start_screens()

    def tearDown(self):
        self.window.close()

    def test_list_folders_and_a_delete_that_comes_back_through_mail_changed(self):
        w = self.window
        w.wait_for(ROWS, what='message rows from the database')
        folders = w.script(FOLDER_NAMES)
        for name in ('All inboxes', 'INBOX', 'Trash', 'Sent'):
            self.assertTrue(any(text.startswith(name) for text in folders), f'{name} missing in {folders}')
        self.assertIn('me@work.example', w.script("return document.querySelector('nav[aria-label=Folders]').textContent"))
        w.script("window.__changes = 0; window.__LARKPOST_IPC__.listen('mail-changed', () => { window.__changes += 1; })")

        w.click(w.element('[role=option]'))
        preview = w.wait_for(PREVIEW_OF_SELECTED, what='the first message open')
        w.press('Delete')
        self.assertEqual(w.wait_for_toast(), '1 message deleted')
        w.wait_for('return window.__changes > 0', what='mail-changed from the back end')
        # The reload after mail-changed lists the folder as the database has it now.
        rows_before = w.script(ROWS)
        w.wait_for(f'{ROWS} >= arguments[0]', rows_before, what='the reloaded list')
        self.assertFalse(w.script(LISTED, preview), 'the deleted message is listed again')
        w.keep_screenshot('window-real')

        self.assertTrue(w.script(CLICK_FOLDER, 'me@example.org', 'Trash'))
        w.wait_for(LISTED, preview, what='the deleted message in Trash')

    def test_update_commands_of_a_build_without_an_update_address(self):
        w = self.window
        w.wait_for(ROWS, what='the window')
        w.script("""
window.__answers = {};
for (const name of ['update_status', 'check_update', 'install_update'])
  window.__LARKPOST_IPC__.invoke(name, {}).then(
    (value) => { window.__answers[name] = ['resolved', value]; },
    (text) => { window.__answers[name] = ['rejected', String(text)]; });
""")
        answers = w.wait_for('return Object.keys(window.__answers).length === 3 && window.__answers',
                             what='the three update answers')
        self.assertEqual(answers['update_status'], ['resolved', None])
        self.assertEqual(answers['check_update'], ['rejected', 'This copy of Larkpost does not check for updates.'])
        # A build from source is updated from the download page, never by the app itself.
        self.assertEqual(answers['install_update'],
                         ['rejected', 'This copy of Larkpost is updated by your system, not by the app.'])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
