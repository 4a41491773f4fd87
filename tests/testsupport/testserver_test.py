#!/usr/bin/env python3
"""Talks raw NNTP to plimsa-testserver from outside, over 127.0.0.1 only.

Usage: testserver_test.py PATH-TO-plimsa-testserver [CHECK...]

Runs the named checks (every check when none is named); CTest runs each on its own.

Every server this script starts is stopped with SIGTERM before it ends; every socket has a
timeout. Prints the failed checks and exits with 1 when any check fails.
"""

import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import warnings
import zlib

SERVER = sys.argv[1]
FILES = "alt.binaries.veldrian.files"
BIG = "alt.binaries.veldrian.big"
EMPTY = "alt.test.veldrian.empty"
WELCOME = "welcome@groups.veldrian.invalid"
GREETING = "201 Stand-in news server, made-up posts"
TIMEOUT = 5.0


class Server:
    """One plimsa-testserver process, stopped on exit."""

    def __init__(self, *args):
        self.args = [SERVER, *args]

    def __enter__(self):
        self.process = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().strip()
        assert first.startswith("listening on 127.0.0.1:"), first
        self.port = int(first.rsplit(":", 1)[1])
        return self

    def second_line(self):
        return self.process.stdout.readline().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the server did not stop on SIGTERM")
        self.process.stdout.close()
        assert self.process.returncode == 0, self.process.returncode

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __exit__(self, *exc):
        self.stop()
        return False


