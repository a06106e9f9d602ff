#!/usr/bin/python3
"""Firmware server for tests and the demo: a real FTP server (pyftpdlib) on a
free loopback port with the two accounts of the tool.

usage: ftp_server.py --firmware-home DIR --log-home DIR
                     [--firmware-user firmware] [--firmware-password PW]
                     [--log-user logs] [--log-password PW]
                     [--host 127.0.0.1] [--port 0] [--command-log FILE]
                     [--delay COMMAND=SECONDS ...] [--refuse COMMAND ...]
                     [--masquerade ADDRESS] [--pasv-blackhole] [--flood COMMAND ...]
                     [--tls-cert PEM --tls-key PEM [--tls-required]]
                     [--slow-greeting SECONDS] [--trickle COMMAND=SECONDS]
                     [--close-after-150 COMMAND] [--stream COMMAND=BYTES] [--keep-line-ends]
                     [--relay MODE ...] [--size-reply [FILE=]TEXT] [--size-once] [--send-chunk BYTES]

The firmware account's home holds "firmware/" (with "Dev" and "Release"); the
log account's home holds "usr/log" (both are created when missing). Passwords come from the options or from
VANTORIX_FTP_FIRMWARE_PASSWORD / VANTORIX_FTP_LOG_PASSWORD. Once listening it
prints one line "LISTENING <host> <port>" on stdout. --command-log writes one
line per command received (PASS shown as "PASS ***"). --delay answers the named
command only after the given time, to test that the tool keeps its window
alive meanwhile. --refuse answers a command (by its name, or by the whole
line such as "CWD ..", optionally only in one directory: "NLST@/firmware/Dev")
with "502 Refused by the test server.", to provoke the tool's failure codes.
--masquerade names another address in the PASV reply (the data port still
listens here). --pasv-blackhole answers PASV and EPSV with a port whose listener never
accepts (its queue is full), so a connect to it hangs as behind a firewall
that drops the packets. --flood answers a command with megabytes that hold no
line end. --tls-cert/--tls-key offer explicit TLS (AUTH TLS, RFC 4217) with
that certificate chain and key; --tls-required refuses USER on a plain control
connection and transfers on plain data connections. --slow-greeting sends the
greeting as one "220-" line every SECONDS, never ending it. --trickle answers a
transfer command with "150" and then one byte every SECONDS on the data
connection. --close-after-150 answers the command with "150" and then closes
the control and data connections. --stream answers a transfer command with
BYTES bytes of names (or file content) that no size announced. --relay puts
a relay on the path (ftp_relay.py, modes there): the server then listens on
127.0.0.2 and the relay on 127.0.0.1, and the LISTENING line names the relay.
--size-reply answers SIZE (of FILE, or of every file) with "213 TEXT".
--size-once answers SIZE only once per control connection and refuses it
after that, so that a client asking again before RETR knows no size.
--send-chunk sends files in pieces of BYTES (over TLS one record each).
--keep-line-ends stores an ASCII upload as it came over the wire (pyftpdlib
otherwise turns its CR LF into LF), so that a test sees the line ends the
tool sent. Runs until killed (SIGTERM).
"""
import argparse
import logging
import os
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import asynchat
from pyftpdlib.handlers import DTPHandler
from pyftpdlib.handlers import FTPHandler
try:
    from OpenSSL import SSL
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # only the TLS options need it
    SSL = None
