#!/usr/bin/env python3
"""Quick self-check of a test IRC server started by irc-server.sh.

usage: smoke.py PORT [--ping-wait SECONDS] [-v]

Two raw clients register, one sets +B, creates #smoke (must get '@'), voices
the other, gets its message, answers the server's keep-alive PINGs, and sees
the other PART and QUIT with reasons.  Exit 0 on success; on failure
print what each client received.
"""
import argparse
import os
import socket
import sys
import time


class Fail(Exception):
    pass


def parse(line):
    """':pfx CMD a b :trailing' -> (pfx, CMD, [a, b, trailing])."""
    prefix = ""
    if line.startswith(":"):
        prefix, _, line = line[1:].partition(" ")
    if " :" in line:
        line, _, trailing = line.partition(" :")
        params = line.split() + [trailing]
    else:
        params = line.split()
    cmd = params.pop(0).upper() if params else ""
    return prefix, cmd, params


class Client:
    def __init__(self, port, nick, verbose, sock=None):
        self.nick, self.verbose = nick, verbose
        self.sock = sock or socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        self.log = []

    def send(self, text):
        if self.verbose:
            print(f"{self.nick} >> {text}")
        self.sock.sendall(text.encode() + b"\r\n")

    def expect(self, pred, timeout, what):
        """Read lines until pred(prefix, cmd, params) is true; answer PINGs."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buf:
                raw, _, self.buf = self.buf.partition(b"\n")
                line = raw.rstrip(b"\r").decode("utf-8", "replace")
                self.log.append(line)
                if self.verbose:
                    print(f"{self.nick} << {line}")
                msg = parse(line)
                if msg[1] == "PING":
                    self.send("PONG :" + (msg[2][-1] if msg[2] else ""))
                if pred(*msg):
                    return msg
            left = deadline - time.monotonic()
            if left <= 0:
                raise Fail(f"{self.nick}: timed out waiting for {what}")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not data:
                raise Fail(f"{self.nick}: connection closed while waiting for {what}")
            self.buf += data

    def register(self):
        self.send(f"NICK {self.nick}")
        self.send(f"USER {self.nick[:8]} 0 * :velkirc smoke test")
        _, _, params = self.expect(lambda p, c, a: c == "001" or is_error(c), 10, "001")
        if not params or params[0] != self.nick:
            raise Fail(f"{self.nick}: registration failed: {self.log[-1]}")
        # The welcome burst ends with the MOTD, or 422 when there is none.
        self.expect(lambda p, c, a: c in ("376", "422"), 10, "end of MOTD")


def is_error(cmd):
    return cmd.isdigit() and 400 <= int(cmd) < 600


def names_of(client, chan, timeout=5):
    """Collect the NAMES entries for chan up to 366."""
    names = []

    def pred(p, c, a):
        if c == "353" and len(a) >= 4 and a[2].lower() == chan:
            names.extend(a[3].split())
        return c == "366" or is_error(c)

    _, cmd, _ = client.expect(pred, timeout, f"NAMES {chan}")
    if cmd != "366":
        raise Fail(f"{client.nick}: error instead of NAMES: {client.log[-1]}")
    return names


def run(port, ping_wait, verbose):
    tag = os.getpid() % 10000
    clients = []
    try:
        # Nicks longer than 9 characters on purpose.
        a = Client(port, f"smokeAlpha{tag}_longnick", verbose)
        clients.append(a)
        b = Client(port, f"smokeBravo{tag}_longnick", verbose)
        clients.append(b)
        a.register()
        b.register()

        a.send(f"MODE {a.nick} :+B")
        _, cmd, params = a.expect(
            lambda p, c, x: is_error(c) or c == "221" or (c == "MODE" and x and x[0] == a.nick),
            5, "answer to MODE +B")
        if is_error(cmd):
            raise Fail(f"MODE +B refused: {a.log[-1]}")

        chan = "#smoke"
        a.send(f"JOIN {chan}")
        if "@" + a.nick not in names_of(a, chan):
            raise Fail(f"{a.nick} is not '@' in the NAMES of the channel it created")

        b.send(f"JOIN {chan}")
        names_of(b, chan)
        a.expect(lambda p, c, x: c == "JOIN" and p.startswith(b.nick + "!"), 5, "JOIN of " + b.nick)

        a.send(f"MODE {chan} +v {b.nick}")
        b.expect(lambda p, c, x: c == "MODE" and x[:3] == [chan, "+v", b.nick], 5, "MODE +v")
        a.send(f"NAMES {chan}")
        names = names_of(a, chan)
        if "+" + b.nick not in names or "@" + a.nick not in names:
            raise Fail(f"NAMES after +v lacks @{a.nick} / +{b.nick}: {names}")

        text = "hello from the smoke test: ünïcode ok"
        b.send(f"PRIVMSG {chan} :{text}")
        a.expect(lambda p, c, x: c == "PRIVMSG" and p.startswith(b.nick + "!")
                 and x == [chan, text], 5, "PRIVMSG from " + b.nick)

        b.send(f"PART {chan} :gone fishing")
        a.expect(lambda p, c, x: c == "PART" and p.startswith(b.nick + "!")
                 and x[0] == chan and "gone fishing" in x[-1], 5, "PART with reason")
        b.send(f"JOIN {chan}")
        a.expect(lambda p, c, x: c == "JOIN" and p.startswith(b.nick + "!"), 5, "JOIN again")
        b.send("QUIT :smoke done")
        a.expect(lambda p, c, x: c == "QUIT" and p.startswith(b.nick + "!")
                 and "smoke done" in x[-1], 5, "QUIT with reason")
        b.expect(lambda p, c, x: c == "ERROR", 5, "ERROR after QUIT")

        # Keep-alive: two PINGs in a row on the idle client; the second one
        # shows the first PONG was accepted (else the server drops us).
        for n in (1, 2):
            a.expect(lambda p, c, x: c == "PING", ping_wait,
                     f"server PING #{n} within {ping_wait}s")
        a.send("QUIT")
        return 0
    except (Fail, OSError) as e:
        print(f"FAIL: {e}")
        for c in clients:
            print(f"--- received by {c.nick}:")
            for line in c.log:
                print("   ", line)
        return 1
    finally:
        for c in clients:
            c.sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("--ping-wait", type=float, default=15.0,
                    help="seconds to wait for each server PING (default 15)")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    rc = run(args.port, args.ping_wait, args.verbose)
    print("smoke: ok" if rc == 0 else "smoke: FAILED")
    return rc


if __name__ == "__main__":
    sys.exit(main())