class Client:
    """A raw NNTP peer with a timeout on every read."""

    def __init__(self, port, wrap=None, greet=True):
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.sock = wrap(sock) if wrap else sock
        self.buffer = b""
        if greet:
            assert self.line() == GREETING

    def send(self, text):
        self.sock.sendall(text.encode() if isinstance(text, str) else text)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def raw(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def ask(self, command):
        self.send(command + "\r\n")
        return self.line()

    def block(self):
        """The raw lines of a multi-line answer up to the "." line, dots undone."""
        lines = []
        while True:
            while b"\r\n" not in self.buffer:
                self._fill()
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            if line == b".":
                return lines
            lines.append(line[1:] if line.startswith(b"..") else line)

    def rest_until_closed(self):
        data = self.buffer
        self.buffer = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except ConnectionResetError:
            return data

    def close(self):
        self.sock.close()


def synthetic_bytes(count, seed):
    """The server's pseudo-random bytes, reimplemented here to check its files end to end."""
    mask = (1 << 64) - 1
    state = ((seed * 0x9E3779B97F4A7C15) & mask) | 1
    out = bytearray(count)
    for i in range(count):
        state ^= (state << 13) & mask
        state ^= state >> 7
        state ^= (state << 17) & mask
        out[i] = (state >> 24) & 0xFF
    return bytes(out)


def ydecode(lines):
    """A small yEnc decoder: the header fields and the data of one body."""
    header = {}
    data = bytearray()
    trailer = {}
    for line in lines:
        if line.startswith(b"=ybegin ") or line.startswith(b"=ypart ") or line.startswith(b"=yend "):
            fields = dict(f.split(b"=", 1) for f in line.split(b" ")[1:] if b"=" in f and not f.startswith(b"name="))
            if line.startswith(b"=yend "):
                trailer.update(fields)
            else:
                header.update(fields)
            continue
        escaped = False
        for b in line:
            if escaped:
                data.append((b - 64 - 42) & 0xFF)
                escaped = False
            elif b == 0x3D:
                escaped = True
            else:
                data.append((b - 42) & 0xFF)
    return header, bytes(data), trailer


CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


@check
def reply_table():
    with Server() as server:
        c = Client(server.port)
        assert c.ask("CAPABILITIES") == "101 Capability list:"
        assert c.block() == [b"VERSION 2", b"READER", b"OVER", b"LIST ACTIVE"]
        assert c.ask("MODE READER") == "201 Reader mode, posting prohibited"
        assert c.ask("DATE") == "111 20261119000000"
        assert c.ask("LIST ACTIVE") == "215 list of newsgroups follows"
        assert c.block() == [f"{FILES} 5 1 y".encode(), f"{BIG} 1000000000 1 y".encode(),
                             f"{EMPTY} 0 1 y".encode()]
        assert c.ask("LIST ACTIVE alt.binaries.*") == "215 list of newsgroups follows"
        assert len(c.block()) == 2
        assert c.ask("OVER 1-3") == "412 No newsgroup selected"
        assert c.ask("GROUP no.such.group") == "411 No such newsgroup"
        assert c.ask(f"GROUP {EMPTY}") == f"211 0 1 0 {EMPTY}"
        assert c.ask(f"GROUP {FILES}") == f"211 5 1 5 {FILES}"
        assert c.ask("OVER") == "420 No article selected"
        assert c.ask("OVER x") == "501 Syntax"
        assert c.ask("OVER 9-10") == "423 No articles in that range"
        assert c.ask("OVER 1-3") == "224 Overview information follows"
        over = c.block()
        assert [line.split(b"\t")[0] for line in over] == [b"1", b"2", b"3"], over
        assert all(len(line.split(b"\t")) == 8 for line in over)
        assert c.ask("XOVER 5-") == "224 Overview information follows"
        welcome = c.block()
        assert len(welcome) == 1 and welcome[0].split(b"\t")[4] == f"<{WELCOME}>".encode()
        assert c.ask(f"BODY <{WELCOME}>") == f"222 0 <{WELCOME}>"
        assert c.block() == [b"Welcome to the made-up groups.", b".A line that starts with a dot."]
        assert c.ask(f"HEAD <{WELCOME}>") == f"221 0 <{WELCOME}>"
        assert c.block() == [f"Message-ID: <{WELCOME}>".encode(), b"Subject: synthetic"]
        assert c.ask(f"STAT <{WELCOME}>") == f"223 0 <{WELCOME}>"
        assert c.ask(f"ARTICLE <{WELCOME}>") == f"220 0 <{WELCOME}>"
        assert b"Subject: Welcome" in c.block()
        assert c.ask("ARTICLE 5") == f"220 5 <{WELCOME}>"
        assert c.block()[-1] == b".A line that starts with a dot."
        assert c.ask("ARTICLE 4") == "423 No article with that number"
        assert c.ask("BODY 5") == "501 Syntax"
        assert c.ask("BODY <nobody@x.invalid>") == "430 No such article"
        assert c.ask("XZVER 1-5") == "500 Unknown command"
        assert c.ask("AUTHINFO USER someone") == "381 Password required"
        assert c.ask("AUTHINFO PASS anything") == "481 Authentication failed"
        assert c.ask("FROB") == "500 Unknown command"
        assert c.ask("QUIT") == "205 Bye"
        assert c.rest_until_closed() == b""


@check
def files_decode_to_the_synthetic_bytes():
    with Server() as server:
        c = Client(server.port)
        assert c.ask(f"GROUP {FILES}") == f"211 5 1 5 {FILES}"
        assert c.ask("XOVER 1-4") == "224 Overview information follows"
        ids = [line.split(b"\t")[4].decode() for line in c.block()]
        noise = b""
        for part, message_id in enumerate(ids[:3], start=1):
            assert c.ask(f"BODY {message_id}") == f"222 0 {message_id}"
            header, data, trailer = ydecode(c.block())
            assert header[b"part"] == str(part).encode() and header[b"total"] == b"3"
            assert int(header[b"begin"]) == len(noise) + 1
            assert int(trailer[b"pcrc32"], 16) == zlib.crc32(data)
            noise += data
        assert noise == synthetic_bytes(250000, 7)
        assert int(trailer[b"crc32"], 16) == zlib.crc32(noise)

        assert c.ask(f"BODY {ids[3]}") == f"222 0 {ids[3]}"
        _, png, trailer = ydecode(c.block())
        assert int(trailer[b"crc32"], 16) == zlib.crc32(png)
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        at, idat = 8, b""
        while at < len(png):
            (length,) = struct.unpack(">I", png[at:at + 4])
            kind, content = png[at + 4:at + 8], png[at + 8:at + 8 + length]
            (crc,) = struct.unpack(">I", png[at + 8 + length:at + 12 + length])
            assert crc == zlib.crc32(kind + content), kind
            if kind == b"IHDR":
                assert struct.unpack(">IIBBBBB", content) == (64, 48, 8, 2, 0, 0, 0)
            if kind == b"IDAT":
                idat += content
            at += 12 + length
        raw = zlib.decompress(idat)
        pixels = synthetic_bytes(64 * 48 * 3, 3)
        rows = [raw[r * 193 + 1:(r + 1) * 193] for r in range(48)]
        assert b"".join(rows) == pixels


@check
def billion_article_group_is_lazy():
    with Server() as server:
        c = Client(server.port)
        assert c.ask(f"GROUP {BIG}") == f"211 1000000000 1 1000000000 {BIG}"
        for first in (1, 123456789, 999999001):
            assert c.ask(f"XOVER {first}-{first + 999}") == "224 Overview information follows"
            lines = c.block()
            assert len(lines) == 1000
            assert lines[0].split(b"\t")[0] == str(first).encode()
            assert lines[0].split(b"\t")[6:] == [b"750000", b"5769"]
        assert c.ask("OVER 1000000001-") == "423 No articles in that range"
        if not os.environ.get("PLIMSA_SANITIZED"):
            rss = server.rss_kib()
            assert rss < 100 * 1024, f"server holds {rss} KiB"


@check
def xzver_scripts():
    status = "224 Overview Information Follows [COMPRESS=GZIP]"
    with Server("--xzver", "refused:502") as server:
        assert Client(server.port).ask("XZVER 1-10") == "502 Unknown command"
    with Server("--xzver", "damaged") as server:
        c = Client(server.port)
        assert c.ask("XZVER 1-10") == status
        assert c.raw(66) == b"\x78\x01" + b"\xff" * 64
        assert c.ask("DATE") == "111 20261119000000"  # nothing more came, still open
    with Server("--xzver", "unknown") as server:
        c = Client(server.port)
        assert c.ask("XZVER") == "224 compressed data follows"
        assert c.block() == [b"=ybegin line=128 size=10 name=xzver", b"abc", b"=yend size=10"]
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "xzver.bin")
        payload = zlib.compress(b"1\tsubject\r\n") + b"\r\n.\r\n"
        with open(script, "wb") as out:
            out.write(payload)
        with Server("--xzver", f"scripted:{script}:4") as server:
            c = Client(server.port)
            c.send("XZVER 1-1\r\nDATE\r\n")
            assert c.line() == status
            assert c.raw(len(payload)) == payload
            assert c.line() == "111 20261119000000"