from pyftpdlib.servers import FTPServer


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware-home", required=True, help="home of the firmware account (holds firmware/)")
    parser.add_argument("--log-home", required=True, help="home of the log account (holds usr/log)")
    parser.add_argument("--firmware-user", default="firmware")
    parser.add_argument("--firmware-password", default=os.environ.get("VANTORIX_FTP_FIRMWARE_PASSWORD"))
    parser.add_argument("--log-user", default="logs")
    parser.add_argument("--log-password", default=os.environ.get("VANTORIX_FTP_LOG_PASSWORD"))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--command-log", help="file to append the received commands to")
    parser.add_argument("--delay", action="append", default=[], metavar="COMMAND=SECONDS",
                        help="answer COMMAND only after SECONDS (repeatable)")
    parser.add_argument("--refuse", action="append", default=[], metavar="COMMAND",
                        help="refuse a command name or a whole command line (repeatable)")
    parser.add_argument("--masquerade", metavar="ADDRESS", help="address named in PASV replies")
    parser.add_argument("--pasv-blackhole", action="store_true",
                        help="answer PASV with a port that never accepts")
    parser.add_argument("--flood", action="append", default=[], metavar="COMMAND",
                        help="answer COMMAND with bytes without a line end (repeatable)")
    parser.add_argument("--tls-cert", help="PEM certificate chain: offer TLS")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--tls-required", action="store_true",
                        help="refuse logins and transfers without TLS")
    parser.add_argument("--slow-greeting", type=float, metavar="SECONDS",
                        help="greet with one continuation line every SECONDS, never ending")
    parser.add_argument("--trickle", action="append", default=[], metavar="COMMAND=SECONDS",
                        help="answer COMMAND with 150, then one byte every SECONDS")
    parser.add_argument("--close-after-150", action="append", default=[], metavar="COMMAND",
                        help="answer COMMAND with 150, then close the connection")
    parser.add_argument("--stream", action="append", default=[], metavar="COMMAND=BYTES",
                        help="answer COMMAND with BYTES bytes on the data connection")
    parser.add_argument("--relay", action="append", default=[], metavar="MODE",
                        help="a relay on the path: auth=CODE, swap, cut=N, record=FILE (repeatable)")
    parser.add_argument("--size-reply", metavar="[FILE=]TEXT", help='answer SIZE (of FILE) with "213 TEXT"')
    parser.add_argument("--size-once", action="store_true", help="answer SIZE once per connection, then refuse it")
    parser.add_argument("--send-chunk", type=int, metavar="BYTES", help="send files in pieces of BYTES")
    parser.add_argument("--keep-line-ends", action="store_true",
                        help="store ASCII uploads with the line ends sent")
    args = parser.parse_args()
    streams = {}
    for item in args.stream:
        command, _, count = item.partition("=")
        try:
            streams[command.upper()] = int(count)
        except ValueError:
            parser.error("--stream wants COMMAND=BYTES, got %r" % item)
    args.streams = streams
    trickles = {}
    for item in args.trickle:
        command, _, seconds = item.partition("=")
        try:
            trickles[command.upper()] = float(seconds)
        except ValueError:
            parser.error("--trickle wants COMMAND=SECONDS, got %r" % item)
    args.trickles = trickles
    if args.tls_cert and SSL is None:
        parser.error("--tls-cert needs python3-openssl")
    if not args.firmware_password or not args.log_password:
        parser.error("both passwords are needed (options or environment)")
    delays = {}
    for item in args.delay:
        command, _, seconds = item.partition("=")
        try:
            delays[command.upper()] = float(seconds)
        except ValueError:
            parser.error("--delay wants COMMAND=SECONDS, got %r" % item)
    args.delays = delays
    return args


