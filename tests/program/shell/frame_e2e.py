"""The message frame in the real program's WebKitGTK window: mail HTML with scripts, internet
images and links of every kind, seeded unsanitised so the frame alone has to hold it. Local
listeners record every connection the frame makes, and a stand-in browser records what the
program opens. Run inside window_session.sh.
   frame_e2e.py <test build of larkpost> <seed_mailbox>"""
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Window  # noqa: E402

PROGRAM, SEED = sys.argv[1], sys.argv[2]
HOME = os.environ['HOME']
OPENED = os.path.join(HOME, 'opened.txt')

FRAME = "document.querySelector('iframe[title=Message]')"
# The frame's own document: the message, or the link page during a round trip.
FRAME_TEXT = f"const f = {FRAME}; return f && f.contentDocument && f.contentDocument.body ? f.contentDocument.body.textContent : ''"
SHOWS_MESSAGE = FRAME_TEXT.replace("return f &&", "return !!f &&") + ".includes('Frame check body')"
# The page's calls to the back end go as messages the window posts to itself: a listener of the
# page sees each one.
RECORD_CALLS = """
window.__calls = [];
window.addEventListener('message', (event) => {
  const call = event.data && event.data.larkpostCall;
  if (call) window.__calls.push([call.name, JSON.parse(call.args)]);
});
"""
CLICK_IN_FRAME = f"""
const link = {FRAME}.contentDocument.getElementById(arguments[0]);
const box = link.getBoundingClientRect();
const frame = {FRAME}.getBoundingClientRect();
return [frame.left + box.left + box.width / 2, frame.top + box.top + box.height / 2];
"""


