"""Start-up and memory of the program with a full mailbox, under Xvfb.

A returning user's data: three IMAP accounts on a private Dovecot and 100,000 messages in the
program's encrypted database, the server holding the same folders, UIDs and flags (written
straight into its Maildirs), so a sync round keeps every message.

- Ready time: the median "larkpost-ready-ms" (the page has drawn the first list) of several starts
  of the program, each a new process on that data, beside the median ready time of a bare
  WebKitGTK window loading a one-line page, the two taking turns.
- Memory: the first start stays up until the list is shown and every account's sync round has
  ended (its IMAP connection waits in IDLE), then the program's process and every process under it
  (WebKit's web and network processes) are summed: PSS from smaps_rollup, which counts a page
  shared between them once, with RSS beside it. The bare window loading its one-line page is
  measured the same way, at the same moment as the program (both still running), and is
  subtracted: what the web view costs is no figure of ours.
- First start with an empty profile beside Geary's (Debian's GTK mail client, installed by
  `scripts/setup.sh bench_startup` for this benchmark only), each with a throw-away HOME and XDG
  folders and no account, taking turns: visually complete is when the X screen stops changing,
  judged from screenshots alone (screen_watch), the same way for both. Best of three each. The
  bare window is judged the same way in the same rounds: no page in the web view settles earlier.

Prints figures and never fails a run; the last line is
   startup: ready-ratio R rss-over-bare-mb N first-start-vs-geary R
where N is the PSS sum in MB over the bare window's. With 0 runs only the first start and the bare
window's memory are measured (about half a minute), and the ratios are "none".
Run through window_session.sh (see CMakeLists.txt):
   startup_bench.py <larkpost> <bare_webview> <startup_mailbox> <dovecot_server.py> <screen_watch> [runs] [screenshot]"""
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAM, BARE, SEED, DOVECOT, SCREEN_WATCH = sys.argv[1:6]
RUNS = int(sys.argv[6]) if len(sys.argv) > 6 else 7
SCREENSHOT = sys.argv[7] if len(sys.argv) > 7 else None
FIRST_START_ROUNDS = 3
# The screen counts as complete once it has not changed for this long.
QUIET_MS = 3000
MESSAGES = 100_000
USERS = {f'bench{n}': secrets.token_hex(8) for n in (1, 2, 3)}

sys.path.insert(0, os.path.dirname(os.path.abspath(DOVECOT)))
import dovecot_server  # noqa: E402

# The process title of an IMAP connection names the command it is in, so a connection that waits
# in IDLE shows that its sync round has ended.
dovecot_server.CONFIG += 'verbose_proctitle = yes\n'
dovecot_server.USERS.update(USERS)


def ready_ms(command, prefix, env=None):
    """The figure the command writes on standard error after prefix, or None."""
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    for line in done.stderr.splitlines():
        if line.startswith(prefix):
            return int(line[len(prefix):])
    return None


def median(figures):
    return round(statistics.median(figures)) if figures else None


def program_env(**extra):
    return {**{k: v for k, v in os.environ.items() if k != 'LARKPOST_TIMING'}, **extra}


def descendants(root):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                # The name may hold spaces and brackets; the fields after its last ')' do not.
                ppid = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_of(pid):
    """(name, PSS kB, RSS kB, dirty kB) of one process, or None once it has gone. PSS shares a
    library's clean pages with every process that maps them, other programs' too, so on a busy
    machine the private dirty figure (its own writes: heaps, stacks, relocated data) is the steadier
    one to compare."""
    try:
        with open(f'/proc/{pid}/comm') as f:
            name = f.read().strip()
        fields = {}
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                key, _, value = line.partition(':')
                if key in ('Rss', 'Pss', 'Private_Dirty'):
                    fields[key] = int(value.split()[0])
        return name, fields['Pss'], fields['Rss'], fields['Private_Dirty']
    except (OSError, KeyError):
        return None


def mapping_name(fields):
    """The group a mapping of smaps counts under: its file's name, or its kind of anonymous memory."""
    if len(fields) < 6:
        return '[anonymous]'
    name = fields[5]
    if name.startswith('/dev/dri') or name.startswith('/memfd:'):
        return name.split(' ')[0]
    return os.path.basename(name) if name.startswith('/') else name


def biggest_mappings(pid, count):
    """The count largest groups of mappings of one process by PSS kB, largest first, or []."""
    sizes = {}
    try:
        with open(f'/proc/{pid}/smaps') as f:
            group = None
            for line in f:
                fields = line.split()
                if fields and not fields[0].endswith(':'):
                    group = mapping_name(fields)
                elif fields and fields[0] == 'Pss:':
                    sizes[group] = sizes.get(group, 0) + int(fields[1])
    except OSError:
        return []
    return sorted(sizes.items(), key=lambda item: -item[1])[:count]


