"""Drafts and signatures in the real program: what the page stores through the back end is there,
sanitised, after the program is started again, and a stored draft lists in its account's Drafts
folder. Run inside window_session.sh.
   drafts_e2e.py <test build of larkpost> <seed_mailbox>"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import CLICK_FOLDER, Window  # noqa: E402

PROGRAM, SEED = sys.argv[1], sys.argv[2]

WRITTEN_HERE = """return document.querySelector('[role=group][aria-label="Written here"]')?.textContent.includes(arguments[0]) ?? false"""
READY = "return Boolean(window.__LARKPOST_IPC__) && document.querySelectorAll('nav[aria-label=Folders] button').length > 0"


class DraftsWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([SEED, '50'], check=True, timeout=120)

    def test_signatures_and_a_draft_outlive_the_program(self):
        w = Window(PROGRAM)
        try:
            w.wait_for(READY, what='the folders')
            account = next(a for a in w.invoke('list_accounts') if a['address'] == 'me@example.org')['id']
            signature = w.invoke('save_signature', {'signature': {
                'id': 0, 'name': 'Work', 'html': '<p>Regards</p><script>alert(1)</script>', 'layout': 'left',
                'image': ''}})
            w.invoke('set_signature_defaults', {'defaults': {'accountId': account, 'newId': signature}})
            content = json.dumps({'subject': 'Unsent plan', 'html': '<p>half written</p>', 'attachments': []})
            draft = w.invoke('save_draft', {'id': None, 'accountId': account, 'content': content, 'messageId': None})
        finally:
            w.close()

        w = Window(PROGRAM)
        try:
            w.wait_for(READY, what='the folders after a restart')
            w.skip_first_start_screens()
            w.wait_for(CLICK_FOLDER, 'me@example.org', 'Drafts', what="the account's Drafts folder")
            w.wait_for(WRITTEN_HERE, 'Unsent plan', what='the stored draft under "Written here"')
            self.assertEqual(w.invoke('list_signatures'), [
                {'id': signature, 'name': 'Work', 'html': '<p>Regards</p>', 'layout': 'text', 'image': ''}])
            self.assertIn({'accountId': account, 'newId': signature, 'replyId': None},
                          w.invoke('signature_defaults'))
            stored = w.invoke('list_drafts')
            self.assertEqual([(d['id'], d['accountId'], d['content']) for d in stored], [(draft, account, content)])
            self.assertIsNone(w.invoke('delete_draft', {'id': draft}))
            self.assertEqual(w.invoke('list_drafts'), [])
        finally:
            w.close()


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
