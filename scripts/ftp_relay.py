"""A relay on the network path between the tool and the test FTP server,
as someone on the path would run it: it takes the tool's connections on
127.0.0.1 and passes them on to the server on 127.0.0.2, the control
connection and (on the same port numbers, which the server is told to use
for its passive data ports) every data connection. What it may do, by mode:

  auth=CODE  answers every AUTH command itself with CODE ("500", "200"), so
             the server never sees it and the tool is offered no TLS
  swap       puts bytes of its own in place of every byte the server sends
             on a data connection (same count)
  cut=N[:K]  closes a data connection (only the K-th, from 1) after N bytes
             from the server, with no TLS close_notify (the TLS bytes it
             passed are untouched)
  record=F   appends every byte the tool sends on a control connection to F
  count=F    appends, per data connection, the number of bytes the server
             sent on it to F (one line each)

Used by ftp_server.py --relay; nothing here decides what the server does."""
import socket
import threading

LISTEN_HOST = "127.0.0.1"
SERVER_HOST = "127.0.0.2"
DATA_PORTS = 8
OWN_BYTES = b"RELAY!"


class Relay:
    def __init__(self, modes):
        self.auth = None
        self.swap = False
        self.cut = None
        self.cut_connection = None
        self.connections = 0
        self.record = None
        self.count = None
        for mode in modes:
            name, _, value = mode.partition("=")
            if name == "auth":
                self.auth = value
            elif name == "swap":
                self.swap = True
            elif name == "cut":
                count, _, connection = value.partition(":")
                self.cut = int(count)
                self.cut_connection = int(connection) if connection else None
            elif name == "count":
                self.count = value
            elif name == "record":
                self.record = open(value, "ab", buffering=0)
            elif name != "pass":
                raise ValueError("unknown relay mode %r" % mode)
        self.lock = threading.Lock()
        self.control = socket.create_server((LISTEN_HOST, 0))
        self.data = [socket.create_server((LISTEN_HOST, 0)) for _ in range(DATA_PORTS)]
        self.data_ports = [listener.getsockname()[1] for listener in self.data]
        self.server_port = None

    def port(self):
        return self.control.getsockname()[1]

    def start(self, server_port):
        self.server_port = server_port
        self._thread(self._accept, self.control, self._control)
        for listener in self.data:
            self._thread(self._accept, listener, self._data)

    @staticmethod
    def _thread(target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        thread.start()

    def _accept(self, listener, handler):
        while True:
            client, _ = listener.accept()
            port = listener.getsockname()[1] if listener is not self.control else self.server_port
            try:
                server = socket.create_connection((SERVER_HOST, port), timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            self._thread(handler, client, server)

    @staticmethod
    def _close(*sockets):
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def _control(self, client, server):
        state = {"tls": False}

        def from_server():
            pending = b""
            try:
                while True:
                    chunk = server.recv(65536)
                    if not chunk:
                        break
                    if state["tls"]:
                        client.sendall(chunk)
                        continue
                    pending += chunk
                    while b"\n" in pending:
                        line, _, pending = pending.partition(b"\n")
                        if line.startswith(b"234"):
                            state["tls"] = True
                        client.sendall(line + b"\n")
                    if state["tls"] and pending:
                        client.sendall(pending)
                        pending = b""
            except OSError:
                pass
            self._close(client, server)

        self._thread(from_server)
        pending = b""
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                if self.record:
                    with self.lock:
                        self.record.write(chunk)
                if state["tls"]:
                    server.sendall(pending + chunk)
                    pending = b""
                    continue
                pending += chunk
                while b"\n" in pending and not state["tls"]:
                    line, _, pending = pending.partition(b"\n")
                    if self.auth and line.upper().startswith(b"AUTH"):
                        client.sendall(("%s Not here.\r\n" % self.auth).encode())
                        continue
                    server.sendall(line + b"\n")
        except OSError:
            pass
        self._close(client, server)

    def _data(self, client, server):
        def from_client():
            try:
                while True:
                    chunk = client.recv(65536)
                    if not chunk:
                        break
                    server.sendall(chunk)
            except OSError:
                pass
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        self._thread(from_client)
        with self.lock:
            self.connections += 1
            number = self.connections
        cut = self.cut if self.cut_connection in (None, number) else None
        passed = 0
        try:
            while True:
                chunk = server.recv(65536)
                if not chunk:
                    break
                if cut is not None and passed + len(chunk) >= cut:
                    client.sendall(chunk[:cut - passed])
                    break
                if self.swap:
                    chunk = (OWN_BYTES * (len(chunk) // len(OWN_BYTES) + 1))[:len(chunk)]
                client.sendall(chunk)
                passed += len(chunk)
        except OSError:
            pass
        self._close(client, server)
        if self.count:
            with self.lock, open(self.count, "a") as counts:
                counts.write("%d\n" % passed)
