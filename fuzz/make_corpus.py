#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The inbound seeds are real server lines (the welcome numerics, NAMES
replies of two server styles, PRIVMSG/JOIN/PART/QUIT/NICK/MODE/PING lines,
CTCP) behind the byte that says how they arrive; the natives seeds are
call sequences in the byte form fuzz_natives.cpp reads. Run it again after
changing a seed here; the files are kept in the repository.
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

WELCOME_INSPIRCD = (
    ":irc.example.net NOTICE * :*** Looking up your hostname...\r\n"
    ":irc.example.net 001 velkbot :Welcome to the ExampleNet IRC Network velkbot!velkbot@127.0.0.1\r\n"
    ":irc.example.net 002 velkbot :Your host is irc.example.net, running version InspIRCd-3\r\n"
    ":irc.example.net 003 velkbot :This server was created 10:00:00 Jan 01 2024\r\n"
    ":irc.example.net 004 velkbot irc.example.net InspIRCd-3 BIRcdiorswx :ACIKMNOPQRSTYabceiklmnopqrstvz\r\n"
    ":irc.example.net 005 velkbot AWAYLEN=200 CASEMAPPING=rfc1459 CHANMODES=IXbeg,k,Ffjl,ACKMOPQRSTcimnprstz :are supported by this server\r\n"
    ":irc.example.net 375 velkbot :irc.example.net message of the day\r\n"
    ":irc.example.net 372 velkbot :- Be nice.\r\n"
    ":irc.example.net 376 velkbot :End of message of the day.\r\n"
    ":velkbot MODE velkbot :+iB\r\n"
)
WELCOME_NGIRCD = (
    ":irc.example.org 001 velkbot :Welcome to the Internet Relay Network velkbot!~velkbot@localhost\r\n"
    ":irc.example.org 002 velkbot :Your host is irc.example.org, running version ngircd-26.1 (x86_64/pc/linux-gnu)\r\n"
    ":irc.example.org 003 velkbot :This server has been started Mon Jan 01 2024 at 10:00:00 (UTC)\r\n"
    ":irc.example.org 004 velkbot irc.example.org ngircd-26.1 abBcCFiIoqrRswx abehiIklmMnoOPqQrRstvVz\r\n"
    ":irc.example.org 251 velkbot :There are 2 users and 0 services on 1 servers\r\n"
    ":irc.example.org 422 velkbot :MOTD file is missing\r\n"
)
JOIN_OWN = ":velkbot!velkbot@127.0.0.1 JOIN :#Chan\r\n"
NAMES_INSPIRCD = (
    ":irc.example.net 353 velkbot = #chan :@op +voice %half plain velkbot\r\n"
    ":irc.example.net 366 velkbot #chan :End of /NAMES list.\r\n"
)
NAMES_NGIRCD = (
    ":irc.example.org 353 velkbot = #chan :velkbot @op\r\n"
    ":irc.example.org 366 velkbot #chan :End of NAMES list\r\n"
    ":irc.example.org 353 velkbot @ #other ::leadingcolon ~owner &admin\r\n"
)

