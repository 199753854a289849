"""Drafts and signatures in the real program: what the page stores through the back end is there,
sanitised, after the program is started again. Run inside window_session.sh.
   drafts_e2e.py <test build of larkpost> <seed_mailbox>"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window  # noqa: E402

PROGRAM, SEED = sys.argv[1], sys.argv[2]

# The page's own bridge, as its command client calls it; the answer or the error text.
INVOKE = """
const [name, args, done] = arguments;
window.__LARKPOST_IPC__.invoke(name, args).then((value) => done({ ok: value === undefined ? null : value }),
                                               (failure) => done({ error: String(failure) }));
"""
READY = "return Boolean(window.__LARKPOST_IPC__) && document.querySelectorAll('nav[aria-label=Folders] button').length > 0"


class DraftsWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([SEED, '50'], check=True, timeout=120)

    def invoke(self, window, name, args=None):
        answer = window.call('POST', '/execute/async', {'script': INVOKE, 'args': [name, args or {}]})
        self.assertNotIn('error', answer, f'{name}: {answer}')
        return answer['ok']

    def test_signatures_and_a_draft_outlive_the_program(self):
        w = Window(PROGRAM)
        try:
            w.wait_for(READY, what='the folders')
            account = next(a for a in self.invoke(w, 'list_accounts') if a['address'] == 'me@example.org')['id']
            signature = self.invoke(w, 'save_signature', {'signature': {
                'id': 0, 'name': 'Work', 'html': '<p>Regards</p><script>alert(1)</script>', 'layout': 'left',
                'image': ''}})
            self.invoke(w, 'set_signature_defaults', {'defaults': {'accountId': account, 'newId': signature}})
            content = json.dumps({'subject': 'Unsent plan', 'html': '<p>half written</p>', 'attachments': []})
            draft = self.invoke(w, 'save_draft', {'id': None, 'accountId': account, 'content': content,
                                                  'messageId': None})
        finally:
            w.close()

        w = Window(PROGRAM)
        try:
            w.wait_for(READY, what='the folders after a restart')
            self.assertEqual(self.invoke(w, 'list_signatures'), [
                {'id': signature, 'name': 'Work', 'html': '<p>Regards</p>', 'layout': 'text', 'image': ''}])
            self.assertIn({'accountId': account, 'newId': signature, 'replyId': None},
                          self.invoke(w, 'signature_defaults'))
            stored = self.invoke(w, 'list_drafts')
            self.assertEqual([(d['id'], d['accountId'], d['content']) for d in stored], [(draft, account, content)])
            self.assertIsNone(self.invoke(w, 'delete_draft', {'id': draft}))
            self.assertEqual(self.invoke(w, 'list_drafts'), [])
        finally:
            w.close()


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
