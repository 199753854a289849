"""The real program's window, driven through WebKitGTK's WebDriver (WebKitWebDriver) with nothing
but HTTP and JSON. The driver starts the program itself, with exactly the arguments given; every
request has its own time limit, because a program that never allows automation leaves the session
request hanging."""
import base64
import email
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

PAGE = 'larkpost://localhost/index.html'
DRIVER = '/usr/bin/WebKitWebDriver'
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
ARTIFACTS = os.environ.get('LARKPOST_TEST_ARTIFACTS')
KEYS = {'Delete': '\ue017', 'ArrowDown': '\ue015', 'ArrowRight': '\ue014', 'Control': '\ue009', 'Escape': '\ue00c',
        'Tab': '\ue004', 'Enter': '\ue007', 'Shift': '\ue008'}


INVOKE = """
const [command, args, done] = arguments;
window.__LARKPOST_IPC__.invoke(command, args).then(
  (answer) => done({answer}), (failed) => done({failed: String(failed)}));
"""

# Clicks a folder of one account in the sidebar; false while the sidebar does not show it yet.
CLICK_FOLDER = """
const [account, name] = arguments;
const blocks = [...document.querySelectorAll('nav[aria-label=Folders] div.mt-3')];
const block = blocks.find((b) => b.firstChild.textContent === account);
const button = block && [...block.querySelectorAll('button')].find((b) => b.textContent.startsWith(name));
if (button) button.click();
return Boolean(button);
"""


# Clicks the first enabled button (or radio) in the element found by CSS whose accessible name or
# text is the name given, else whose text starts with it; false while there is none.
CLICK_BUTTON = """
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
BUTTONS = """
const root = document.querySelector(arguments[0]);
return root ? [...root.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]) : null;
"""

# The text of the window's toast (the status line with a Dismiss button), or ''.
TOAST = """
const toast = [...document.querySelectorAll('[role=status]')].find((s) => s.querySelector('[aria-label=Dismiss]'));
return toast ? toast.firstChild.textContent : '';
"""

# Every "sync-progress" report the page hears, with when it came; IDLE_SINCE is true once a pass
# has gone idle at or after the given time (the page's Date.now()).
RECORD_PROGRESS = """
window.__progress = [];
window.__LARKPOST_IPC__.listen('sync-progress', (p) => window.__progress.push({...p, at: Date.now()}));
"""
IDLE_SINCE = "return window.__progress.some((p) => p.phase === 'idle' && p.at >= arguments[0])"


def wait_until(condition, what, timeout=90, step=0.1):
    """Waits until condition() gives a true value, and gives that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'waited in vain for {what}')
        time.sleep(step)