INBOUND = {
    "welcome_inspircd": (0x80, WELCOME_INSPIRCD),
    "welcome_ngircd": (0x00, WELCOME_NGIRCD),
    "welcome_bytewise": (0x01, WELCOME_NGIRCD),
    "names_inspircd": (0x80, JOIN_OWN + NAMES_INSPIRCD),
    "names_ngircd": (0x80, JOIN_OWN + NAMES_NGIRCD),
    "names_cut_reads": (0x83, JOIN_OWN + NAMES_INSPIRCD),
    "names_held": (0x00, JOIN_OWN + NAMES_INSPIRCD),
    "names_no_channel": (0x80, ":irc.example.net 353 velkbot = :nobody here\r\n"),
    "names_no_list": (0x80, ":irc.example.net 353 velkbot = #chan\r\n"),
    "privmsg_channel": (0x80, ":guest!g@host PRIVMSG #chan :hello there\r\n"),
    "privmsg_private": (0x80, ":guest!g@host PRIVMSG velkbot :hi bot\r\n"),
    "privmsg_nickserv": (0x80, ":NickServ!services@services.example.net PRIVMSG velkbot :This nickname is registered\r\n"),
    "privmsg_percent": (0xC2, ":guest!g@host PRIVMSG #chan :50% off %s %n %x %%\r\n"),
    "privmsg_no_colon": (0x80, ":guest!g@host PRIVMSG #chan hi\r\n"),
    "privmsg_no_text": (0x80, ":guest!g@host PRIVMSG #chan\r\n:guest!g@host PRIVMSG #chan \r\n"),
    "privmsg_254": (0x80, ":guest!g@host PRIVMSG #chan :" + "x" * 253 + "\r\n"),
    "ctcp_action": (0x80, ":guest!g@host PRIVMSG #chan :\x01ACTION waves\x01\r\n"),
    "ctcp_version": (0x80, ":guest!g@host PRIVMSG velkbot :\x01VERSION\x01\r\n"),
    "ctcp_in_nick": (0x80, ":gu\x01est!g@host PRIVMSG #ch\x01an :a\x01b\r\n"),
    "join_other": (0x80, ":guest!g@host JOIN :#chan\r\n:guest2!g@host JOIN #Other\r\n"),
    "join_extended": (0x80, ":guest!g@host JOIN #chan account :Real Name\r\n"),
    "part_reason": (0x80, ":guest!g@host PART #Chan :gone for lunch\r\n"),
    "quit": (0x80, ":guest!g@host QUIT :Quit: Leaving\r\n"),
    "nick_change": (0x80, ":guest!g@host NICK :guest_\r\n"),
    "mode_channel": (0x80, ":op!o@host MODE #chan +o guest\r\n:velkbot MODE velkbot :+B\r\n"),
    "mode_statuses": (0x80, ":op!o@host MODE #chan +ov-o+kl op velkbot op key 10\r\n:op!o@host MODE #Other -v :voiced\r\n"),
    "kick": (0x80, ":op!o@host KICK #chan velkbot :behave\r\n:op!o@host KICK #other voiced\r\n"),
    "notice": (0x80, ":guest!g@host NOTICE #chan :50% heads up\r\n:NickServ!s@h NOTICE velkbot :identify\r\n"),
    "ctcp_ping": (0x80, ":guest!g@host PRIVMSG velkbot :\x01PING 12345\x01\r\n:GUEST!g@host PRIVMSG #chan :\x01PING\r\n"),
    "isupport_ngircd": (0x80, ":irc.example.org 005 velkbot CASEMAPPING=ascii PREFIX=(qaohv)~&@%+ CHANTYPES=#&+ "
                              "CHANMODES=beI,k,l,imMnOPQRstVz NICKLEN=30 :are supported on this server\r\n"
                              ":velkbot!v@h JOIN &Local\r\n:irc.example.org 353 velkbot = &local :~&@%+velkbot\r\n"),
    "isupport_inspircd": (0x80, ":irc.example.net 005 velkbot CASEMAPPING=rfc1459 CHANMODES=b,k,l,imnpst CHANTYPES=# "
                                "PREFIX=(ov)@+ :are supported by this server\r\n:[x]!g@h JOIN #chan\r\n"
                                ":op!o@h MODE #chan +v {X}\r\n:{x}!g@h NICK :y^\r\n"),
    "names_multi_line": (0x87, ":irc 353 velkbot = #chan :a b\r\n:irc 353 velkbot = #chan :@+c\r\n:irc 366 velkbot #chan :End\r\n"
                               ":irc 353 velkbot = #chan :d\r\n"),
    "ping_colon": (0x80, "PING :irc.example.net\r\n"),
    "ping_plain": (0x05, "PING 1234567890\r\n"),
    "ping_prefixed": (0x80, ":irc.example.net PING :x\r\n"),
    "error_numerics": (0x80, ":irc.example.net 433 * velkbot :Nickname is already in use\r\n"
                              ":irc.example.net 401 velkbot nobody :No such nick/channel\r\n"),
    "error_close": (0x80, "ERROR :Closing link: (velkbot@127.0.0.1) [Quit: bye]\r\n"),
    "prefix_only": (0x80, ":\r\n:irc.example.net\r\n:irc.example.net 001\r\n"),
    "nul_and_lone_cr_lf": (0x80, ":guest!g@h PRIVMSG #chan :a\x00b\r\nPING :x\ry\r\nPING :z\nw\r\n"),
    "cut_tail": (0x80, ":guest!g@h PRIVMSG #chan :first\r\n:guest!g@h PRIVMSG #chan :unfinish"),
    "overlong": (0x00, "PING :" + "y" * 9000 + "\r\nPING :after\r\n"),
}

