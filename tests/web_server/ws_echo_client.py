"""A real WebSocket client against the device's echo route: text, binary,
a large message, ping, and a clean close. Prints "ok" when all hold."""
import asyncio
import sys

import websockets


async def main(url: str) -> None:
    async with websockets.connect(url, max_size=1 << 20, compression=None) as ws:
        await ws.send("hello")
        assert await ws.recv() == "hello"
        await ws.send(b"\x00\x01\xff")
        assert await ws.recv() == b"\x00\x01\xff"
        big = "x" * 10000  # a 16-bit length field
        await ws.send(big)
        assert await ws.recv() == big
        pong = await ws.ping(b"are you there")
        await asyncio.wait_for(pong, 5)
        await ws.close(1000, "bye")
        assert ws.close_code == 1000, ws.close_code
    # A message over the device's limit ends the connection with 1009.
    async with websockets.connect(url, compression=None) as ws:
        await ws.send("y" * 70000)
        try:
            await ws.recv()
            raise AssertionError("no close")
        except websockets.exceptions.ConnectionClosedError as closed:
            assert closed.rcvd.code == 1009, closed
    print("ok")


asyncio.run(asyncio.wait_for(main(sys.argv[1]), 30))
