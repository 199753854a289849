"""Times the mail window in the real program: the main-thread work of a "mail-changed" reload with
2,000 loaded rows, and the time from a click on a message loaded ahead until it is drawn as open.
Prints figures and never fails a run; the last line is
   ui: refresh-2000-ms N open-cached-ms N
Run through window_session.sh (see CMakeLists.txt): ui_bench.py <test build of larkpost> <seed_mailbox>"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'program', 'shell'))
from window_driver import Window  # noqa: E402

PROGRAM, SEED = sys.argv[1], sys.argv[2]
RUNS = 7
ROWS = "return document.querySelectorAll('[role=option]').length"

# Load pages until the list holds at least the wanted rows, the way a user scrolling down does.
LOAD_ROWS = """
const [wanted, done] = [arguments[0], arguments[arguments.length - 1]];
const list = document.querySelector('[role=listbox]').parentElement;
const step = () => {
  const rows = document.querySelectorAll('[role=option]').length;
  if (rows >= wanted) return done(rows);
  list.scrollTop = list.scrollHeight;
  list.dispatchEvent(new Event('scroll'));
  setTimeout(step, 50);
};
step();
"""

# Main-thread work while the page reloads after a real "mail-changed" from the back end: a
# message-channel loop runs between tasks, and every gap longer than 1 ms is work the thread did.
# The reload is over once the list's rows were drawn again and the thread has been quiet a while.
TIME_REFRESH = """
const done = arguments[arguments.length - 1];
const channel = new MessageChannel();
let last = performance.now(), busy = 0, longest = 0, changed = false, lastWork = 0, stop = false;
channel.port1.onmessage = () => {
  const now = performance.now();
  const gap = now - last;
  if (changed && gap > 1) { busy += gap; longest = Math.max(longest, gap); lastWork = now; }
  last = now;
  if (!stop) channel.port2.postMessage(0);
};
channel.port2.postMessage(0);
const rows = document.querySelector('[role=listbox]');
const seen = new MutationObserver(() => { lastWork = performance.now(); });
seen.observe(rows, { subtree: true, childList: true, characterData: true, attributes: true });
window.__LARKPOST_IPC__.listen('mail-changed', () => { changed = true; lastWork = performance.now(); });
// Setting a flag to what it is changes nothing the list shows, but the back end announces it.
const ipc = window.__LARKPOST_IPC__;
ipc.invoke('list_messages', { folderId: -1, focused: null, limit: 1, offset: 0, only: null })
  .then(([first]) => ipc.invoke('set_flags', { id: first.id, unread: null, flagged: first.flagged, pinned: null }));
const settle = () => {
  if (changed && performance.now() - lastWork > 600) {
    stop = true; seen.disconnect();
    return done({ busy, longest, rows: document.querySelectorAll('[role=option]').length });
  }
  setTimeout(settle, 50);
};
setTimeout(settle, 50);
"""

# A click on a message loaded ahead, timed until the row is drawn as the open one.
TIME_OPEN = """
const [index, done] = [arguments[0], arguments[arguments.length - 1]];
const row = document.querySelectorAll('[role=option]')[index];
row.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
row.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
setTimeout(() => {
  const start = performance.now();
  row.click();
  const check = () => {
    if (row.getAttribute('aria-selected') === 'true') {
      requestAnimationFrame(() => done(performance.now() - start));
    } else requestAnimationFrame(check);
  };
  check();
}, 400);
"""


def main():
    subprocess.run([SEED, '6000'], check=True, timeout=600)
    window = Window(PROGRAM)
    try:
        window.wait_for(ROWS, what='message rows')
        loaded = window.call('POST', '/execute/async', {'script': LOAD_ROWS, 'args': [2000]})
        print(f'rows loaded: {loaded}')
        refresh = []
        for _ in range(RUNS):
            figures = window.call('POST', '/execute/async', {'script': TIME_REFRESH, 'args': []})
            refresh.append(figures['busy'])
            print(f'refresh: main-thread work {figures["busy"]:.1f} ms, longest task {figures["longest"]:.1f} ms, '
                  f'rows {figures["rows"]}')
        opened = [window.call('POST', '/execute/async', {'script': TIME_OPEN, 'args': [index]}) for index in range(3, 3 + RUNS)]
        print('open cached: ' + ', '.join(f'{ms:.1f}' for ms in opened) + ' ms')
    finally:
        window.close()
    print(f'ui: refresh-2000-ms {statistics.median(refresh):.1f} open-cached-ms {statistics.median(opened):.1f}')


if __name__ == '__main__':
    main()