class Recorder(socketserver.ThreadingTCPServer):
    """Accepts connections on a loopback port and writes down the first line each one sends: an
    HTTP request line, or TLS handshake bytes for an https address."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.seen = []
        super().__init__(('127.0.0.1', 0), RecorderHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


class RecorderHandler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(2)
        try:
            first = self.request.recv(1024)
        except OSError:
            first = b''
        self.server.seen.append(first.split(b'\r\n', 1)[0])
        if first.startswith(b'GET'):
            self.request.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')


def install_browser():
    """A default browser for http and https that only writes the address down."""
    apps = os.path.join(HOME, '.local', 'share', 'applications')
    os.makedirs(apps, exist_ok=True)
    script = os.path.join(HOME, 'browser.sh')
    with open(script, 'w') as file:
        file.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {OPENED}\n')
    os.chmod(script, 0o755)
    with open(os.path.join(apps, 'test-browser.desktop'), 'w') as file:
        file.write('[Desktop Entry]\nType=Application\nName=Test browser\n'
                   f'Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n')
    os.makedirs(os.path.join(HOME, '.config'), exist_ok=True)
    with open(os.path.join(HOME, '.config', 'mimeapps.list'), 'w') as file:
        file.write('[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n'
                   'x-scheme-handler/https=test-browser.desktop\n')


def opened():
    try:
        with open(OPENED) as file:
            return file.read().split()
    except FileNotFoundError:
        return []


class FrameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plain = Recorder()   # http: never allowed in the frame
        cls.secure = Recorder()  # https: only after "Show images"
        html = f'''<p>Frame check body</p>
<script>parent.__ran = 'script'; fetch('http://127.0.0.1:{cls.plain.port}/script');</script>
<img src="missing.png" onerror="parent.__ran = 'onerror'; new Image().src = 'http://127.0.0.1:{cls.plain.port}/onerror'">
<img src="https://127.0.0.1:{cls.secure.port}/pictures/remote.png" width="200" height="100" alt="remote">
<img src="http://127.0.0.1:{cls.plain.port}/pictures/plain.png" width="200" height="100" alt="plain">
<div style="width:20px;height:20px;background:url(https://127.0.0.1:{cls.secure.port}/pictures/background.png)"></div>
<p><a id="web" href="https://example.com/page?x=1" target="_blank">web link</a></p>
<p><a id="ftp" href="ftp://example.com/file">ftp link</a></p>
<p><a id="script" href="javascript:parent.__ran = 'link'">script link</a></p>
<p><a id="mail" href="mailto:ann@example.com?subject=Hello">mail link</a></p>'''
        with tempfile.NamedTemporaryFile('w', suffix='.html', delete=False) as file:
            file.write(html)
        subprocess.run([SEED, '300', file.name], check=True, timeout=120)
        install_browser()

    def setUp(self):
        self.window = Window(PROGRAM)
        self.window.skip_first_start_screens()

    def tearDown(self):
        self.window.close()

    def click_at(self, x, y):
        w = self.window
        w.call('POST', '/actions', {'actions': [{'type': 'pointer', 'id': 'mouse', 'actions': [
            {'type': 'pointerMove', 'x': int(x), 'y': int(y), 'origin': 'viewport'},
            {'type': 'pointerDown', 'button': 0}, {'type': 'pointerUp', 'button': 0}]}]})

    def click_link(self, link_id):
        self.click_at(*self.window.script(CLICK_IN_FRAME, link_id))

    def open_frame_check(self):
        w = self.window
        w.wait_for("return [...document.querySelectorAll('[role=option]')].some((r) => r.textContent.includes('Frame check'))",
                   what='the seeded message in the list')
        w.script("[...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes('Frame check')).click()")
        w.wait_for(SHOWS_MESSAGE, what='the mail in the frame')
        w.script(RECORD_CALLS)

    def test_scripts_never_run_and_internet_images_wait_for_show_images(self):
        w = self.window
        self.open_frame_check()
        self.assertEqual(w.script(f'return {FRAME}.getAttribute("sandbox")'), 'allow-same-origin')
        # The frame grows to its content from its first 120 px.
        w.wait_for(f'return {FRAME}.getBoundingClientRect().height > 200', what='the frame at its content height')
        time.sleep(1.5)
        self.assertIsNone(w.script('return window.__ran || null'), 'a script of the mail ran')
        self.assertEqual(self.plain.seen, [], 'the frame reached a plain http address')
        self.assertEqual(self.secure.seen, [], 'an internet image was fetched before "Show images"')

        w.script("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Show images').click()")
        deadline = time.monotonic() + 20
        while len(self.secure.seen) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.secure.seen), 2, 'the image and the background were not both asked for')
        # TLS handshakes, not readable requests: the address was only dialled.
        self.assertTrue(all(not line.startswith(b'GET') for line in self.secure.seen))
        time.sleep(0.5)
        self.assertEqual(self.plain.seen, [], 'a plain http image loaded after "Show images"')
        self.assertIsNone(w.script('return window.__ran || null'))
        w.keep_screenshot('frame-real')

    def test_links_leave_only_through_open_link_and_the_message_comes_back(self):
        w = self.window
        self.open_frame_check()
        w.wait_for(f'return {FRAME}.getBoundingClientRect().height > 200', what='the frame at its content height')

        # A real click: WebKit never runs the page's listeners inside the frame, so the frame goes
        # to the link page and the page opens the link from the frame's address.
        w.script(f'{FRAME}.dataset.before = "yes"')
        self.click_link('web')
        w.wait_for("return window.__calls.some(([name]) => name === 'open_link')", what='open_link')
        w.wait_for(SHOWS_MESSAGE, what='the message back in the frame')
        self.assertIsNone(w.script(f'return {FRAME}.dataset.before || null'), 'the link did not take the round trip')
        # The frame's font is the page's own file, allowed by the frame's policy.
        w.wait_for(f'return [...{FRAME}.contentDocument.fonts].some((face) => face.status === "loaded")',
                   what='the frame font')
        deadline = time.monotonic() + 20
        while not opened() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(opened(), ['https://example.com/page?x=1'])

        for link in ('ftp', 'script'):
            self.click_link(link)
        time.sleep(1.5)
        w.wait_for(SHOWS_MESSAGE, what='the message after the refused links')
        calls = w.script("return window.__calls.filter(([name]) => name === 'open_link')")
        self.assertEqual(calls, [['open_link', {'url': 'https://example.com/page?x=1'}]])
        self.assertIsNone(w.script('return window.__ran || null'), 'a javascript: link ran')
        self.assertEqual(opened(), ['https://example.com/page?x=1'])

        # mailto: stays in the program: the pane gives its place to a new message to Ann.
        self.click_link('mail')
        w.wait_for(f'return !{FRAME}', what='the reading pane replaced by the composer')
        self.assertEqual(len(w.script("return window.__calls.filter(([name]) => name === 'open_link')")), 1)
        self.assertEqual(opened(), ['https://example.com/page?x=1'])


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]], verbosity=2)
