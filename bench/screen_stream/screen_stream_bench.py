#!/usr/bin/python3
"""Screen streaming against a running simulator (a Release build is the one to
measure):

  - frames per second delivered to 1, 2 and 4 clients of one display and to
    one client on each display (the goal: about 10/s single, 5/s per display
    dual);
  - bytes per compressed frame for what the device shows (the apps menu), the
    simulator's test card and a noisy picture, both put on the displays with
    the drawing endpoint, and the focus timer running (the switch at the focus
    position and Start, pressed through /api/input);
  - the simulator's CPU (share of one core) idle and with four clients
    watching (goal: under 15 %);
  - with --callgrind, the frame thread's instructions per frame (grab,
    packing and compression) under valgrind's callgrind, front and back.

  screen_stream_bench.py PLUMO_SIM [--seconds S] [--callgrind]
"""
import argparse
import asyncio
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "assets"))
from png2bin import convert  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


class Sim:
    def __init__(self, binary, wrapper=()):
        self.dir = tempfile.mkdtemp(prefix="plumo-stream-bench-")
        card = os.path.join(self.dir, "sd")
        os.makedirs(os.path.join(card, "ext", "apps_data", "power_on"))
        open(os.path.join(card, "ext", "apps_data", "power_on", "done.txt"), "w").close()  # no first-run screen
        self.log = open(os.path.join(self.dir, "console.log"), "wb")
        self.proc = subprocess.Popen(list(wrapper) + [
            binary, "--sdcard", card, "--no-keys", "--no-test-screen", "--switch", "3", "--ctl-socket",
            os.path.join(self.dir, "ctl.sock"), "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0",
            "--usb-http-port", "0", "--usb-shell-port", "0", "--wifi-join", "none"], stdout=self.log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        self.host = None
        deadline = time.time() + 600
        while time.time() < deadline and self.proc.poll() is None:
            text = self.console()
            match = re.search(r"\[USB\] device port 80 is reachable at (127\.0\.0\.1:\d+)", text)
            if match and "Starting AppsMenu" in text:
                self.host = match.group(1)
                break
            time.sleep(0.2)
        if not self.host:
            raise RuntimeError("the simulator did not come up:\n" + self.console()[-2000:])

    def console(self):
        with open(os.path.join(self.dir, "console.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def pid(self):
        # Under valgrind the wrapper execs the simulator: the same process.
        return self.proc.pid

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.pid()) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def request(self, method, path, body=None):
        req = urllib.request.Request("http://%s%s" % (self.host, path), data=body, method=method)
        with urllib.request.urlopen(req, timeout=60) as reply:
            return reply.read()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)  # only the folder made above


async def watch(host, displays, seconds, on_running=None):
    """Clients on the given displays; frames and bytes each got in `seconds`
    after all of them started."""
    sockets = [await websockets.connect("ws://%s/api/screen/ws" % host, compression=None, max_size=None)
               for _ in displays]
    for ws, display in zip(sockets, displays):
        await ws.send(json.dumps({"display": display}))
        reply = await ws.recv()
        while not isinstance(reply, str):
            reply = await ws.recv()
        assert reply == "Start streaming...", reply
    counts = [[0, 0] for _ in displays]
    stop = time.monotonic() + seconds

    async def read(i, ws):
        while True:
            left = stop - time.monotonic()
            if left <= 0:
                return
            try:
                message = await asyncio.wait_for(ws.recv(), left)
            except asyncio.TimeoutError:
                return
            if isinstance(message, bytes):
                counts[i][0] += 1
                counts[i][1] += len(message)

    started = time.monotonic()
    tasks = [read(i, ws) for i, ws in enumerate(sockets)]
    if on_running:
        tasks.append(on_running())
    await asyncio.gather(*tasks)
    elapsed = time.monotonic() - started
    for ws in sockets:
        await ws.close()
    return [(n / elapsed, (size / n) if n else 0) for n, size in counts]


def noise_image(width, height, fmt):
    rng = random.Random(7)
    rgba = bytearray()
    for _ in range(width * height):
        rgba += bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 255))
    return convert(width, height, bytes(rgba), fmt)


def draw(sim, elements):
    sim.request("POST", "/api/display/draw", json.dumps({"app_id": "bench", "elements": elements}).encode())


def rates(sim, seconds):
    print("Frames per second per client (goal: ~10 single, ~5 per display dual)")
    for name, displays in (("1 client, front", [0]), ("2 clients, front", [0, 0]), ("4 clients, front", [0] * 4),
                           ("1 client, back", [1]), ("4 clients, back", [1] * 4), ("1 front + 1 back", [0, 1])):
        result = asyncio.run(watch(sim.host, displays, seconds))
        print("  %-18s %s" % (name, "  ".join("%.1f" % fps for fps, _ in result)))


