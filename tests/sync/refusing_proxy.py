"""A front for a real IMAP server that refuses moves for a while: every "UID MOVE" and "UID COPY"
a client sends is answered "NO [OVERQUOTA] Quota exceeded" by the proxy itself, without reaching
the server, for as long as the file named by the second argument exists; each refused command line
is added to that file, so a test can count the tries. Everything else passes through unchanged,
literals included.

Usage: refusing_proxy.py <upstream port> <switch file>
Prints one JSON line {"port": port} once it listens, then serves until its standard input closes.
"""
import asyncio
import json
import os
import re
import sys
import threading

UPSTREAM = int(sys.argv[1])
SWITCH = sys.argv[2]
LITERAL = re.compile(rb"\{(\d+)\+?\}\r\n$")
REFUSED = re.compile(rb"^(\S+) UID (MOVE|COPY) ", re.I)


def note_refusal(line):
    """True, with the line added to the switch file, while that file exists. Never creates it: a
    test that removed it has switched refusing off."""
    try:
        tries = os.open(SWITCH, os.O_WRONLY | os.O_APPEND)
    except FileNotFoundError:
        return False
    try:
        os.write(tries, line)
    finally:
        os.close(tries)
    return True


async def client_to_server(client, client_writer, server_writer, lock):
    try:
        while line := await client.readline():
            refused = REFUSED.match(line)
            if refused and note_refusal(line):
                async with lock:
                    client_writer.write(refused.group(1) + b" NO [OVERQUOTA] Quota exceeded\r\n")
                    await client_writer.drain()
                continue
            server_writer.write(line)
            literal = LITERAL.search(line)
            if literal:
                server_writer.write(await client.readexactly(int(literal.group(1))))
            await server_writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        server_writer.close()


async def server_to_client(server, client_writer, lock):
    # Whole lines, so a refusal never lands inside one of the server's responses.
    try:
        while line := await server.readline():
            async with lock:
                client_writer.write(line)
                literal = LITERAL.search(line)
                if literal:
                    client_writer.write(await server.readexactly(int(literal.group(1))))
                await client_writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        client_writer.close()


async def handle(client, client_writer):
    server, server_writer = await asyncio.open_connection("127.0.0.1", UPSTREAM)
    lock = asyncio.Lock()
    await asyncio.gather(client_to_server(client, client_writer, server_writer, lock),
                         server_to_client(server, client_writer, lock))


async def main():
    proxy = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(json.dumps({"port": proxy.sockets[0].getsockname()[1]}), flush=True)
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(done.set)), daemon=True).start()
    await done.wait()
    proxy.close()


if __name__ == "__main__":
    asyncio.run(main())
