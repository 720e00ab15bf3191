#!/usr/bin/python3
"""A broker that tells what clients send it: plain TCP on a free loopback
port (printed first), one client at a time. Each CONNECT is written to the
events file as "connect T user=U password=P client=C" (T: monotonic seconds),
answered with CONNACK 0; each SUBSCRIBE as "subscribe T TOPIC", answered with
a SUBACK of the reason code given (hex); each PUBLISH as "publish T TOPIC
qos=Q dup=D PAYLOAD", acknowledged as its QoS asks (PUBACK; PUBREC, then
PUBCOMP on the PUBREL). With "drop-first", the first PUBLISH of QoS 1 or 2 is
not acknowledged: the broker closes that connection instead ("dropped T").
Ends when its standard input closes.

  fake_broker.py EVENTS_FILE SUBACK_CODE [drop-first]"""
import socket
import sys
import threading
import time


def varint(sock_file):
    value, shift = 0, 0
    while True:
        b = sock_file.read(1)
        if not b:
            raise EOFError
        value |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            return value


def string(data, pos):
    n = data[pos] << 8 | data[pos + 1]
    return data[pos + 2:pos + 2 + n], pos + 2 + n


dropped = threading.Event()


def serve(conn, events, suback, drop_first):
    f = conn.makefile("rb")
    try:
        while True:
            first = f.read(1)
            if not first:
                return
            body = f.read(varint(f))
            kind = first[0] >> 4
            if kind == 1:  # CONNECT
                pos = string(body, 0)[1]
                flags = body[pos + 1]
                pos += 4
                plen = body[pos]  # properties length (small)
                pos += 1 + plen
                client, pos = string(body, pos)
                user = password = b""
                if flags & 0x80:
                    user, pos = string(body, pos)
                if flags & 0x40:
                    password, pos = string(body, pos)
                events.write("connect %.3f user=%s password=%s client=%s\n"
                             % (time.monotonic(), user.decode(), password.decode(), client.decode()))
                events.flush()
                conn.sendall(bytes([0x20, 3, 0, 0, 0]))
            elif kind == 8:  # SUBSCRIBE
                ident = body[0:2]
                pos = 2 + 1 + body[2]
                topic, pos = string(body, pos)
                events.write("subscribe %.3f %s\n" % (time.monotonic(), topic.decode()))
                events.flush()
                conn.sendall(bytes([0x90, 4]) + ident + bytes([0, suback]))
            elif kind == 3:  # PUBLISH
                qos = (first[0] >> 1) & 3
                topic, pos = string(body, 0)
                ident = body[pos:pos + 2] if qos else b""
                pos += len(ident)
                pos += 1 + body[pos]  # properties (small)
                events.write("publish %.3f %s qos=%d dup=%d %s\n" % (time.monotonic(), topic.decode(), qos,
                                                                     first[0] >> 3 & 1, body[pos:].decode(errors="replace")))
                events.flush()
                if qos and drop_first and not dropped.is_set():
                    dropped.set()
                    events.write("dropped %.3f\n" % time.monotonic())
                    events.flush()
                    return
                if qos == 1:
                    conn.sendall(bytes([0x40, 2]) + ident)
                elif qos == 2:
                    conn.sendall(bytes([0x50, 2]) + ident)
            elif kind == 6:  # PUBREL
                conn.sendall(bytes([0x70, 2]) + body[0:2])
            elif kind == 12:  # PINGREQ
                conn.sendall(bytes([0xD0, 0]))
    except (EOFError, OSError, IndexError):
        pass
    finally:
        conn.close()
        events.write("closed %.3f\n" % time.monotonic())
        events.flush()


def main():
    events = open(sys.argv[1], "a")
    suback = int(sys.argv[2], 16)
    drop_first = len(sys.argv) > 3 and sys.argv[3] == "drop-first"
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, events, suback, drop_first), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
