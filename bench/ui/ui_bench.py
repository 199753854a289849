"""Times the mail window in the real program: the main-thread work of a "mail-changed" reload with
2,000 loaded rows, one of which the change touched, and the time from a click on a message already
loaded until the reading pane holds it (the next frame's figures are printed beside it).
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

# Load pages until the list holds at least the wanted rows, the way a user scrolling down does. The
# list draws only the rows in view; each row is told how many the list holds.
LOAD_ROWS = """
const [wanted, done] = [arguments[0], arguments[arguments.length - 1]];
const list = document.querySelector('[role=listbox]').parentElement;
const step = () => {
  const rows = Number(document.querySelector('[role=option]')?.getAttribute('aria-setsize') ?? 0);
  if (rows >= wanted) return done(rows);
  list.scrollTop = list.scrollHeight;
  list.dispatchEvent(new Event('scroll'));
  setTimeout(step, 50);
};
step();
"""

# Main-thread work while the page reloads after a real "mail-changed" from the back end. A
# message-channel loop runs between the page's tasks; a gap in it is a task the thread ran. The
# answers of the reload are parsed and the list is drawn in one task, so the longest gap after the
# event is the reload's work; the same loop over a quiet window gives what the loop counts on its
# own. (WebKit gives performance.now() in whole milliseconds.)
TIME_REFRESH = """
const done = arguments[arguments.length - 1];
const ipc = window.__LARKPOST_IPC__;
const channel = new MessageChannel();
let last = performance.now(), busy = 0, longest = 0, counting = false, stop = false;
channel.port1.onmessage = () => {
  const now = performance.now();
  const gap = now - last;
  if (counting && gap > 4) { busy += gap; longest = Math.max(longest, gap); }
  last = now;
  if (!stop) channel.port2.postMessage(0);
};
channel.port2.postMessage(0);
const measure = (ms) => new Promise((resolve) => {
  busy = 0; longest = 0; counting = true;
  setTimeout(() => { counting = false; resolve({ busy, longest }); }, ms);
});
(async () => {
  const quiet = await measure(1500);
  const heard = new Promise((resolve) => ipc.listen('mail-changed', resolve));
  // The newest message gains a category or loses the one it gained: a row the list shows changes,
  // so the reload draws it anew, as it does for a change a sync brings in.
  const [first] = await ipc.invoke('list_messages', { folderId: -1, focused: null, limit: 1, offset: 0, only: null });
  const categories = first.categories.includes('Blue')
    ? first.categories.filter((name) => name !== 'Blue') : [...first.categories, 'Blue'];
  void ipc.invoke('set_categories', { id: first.id, categories });
  await heard;
  const work = await measure(1500);
  stop = true;
  done({ longest: work.longest, quietLongest: quiet.longest, busy: work.busy, quietBusy: quiet.busy,
         rows: Number(document.querySelector('[role=option]')?.getAttribute('aria-setsize') ?? 0) });
})();
"""

# A click on a message already loaded: the message is opened once and left for its neighbour first.
# Timed until the reading pane holds it (the page's own work), and until the next frame after that
# (which also waits for the compositor, slow on a busy machine). Each message gets a quick reply box
# of its own, so a box that was not there before the click is the new message's.
TIME_OPEN = """
const [index, done] = [arguments[0], arguments[arguments.length - 1]];
const rows = document.querySelectorAll('[role=option]');
const open = (row) => new Promise((resolve) => {
  const before = document.getElementById('quick-reply');
  const start = performance.now();
  row.click();
  const check = () => {
    const box = document.getElementById('quick-reply');
    if (row.getAttribute('aria-selected') === 'true' && box && box !== before) {
      const shown = performance.now() - start;
      requestAnimationFrame(() => resolve({ shown, frame: performance.now() - start }));
    } else setTimeout(check, 0);
  };
  check();
});
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
(async () => {
  await open(rows[index]);
  await pause(300);
  await open(rows[index + 1]);
  await pause(300);
  done(await open(rows[index]));
})();
"""

# How long a frame takes to come when the page does nothing: what the machine adds to every figure.
IDLE_FRAME = """
const done = arguments[arguments.length - 1];
const waits = [];
const next = () => {
  const start = performance.now();
  requestAnimationFrame(() => {
    waits.push(performance.now() - start);
    if (waits.length < 10) setTimeout(next, 50);
    else done(waits);
  });
};
next();
"""


def main():
    subprocess.run([SEED, '6000'], check=True, timeout=600)
    # A busy machine can take longer than the driver's usual limit for a step.
    window = Window(PROGRAM, limit=400)
    try:
        window.wait_for(ROWS, what='message rows')
        # Loading 2,000 rows page by page can pass the driver's 30 s script limit on a busy machine.
        window.call('POST', '/timeouts', {'script': 300_000})
        loaded = window.call('POST', '/execute/async', {'script': LOAD_ROWS, 'args': [2000]})
        print(f'rows loaded: {loaded}')
        refresh = []
        for _ in range(RUNS):
            figures = window.call('POST', '/execute/async', {'script': TIME_REFRESH, 'args': []})
            refresh.append(figures['longest'])
            print(f'refresh: longest task {figures["longest"]:.0f} ms (quiet {figures["quietLongest"]:.0f} ms), '
                  f'tasks over 4 ms {figures["busy"]:.0f} ms (quiet {figures["quietBusy"]:.0f} ms), rows {figures["rows"]}')
        idle = window.call('POST', '/execute/async', {'script': IDLE_FRAME, 'args': []})
        print(f'idle frame wait: median {statistics.median(idle):.0f} ms, longest {max(idle):.0f} ms')
        # Back to the newest mail, which has its bodies stored: the list draws only the rows in view.
        window.script("document.querySelector('[role=listbox]').parentElement.scrollTop = 0")
        window.wait_for("return document.querySelector('[role=option]').getAttribute('aria-posinset') === '1'",
                        what='the first rows drawn')
        timed = [window.call('POST', '/execute/async', {'script': TIME_OPEN, 'args': [index]})
                 for index in range(3, 3 + 2 * RUNS, 2)]
        opened = [entry['shown'] for entry in timed]
        print('open cached, in the pane: ' + ', '.join(f'{ms:.1f}' for ms in opened) + ' ms')
        print('open cached, next frame: ' + ', '.join(f'{entry["frame"]:.1f}' for entry in timed) + ' ms')
    finally:
        window.close()
    print(f'ui: refresh-2000-ms {statistics.median(refresh):.1f} open-cached-ms {statistics.median(opened):.1f}')


if __name__ == '__main__':
    main()
