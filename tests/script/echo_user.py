#!/usr/bin/env python3
"""The second client of the compiled echo example's test: a plain IRC user.

usage: echo_user.py --port PORT --stop-pid PID [--bot VelkEcho]
                    [--channel #velk] [--relay #velk-relay] [--timeout S]

It joins the relay channel and then the main one once the bot is in both,
and checks every answer of examples/echo_relay.pwn: the join copied to the
relay, !echo, !users, !level for itself and for the bot, a plain line
relayed (with its '%' arrived as '#'), its part copied to the relay. Then it
sends SIGTERM to PID (the velkirc-host running the script) and waits for
the bot's QUIT. Exit 0 when all of that happened; 1 naming the first step
that did not. Every line it sent and received is printed.
"""
import argparse
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from demo_user import Client, Gone, parse  # noqa: E402

NICK = "reader"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--stop-pid", type=int, required=True)
    ap.add_argument("--bot", default="VelkEcho")
    ap.add_argument("--channel", default="#velk")
    ap.add_argument("--relay", default="#velk-relay")
    ap.add_argument("--timeout", type=float, default=15.0, help="seconds for each step")
    args = ap.parse_args()
    bot = args.bot.lower()

    me = Client(args.host, args.port, NICK, args.timeout)

    def from_bot(channel, text):
        def test(line):
            sender, command, params = parse(line)
            return (sender.lower() == bot and command == "PRIVMSG" and params[:1] == [channel]
                    and text(params[-1]))
        return test

    def step(what, test, question=None, channel=None):
        if question is not None:
            me.send(f"PRIVMSG {channel or args.channel} :{question}")
        if me.wait_for(test, args.timeout) is None:
            raise Gone(f"no {what}")

    me.send(f"NICK {NICK}")
    me.send(f"USER {NICK} 0 * :velkirc script test user")
    step("welcome", lambda l: parse(l)[1] == "001")

    # The bot must be in both channels before we join, so that it sees us.
    for channel in (args.relay, args.channel):
        for _ in range(int(args.timeout)):
            me.send(f"NAMES {channel}")
            names = me.wait_for(lambda l: parse(l)[1] in ("353", "366"), args.timeout)
            if names and parse(names)[1] == "353" and bot in [
                    n.lstrip("@+%~&").lower() for n in parse(names)[2][-1].split()]:
                break
            me.wait_for(lambda l: False, 1.0)
        else:
            raise Gone(f"the bot never appeared in {channel}")
    me.send(f"JOIN {args.relay}")
    step("join of the relay", lambda l: parse(l)[1] == "366")
    me.send(f"JOIN {args.channel}")
    step("join copied to the relay", from_bot(args.relay, lambda t: t == f"* joined: {NICK}"))

    step("echo", from_bot(args.channel, lambda t: t == "hello there"), "!echo hello there")
    # The nick list is refreshed in the background: ask again until it has us.
    for _ in range(5):
        me.send(f"PRIVMSG {args.channel} :!users")
        answer = me.wait_for(from_bot(args.channel, lambda t: True), args.timeout)
        if answer and parse(answer)[2][-1].startswith("Users: "):
            break
    else:
        raise Gone("user list")
    users = [n.lstrip("@+%~&").lower() for n in parse(answer)[2][-1][len("Users: "):].split()]
    if NICK not in users or bot not in users:
        raise Gone(f"user list with both nicks (got {users})")
    step("level of a user without status",
         from_bot(args.channel, lambda t: t == f"{NICK} has no status here."), f"!level {NICK}")
    step("level of the bot", from_bot(args.channel, lambda t: t == f"{args.bot} has status @"), f"!level {args.bot}")
    step("relayed line", from_bot(args.relay, lambda t: t == f"<{NICK}> 100# relayed"), "100% relayed")
    me.send(f"PART {args.channel}")
    step("part copied to the relay", from_bot(args.relay, lambda t: t == f"* left: {NICK}"))

    os.kill(args.stop_pid, signal.SIGTERM)
    step("QUIT of the bot once its host stops", lambda l: parse(l)[0].lower() == bot and parse(l)[1] == "QUIT")
    me.send("QUIT :done")
    print("echo_user: every answer arrived")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, Gone) as e:
        print(f"echo_user: {e}", file=sys.stderr)
        sys.exit(1)
