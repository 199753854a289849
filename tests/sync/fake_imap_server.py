"""A small IMAP server for the replay tests: no MOVE, no UIDPLUS, and on request it drops
connections at random points (before a command takes effect, or after it took effect but before
it is answered), or holds a command until told to go on.

Prints one JSON line {"port": port} once it listens, then serves until its standard input closes.
Any LOGIN is accepted. Beside the IMAP commands it answers these, which the tests send on a
connection of their own:
  XDUMP <path>        writes {"mailboxes": {name: [{uid, flags, messageId}]}, "log": [lines]}
  XDROP <percent> <seed>  from now on drops that share of the commands, at a random point
  XHOLD <word>        holds the next command of that name until XRELEASE
  XRELEASE
  XCLOSEALL           closes every connection but this one, as a server does with idle ones
  XSPECIAL <mailbox> <attribute>  creates the mailbox, listed with that attribute (\\All, say)
  XANSWER <count> <command> <line...>  answers the next <count> commands of that name ("UID COPY",
                      "SELECT") with the line, its tag put in front, without carrying them out; a
                      line that starts with "*" is sent as it is, and the command gets no completion
"""
import asyncio
import json
import random
import re
import sys
import threading


class Mailbox:
    def __init__(self, validity):
        self.validity = validity
        self.next_uid = 1
        self.messages = {}  # uid -> {"flags": set, "raw": bytes}

    def add(self, raw, flags):
        uid = self.next_uid
        self.next_uid += 1
        self.messages[uid] = {"flags": set(flags), "raw": raw}
        return uid


STATE = {
    "boxes": {"INBOX": Mailbox(1)},
    "log": [],
    "drop": 0.0,
    "rng": random.Random(1),
    "hold": None,
    "release": None,
    "answers": {},  # command name -> [count, line]
    "attributes": {},  # mailbox -> attribute its LIST line carries
    "connections": set(),
}

TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|\(([^)]*)\)|(\S+)')


def tokens(text):
    out = []
    for m in TOKEN.finditer(text):
        if m.group(1) is not None:
            out.append(re.sub(r"\\(.)", r"\1", m.group(1)))
        elif m.group(2) is not None:
            out.append(("list", m.group(2).split()))
        else:
            out.append(m.group(3))
    return out


def uid_set(text, box):
    uids = set()
    top = max(box.messages, default=0)
    for part in text.split(","):
        if ":" in part:
            a, b = part.split(":")
            a = top if a == "*" else int(a)
            b = top if b == "*" else int(b)
            uids.update(range(min(a, b), max(a, b) + 1))
        else:
            uids.add(top if part == "*" else int(part))
    return sorted(u for u in uids if u in box.messages)


def tail_text(args):
    return " ".join(a if isinstance(a, str) else "(" + " ".join(a[1]) + ")" for a in args)


def message_id(raw):
    m = re.search(rb"^Message-ID:\s*(.*?)\r?$", raw, re.I | re.M)
    return m.group(1).decode() if m else ""


def dump(path):
    boxes = {}
    for name, box in STATE["boxes"].items():
        boxes[name] = [
            {"uid": uid, "flags": sorted(m["flags"]), "messageId": message_id(m["raw"])}
            for uid, m in sorted(box.messages.items())
        ]
    with open(path, "w") as f:
        json.dump({"mailboxes": boxes, "log": STATE["log"]}, f)