# fuzz_natives: one byte per function (its index; bit 7 asks for another
# argument count), then one form byte per argument (0x80 | pick: the kind
# the function expects; 0x40 | pick: an edge address; else four raw bytes).
NATIVES = ["ircConnect", "ircDisconnect", "ircSay", "ircJoinChan", "ircPartChan",
           "ircGetUserList", "ircSetMode", "ircPollEvents", "ircGetUserLevel", "ircSendRawData",
           "ircCreateOptions", "ircSetOption", "ircSetOptionText", "ircDeleteOptions", "ircConnectEx"]


def op(name):
    return bytes([NATIVES.index(name)])


def typed(pick, extra=b""):
    return bytes([0x80 | pick]) + extra


def edge(pick):
    return bytes([0x40 | pick])


def raw(value):
    return b"\x00" + struct.pack(">i", value)


def text(data):
    """A typed text argument of up to 95 bytes (pick 4: length byte, bytes)."""
    return typed(4, bytes([len(data)]) + data)


def channel(data):
    """A typed channel argument given as text (an odd pick)."""
    return typed(9, bytes([len(data)]) + data)


SLOT1 = typed(0)
SLOT_MINUS1 = typed(6)
SLOT_0 = typed(7)
SLOT_6 = typed(8)
SLOT_MAX = typed(9)
FUZZ = typed(0)        # "#fuzz"
FUZZ_UPPER = typed(2)  # "#FUZZ"
FIRST_SET = typed(0)   # the first option set the input made
NO_SET = typed(1)      # handle 0


def option_id(n):
    return typed(2 * n)

