#!/usr/bin/env python3
"""Peers for the web library's client tests. Each listens on a free loopback
port, prints it as its first line and runs until its standard input closes.

  http                         the HTTP routes below
  https CERT KEY [CLIENT_CA]   the same over TLS (client certificates
                               required when CLIENT_CA is given)
  https12 CERT KEY             over TLS 1.2 at most
  files DIR                    DIR's files over HTTP (Python's own file server)
  udp-silent                   a UDP socket that never answers
  sntp-bad KIND                answers every SNTP request with a faulty reply

Routes: /bytes/N (N bytes of a fixed pattern), /nolength (no Content-Length,
the body ends with the connection), /cut (promises 1000 bytes, sends 100 and
closes), /slow (20000 bytes in 20 pieces 50 ms apart), /hang (promises 1000000 bytes, sends 100 and waits for the client to
go), /chunked (three chunks), /tls (the TLS version, ALPN and client
certificate's name); anything else is 404.
"""
import functools
import http.server
import socket
import ssl
import struct
import sys
import threading
import time


@functools.lru_cache(maxsize=8)
def pattern(n):
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/bytes/"):
            body = pattern(int(self.path[7:]))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(5000))
            self.close_connection = True
        elif self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.wfile.flush()
            self.close_connection = True
        elif self.path == "/slow":
            body = pattern(20000)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for start in range(0, len(body), 1000):
                self.wfile.write(body[start:start + 1000])
                self.wfile.flush()
                time.sleep(0.05)
        elif self.path == "/hang":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.wfile.flush()
            self.rfile.read(1)  # until the client closes
            self.close_connection = True
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"one,", b"two,", b"three"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/tls":
            conn = self.connection
            peer = conn.getpeercert() if hasattr(conn, "getpeercert") else None
            name = ""
            if peer:
                for rdn in peer.get("subject", ()):
                    for key, value in rdn:
                        if key == "commonName":
                            name = value
            body = ("%s %s %s" % (conn.version(), conn.selected_alpn_protocol(), name or "-")).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are what some tests want


def serve_http(tls):
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        ctx.set_alpn_protocols(["mqtt", "http/1.1"])
        if sys.argv[1] == "https12":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        if len(sys.argv) > 4:
            ctx.load_verify_locations(sys.argv[4])
            ctx.verify_mode = ssl.CERT_REQUIRED
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve_udp(answer):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))

    def loop():
        while True:
            data, peer = sock.recvfrom(2048)
            reply = answer(data)
            if reply is not None:
                sock.sendto(reply, peer)

    threading.Thread(target=loop, daemon=True).start()
    return sock.getsockname()[1]


def bad_sntp(kind):
    def answer(request):
        if len(request) < 48:
            return None
        reply = bytearray(48)
        reply[0] = (4 << 3) | 4
        reply[1] = 2
        reply[24:32] = request[40:48]
        reply[32:40] = reply[40:48] = struct.pack(">II", 0xEC000000, 0)
        if kind == "client-mode":
            reply[0] = (4 << 3) | 3
        elif kind == "zero-transmit":
            reply[40:48] = bytes(8)
        elif kind == "other-origin":
            reply[24:32] = bytes(8)
        elif kind == "short":
            del reply[40:]
        return bytes(reply)

    return answer


def main():
    mode = sys.argv[1]
    if mode == "http":
        port = serve_http(False)
    elif mode in ("https", "https12"):
        port = serve_http(True)
    elif mode == "files":

        class Files(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        server = Server(("127.0.0.1", 0), functools.partial(Files, directory=sys.argv[2]))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
    elif mode == "udp-silent":
        port = serve_udp(lambda data: None)
    elif mode == "sntp-bad":
        port = serve_udp(bad_sntp(sys.argv[2]))
    else:
        sys.exit("unknown mode " + mode)
    print(port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
