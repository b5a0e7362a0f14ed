#!/usr/bin/env python3
"""The scripted user of the demo: a plain IRC client (standard library only).

usage: demo_user.py --port PORT [--host 127.0.0.1] [--channel #velkirc]
                    [--nick demo] [--bot velkbot] [--timeout SECONDS]

It registers, joins the channel once the bot is in it, says "!echo hello",
"!users" and "!level" one after another, each after the bot's answer to the
one before, and prints every line it received. Exit 0 when the bot answered
all three; 1 otherwise, naming what is missing.
"""
import argparse
import socket
import sys
import time


class Gone(Exception):
    pass


class Client:
    def __init__(self, host, port, nick, timeout):
        self.nick = nick
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""
        self.received = []

    def send(self, line):
        print(f">>> {line}", flush=True)
        self.sock.sendall(line.encode() + b"\r\n")

    def lines(self, deadline):
        """Yields received lines until the deadline, answering PING."""
        while time.monotonic() < deadline:
            while b"\r\n" in self.buf:
                raw, self.buf = self.buf.split(b"\r\n", 1)
                line = raw.decode("utf-8", "replace")
                self.received.append(line)
                print(f"<<< {line}", flush=True)
                if line.startswith("PING"):
                    self.send("PONG" + line[4:])
                    continue
                yield line
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return
            if not data:
                raise Gone("the server closed the connection")
            self.buf += data

    def wait_for(self, test, seconds):
        """The first received line for which test(line) holds, or None."""
        for line in self.lines(time.monotonic() + seconds):
            if test(line):
                return line
        return None


def parse(line):
    """':prefix CMD a b :trailing' -> (sender nick, CMD, [a, b, trailing])."""
    prefix = ""
    if line.startswith(":"):
        prefix, _, line = line[1:].partition(" ")
    if " :" in line:
        line, _, trailing = line.partition(" :")
        params = line.split() + [trailing]
    else:
        params = line.split()
    command = params.pop(0).upper() if params else ""
    return prefix.split("!")[0], command, params


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--channel", default="#velkirc")
    ap.add_argument("--nick", default="demo")
    ap.add_argument("--bot", default="velkbot")
    ap.add_argument("--timeout", type=float, default=15.0, help="seconds for each step")
    args = ap.parse_args()

    me = Client(args.host, args.port, args.nick, args.timeout)
    bot_said = lambda line: (lambda p: p[0].lower() == args.bot.lower() and p[1] == "PRIVMSG"
                             and p[2][:1] == [args.channel])(parse(line))

    me.send(f"NICK {args.nick}")
    me.send(f"USER {args.nick} 0 * :velkirc demo user")
    if me.wait_for(lambda l: parse(l)[1] == "001", args.timeout) is None:
        print("demo user: no welcome from the server", file=sys.stderr)
        return 1

    # Join once the bot is in the channel, so that it hears everything.
    deadline = time.monotonic() + args.timeout
    bot_listed = False
    while not bot_listed and time.monotonic() < deadline:
        me.send(f"NAMES {args.channel}")
        for line in me.lines(min(deadline, time.monotonic() + 1.0)):
            _, command, params = parse(line)
            if command == "353" and args.bot.lower() in [n.lstrip("@+%~&").lower() for n in params[-1].split()]:
                bot_listed = True
            if command == "366":
                break
    if not bot_listed:
        print(f"demo user: {args.bot} never appeared in {args.channel}", file=sys.stderr)
        return 1
    me.send(f"JOIN {args.channel}")
    if me.wait_for(lambda l: parse(l)[1] == "366", args.timeout) is None:
        print(f"demo user: could not join {args.channel}", file=sys.stderr)
        return 1

    # Each question, and what makes its answer right.
    steps = [
        ("!echo hello", lambda text: text == "hello"),
        ("!users", lambda text: text.startswith(f"users in {args.channel}:")
         and args.nick.lower() in [n.lstrip("@+%~&").lower() for n in text.split(":", 1)[1].split()]),
        ("!level", lambda text: text.startswith(f"level of {args.nick} in {args.channel}:")),
    ]
    answers = []
    for question, right in steps:
        me.send(f"PRIVMSG {args.channel} :{question}")
        line = me.wait_for(bot_said, args.timeout)
        text = parse(line)[2][-1] if line else None
        answers.append((question, text, text is not None and right(text)))

    me.send("QUIT :demo done")
    try:
        me.wait_for(lambda l: parse(l)[1] == "ERROR", 2.0)
    except Gone:
        pass  # the server closes the connection after a QUIT

    print()
    print("The bot's answers:")
    for question, text, ok in answers:
        shown = "no answer" if text is None else repr(text)
        print(f"  {'ok  ' if ok else 'FAIL'} {question:12} -> {shown}")
    return 0 if all(ok for _, _, ok in answers) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, Gone) as e:
        print(f"demo user: {e}", file=sys.stderr)
        sys.exit(1)
