"""The desktop program from the outside: started as a user starts it, under Xvfb with a session
bus, a real gnome-keyring and python3-dbusmock standing in for the panel's StatusNotifier watcher
and the notification daemon. Run by run_desktop_tests.sh, which sets that session up."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import dbus
import dbusmock

LARKPOST = os.environ['LARKPOST_BIN']
PROBE = os.environ['LARKPOST_X11_PROBE']
ARTIFACTS = pathlib.Path(os.environ['LARKPOST_TEST_ARTIFACTS'])
READY = 'larkpost-ready-ms '
WINDOW_TITLE = 'Larkpost'
START_FAILURE_TITLE = 'Larkpost cannot open your mail'
# Every wait ends on the event it waits for; this limit only decides how long a failing test takes,
# so it is generous enough for a machine busy with a parallel build and test run.
LIMIT = 90


class Program:
    """One run of the program with its own empty home folder; its standard error is collected."""

    def __init__(self, home, *args, timing='1', bus=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_') and k != 'LARKPOST_TIMING'}
        if bus is not None:
            env['DBUS_SESSION_BUS_ADDRESS'] = bus
        env['HOME'] = str(home)
        env['NO_AT_BRIDGE'] = '1'
        if timing is not None:
            env['LARKPOST_TIMING'] = timing
        self.lines = []
        self._cv = threading.Condition()
        self.proc = subprocess.Popen([LARKPOST, *args], env=env, cwd=home, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            with self._cv:
                self.lines.append(line.rstrip('\n'))
                self._cv.notify_all()

    def wait_for_line(self, prefix, timeout=LIMIT):
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                found = [l for l in self.lines if l.startswith(prefix)]
                if found:
                    return found[0]
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not found:
                    raise AssertionError(f'no line starting with {prefix!r}; standard error: {self.lines}')
                self._cv.wait(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        status = self.proc.wait(timeout=LIMIT)
        self.proc.stderr.close()
        return status

    def stderr_text(self):
        with self._cv:
            return '\n'.join(self.lines)


def window_mapped():
    return subprocess.run([PROBE, 'mapped', WINDOW_TITLE]).returncode == 0


def window_becomes_titled(state, title):
    """Waits on the X server's map and unmap events until a window of that title is 'mapped' or 'unmapped'."""
    return subprocess.run([PROBE, 'wait', state, title, str(LIMIT)]).returncode == 0


def window_becomes(state):
    return window_becomes_titled(state, WINDOW_TITLE)


