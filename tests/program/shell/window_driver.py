"""The real program's window, driven through WebKitGTK's WebDriver (WebKitWebDriver) with nothing
but HTTP and JSON. The driver starts the program itself, with exactly the arguments given; every
request has its own time limit, because a program that never allows automation leaves the session
request hanging."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

PAGE = 'larkpost://localhost/index.html'
DRIVER = '/usr/bin/WebKitWebDriver'
KEYS = {'Delete': '\ue017', 'ArrowDown': '\ue015', 'Control': '\ue009', 'Escape': '\ue00c'}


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
        deadline = time.monotonic() + (timeout or self.limit)
        while True:
            value = self.script(source, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f'waited in vain for {what}')
            time.sleep(0.05)

    def element(self, css):
        found = self.call('POST', '/element', {'using': 'css selector', 'value': css})
        return next(iter(found.values()))

    def click(self, element):
        self.call('POST', f'/element/{element}/click', {})

    def type(self, element, text):
        """Types into an element key by key, as a keyboard would."""
        self.call('POST', f'/element/{element}/value', {'text': text})

    def press(self, *keys):
        """Presses keys one after the other on the focused element, as a keyboard would."""
        actions = []
        for key in keys:
            actions += [{'type': 'keyDown', 'value': KEYS.get(key, key)}, {'type': 'keyUp', 'value': KEYS.get(key, key)}]
        self.call('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def type(self, element, text):
        """Types into an element as a keyboard would, after what it already holds."""
        self.call('POST', f'/element/{element}/value', {'text': text})

    def replace(self, element, text):
        """Selects everything an input holds with Ctrl+A and types the text over it."""
        self.click(element)
        control = KEYS['Control']
        self.call('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': [
            {'type': 'keyDown', 'value': control}, {'type': 'keyDown', 'value': 'a'},
            {'type': 'keyUp', 'value': 'a'}, {'type': 'keyUp', 'value': control}]}]})
        self.type(element, text)

    def screenshot(self, path):
        with open(path, 'wb') as file:
            file.write(base64.b64decode(self.call('GET', '/screenshot')))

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
