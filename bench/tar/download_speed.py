#!/usr/bin/python3
"""A 10 MiB download with the shell's fetch command through the simulated
Wi-Fi path, over plain HTTP and over HTTPS (a test PKI made here by openssl),
from local servers in the same run: MB/s of each and their ratio.

  bench/tar/download_speed.py BUILD_DIR    (a release build: build/sim)
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SIZE = 10 * 1024 * 1024
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(ROOT, "tests", "mg_compat", "client_peers.py")


def peer(*args):
    process = subprocess.Popen([sys.executable, PEERS, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return process, int(process.stdout.readline())


def make_pki(folder):
    def run(*command):
        subprocess.run(command, check=True, cwd=folder, capture_output=True)
    run("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key")
    run("openssl", "req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=bench CA", "-days", "2", "-out", "ca.pem")
    run("openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "server.key")
    run("openssl", "req", "-new", "-key", "server.key", "-subj", "/CN=10.0.2.2", "-out", "server.csr")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:10.0.2.2\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="plumo_download_bench_")
    assert os.path.basename(work).startswith("plumo_download_bench_")
    processes = []
    try:
        make_pki(work)
        card = os.path.join(work, "sd")
        os.makedirs(os.path.join(card, "ext", "apps_assets", "ca"))
        os.makedirs(os.path.join(card, "ext", "apps_data", "power_on"))
        open(os.path.join(card, "ext", "apps_data", "power_on", "done.txt"), "w").close()
        shutil.copy(os.path.join(work, "ca.pem"), os.path.join(card, "ext", "apps_assets", "ca", "cacert.pem"))
        http, http_port = peer("http")
        https, https_port = peer("https", os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
        processes += [http, https]
        sim = subprocess.Popen(
            [os.path.join(build, "targets", "host", "plumo-sim"), "--sdcard", card, "--no-keys",
             "--ctl-socket", os.path.join(work, "ctl.sock"), "--log-file", os.path.join(work, "log.txt"),
             "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0",
             "--usb-shell-port", "0", "--ble-phone-port", "0", "--wifi-join", "PlumoNet:plumo-sim"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        processes.append(sim)
        port = None
        while port is None:
            line = sim.stdout.readline()
            match = re.search(r"\[USB\] device port 23 is reachable at 127\.0\.0\.1:(\d+)", line)
            if match:
                port = int(match.group(1))
        shell = socket.create_connection(("127.0.0.1", port), timeout=120)
        seen = b""

        def wait_for(text):
            nonlocal seen
            while text.encode() not in seen:
                seen += shell.recv(65536)
            seen = seen[seen.index(text.encode()) + len(text):]

        wait_for(">: ")
        time.sleep(3)  # the Wi-Fi join after boot
        rates = {}
        for name, scheme, server_port in (("http", "http", http_port), ("https", "https", https_port)):
            start = time.monotonic()
            shell.sendall(("fetch %s://10.0.2.2:%d/bytes/%d /ext/%s.bin\r" % (scheme, server_port, SIZE, name)).encode())
            wait_for("successfully saved to /ext/%s.bin" % name)
            rates[name] = SIZE / (time.monotonic() - start) / 1e6
            assert os.path.getsize(os.path.join(card, "ext", name + ".bin")) == SIZE
        print("http %.2f MB/s, https %.2f MB/s, ratio %.2f" % (rates["http"], rates["https"], rates["https"] / rates["http"]))
    finally:
        for process in processes:
            process.kill()
            process.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