class Connection:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.selected = None

    async def send(self, line):
        self.writer.write(line.encode("latin-1") + b"\r\n")
        await self.writer.drain()

    def box(self):
        return STATE["boxes"].get(self.selected)

    def execute(self, tag, name, args, literal):
        """Applies the command; answers the lines to send."""
        boxes = STATE["boxes"]
        if name == "CAPABILITY":
            return ["* CAPABILITY IMAP4rev1", tag + " OK done"]
        if name in ("LOGIN", "NOOP", "LOGOUT"):
            return [tag + " OK done"]
        if name == "LIST":
            lines = ['* LIST (%s) "/" "%s"' % (STATE["attributes"].get(box, ""), box) for box in boxes]
            return lines + [tag + " OK listed"]
        if name == "CREATE":
            boxes.setdefault(args[0], Mailbox(1))
            return [tag + " OK created"]
        if name == "APPEND":
            box = boxes.get(args[0])
            if box is None:
                return [tag + " NO [TRYCREATE] no such mailbox"]
            flags = args[1][1] if len(args) > 1 and isinstance(args[1], tuple) else []
            box.add(literal, flags)
            return [tag + " OK appended"]
        if name == "SELECT":
            box = boxes.get(args[0])
            if box is None:
                self.selected = None
                return [tag + " NO no such mailbox"]
            self.selected = args[0]
            return [
                "* %d EXISTS" % len(box.messages),
                "* OK [UIDVALIDITY %d] ok" % box.validity,
                "* OK [UIDNEXT %d] ok" % box.next_uid,
                tag + " OK [READ-WRITE] selected",
            ]
        box = self.box()
        if box is None:
            return [tag + " BAD nothing selected"]
        if name == "EXPUNGE":
            lines = []
            for seq, uid in reversed(list(enumerate(sorted(box.messages), 1))):
                if "\\Deleted" in box.messages[uid]["flags"]:
                    del box.messages[uid]
                    lines.append("* %d EXPUNGE" % seq)
            return lines + [tag + " OK expunged"]
        if name != "UID" or not args:
            return [tag + " BAD unknown command"]
        sub = args[0].upper()
        if sub == "SEARCH":
            crit = [a.upper() if isinstance(a, str) and a.isalpha() else a for a in args[1:]]
            found = []
            for uid, m in sorted(box.messages.items()):
                if crit == ["ALL"]:
                    ok = True
                elif crit == ["UNSEEN"]:
                    ok = "\\Seen" not in m["flags"]
                elif crit == ["DELETED"]:
                    ok = "\\Deleted" in m["flags"]
                elif len(crit) == 3 and crit[0] == "HEADER" and crit[1].upper() == "MESSAGE-ID":
                    ok = crit[2] in message_id(m["raw"])
                else:
                    return [tag + " BAD unsupported search"]
                if ok:
                    found.append(str(uid))
            return ["* SEARCH" + "".join(" " + u for u in found), tag + " OK searched"]
        if sub == "STORE":
            uids = uid_set(args[1], box)
            flags = args[3][1]
            for uid in uids:
                if args[2].startswith("+"):
                    box.messages[uid]["flags"].update(flags)
                else:
                    box.messages[uid]["flags"].difference_update(flags)
            return [tag + " OK stored"]
        if sub == "COPY":
            dst = boxes.get(args[2])
            if dst is None:
                return [tag + " NO [TRYCREATE] no such mailbox"]
            for uid in uid_set(args[1], box):
                m = box.messages[uid]
                dst.add(m["raw"], m["flags"] - {"\\Deleted"})
            return [tag + " OK copied"]
        if sub == "FETCH":
            lines = []
            for seq, uid in enumerate(sorted(box.messages), 1):
                if uid in uid_set(args[1], box):
                    m = box.messages[uid]
                    if "BODY.PEEK[]" in tail_text(args):
                        text = m["raw"].decode("latin-1")
                        lines.append("* %d FETCH (UID %d BODY[] {%d}\r\n%s)" % (seq, uid, len(m["raw"]), text))
                    else:
                        lines.append("* %d FETCH (UID %d FLAGS (%s))" % (seq, uid, " ".join(sorted(m["flags"]))))
            return lines + [tag + " OK fetched"]
        return [tag + " BAD unknown UID command"]

    async def serve(self):
        STATE["connections"].add(self)
        await self.send("* OK fake server ready")
        while True:
            line = await self.reader.readline()
            if not line:
                return
            line = line.decode(errors="replace").rstrip("\r\n")
            tag, _, rest = line.partition(" ")
            name, _, tail = rest.partition(" ")
            name = name.upper()
            literal = None
            m = re.search(r"\{(\d+)\}$", tail)
            if m:
                await self.send("+ go on")
                literal = await self.reader.readexactly(int(m.group(1)))
                await self.reader.readline()
                tail = tail[: m.start()].rstrip()
            if name.startswith("X"):
                await self.control(tag, name, tail.split())
                continue
            STATE["log"].append(rest if literal is None else rest[: rest.rfind("{")].rstrip())
            words = tail.split()
            named = name + (" " + words[0].upper() if name == "UID" and words else "")
            canned = STATE["answers"].get(named)
            if canned and canned[0] > 0:
                canned[0] -= 1
                await self.send(canned[1] if canned[1].startswith("*") else tag + " " + canned[1])
                continue
            if STATE["hold"] == name:
                STATE["hold"] = None
                await STATE["release"].wait()
            dropped = name not in ("LOGIN", "CAPABILITY") and STATE["rng"].random() < STATE["drop"]
            if dropped and STATE["rng"].random() < 0.5:
                self.writer.close()
                return
            answer = self.execute(tag, name, tokens(tail), literal)
            if dropped:
                self.writer.close()
                return
            for out in answer:
                await self.send(out)

    async def control(self, tag, name, args):
        if name == "XDUMP":
            dump(args[0])
        elif name == "XDROP":
            STATE["drop"] = int(args[0]) / 100.0
            STATE["rng"] = random.Random(int(args[1]))
        elif name == "XHOLD":
            STATE["hold"] = args[0].upper()
            STATE["release"] = asyncio.Event()
        elif name == "XCLOSEALL":
            for other in list(STATE["connections"]):
                if other is not self:
                    other.writer.write(b"* BYE Disconnected for inactivity.\r\n")
                    other.writer.close()
                    STATE["connections"].discard(other)
        elif name == "XSPECIAL":
            box = " ".join(args[:-1]).strip('"')
            STATE["boxes"].setdefault(box, Mailbox(1))
            STATE["attributes"][box] = args[-1]
        elif name == "XANSWER":
            count, rest = int(args[0]), args[1:]
            named = rest[0].upper()
            if named == "UID":
                named, rest = named + " " + rest[1].upper(), rest[2:]
            else:
                rest = rest[1:]
            STATE["answers"][named] = [count, " ".join(rest)]
        elif name == "XRELEASE":
            STATE["release"].set()
        await self.send(tag + " OK done")


async def handle(reader, writer):
    try:
        await Connection(reader, writer).serve()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port}), flush=True)
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)), daemon=True).start()
    await done.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