@check
def xzver_compressed():
    """The compressed answer inflates, with Python's zlib, to the plain answer's bytes."""
    status = "224 Overview Information Follows [COMPRESS=GZIP]"
    for form in ("compressed", "compressed:1", "compressed:9"):
        with Server("--xzver", form) as server:
            c = Client(server.port)
            assert c.ask(f"GROUP {BIG}").startswith("211 ")
            for asked in ("1-1", "5-2500", "999999990-"):
                assert c.ask(f"XOVER {asked}") == "224 Overview information follows"
                lines = c.block()
                plain = b"".join(line + b"\r\n" for line in lines) + b".\r\n"
                assert c.ask(f"XZVER {asked}") == status
                inflater = zlib.decompressobj()
                text = inflater.decompress(c.buffer)
                while not inflater.eof:
                    c.buffer = b""
                    c._fill()
                    text += inflater.decompress(c.buffer)
                c.buffer = inflater.unused_data
                assert text == plain, (form, asked)
            assert c.ask("XZVER 1000000001-") == "423 No articles in that range"
            assert c.ask("DATE") == "111 20261119000000"


@check
def login_required():
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "commands.log")
        with Server("--login", "joe:s3cret", "--command-log", log) as server:
            c = Client(server.port)
            assert c.ask(f"GROUP {FILES}") == "480 Authentication required"
            assert c.ask("AUTHINFO USER joe") == "381 Password required"
            assert c.ask("AUTHINFO PASS wrong") == "481 Authentication failed"
            assert c.ask("AUTHINFO PASS s3cret") == "281 Authentication accepted"
            assert c.ask(f"GROUP {FILES}") == f"211 5 1 5 {FILES}"
            assert Client(server.port).ask("QUIT") == "205 Bye"
        with open(log) as logged:
            lines = logged.read().splitlines()
        assert lines == [f"GROUP {FILES}", "AUTHINFO USER joe", "AUTHINFO PASS ****",
                         "AUTHINFO PASS ****", f"GROUP {FILES}", "QUIT"], lines