def make_blackhole(host):
    """A listener whose accept queue is full and never emptied: further
    connects to it get no answer at all."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(0)
    fillers = []
    for _ in range(3):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect((host, listener.getsockname()[1]))
        except BlockingIOError:
            pass
        fillers.append(filler)
    return listener, fillers


def make_handler(args):
    # Commands are bytes: whatever the tool sends (a password with high bytes)
    # comes back unchanged in the log and in the comparison with the account.
    command_log = (open(args.command_log, "a", buffering=1, errors="surrogateescape")
                   if args.command_log else None)
    blackhole = make_blackhole(args.host) if args.pasv_blackhole else None
    flooded = {command.upper() for command in args.flood}
    refused = set()
    for item in args.refuse:
        command, at, where = item.partition("@")
        refused.add((command.upper() if " " not in command else command) + at + where)

    closing = {command.upper() for command in args.close_after_150}
    if args.send_chunk:
        from pyftpdlib.handlers import FileProducer
        FileProducer.buffer_size = args.send_chunk
        DTPHandler.ac_out_buffer_size = args.send_chunk
    base = FTPHandler

    class KeptLineEnds:
        # The bytes as they came: no ASCII wrapper on receiving.
        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            if args.keep_line_ends:
                self._data_wrapper = None

    if args.tls_cert:
        base = TLS_FTPHandler

        class DataHandler(KeptLineEnds, TLS_DTPHandler):
            # libcurl starts the data connection's TLS handshake before it
            # sends the transfer command; pyftpdlib 1.5.7 would close such a
            # connection as unreadable. It stays while the handshake runs.
            def readable(self):
                if self._ssl_accepting:
                    return True
                return super().readable()

        context = SSL.Context(SSL.TLS_METHOD)
        context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3)
        context.use_certificate_chain_file(args.tls_cert)
        context.use_privatekey_file(args.tls_key or args.tls_cert)
        # libcurl resumes the control connection's session on the data
        # connections: the context needs a session id for that.
        context.set_session_id(b"vantorix-test")
    else:
        class DataHandler(KeptLineEnds, DTPHandler):
            pass

    class Handler(base):
        if args.relay_ports:
            passive_ports = args.relay_ports
        # A refused login is answered at once, not after pyftpdlib's 3 s.
        auth_failed_timeout = 0
        dtp_handler = DataHandler
        if args.tls_cert:
            ssl_context = context
            tls_control_required = args.tls_required
            tls_data_required = args.tls_required

        def handle(self):
            if args.slow_greeting is None:
                return base.handle(self)
            self.on_connect()
            self._greet_slowly()

        def _greet_slowly(self):
            if self._closed or self._closing:
                return
            self.push("220-still starting up\r\n")
            self.ioloop.call_later(args.slow_greeting, self._greet_slowly)

        def _trickle(self, seconds):
            channel = self.data_channel
            if channel is None or self._closed:
                return
            asynchat.async_chat.push(channel, b"x")
            self.ioloop.call_later(seconds, self._trickle, seconds)
        banner = "VANTORIX test firmware server ready."
        if args.send_chunk:
            use_sendfile = False
        masquerade_address = args.masquerade
        unicode_errors = "surrogateescape"

        def pre_process_command(self, line, cmd, arg):
            if command_log:
                shown = "PASS ***" if cmd == "PASS" else line
                command_log.write("%s %s\n" % (self.remote_port, shown))
            here = "@" + self.fs.cwd if self.fs else ""
            if refused & {cmd, line, cmd + here, line + here}:
                self.respond("502 Refused by the test server.")
                return
            if cmd in flooded:
                asynchat.async_chat.push(self, b"x" * (8 * 1024 * 1024))
                return
            if cmd == "PASV" and blackhole:
                port = blackhole[0].getsockname()[1]
                self.respond("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port >> 8, port & 0xFF))
                return
            if cmd == "EPSV" and blackhole:
                self.respond("229 Entering Extended Passive Mode (|||%d|)." % blackhole[0].getsockname()[1])
                return
            if cmd in closing:
                self.respond("150 File status okay. About to open data connection.")
                if self.data_channel is not None:
                    self.data_channel.close()
                self.close()
                return
            if cmd == "SIZE" and args.size_once:
                self.sizes_told = getattr(self, "sizes_told", 0) + 1
                if self.sizes_told > 1:
                    self.respond("502 Refused by the test server.")
                    return
            if cmd == "SIZE" and args.size_reply is not None:
                name, equals, text = args.size_reply.rpartition("=")
                if not equals or name == arg:
                    self.respond("213 " + text)
                    return
            if cmd in args.streams and self.data_channel is not None:
                self.respond("150 File status okay. About to open data connection.")
                line = b"n" * 98 + b"\r\n"
                self.data_channel.push((line * (args.streams[cmd] // len(line) + 1))[:args.streams[cmd]])
                self.data_channel.close_when_done()
                return
            if cmd in args.trickles and self.data_channel is not None:
                self.respond("150 File status okay. About to open data connection.")
                self.ioloop.call_later(args.trickles[cmd], self._trickle, args.trickles[cmd])
                return
            delay = args.delays.get(cmd)
            if delay:
                self.ioloop.call_later(delay, FTPHandler.pre_process_command, self, line, cmd, arg)
                return
            FTPHandler.pre_process_command(self, line, cmd, arg)

    return Handler


def main():
    args = parse_args()
    logging.basicConfig(level=logging.CRITICAL)
    os.makedirs(os.path.join(args.firmware_home, "firmware"), exist_ok=True)
    os.makedirs(os.path.join(args.log_home, "usr", "log"), exist_ok=True)
    authorizer = DummyAuthorizer()
    # e: cd, l: list, r: retrieve; the log account may also store (w).
    authorizer.add_user(args.firmware_user, args.firmware_password, os.path.abspath(args.firmware_home), perm="elr")
    authorizer.add_user(args.log_user, args.log_password, os.path.abspath(args.log_home), perm="elrw")
    relay = None
    args.relay_ports = None
    if args.relay:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import ftp_relay
        relay = ftp_relay.Relay(args.relay)
        args.relay_ports = relay.data_ports
        args.host = ftp_relay.SERVER_HOST
    handler = make_handler(args)
    handler.authorizer = authorizer
    server = FTPServer((args.host, args.port), handler)
    host, port = server.socket.getsockname()[:2]
    if relay:
        relay.start(port)
        host, port = ftp_relay.LISTEN_HOST, relay.port()
    print("LISTENING %s %d" % (host, port), flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