def wait_until(condition, timeout=LIMIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


class DesktopTestCase(dbusmock.DBusTestCase):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix='larkpost-home-'))
        self.home.chmod(0o755)
        self.bus = dbus.SessionBus()
        self.mocks = []
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        for mock in self.mocks:
            mock.terminate()
            mock.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, timing='1', bus=None):
        program = Program(self.home, *args, timing=timing, bus=bus)
        self.programs.append(program)
        return program

    def start_silent_service(self, name, bus=None):
        """A service that owns `name` and holds every call without an answer; answers the list of
        calls it received, which grows as they come."""
        env = dict(os.environ)
        if bus is not None:
            env['DBUS_SESSION_BUS_ADDRESS'] = bus
        service = subprocess.Popen(['/usr/bin/python3', str(pathlib.Path(__file__).with_name('silent_service.py')), name],
                                   env=env, stdout=subprocess.PIPE, text=True)
        self.mocks.append(service)
        self.assertEqual(service.stdout.readline().strip(), 'ready')
        calls = []
        threading.Thread(target=lambda: calls.extend(line.split()[1] for line in service.stdout), daemon=True).start()
        return calls

    def private_bus(self):
        """A session bus of its own, with no keyring and no other service on it."""
        daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                  stdout=subprocess.PIPE, text=True)
        self.mocks.append(daemon)
        return daemon.stdout.readline().strip()

    def start_tray_host(self):
        """A panel with a StatusNotifier host: the watcher says a host is registered."""
        server = self.spawn_server('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
                                   'org.kde.StatusNotifierWatcher', stdout=subprocess.DEVNULL)
        self.mocks.append(server)
        watcher = dbus.Interface(self.bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher'),
                                 dbusmock.MOCK_IFACE)
        watcher.AddProperties('org.kde.StatusNotifierWatcher', {
            'IsStatusNotifierHostRegistered': True,
            'ProtocolVersion': dbus.Int32(0),
            'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        })
        watcher.AddMethod('org.kde.StatusNotifierWatcher', 'RegisterStatusNotifierItem', 's', '', '')
        watcher.AddMethod('org.kde.StatusNotifierWatcher', 'RegisterStatusNotifierHost', 's', '', '')
        return watcher

    def start_notification_daemon(self):
        server, _ = self.spawn_server_template('notification_daemon', {}, stdout=subprocess.DEVNULL)
        self.mocks.append(server)
        return dbus.Interface(self.bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                              dbusmock.MOCK_IFACE)


class StartTest(DesktopTestCase):
    def test_first_start_creates_the_encrypted_database_shows_the_page_and_exits_when_ready(self):
        program = self.start(timing='exit')
        status = program.proc.wait(timeout=LIMIT)
        self.assertEqual(status, 0, program.stderr_text())
        ready = program.wait_for_line(READY)
        self.assertRegex(ready, r'^larkpost-ready-ms \d+$')
        self.assertIn('No tray icon: no StatusNotifier host is running', program.stderr_text())
        database = self.home / '.local/share/org.larkpost.app/larkpost.db'
        self.assertTrue(database.is_file())
        self.assertNotEqual(database.read_bytes()[:16], b'SQLite format 3\x00', 'the database is not encrypted')
        entry = (self.home / '.config/autostart/org.larkpost.app.desktop').read_text()
        self.assertRegex(entry, r'\nExec="[^"]*/larkpost" "--hidden"\n')

    def test_screenshot_of_the_window_with_its_page(self):
        program = self.start()
        program.wait_for_line(READY)
        self.assertTrue(window_becomes('mapped'), 'the main window is not shown')
        # The desktop entry's StartupWMClass names this class: the desktop matches window and entry.
        wm_class = subprocess.run([PROBE, 'class', WINDOW_TITLE], capture_output=True, text=True, check=True)
        self.assertEqual(wm_class.stdout.split()[1], 'org.larkpost.app')
        shot = ARTIFACTS / 'larkpost-window.png'

        # The page paints shortly after the window maps; a page that drew its text has far more
        # colours than an empty window on a bare screen.
        def page_painted():
            taken = subprocess.run([PROBE, 'shot', str(shot)], capture_output=True, text=True, check=True)
            return int(taken.stdout) > 20
        self.assertTrue(wait_until(page_painted), f'the page was not painted; see {shot}')
        time.sleep(1)  # the page's answers from the back end arrive a frame or two later
        self.assertTrue(page_painted())
        self.assertEqual(program.stop(), 0)

    def test_opened_attachments_go_when_the_program_ends(self):
        program = self.start()
        program.wait_for_line(READY)
        opened = self.home / '.cache/org.larkpost.app/opened-attachments'
        (opened / '7-0').mkdir(parents=True)
        (opened / '7-0' / 'statement.pdf').write_bytes(b'%PDF decrypted mail')
        self.assertEqual(program.stop(), 0)
        self.assertFalse(opened.exists(), 'an opened attachment outlived the program')

    def test_starts_without_its_cache_folder(self):
        (self.home / '.cache').mkdir()
        (self.home / '.cache/org.larkpost.app').write_text('a file where the cache folder belongs')
        program = self.start()
        program.wait_for_line(READY)
        self.assertTrue(window_becomes('mapped'), 'the main window is not shown')
        self.assertIn('Opened attachments cannot be kept: ', program.stderr_text())

    def test_only_a_start_of_the_window_writes_the_start_at_login_entry(self):
        entry = self.home / '.config/autostart/org.larkpost.app.desktop'
        for switch in ('--help', '--version'):
            program = self.start(switch, timing=None)
            self.assertEqual(program.proc.wait(timeout=LIMIT), 0)
        # A start that set-up refuses: the data folder cannot be made where a file stands.
        (self.home / '.local').mkdir()
        (self.home / '.local/share').write_text('')
        refused = self.start(timing=None)
        self.assertNotEqual(refused.proc.wait(timeout=LIMIT), 0)
        self.assertFalse(entry.exists(), 'an entry was written without a start of the window')

    def test_second_start_shows_the_running_window_and_ends(self):
        self.start_tray_host()
        first = self.start('--hidden')
        first.wait_for_line(READY)
        self.assertFalse(window_mapped())
        second = self.start('--hidden')
        self.assertEqual(second.proc.wait(timeout=LIMIT), 0)
        self.assertTrue(window_becomes('mapped'), 'the running program did not show its window')
        self.assertIsNone(first.proc.poll())


class TrayTest(DesktopTestCase):
    def test_hidden_start_with_a_tray_leaves_the_window_hidden(self):
        watcher = self.start_tray_host()
        program = self.start('--hidden')
        program.wait_for_line(READY)
        self.assertTrue(wait_until(lambda: watcher.GetMethodCalls('RegisterStatusNotifierItem')),
                        'the tray icon never registered')
        # Set-up decides about the window before the page loads, so a window it showed would be
        # on the screen by the time the page said it is ready.
        self.assertFalse(window_mapped())
        self.assertNotIn('No tray icon', program.stderr_text())

    def test_hidden_start_without_a_tray_shows_the_window(self):
        program = self.start('--hidden')
        program.wait_for_line(READY)
        self.assertIn('No tray icon: no StatusNotifier host is running', program.stderr_text())
        self.assertTrue(window_becomes('mapped'), 'the main window is not shown')

    def test_closing_hides_to_the_tray_with_the_notice_once(self):
        self.start_tray_host()
        notifications = self.start_notification_daemon()
        program = self.start()
        program.wait_for_line(READY)
        self.assertTrue(window_becomes('mapped'))

        subprocess.run([PROBE, 'close', WINDOW_TITLE], check=True)
        self.assertTrue(window_becomes('unmapped'), 'the window did not hide')
        self.assertTrue(wait_until(lambda: notifications.GetMethodCalls('Notify')), 'no notice was shown')
        notice = notifications.GetMethodCalls('Notify')[0][1]
        self.assertEqual(str(notice[3]), 'Larkpost is still running')
        self.assertEqual(str(notice[4]), 'It stays in the tray to tell you about new mail. '
                                         'Use the tray icon to open it or quit.')
        # The notice names the program's desktop entry and icon, as the package installs them.
        self.assertEqual(str(notice[2]), 'org.larkpost.app')
        self.assertEqual(str(notice[6]['desktop-entry']), 'org.larkpost.app')
        self.assertIsNone(program.proc.poll(), 'the program ended instead of hiding')

        # A second start shows the window again; closing it again hides it without a notice.
        self.show_again()
        subprocess.run([PROBE, 'close', WINDOW_TITLE], check=True)
        self.assertTrue(window_becomes('unmapped'))
        # The running program answers a further start only once it is done with the close, notice
        # included (it is sent before the close returns), so after this one no notice can be late.
        self.show_again()
        self.assertEqual(len(notifications.GetMethodCalls('Notify')), 1)

    def show_again(self):
        self.assertEqual(self.start().proc.wait(timeout=LIMIT), 0)
        self.assertTrue(window_becomes('mapped'))

    def test_a_hung_notification_service_does_not_hold_the_window(self):
        self.start_tray_host()
        calls = self.start_silent_service('org.freedesktop.Notifications')
        program = self.start()
        program.wait_for_line(READY)
        self.assertTrue(window_becomes('mapped'))
        subprocess.run([PROBE, 'close', WINDOW_TITLE], check=True)
        self.assertTrue(window_becomes('unmapped'), 'the window did not hide')
        self.assertTrue(wait_until(lambda: calls), 'the notice was never sent')
        # Each call waits 5 s for its answer. The window hid while the first still waited: it
        # did not wait for the notice.
        self.assertNotIn('org.freedesktop.Notifications.Notify', calls)
        self.assertEqual(self.start().proc.wait(timeout=LIMIT), 0)
        self.assertTrue(window_becomes('mapped'), 'the running program did not show its window')

    def test_closing_without_a_tray_ends_the_program(self):
        program = self.start()
        program.wait_for_line(READY)
        self.assertTrue(window_becomes('mapped'))
        subprocess.run([PROBE, 'close', WINDOW_TITLE], check=True)
        self.assertEqual(program.proc.wait(timeout=LIMIT), 0)


class SilentKeyringTest(DesktopTestCase):
    """A session whose Secret Service takes calls and never answers (a hung keyring)."""

    KEYRING_SENTENCE = ('Larkpost could not use the system keyring, which holds the key of its mail database: '
                        'the system keyring did not answer within 10 seconds')
    # Ending on a stop request takes a moment; this only bounds a program that ignores one.
    ENDS_WITHIN = 20

    def setUp(self):
        super().setUp()
        self.bus_address = self.private_bus()
        self.calls = self.start_silent_service('org.freedesktop.secrets', bus=self.bus_address)

    def test_a_stop_request_ends_a_start_waiting_for_the_keyring(self):
        program = self.start(bus=self.bus_address)
        self.assertTrue(wait_until(lambda: self.calls), 'the program never asked the keyring')
        program.proc.terminate()
        program.proc.wait(timeout=self.ENDS_WITHIN)

    def test_the_user_sees_why_the_mail_cannot_be_opened(self):
        program = self.start(bus=self.bus_address)
        self.assertEqual(program.wait_for_line(self.KEYRING_SENTENCE), self.KEYRING_SENTENCE)
        self.assertTrue(window_becomes_titled('mapped', START_FAILURE_TITLE),
                        f'no window says why the start failed; running: {program.proc.poll() is None}, '
                        f'standard error: {program.stderr_text()}')
        self.assertFalse(window_mapped(), 'the mail window was shown without its mail')
        program.proc.terminate()
        program.proc.wait(timeout=self.ENDS_WITHIN)


if __name__ == '__main__':
    unittest.main(verbosity=2)
