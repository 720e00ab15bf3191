#!/usr/bin/python3
"""WebSocket clients of the device's screen stream and remote buttons, for
the system tests. Frames are decoded here from the format alone (run-length
packets: n in 3..127 then one block repeated n times, or 0x80|n then n
literal blocks; blocks of 3 bytes for the front display, 2 for the back).

  frames HOST:PORT DISPLAY   one client; prints "match" when a streamed frame
                             equals the single frame of GET /api/screen
  limits HOST:PORT           four clients, a fifth refused, the replies of
                             choosing displays; prints "ok"
  dual HOST:PORT             one client on each display; prints both counts
  input HOST:PORT MESSAGE... sends each message to /api/input, then closes
  input-closes HOST:PORT MESSAGE  prints "closed" when the device closes
                             the socket after the message
"""
import asyncio
import base64
import json
import socket
import sys
import urllib.request

import websockets

SIZES = {0: 72 * 16 * 3, 1: 160 * 80 // 2}
BLOCKS = {0: 3, 1: 2}


def rle_decode(data, block):
    out = bytearray()
    i = 0
    while i < len(data):
        head = data[i]
        i += 1
        if head & 0x80:
            n = head & 0x7F
            out += data[i:i + n * block]
            i += n * block
        else:
            out += data[i:i + block] * head
            i += block
    return bytes(out)


def single_frame(host, display):
    with urllib.request.urlopen("http://%s/api/screen?display=%d" % (host, display), timeout=10) as reply:
        return base64.b64decode(reply.read().strip())


async def choose(ws, display):
    await ws.send(json.dumps({"display": display}))
    while True:
        message = await ws.recv()
        if isinstance(message, str):
            return message


async def frames(host, display):
    async with websockets.connect("ws://%s/api/screen/ws" % host, compression=None) as ws:
        assert await choose(ws, display) == "Start streaming...", "start"
        for _ in range(40):
            message = await ws.recv()
            if isinstance(message, str):
                continue
            frame = rle_decode(message, BLOCKS[display])
            assert len(frame) == SIZES[display], len(frame)
            if frame == single_frame(host, display):
                print("match")
                return
    print("no frame matched")


def raw_upgrade(host):
    """An upgrade request by hand, to read the refusal's status and body."""
    address, port = host.split(":")
    with socket.create_connection((address, int(port)), timeout=10) as s:
        s.sendall(b"GET /api/screen/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        reply = b""
        while b"\r\n\r\n" not in reply or not reply.endswith(b"\n"):
            piece = s.recv(4096)
            if not piece:
                break
            reply += piece
        return reply.decode(errors="replace")


async def limits(host):
    url = "ws://%s/api/screen/ws" % host
    clients = [await websockets.connect(url, compression=None) for _ in range(4)]
    for ws in clients:
        assert await choose(ws, 0) == "Start streaming..."
    refused = raw_upgrade(host)
    assert refused.startswith("HTTP/1.1 400"), refused
    assert '{"error":"Exceed max clients count"}' in refused, refused
    for ws in clients:  # the four go on streaming
        got = 0
        while got < 2:
            if isinstance(await ws.recv(), bytes):
                got += 1
    first = clients[0]
    assert await choose(first, 0) == "Same screen ignore"
    assert await choose(first, 1) == "Change screen"
    assert await choose(first, 5) == "Wrong display value"
    await first.send("{}")
    message = await first.recv()
    while not isinstance(message, str):
        message = await first.recv()
    assert message == "Wrong display value", message
    for ws in clients:
        await ws.close()
    print("ok")


async def dual(host):
    url = "ws://%s/api/screen/ws" % host
    front = await websockets.connect(url, compression=None)
    back = await websockets.connect(url, compression=None)
    assert await choose(front, 0) == "Start streaming..."
    assert await choose(back, 1) == "Start streaming..."
    counts = {}

    async def count(name, ws):
        n = 0
        while n < 10:
            message = await ws.recv()
            if isinstance(message, bytes):
                n += 1
        counts[name] = n

    await asyncio.gather(count("front", front), count("back", back))
    print("front %d back %d" % (counts["front"], counts["back"]))
    await front.close()
    await back.close()


async def send_input(host, messages):
    async with websockets.connect("ws://%s/api/input" % host, compression=None) as ws:
        for message in messages:
            await ws.send(message)
            await asyncio.sleep(0)
        # The device answers nothing: a ping makes sure every message was read.
        await asyncio.wait_for(await ws.ping(), 10)
    print("sent")


async def input_closes(host, message):
    async with websockets.connect("ws://%s/api/input" % host, compression=None) as ws:
        await ws.send(message)
        try:
            await asyncio.wait_for(ws.wait_closed(), 10)
            print("closed")
        except asyncio.TimeoutError:
            print("still open")


def main():
    mode, host = sys.argv[1], sys.argv[2]
    if mode == "frames":
        job = frames(host, int(sys.argv[3]))
    elif mode == "limits":
        job = limits(host)
    elif mode == "dual":
        job = dual(host)
    elif mode == "input-closes":
        job = input_closes(host, sys.argv[3])
    else:
        job = send_input(host, sys.argv[3:])
    asyncio.run(asyncio.wait_for(job, 60))


if __name__ == "__main__":
    main()