NATIVE_SEEDS = {
    "say": op("ircSay") + SLOT1 + FUZZ + text(b"hello") + op("ircPollEvents"),
    "say_percent": op("ircSay") + SLOT1 + FUZZ + text(b"100% %s %n") + op("ircPollEvents"),
    "say_bad_slots": b"".join(op("ircSay") + s + FUZZ + text(b"x") for s in (SLOT_MINUS1, SLOT_0, SLOT_6, SLOT_MAX)),
    "join_part": op("ircJoinChan") + SLOT1 + channel(b"#seed") + op("ircPollEvents") + op("ircPartChan") + SLOT1 + channel(b"#seed"),
    "userlist": op("ircGetUserList") + SLOT1 + FUZZ + typed(5) + typed(5),
    "userlist_sizes": b"".join(op("ircGetUserList") + SLOT1 + FUZZ_UPPER + typed(2) + typed(s) for s in (0, 1, 2, 7, 11)),
    "userlist_edges": b"".join(op("ircGetUserList") + SLOT1 + FUZZ + edge(e) + typed(4) for e in (0, 1, 3, 4, 8)),
    "userlevel": op("ircGetUserLevel") + SLOT1 + FUZZ + typed(2) + typed(4) + op("ircGetUserLevel") + SLOT1 + FUZZ + typed(0) + typed(1),
    "userlevel_edges": b"".join(op("ircGetUserLevel") + SLOT1 + FUZZ + typed(0) + edge(e) for e in (0, 1, 3, 5, 17)),
    "setmode": op("ircSetMode") + SLOT1 + FUZZ + text(b"+o") + text(b"op") + op("ircSetMode") + SLOT1 + FUZZ + text(b"+m") + typed(0),
    "raw": op("ircSendRawData") + SLOT1 + text(b"PRIVMSG #fuzz :raw line") + op("ircPollEvents"),
    "long_strings": op("ircSay") + SLOT1 + FUZZ + typed(2, b"A") + op("ircSendRawData") + SLOT1 + typed(2, b"B"),
    "raw_cells": op("ircSay") + raw(1) + raw(0) + raw(-4) + op("ircGetUserList") + raw(1) + raw(1 << 20) + raw(4092) + raw(8),
    "wrong_counts": bytes([0x80 | NATIVES.index("ircSay"), 2]) + SLOT1 + FUZZ + bytes([0x80 | NATIVES.index("ircGetUserList"), 5]) + SLOT1 + FUZZ + typed(5) + typed(5) + SLOT1,
    "connect_more": op("ircConnect") + typed(0) + typed(1) + typed(0) + op("ircGetUserLevel") + typed(3) + FUZZ + typed(0) + typed(4),
    "connect_refused": op("ircConnect") + typed(0) + typed(0) + typed(0),
    "options": op("ircCreateOptions") + op("ircSetOptionText") + FIRST_SET + option_id(3) + text(b"pw")
               + op("ircSetOptionText") + FIRST_SET + option_id(5) + text(b"Real Name")
               + op("ircSetOption") + FIRST_SET + option_id(6) + typed(2)
               + op("ircConnectEx") + typed(0) + typed(1) + typed(0) + FIRST_SET
               + op("ircDeleteOptions") + FIRST_SET + op("ircSetOption") + FIRST_SET + option_id(7) + typed(1),
    "options_refused": op("ircCreateOptions") + op("ircSetOption") + FIRST_SET + option_id(3) + typed(1)
                       + op("ircSetOptionText") + FIRST_SET + option_id(6) + text(b"5")
                       + op("ircSetOptionText") + FIRST_SET + option_id(4) + text(b"a\r\nQUIT")
                       + op("ircSetOption") + FIRST_SET + option_id(1) + typed(1)
                       + op("ircSetOption") + NO_SET + option_id(6) + typed(1)
                       + op("ircConnectEx") + typed(0) + typed(1) + typed(0) + NO_SET,
    "disconnect": op("ircDisconnect") + typed(3) + op("ircDisconnect") + SLOT_MAX + bytes([0x80 | NATIVES.index("ircDisconnect"), 0]),
}


def write(target, name, data):
    directory = os.path.join(ROOT, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    for name, (mode, lines) in INBOUND.items():
        write("fuzz_inbound", name, bytes([mode]) + lines.encode("latin-1"))
    for name, data in NATIVE_SEEDS.items():
        write("fuzz_natives", name, data)
    tokenize = {
        "record_message": b"\x01\x01" + b"1\x010\x01#c\x01guest\x01hello",
        "record_ctcp": b"\x01\x01" + b"1\x010\x01#c\x01guest\x01\x01ACTION waves\x01",
        "record_empty_sender": b"\x01\x01" + b"1\x010\x01#c\x01\x01hi",
        "mode_params": b"\x01 " + b"#chan +o  guest",
        "two_delimiters": b"\x02, " + b"a, b,,c  d ,",
        "only_delimiters": b"\x01\x01" + b"\x01\x01\x01",
        "no_delimiters": b"\x00" + b"plain text",
        "leading_trailing": b"\x01-" + b"--ab---cd--",
    }
    for name, data in tokenize.items():
        write("fuzz_tokenize", name, data)


if __name__ == "__main__":
    main()
