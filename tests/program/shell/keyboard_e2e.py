"""The first steps of a new user who works the real program's window with the keyboard alone: the
welcome screens take the focus and keep Tab inside, lead to the inbox by keys, and Settings opened
from the keyboard holds the focus until Escape gives it back to its button.
Run inside window_session.sh, which gives it a display, a session bus, a keyring and an empty HOME.
   keyboard_e2e.py <test build of larkpost>"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window  # noqa: E402

PROGRAM = sys.argv[1]
WELCOME = 'Welcome to Larkpost'

# Where the focus is: null on the page's body, else the element's role, name, checked state and the
# label of the dialog holding it.
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const dialog = e.closest('[role=dialog]');
return {role: e.getAttribute('role') || e.tagName.toLowerCase(),
        name: e.getAttribute('aria-label') || e.textContent.trim().slice(0, 60),
        checked: e.getAttribute('aria-checked'),
        dialog: dialog ? dialog.getAttribute('aria-label') : null};
"""
FOCUS_ON = """
const e = document.activeElement;
return Boolean(e) && e !== document.body && (e.getAttribute('aria-label') || e.textContent.trim()) === arguments[0];
"""
DIALOG_SHOWN = "return Boolean(document.querySelector(`[role=dialog][aria-label='${arguments[0]}']`))"
DIALOG_GONE = "return !document.querySelector(`[role=dialog][aria-label='${arguments[0]}']`)"


class KeyboardTest(unittest.TestCase):
    def setUp(self):
        self.w = Window(PROGRAM)

    def tearDown(self):
        self.w.close()

    def focused(self, step):
        where = self.w.script(FOCUSED)
        self.assertIsNotNone(where, f'{step}: the focus fell to the page\'s body')
        return where

    def tab_to(self, wanted, step, back=False, presses=40):
        for _ in range(presses):
            if back:
                self.w.chord('Shift', 'Tab')
            else:
                self.w.press('Tab')
            where = self.focused(step)
            if wanted(where):
                return where
        raise AssertionError(f'{step}: {presses} presses of Tab never reached it')

    def tab_stays_in(self, dialog, step, presses=20):
        for _ in range(presses):
            self.w.press('Tab')
            where = self.focused(step)
            self.assertEqual(where['dialog'], dialog, f'{step}: Tab left the dialog for {where}')

    def wait_for_focus(self, name, step):
        self.w.wait_for(FOCUS_ON, name, what=f'{step}: the focus on "{name}"')

    def test_the_welcome_and_settings_hold_the_focus_and_give_it_back(self):
        w = self.w
        w.wait_for(DIALOG_SHOWN, WELCOME, what='the welcome screens')
        self.wait_for_focus('Mail that stays yours', 'welcome')
        self.tab_stays_in(WELCOME, 'welcome')

        named = lambda name: lambda where: where['name'] == name  # noqa: E731
        self.tab_to(named('Get started'), 'welcome')
        w.press('Enter')
        self.wait_for_focus('Add your mail account', 'account step')
        self.tab_to(named('Do this later'), 'account step')
        w.press('Enter')
        self.wait_for_focus('Make it yours', 'look step')
        # A radio group is one stop and the arrow keys choose (this build asks no usage question).
        self.tab_to(lambda where: where['role'] == 'radio' and where['name'] == 'Match my computer', 'theme choice')
        w.press('ArrowRight')
        answer = self.focused('theme answer')
        self.assertEqual((answer['name'], answer['checked']), ('Light', 'true'))
        self.tab_to(named('Continue'), 'look step')
        w.press('Enter')
        self.wait_for_focus("You're all set", 'ready step')
        self.tab_to(named('Open my inbox'), 'ready step')
        w.press('Enter')
        w.wait_for(DIALOG_GONE, WELCOME, what='the welcome screens closed')
        self.focused('the window after the welcome')
        w.keep_screenshot('keyboard-1-inbox')

        self.tab_to(named('Settings'), 'to Settings', back=True)
        w.press('Enter')
        w.wait_for(DIALOG_SHOWN, 'Settings', what='the settings')
        self.wait_for_focus('Accounts', 'settings')
        self.tab_stays_in('Settings', 'settings')
        w.keep_screenshot('keyboard-2-settings')
        w.press('Escape')
        w.wait_for(DIALOG_GONE, 'Settings', what='the settings closed')
        self.assertEqual(self.focused('after Escape')['name'], 'Settings')


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