def process_tree_memory(root):
    """[(pid, name, PSS kB, RSS kB, dirty kB)] of the process and every process under it."""
    return [(pid, *measured) for pid in descendants(root) if (measured := memory_of(pid))]


def bare_window_memory(beside):
    """The process trees of the bare window, once its page has loaded, and of the program (process
    `beside`), read at the same moment: PSS shares a library's pages among every process that maps
    them, so two trees read at different moments, with other programs coming and going, differ by
    more than their own memory. Answers (bare rows, program rows)."""
    window = subprocess.Popen([BARE, '--stay'], env=program_env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    try:
        for line in window.stderr:
            if line.startswith('bare-webview-ready-ms '):
                time.sleep(3)
                return process_tree_memory(window.pid), process_tree_memory(beside)
        return [], []
    finally:
        window.terminate()
        window.wait(60)


def visually_complete_ms(command, name, screenshot=None):
    """Starts the command with an empty profile of its own under screen_watch and answers the
    milliseconds until the screen stopped changing, or None."""
    with tempfile.TemporaryDirectory() as home:
        # A blinking caret is no part of the window's start; screen_watch passes over one anyway.
        os.makedirs(os.path.join(home, 'config', 'gtk-3.0'))
        with open(os.path.join(home, 'config', 'gtk-3.0', 'settings.ini'), 'w') as f:
            f.write('[Settings]\ngtk-cursor-blink = false\n')
        env = program_env(HOME=home, **{f'XDG_{kind.upper()}_HOME': os.path.join(home, kind)
                                        for kind in ('config', 'data', 'cache', 'state')})
        watch = [SCREEN_WATCH] + (['--save', screenshot + '.ppm'] if screenshot else [])
        done = subprocess.run(watch + [str(QUIET_MS), '60000', *command], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=120)
    if screenshot and os.path.exists(screenshot + '.ppm'):
        subprocess.run(['convert', screenshot + '.ppm', screenshot], check=False)
        os.remove(screenshot + '.ppm')
    for line in done.stdout.splitlines():
        if line.startswith('visually-complete-ms '):
            ms = int(line.split()[1])
            if ms >= 0 and 'time-out' not in line:
                return ms
    print(f'{name} did not come to rest: ' + done.stdout[-1000:])
    return None


def first_start_beside_geary():
    """Best visually-complete ms of Larkpost's and of Geary's first start, taking turns. The bare
    window takes its turn too, judged the same way: the floor that any page in the web view stands on."""
    geary = shutil.which('geary')
    if not geary:
        print('geary is not installed (scripts/setup.sh bench_startup installs it): no first start to compare')
        return None, None
    ours, theirs, floor = [], [], []
    shots = os.path.dirname(SCREENSHOT) if SCREENSHOT else None
    for round_number in range(FIRST_START_ROUNDS):
        last = round_number == FIRST_START_ROUNDS - 1
        ours.append(visually_complete_ms([PROGRAM], 'Larkpost',
                                         os.path.join(shots, 'first-start.png') if shots and last else None))
        theirs.append(visually_complete_ms([geary], 'Geary',
                                           os.path.join(shots, 'first-start-geary.png') if shots and last else None))
        floor.append(visually_complete_ms([BARE, '--stay'], 'The bare window'))
    ours = [ms for ms in ours if ms is not None]
    theirs = [ms for ms in theirs if ms is not None]
    floor = [ms for ms in floor if ms is not None]
    print(f'first start with an empty profile, visually complete (ms): Larkpost {ours}, Geary {theirs}; '
          f'the bare window with its one-line page {floor}, best {min(floor) if floor else None}')
    return (min(ours) if ours else None), (min(theirs) if theirs else None)


def print_memory(label, rows):
    for pid, name, p, r, u in rows:
        print(f'  {name:<20} pid {pid:<8} pss {p / 1024:7.1f} MB   rss {r / 1024:7.1f} MB   dirty {u / 1024:7.1f} MB')
    print(f'{label}: pss {sum(row[2] for row in rows) / 1024:.1f} MB, rss {sum(row[3] for row in rows) / 1024:.1f} MB, '
          f'private dirty {sum(row[4] for row in rows) / 1024:.1f} MB', flush=True)


def idle_users():
    titles = subprocess.run(['ps', '-eo', 'args'], stdout=subprocess.PIPE, text=True).stdout
    return {user for user in USERS for line in titles.splitlines()
            if '/imap [' in line and f'[{user} ' in line and 'IDLE' in line}


def first_start_memory(log_dir):
    """Starts the program, waits for the list and the end of every account's sync round, and answers
    (ready ms, seconds until the rounds ended, its rows, the bare window's rows and its own rows read
    beside them), each row (pid, name, PSS kB, RSS kB, dirty kB)."""
    log_path = os.path.join(log_dir, 'first-start.log')
    started = time.monotonic()
    with open(log_path, 'w') as log:
        program = subprocess.Popen([PROGRAM], env=program_env(LARKPOST_TIMING='1'), stdout=subprocess.DEVNULL,
                                   stderr=log)
    try:
        ready, synced = None, None
        deadline = started + 600
        while time.monotonic() < deadline and program.poll() is None:
            if ready is None:
                with open(log_path) as f:
                    for line in f:
                        if line.startswith('larkpost-ready-ms '):
                            ready = int(line.split()[1])
                            if SCREENSHOT:
                                subprocess.run(['import', '-window', 'root', SCREENSHOT], check=False)
            if ready is not None and idle_users() == set(USERS):
                synced = time.monotonic() - started
                break
            time.sleep(0.2)
        if synced is None:
            ended = program.poll()
            print('the program ' + (f'ended with status {ended}' if ended is not None else 'was still syncing'))
            with open(log_path) as f:
                sys.stdout.write(f.read()[-2000:])
            return ready, None, [], [], []
        # The page reloads the list a moment after the last change the sync announced.
        time.sleep(3)
        rows = process_tree_memory(program.pid)
        for pid, name, pss, *_ in rows:
            if pss >= 10 * 1024:
                print(f'  where {name} {pid} keeps its memory (PSS MB): ' +
                      ', '.join(f'{group} {kb / 1024:.1f}' for group, kb in biggest_mappings(pid, 8)))
        bare_rows, rows_beside_bare = bare_window_memory(program.pid)
        return ready, synced, rows, bare_rows, rows_beside_bare
    finally:
        program.terminate()
        program.wait(60)


def main():
    print(f'load average before: {" ".join(open("/proc/loadavg").read().split()[:3])}', flush=True)
    server = dovecot_server.Dovecot()
    try:
        info = server.info()
        started = time.monotonic()
        subprocess.run([SEED, 'seed', str(MESSAGES), str(info['plain']), info['mail'],
                        *[part for user in USERS.items() for part in user]], check=True)
        # Dovecot reads the Maildirs as the owner of their root.
        owner = os.stat(info['mail'])
        subprocess.run(['chown', '-R', f'{owner.st_uid}:{owner.st_gid}', info['mail']], check=True)
        print(f'seeded {MESSAGES} messages in {len(USERS)} accounts and their Maildirs in '
              f'{time.monotonic() - started:.1f} s', flush=True)

        with tempfile.TemporaryDirectory() as log_dir:
            ready, synced, rows, bare_rows, rows_beside_bare = first_start_memory(log_dir)
        print(f'first start: ready in {ready} ms; every sync round ended '
              + (f'{synced:.1f} s after start' if synced is not None else 'not within 600 s'))
        print_memory('memory of the program and its processes after the sync', rows)
        print_memory('memory of the bare window with its one-line page, beside the program', bare_rows)
        print_memory('memory of the program at the same moment', rows_beside_bare)
        over_bare = (sum(row[2] for row in rows_beside_bare) - sum(row[2] for row in bare_rows)) / 1024
        counted = subprocess.run([SEED, 'count'], stdout=subprocess.PIPE, text=True).stdout.strip()
        print(f'database after the sync: {counted}', flush=True)

        ours, bare = [], []
        for _ in range(RUNS):
            ours.append(ready_ms([PROGRAM], 'larkpost-ready-ms ', program_env(LARKPOST_TIMING='exit')))
            bare.append(ready_ms([BARE], 'bare-webview-ready-ms ', program_env()))
        ours = [ms for ms in ours if ms is not None]
        bare = [ms for ms in bare if ms is not None]
        if RUNS:
            print(f'larkpost-ready-ms of {len(ours)} starts: {ours}, median {median(ours)}')
            print(f'bare-webview-ready-ms of {len(bare)} starts: {bare}, median {median(bare)}')
        ready_ratio = f'{statistics.median(ours) / statistics.median(bare):.2f}' if ours and bare else 'none'
        first_ratio = 'none'
        if RUNS:
            larkpost_first, geary_first = first_start_beside_geary()
            if larkpost_first and geary_first:
                first_ratio = f'{larkpost_first / geary_first:.2f}'
                print(f'first start visually complete, best of {FIRST_START_ROUNDS}: Larkpost {larkpost_first} ms, '
                      f'Geary {geary_first} ms')
        print(f'load average after: {" ".join(open("/proc/loadavg").read().split()[:3])}')
        rss_over = f'{over_bare:.0f}' if rows_beside_bare and bare_rows else 'none'
        print(f'startup: ready-ratio {ready_ratio} rss-over-bare-mb {rss_over} first-start-vs-geary {first_ratio}')
    finally:
        server.close()


if __name__ == '__main__':
    main()
