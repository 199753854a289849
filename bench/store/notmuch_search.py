#!/usr/bin/python3
"""Times notmuch's library search for the store benchmark, on the Maildir it wrote.

    notmuch_search.py MAILDIR RUNS LIMIT < queries

Each line of the input is a label, a tab and a notmuch query. Every run opens nothing: the
database stays open, as a mail program keeps it, and each run takes the newest LIMIT messages
of the query with the fields a list shows (id, date, sender, subject). Prints one JSON object:
the label's p95 in milliseconds.
"""
import json
import sys
import time

import notmuch2


def main():
    maildir, runs, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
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

    p95 = {}
    for line in sys.stdin:
        label, query = line.rstrip('\n').split('\t', 1)
        for _ in range(3):
            run(query)
        times = sorted(run(query) for _ in range(runs))
        p95[label] = times[min(len(times) - 1, int(0.95 * len(times)))]
    print(json.dumps(p95))


if __name__ == '__main__':
    main()
