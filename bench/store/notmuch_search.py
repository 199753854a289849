#!/usr/bin/python3
"""Times notmuch's library search for the store benchmark, on the Maildir it wrote.

    notmuch_search.py MAILDIR LIMIT

Each line read is a notmuch query; each is run once and answered with one line, the time it
took in milliseconds. The database is opened once and stays open, as a mail program keeps it;
each run takes the newest LIMIT messages of the query with the fields a list shows (id, date,
sender, subject). The benchmark asks one query at a time between its own calls, so a burst of
load on the machine falls on both sides alike.
"""
import sys
import time

import notmuch2


def main():
    maildir, limit = sys.argv[1], int(sys.argv[2])
    db = notmuch2.Database(maildir, mode=notmuch2.Database.MODE.READ_ONLY,
                           config=notmuch2.Database.CONFIG.EMPTY)

    def run(query):
        start = time.perf_counter()
        taken = 0
        for message in db.messages(query, sort=notmuch2.Database.SORT.NEWEST_FIRST):
            (message.messageid, message.date, message.header('from'), message.header('subject'))
            taken += 1
            if taken == limit:
                break
        return (time.perf_counter() - start) * 1000

    for line in sys.stdin:
        print(f'{run(line.rstrip(chr(10))):.6f}', flush=True)


if __name__ == '__main__':
    main()
