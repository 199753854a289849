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
  shared between them once, with RSS beside it.

Prints figures and never fails a run; the last line is
   startup: ready-ratio R rss-mb N
where N is the PSS sum in MB. With 0 runs only the first start is made (memory only, about half a
minute), and R is "none".
Run through window_session.sh (see CMakeLists.txt):
   startup_bench.py <larkpost> <bare_webview> <startup_mailbox> <dovecot_server.py> [runs] [screenshot]"""
import os
import secrets
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAM, BARE, SEED, DOVECOT = sys.argv[1:5]
RUNS = int(sys.argv[5]) if len(sys.argv) > 5 else 7
SCREENSHOT = sys.argv[6] if len(sys.argv) > 6 else None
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


def idle_users():
    titles = subprocess.run(['ps', '-eo', 'args'], stdout=subprocess.PIPE, text=True).stdout
    return {user for user in USERS for line in titles.splitlines()
            if '/imap [' in line and f'[{user} ' in line and 'IDLE' in line}


def first_start_memory(log_dir):
    """Starts the program, waits for the list and the end of every account's sync round, and answers
    (ready ms, seconds until the rounds ended, [(pid, name, PSS kB, RSS kB)])."""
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
            return ready, None, []
        # The page reloads the list a moment after the last change the sync announced.
        time.sleep(3)
        rows = [(pid, *measured) for pid in descendants(program.pid) if (measured := memory_of(pid))]
        for pid, name, pss, *_ in rows:
            if pss >= 10 * 1024:
                print(f'  where {name} {pid} keeps its memory (PSS MB): ' +
                      ', '.join(f'{group} {kb / 1024:.1f}' for group, kb in biggest_mappings(pid, 8)))
        return ready, synced, rows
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
            ready, synced, rows = first_start_memory(log_dir)
        print(f'first start: ready in {ready} ms; every sync round ended '
              + (f'{synced:.1f} s after start' if synced is not None else 'not within 600 s'))
        pss = sum(row[2] for row in rows)
        rss = sum(row[3] for row in rows)
        dirty = sum(row[4] for row in rows)
        for pid, name, p, r, u in rows:
            print(f'  {name:<20} pid {pid:<8} pss {p / 1024:7.1f} MB   rss {r / 1024:7.1f} MB   dirty {u / 1024:7.1f} MB')
        print(f'memory of the program and its processes after the sync: pss {pss / 1024:.1f} MB, '
              f'rss {rss / 1024:.1f} MB, private dirty {dirty / 1024:.1f} MB')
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
        print(f'load average after: {" ".join(open("/proc/loadavg").read().split()[:3])}')
        ratio = f'{statistics.median(ours) / statistics.median(bare):.2f}' if ours and bare else 'none'
        print(f'startup: ready-ratio {ratio} rss-mb {pss / 1024:.0f}')
    finally:
        server.close()


if __name__ == '__main__':
    main()
