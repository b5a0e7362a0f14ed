#!/usr/bin/env python3
"""SASL against the services environment started by services.sh.

usage: sasl_check.py register TLS_PORT ACCOUNT PASSWORD CERT KEY [--timeout S]
                            [--services-pid PID]
       sasl_check.py check RUNDIR [-v]

register connects over TLS with the client certificate CERT (key KEY),
waits until NickServ is on the network (Anope linked), registers ACCOUNT
with PASSWORD and puts the certificate's fingerprint on it (which also
shows the fingerprint reached services through the link).
check runs the logins a client makes: CAP LS 302, CAP REQ :sasl,
AUTHENTICATE PLAIN with the right password (903 and the 900 account) and a
wrong one (904), EXTERNAL over TLS with the account's client certificate
(903) and without a certificate (904).  Exit 0 when every case went as
expected; on failure print what the client received.
"""
import argparse
import base64
import os
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke import Client, Fail  # noqa: E402

SASL_END = ("900", "901", "902", "903", "904", "905", "906", "907", "908")


def notice_from(service):
    return lambda p, c, a: c == "NOTICE" and p.lower().startswith(service.lower() + "!")


def wait_for_service(client, service, timeout, services_pid):
    """WHOIS SERVICE every quarter second until it is on the network."""
    deadline = time.monotonic() + timeout
    while True:
        if services_pid and not os.path.exists(f"/proc/{services_pid}"):
            raise Fail(f"the services process {services_pid} exited before {service} appeared")
        client.send(f"WHOIS {service}")
        _, cmd, _ = client.expect(lambda p, c, a: c in ("311", "401"), 5, f"WHOIS {service}")
        if cmd == "311":
            client.expect(lambda p, c, a: c == "318", 5, "end of WHOIS")
            return
        client.expect(lambda p, c, a: c == "318", 5, "end of WHOIS")
        if time.monotonic() > deadline:
            raise Fail(f"{service} did not appear within {timeout}s (services not linked)")
        time.sleep(0.25)   # polling the network, with a deadline


def ask_nickserv(client, text, expect_word):
    client.send(f"PRIVMSG NickServ :{text}")
    _, _, params = client.expect(notice_from("NickServ"), 10, "NickServ's answer")
    if expect_word not in params[-1].lower():
        raise Fail(f"NickServ refused '{text.split()[0]} ...': {params[-1]}")


def register(tls_port, account, password, cert, key, timeout, services_pid):
    c = Client(tls_port, account, False, tls_socket(tls_port, cert, key))
    try:
        c.register()
        wait_for_service(c, "NickServ", timeout, services_pid)
        ask_nickserv(c, f"REGISTER {password}", "registered")
        ask_nickserv(c, "CERT ADD", "added")
        c.send("QUIT")
        return 0
    except (Fail, OSError) as e:
        print(f"register: FAIL: {e}")
        for line in c.log[-20:]:
            print("   ", line)
        return 1
    finally:
        c.sock.close()


def tls_socket(port, cert=None, key=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE   # the test server's certificate is self-signed
    if cert:
        ctx.load_cert_chain(cert, key)
    raw = socket.create_connection(("127.0.0.1", port), timeout=5)
    return ctx.wrap_socket(raw)


def cap_ls(client):
    """CAP LS 302 through its '*' continuation lines -> set of capability names."""
    caps = set()
    while True:
        _, _, params = client.expect(lambda p, c, a: c == "CAP" and len(a) >= 3 and a[1] == "LS",
                                     10, "CAP LS")
        caps.update(word.split("=", 1)[0] for word in params[-1].split())
        if params[2] != "*":
            return caps


def sasl_login(client, mechanism, payload):
    """Registration with SASL; the numeric that ended the exchange, and 900's account."""
    client.send("CAP LS 302")
    client.send(f"NICK {client.nick}")
    client.send(f"USER {client.nick[:8]} 0 * :velkirc sasl check")
    caps = cap_ls(client)
    if "sasl" not in caps:
        raise Fail(f"the server does not offer sasl: {sorted(caps)}")
    client.send("CAP REQ :sasl")
    _, _, params = client.expect(lambda p, c, a: c == "CAP" and len(a) >= 3 and a[1] in ("ACK", "NAK"),
                                 10, "CAP ACK")
    if params[1] != "ACK":
        raise Fail("CAP REQ :sasl was refused")
    client.send(f"AUTHENTICATE {mechanism}")
    client.expect(lambda p, c, a: c == "AUTHENTICATE" and a == ["+"], 10, "AUTHENTICATE +")
    client.send("AUTHENTICATE " + (base64.b64encode(payload).decode() if payload else "+"))
    account = None
    while True:
        _, cmd, params = client.expect(lambda p, c, a: c in SASL_END, 15, "the end of SASL")
        if cmd == "900":
            account = params[2]
        elif cmd != "901":
            break
    client.send("CAP END")
    client.expect(lambda p, c, a: c == "001", 10, "welcome after CAP END")
    client.send("QUIT")
    return cmd, account


def check(rundir, verbose):
    env = dict(line.strip().split("=", 1) for line in open(os.path.join(rundir, "services.env")) if "=" in line)
    port, tls_port = int(env["PORT"]), int(env["TLS_PORT"])
    account, password = env["ACCOUNT"], env["PASSWORD"]
    tag = os.getpid() % 10000
    cases = [
        ("PLAIN, right password", lambda: None, "PLAIN",
         f"{account}\0{account}\0{password}".encode(), "903"),
        ("PLAIN, wrong password", lambda: None, "PLAIN",
         f"{account}\0{account}\0wrong-{password}".encode(), "904"),
        ("EXTERNAL, account's certificate", lambda: tls_socket(tls_port, env["CLIENT_CERT"], env["CLIENT_KEY"]),
         "EXTERNAL", b"", "903"),
        ("EXTERNAL, no certificate", lambda: tls_socket(tls_port), "EXTERNAL", b"", "904"),
    ]
    failed = 0
    for n, (name, make_sock, mechanism, payload, want) in enumerate(cases):
        started = time.monotonic()
        c = Client(port, f"sasl{tag}x{n}", verbose, make_sock())
        try:
            got, logged_in = sasl_login(c, mechanism, payload)
            if got != want or (want == "903" and logged_in != account):
                raise Fail(f"got {got} (account {logged_in}), wanted {want}")
            print(f"ok   {name}: {got} in {1000 * (time.monotonic() - started):.0f} ms")
        except (Fail, OSError) as e:
            failed = 1
            print(f"FAIL {name}: {e}")
            for line in c.log:
                print("   ", line)
        finally:
            c.sock.close()
    return failed


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="what", required=True)
    r = sub.add_parser("register")
    r.add_argument("tls_port", type=int)
    r.add_argument("account")
    r.add_argument("password")
    r.add_argument("cert")
    r.add_argument("key")
    r.add_argument("--timeout", type=float, default=30.0)
    r.add_argument("--services-pid", type=int, default=0, help="fail at once when this process ends")
    c = sub.add_parser("check")
    c.add_argument("rundir")
    c.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    if args.what == "register":
        return register(args.tls_port, args.account, args.password, args.cert, args.key,
                        args.timeout, args.services_pid)
    rc = check(args.rundir, args.verbose)
    print("sasl check: ok" if rc == 0 else "sasl check: FAILED")
    return rc


if __name__ == "__main__":
    sys.exit(main())