class Peer:
    """A server helper of the network tests (tests/imap/dovecot_server.py, the SMTP peer): its first
    line describes it in JSON; closing its input ends it."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen(['/usr/bin/python3', os.path.join(TESTS, script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()


def dovecot(*users):
    """A private Dovecot; `users` as user=password beside the fixed ones."""
    return Peer(os.path.join('imap', 'dovecot_server.py'), *users)


class SmtpPeer(Peer):
    """aiosmtpd signing in one user with one password, keeping every message it accepts."""

    def __init__(self, user, password):
        super().__init__(os.path.join('accounts', 'data', 'smtp_peer.py'), user, password)
        self.port, self.spool = self.info['plain'], self.info['spool']

    def delivered(self):
        """Each accepted message in order: {'from', 'to', 'data', 'login'}."""
        found = []
        # Only whole messages: the server writes each one under another name first.
        whole = [name for name in os.listdir(self.spool) if name.endswith('.json')]
        for name in sorted(whole, key=lambda n: int(n.split('.')[0])):
            with open(os.path.join(self.spool, name)) as file:
                found.append(json.load(file))
        return found


def header_values(imap, folder, field):
    """One header's value for each message of a folder, in the server's order, read without
    marking anything seen."""
    imap.select(folder, readonly=True)
    _, found = imap.search(None, 'ALL')
    values = []
    for number in found[0].split():
        _, data = imap.fetch(number, f'(BODY.PEEK[HEADER.FIELDS ({field.upper()})])')
        values.append(email.message_from_bytes(data[0][1])[field])
    return values


class WebDriverError(Exception):
    pass


class CommandFailed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Window:
    def __init__(self, program, limit=90, home=None):
        """`home`: the program's HOME, when it is not the one of this process."""
        self.program = os.path.realpath(program)
        self.limit = limit
        self.port = free_port()
        env = dict(os.environ, HOME=home) if home else None
        self.driver = subprocess.Popen([DRIVER, f'--port={self.port}', '--host=127.0.0.1'], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        try:
            self._wait_for_driver()
            answer = self._request('POST', '/session', {'capabilities': {'alwaysMatch': {
                'webkitgtk:browserOptions': {'binary': self.program, 'args': ['--automation']}}}})
            self.session = answer['sessionId']
            self.call('POST', '/timeouts', {'script': self.limit * 1000})
            # The program's own first load may still be running: load the page explicitly.
            self.call('POST', '/url', {'url': PAGE})
        except Exception:
            self.close()
            raise

    def _wait_for_driver(self):
        deadline = time.monotonic() + self.limit
        while time.monotonic() < deadline:
            try:
                self._request('GET', '/status', timeout=2)
                return
            except (OSError, WebDriverError):
                if self.driver.poll() is not None:
                    raise WebDriverError('WebKitWebDriver ended at start')
                time.sleep(0.1)
        raise WebDriverError('WebKitWebDriver did not answer')

    def _request(self, method, path, body=None, timeout=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f'http://127.0.0.1:{self.port}{path}', data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(request, timeout=timeout or self.limit) as response:
                return json.loads(response.read() or b'{}').get('value', {})
        except urllib.error.HTTPError as failure:
            raise WebDriverError(f'{method} {path}: {failure.code} {failure.read()[:500]!r}') from None

    def call(self, method, path, body=None):
        return self._request(method, f'/session/{self.session}{path}', body)

    def script(self, source, *args):
        return self.call('POST', '/execute/sync', {'script': source, 'args': list(args)})

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge, as the page does: its answer, or
        CommandFailed with the back end's text."""
        outcome = self.call('POST', '/execute/async', {'script': INVOKE, 'args': [command, args or {}]})
        if 'failed' in outcome:
            raise CommandFailed(outcome['failed'])
        return outcome.get('answer')

    def skip_first_start_screens(self):
        """Marks the welcome screens as done and this version's changes as seen, then reloads the
        page: tests that are not about those screens would otherwise find them covering the window."""
        self.invoke('set_setting', {'key': 'onboarded', 'value': 'yes'})
        version = self.invoke('app_info')['version']
        self.invoke('set_setting', {'key': 'seen_version', 'value': version})
        self.call('POST', '/url', {'url': 'larkpost://localhost/index.html'})

    def wait_for(self, source, *args, what='the page', timeout=None):
        """Waits until a script returns a true value, and gives that value."""
        return wait_until(lambda: self.script(source, *args), what, timeout or self.limit, step=0.05)

    def click_button(self, name, scope='body'):
        """Clicks a button by its text or accessible name as soon as one is there and enabled."""
        try:
            self.wait_for(CLICK_BUTTON, scope, name, what=f'"{name}" to click')
        except AssertionError:
            raise AssertionError(f'no "{name}" to click in {scope}: {self.script(BUTTONS, scope)}') from None

    def toast(self):
        return self.script(TOAST)

    def wait_for_toast(self, start=''):
        """Waits for a toast whose text starts with `start`, and gives its text."""
        def shown():
            text = self.toast()
            return text.startswith(start) and text
        return wait_until(shown, f'a toast "{start}…"', self.limit, step=0.05)

    def element(self, css):
        found = self.call('POST', '/element', {'using': 'css selector', 'value': css})
        return next(iter(found.values()))

    def click(self, element):
        self.call('POST', f'/element/{element}/click', {})

    def press(self, *keys):
        """Presses keys one after the other on the focused element, as a keyboard would."""
        actions = []
        for key in keys:
            actions += [{'type': 'keyDown', 'value': KEYS.get(key, key)}, {'type': 'keyUp', 'value': KEYS.get(key, key)}]
        self.call('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def type(self, element, text):
        """Types into an element as a keyboard would, after what it already holds."""
        self.call('POST', f'/element/{element}/value', {'text': text})

    def chord(self, *keys):
        """Holds keys down together and lets them go, as Ctrl+Z is pressed."""
        keys = [KEYS.get(key, key) for key in keys]
        actions = [{'type': 'keyDown', 'value': key} for key in keys]
        actions += [{'type': 'keyUp', 'value': key} for key in reversed(keys)]
        self.call('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def replace(self, element, text):
        """Selects everything an input holds with Ctrl+A and types the text over it."""
        self.click(element)
        self.chord('Control', 'a')
        self.type(element, text)

    def screenshot(self, path):
        with open(path, 'wb') as file:
            file.write(base64.b64decode(self.call('GET', '/screenshot')))

    def keep_screenshot(self, name):
        """A screenshot kept as test output, where the test run asks for one."""
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            self.screenshot(os.path.join(ARTIFACTS, f'{name}.png'))

    def close(self):
        if self.session:
            try:
                self._request('DELETE', f'/session/{self.session}', timeout=20)
            except (OSError, WebDriverError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            self.driver.wait(timeout=20)
        self._stop_program()

    def _stop_program(self):
        """Ends a program the driver left running: only this session's program, found by its file."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            left = [pid for pid in os.listdir('/proc') if pid.isdigit() and self._runs_program(pid)]
            if not left:
                return
            if time.monotonic() > deadline - 5:
                for pid in left:
                    os.kill(int(pid), 15)
            time.sleep(0.2)

    def _runs_program(self, pid):
        try:
            return os.readlink(f'/proc/{pid}/exe') == self.program
        except OSError:
            return False