@check
def article_faults():
    with Server("--fault", f"missing:{WELCOME}") as server:
        c = Client(server.port)
        for command in ("ARTICLE", "BODY", "HEAD", "STAT"):
            assert c.ask(f"{command} <{WELCOME}>") == "430 No such article"
    with Server("--fault", f"cut:1:{WELCOME}") as server:
        c = Client(server.port)
        c.send(f"BODY <{WELCOME}>\r\n")
        got = c.rest_until_closed()
        whole = (f"222 0 <{WELCOME}>\r\nWelcome to the made-up groups.\r\n"
                 "..A line that starts with a dot.\r\n").encode()
        assert got == whole[:len(whole) // 2], got
        c = Client(server.port)
        assert c.ask(f"BODY <{WELCOME}>") == f"222 0 <{WELCOME}>"
    with Server("--fault", f"corrupt:1:{WELCOME}") as server:
        c = Client(server.port)
        assert c.ask(f"BODY <{WELCOME}>") == f"222 0 <{WELCOME}>"
        spoiled = b"\n".join(c.block())
        assert c.ask(f"BODY <{WELCOME}>") == f"222 0 <{WELCOME}>"
        intact = b"\n".join(c.block())
        assert len(spoiled) == len(intact)
        assert sum(a != b for a, b in zip(spoiled, intact)) == 1


@check
def delays_and_pacing():
    with Server("--body-delay", "0.3", "--group-delay", "0.2") as server:
        c = Client(server.port)
        start = time.monotonic()
        assert c.ask(f"GROUP {FILES}") == f"211 5 1 5 {FILES}"
        assert c.ask(f"STAT <{WELCOME}>") == f"223 0 <{WELCOME}>"
        assert time.monotonic() - start >= 0.49
    with Server("--body-rate", "200000") as server:
        c = Client(server.port)
        c.ask(f"GROUP {FILES}")
        c.ask("XOVER 1")
        first_part = c.block()[0].split(b"\t")[4].decode()
        start = time.monotonic()
        assert c.ask(f"BODY {first_part}") == f"222 0 {first_part}"
        assert len(c.block()) > 700
        # 103 kB at 200 kB/s: the second 64 KiB piece waits for the first one's share.
        assert time.monotonic() - start >= 0.3
    with Server("--greeting-delay", "0.3") as server:
        c = Client(server.port, greet=False)
        c.send("DATE\r\n")
        assert c.rest_until_closed() == b""


@check
def connection_limits_and_greetings():
    with Server("--max-connections", "1", "--say-when-full") as server:
        first = Client(server.port)
        assert Client(server.port, greet=False).line() == "400 too many connections"
        assert first.ask("DATE") == "111 20261119000000"
    with Server("--max-connections", "1") as server:
        first = Client(server.port)
        assert Client(server.port, greet=False).rest_until_closed() == b""
    with Server("--new-connection-limit", "2:60") as server:
        kept = [Client(server.port), Client(server.port)]
        third = Client(server.port, greet=False)
        assert third.line() == "400 too many new connections in one minute"
        assert kept[0].ask("DATE") == "111 20261119000000"
    with Server("--greeting", "400:busy") as server:
        c = Client(server.port, greet=False)
        assert c.line() == "400 busy"
        assert c.rest_until_closed() == b""
    with Server("--close-without-greeting") as server:
        assert Client(server.port, greet=False).rest_until_closed() == b""
    # As a real server's reader: a connection that says nothing is closed, one that speaks stays.
    with Server("--idle-drop", "0.3") as server:
        quiet = Client(server.port)
        assert quiet.rest_until_closed() == b""
    with Server("--mode-reader-required") as server:
        c = Client(server.port)
        assert c.ask("GROUP alt.test.veldrian.empty") == "401 MODE-READER"
        assert c.ask("MODE READER") == "201 Reader mode, posting prohibited"
        assert c.ask("GROUP alt.test.veldrian.empty") == "211 0 1 0 alt.test.veldrian.empty"
    with Server("--login", "joe:pw", "--auth-refusal", "483:Encryption required") as server:
        c = Client(server.port)
        assert c.ask("AUTHINFO USER joe") == "483 Encryption required"
        assert c.ask("AUTHINFO PASS pw") == "483 Encryption required"
    for options in (["--greeting-delay", "0.3", "--greeting", "200:late"],
                    ["--greeting", "200:late", "--greeting-delay", "0.3"]):
        with Server(*options) as server:
            start = time.monotonic()
            c = Client(server.port, greet=False)
            assert c.line() == "200 late", options
            assert time.monotonic() - start >= 0.29, options


@check
def pipelined_commands_and_line_limits():
    with Server() as server:
        c = Client(server.port)
        c.send(f"GROUP {FILES}\nSTAT <{WELCOME}>\r\nDATE\r\n")
        assert c.line() == f"211 5 1 5 {FILES}"
        assert c.line() == f"223 0 <{WELCOME}>"
        assert c.line() == "111 20261119000000"
        c.send("X" * 600)
        assert c.rest_until_closed() == b""


@check
def tls_identity():
    with tempfile.TemporaryDirectory() as folder:
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        made = subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert made.returncode == 0
        with Server("--tls", cert, key) as server:
            assert server.second_line() == "TLS"
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.load_verify_locations(cert)
            context.check_hostname = False
            c = Client(server.port, wrap=lambda s: context.wrap_socket(s))
            assert c.sock.version() in ("TLSv1.2", "TLSv1.3")
            assert c.ask("DATE") == "111 20261119000000"
            assert c.ask("QUIT") == "205 Bye"
            old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            old.check_hostname = False
            old.verify_mode = ssl.CERT_NONE
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    old.maximum_version = ssl.TLSVersion.TLSv1_1
                    old.minimum_version = ssl.TLSVersion.TLSv1
                refused = False
                try:
                    Client(server.port, wrap=lambda s: old.wrap_socket(s))
                except (ssl.SSLError, OSError, EOFError):
                    refused = True
                assert refused, "TLS below 1.2 must be refused"
            except ValueError:
                pass  # this Python cannot even ask for TLS 1.1
        anchor = os.path.join(folder, "anchor.pem")
        with Server("--tls-self-signed", anchor) as server:
            assert server.second_line() == "TLS"
            context = ssl.create_default_context(cafile=anchor)
            c = Client(server.port, wrap=lambda s: context.wrap_socket(s, server_hostname="localhost"))
            assert c.ask("DATE") == "111 20261119000000"
        with Server("--tls", cert, os.path.join(folder, "missing.pem")) as server:
            assert server.second_line() == "TLS identity unusable, plain TCP"
            assert Client(server.port).ask("DATE") == "111 20261119000000"


@check
def command_line():
    shown = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=TIMEOUT)
    assert shown.returncode == 0
    for group in (FILES, BIG, EMPTY):
        assert group in shown.stdout, group
    for bad, sentence in ((["--port", "abc"], '--port needs a number, not "abc"'),
                          (["--frob"], 'unknown option "--frob"'),
                          (["--xzver", "zipped"], 'unknown --xzver form "zipped"'),
                          (["--fault", "cut:x"], "--fault cut needs TIMES:ID"),
                          (["--login"], "--login needs a value")):
        run = subprocess.run([SERVER, *bad], capture_output=True, text=True, timeout=TIMEOUT)
        assert run.returncode == 2, (bad, run.returncode)
        assert sentence in run.stderr, (bad, run.stderr)
        assert run.stdout == "", bad


@check
def python_nntplib_client():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            import nntplib
        except ImportError:
            return
    with Server() as server:
        with nntplib.NNTP("127.0.0.1", server.port, timeout=TIMEOUT) as news:
            assert news.getwelcome() == GREETING
            _, count, first, last, name = news.group(FILES)
            assert (count, first, last, name) == (5, 1, 5, FILES)
            # nntplib's over() first asks LIST OVERVIEW.FMT, which this server answers with
            # its group list like every LIST form; so the overview is read raw above.
            _, info = news.body(f"<{WELCOME}>")
            assert info.lines == [b"Welcome to the made-up groups.", b".A line that starts with a dot."]
            _, when = news.date()
            assert when.year == 2026 and when.month == 11 and when.day == 19


def main():
    chosen = sys.argv[2:]
    unknown = set(chosen) - {function.__name__ for function in CHECKS}
    if unknown:
        print(f"no such check: {', '.join(sorted(unknown))}")
        return 1
    checks = [function for function in CHECKS if not chosen or function.__name__ in chosen]
    failed = 0
    for function in checks:
        try:
            function()
        except Exception:
            failed += 1
            print(f"FAILED {function.__name__}")
            traceback.print_exc(file=sys.stdout)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
