#!/usr/bin/python3
"""The cloud side of the cloud tests: an MQTT 5 client (paho) on the test's
broker, with the test PKI's client certificate. One scenario per run; what
it receives is printed as lines the test reads.

  cloud_peer.py BROKER.json token SERIAL SESSION TOKEN
  cloud_peer.py BROKER.json otp SERIAL CODE EXPIRES_AT
  cloud_peer.py BROKER.json request TOPIC RESPONSE_TOPIC CORRELATION PAYLOAD_FILE [WAIT_S]
  cloud_peer.py BROKER.json stream TOPIC RESPONSE_TOPIC COUNT
  cloud_peer.py BROKER.json retarget TOPIC RESPONSE_TOPIC_A RESPONSE_TOPIC_B
  cloud_peer.py BROKER.json publish TOPIC PAYLOAD
  cloud_peer.py BROKER.json listen TOPIC COUNT

BROKER.json: {"port", "ca", "cert", "key"}. Every wait is bounded (20 s)."""
import hashlib
import json
import ssl
import sys
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

TIMEOUT = 20


def connect(broker):
    client = mqtt.Client(client_id="cloud-%d" % time.monotonic_ns(), protocol=mqtt.MQTTv5)
    client.tls_set(ca_certs=broker["ca"], certfile=broker["cert"], keyfile=broker["key"],
                   tls_version=ssl.PROTOCOL_TLS_CLIENT)
    client.tls_insecure_set(True)  # the broker's name is host.test; the CA is checked
    connected = threading.Event()
    client.on_connect = lambda c, u, f, rc, p=None: connected.set()
    client.connect("127.0.0.1", broker["port"])
    client.loop_start()
    if not connected.wait(TIMEOUT):
        sys.exit("cloud: no connection")
    return client


def subscribe(client, topic):
    done = threading.Event()
    client.on_subscribe = lambda c, u, mid, rc, p=None: done.set()
    client.subscribe(topic, qos=2)
    if not done.wait(TIMEOUT):
        sys.exit("cloud: no SUBACK")


def publish(client, topic, payload, qos=2, response_topic=None, correlation=None):
    props = None
    if response_topic is not None or correlation is not None:
        props = Properties(PacketTypes.PUBLISH)
        if response_topic is not None:
            props.ResponseTopic = response_topic
        if correlation is not None:
            props.CorrelationData = correlation
    client.publish(topic, payload, qos=qos, properties=props).wait_for_publish(TIMEOUT)


def collect(client, count):
    got = []
    cond = threading.Condition()

    def on_message(c, u, msg):
        with cond:
            got.append((time.monotonic(), msg))
            cond.notify()
    client.on_message = on_message
    return got, cond


def wait_count(got, cond, count, wait=TIMEOUT):
    deadline = time.monotonic() + wait
    with cond:
        while len(got) < count and time.monotonic() < deadline:
            cond.wait(deadline - time.monotonic())


def main():
    broker = json.load(open(sys.argv[1]))
    mode, args = sys.argv[2], sys.argv[3:]
    client = connect(broker)
    if mode == "token":
        serial, session, token = args
        body = json.dumps({"session_id": session, "token": token, "email": "owner@plumo.test", "user_id": "u1"})
        publish(client, "devices/%s/down/v1/link/token" % serial, body, qos=1)
        print("sent", flush=True)
    elif mode == "otp":
        # Waits for the device's link request, then hands out the PIN.
        serial, code, expires_at = args
        got, cond = collect(client, 1)
        subscribe(client, "devices/%s/up/v1/link/request" % serial)
        print("listening", flush=True)
        wait_count(got, cond, 1)
        if not got:
            sys.exit("cloud: no link request")
        print("request qos=%d %s" % (got[0][1].qos, got[0][1].payload.decode(errors="replace")), flush=True)
        body = json.dumps({"code": code, "expires_at": int(expires_at)})
        publish(client, "devices/%s/down/v1/link/otp" % serial, body, qos=1)
        print("sent", flush=True)
    elif mode == "request":
        topic, response_topic, correlation, payload_file = args[:4]
        wait = float(args[4]) if len(args) > 4 else TIMEOUT
        got, cond = collect(client, 1)
        subscribe(client, response_topic)
        publish(client, topic, open(payload_file, "rb").read(), response_topic=response_topic,
                correlation=correlation.encode())
        wait_count(got, cond, 1, wait)
        for _, msg in got:
            cd = getattr(msg.properties, "CorrelationData", b"")
            print("response cd=%s len=%d" % (cd.decode(errors="replace"), len(msg.payload)), flush=True)
            sys.stdout.write(msg.payload.decode(errors="replace") + "\n")
        if not got:
            print("no response", flush=True)
    elif mode == "stream":
        topic, response_topic, count = args[0], args[1], int(args[2])
        got, cond = collect(client, count)
        subscribe(client, response_topic)
        publish(client, topic, b"start", response_topic=response_topic)
        wait_count(got, cond, count)
        publish(client, topic, b"")
        for t, msg in got[:count]:
            print("frame t=%.3f len=%d md5=%s" % (t, len(msg.payload), hashlib.md5(msg.payload).hexdigest()),
                  flush=True)
    elif mode == "retarget":
        # Two frames to A; a request without a response topic (nothing changes); two more to A;
        # then the stream moves to B; two frames there; stop.
        topic, a, b = args
        got, cond = collect(client, 0)
        subscribe(client, a)
        subscribe(client, b)
        publish(client, topic, b"start", response_topic=a)
        wait_count(got, cond, 2)
        publish(client, topic, b"no topic")
        wait_count(got, cond, 4)
        publish(client, topic, b"move", response_topic=b)
        deadline = time.monotonic() + TIMEOUT
        while sum(1 for _, m in got if m.topic == b) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        publish(client, topic, b"")
        for t, msg in got:
            print("frame %s t=%.3f len=%d" % (msg.topic, t, len(msg.payload)), flush=True)
    elif mode == "publish":
        topic, payload = args
        publish(client, topic, payload.encode(), qos=1)
        print("sent", flush=True)
    elif mode == "listen":
        topic, count = args[0], int(args[1])
        got, cond = collect(client, count)
        subscribe(client, topic)
        print("listening", flush=True)
        wait_count(got, cond, count)
        for _, msg in got[:count]:
            print("message %s %s" % (msg.topic, msg.payload.decode(errors="replace")), flush=True)
    client.loop_stop()
    client.disconnect()


main()