def sizes(sim, seconds):
    print("Bytes per compressed frame (front of 3456 raw, back of 6400 raw)")
    pictures = [("apps menu", None)]
    sim.request("POST", "/api/assets/upload?app_id=bench&file=noise_front.bin", noise_image(72, 16, "rgb888"))
    sim.request("POST", "/api/assets/upload?app_id=bench&file=noise_back.bin", noise_image(160, 80, "l8"))
    pictures.append(("test card", [
        {"id": "f", "type": "image", "builtin_image": "gui/test_card_72x16"},
        {"id": "b", "type": "image", "builtin_image": "gui/test_card_148x80", "display": "back", "x": 6}]))
    pictures.append(("noise", [
        {"id": "f", "type": "image", "path": "noise_front.bin"},
        {"id": "b", "type": "image", "path": "noise_back.bin", "display": "back"}]))
    for name, elements in pictures:
        if elements:
            draw(sim, elements)
            time.sleep(2)  # the canvas's start and its first frame; a benchmark, not a test
        front, back = asyncio.run(watch(sim.host, [0, 1], seconds))
        print("  %-11s front %6.0f   back %6.0f" % (name, front[1], back[1]))
    sim.request("DELETE", "/api/display/draw?app_id=bench")
    time.sleep(2)
    start_focus_timer(sim)
    front, back = asyncio.run(watch(sim.host, [0, 1], seconds))
    print("  %-11s front %6.0f   back %6.0f" % ("focus timer", front[1], back[1]))


def start_focus_timer(sim):
    """The focus application's timer, running its work interval."""
    def console_shows(text, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if text in sim.console():
                return True
            time.sleep(0.1)
        return False

    sim.request("POST", "/api/input?key=vorn")
    if not console_shows("Starting Vorn"):
        raise RuntimeError("the focus application did not start")
    time.sleep(1)  # its first scene takes Start; a benchmark, not a test
    sim.request("POST", "/api/input?key=s")
    if not console_shows("[VornTimer] \033[0mStarted"):
        raise RuntimeError("the focus timer did not start:\n" + sim.console()[-2000:])
    time.sleep(3)  # the overview (2.25 s), then the timer's own screen


def cpu(sim, seconds):
    print("Simulator CPU, share of one core (goal with four clients: < 15 %)")

    def share(displays):
        box = {}

        async def measure():
            await asyncio.sleep(0.5)  # past the clients' start
            t0, c0 = time.monotonic(), sim.cpu_ticks()
            await asyncio.sleep(seconds - 1)
            box["share"] = (sim.cpu_ticks() - c0) / CLK_TCK / (time.monotonic() - t0)

        if displays:
            asyncio.run(watch(sim.host, displays, seconds, measure))
        else:
            asyncio.run(measure())
        return box["share"]

    print("  no client          %5.1f %%" % (100 * share([])))
    print("  4 clients, front   %5.1f %%" % (100 * share([0] * 4)))
    print("  4 clients, back    %5.1f %%" % (100 * share([1] * 4)))
    print("  2 front + 2 back   %5.1f %%" % (100 * share([0, 0, 1, 1])))


def callgrind(binary, seconds):
    print("Frame thread under callgrind (instructions per frame: grab under the GUI lock, packing, compression)")
    out = tempfile.mkdtemp(prefix="plumo-stream-callgrind-")
    prefix = os.path.join(out, "callgrind.out")
    sim = Sim(binary, ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + prefix,
                       "--toggle-collect=*streaming_frame_thread*", "--collect-atstart=no"])
    try:
        for name, display in (("front", 0), ("back", 1)):
            subprocess.run(["callgrind_control", "--zero", str(sim.pid())], check=True, capture_output=True)
            before = set(os.listdir(out))
            ((fps, _),) = asyncio.run(watch(sim.host, [display], seconds))
            subprocess.run(["callgrind_control", "--dump=" + name, str(sim.pid())], check=True, capture_output=True)
            # The frames the thread made are those sent to the one client (one per cycle).
            frames = round(fps * seconds)
            total = 0
            for file in set(os.listdir(out)) - before:  # this phase's dump
                with open(os.path.join(out, file)) as f:
                    match = re.search(r"^(?:summary|totals):\s+(\d+)", f.read(), re.M)
                total += int(match.group(1)) if match else 0
            print("  %-5s %d frames, %s instructions per frame" %
                  (name, frames, "%.0f" % (total / frames) if frames and total else "(no dump read)"))
    finally:
        sim.stop()
        shutil.rmtree(out, ignore_errors=True)  # only the folder made above


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    if args.callgrind:
        callgrind(args.sim, args.seconds)
        return
    sim = Sim(args.sim)
    try:
        rates(sim, args.seconds)
        cpu(sim, args.seconds)
        sizes(sim, min(args.seconds, 5))  # last: it leaves the focus timer running
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
