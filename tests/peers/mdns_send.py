#!/usr/bin/python3
"""Sends mDNS responses as anybody on the network could, from any source address and
port (a raw socket writes the IP and UDP headers itself), to test what the browser
accepts. Each job is a JSON object; the argument is a JSON list of jobs:

  src       source address ("10.77.0.5"; off-link ones such as "198.51.100.7" too)
  sport     source port (5353)
  dst       destination (unicast "10.77.0.1")
  type      service type ("_rovirova._udp.local.")
  instance  instance label; with count > 1 each packet gets "<instance>-<i>"
  count     packets to send (1)
  ttl       TTL of every record (120)
  txt       list of TXT strings; txt_size pads one more string "pad=xxx" to that size
  addresses A records for the host (1); the host is "<label>.local."
  ip        first address of those A records ("10.77.0.9")
  pace      packets per millisecond pause (0: no pause)
"""
import json
import socket
import struct
import sys
import time


def name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, rtype, ttl, data, flush=False):
    rclass = 1 | (0x8000 if flush else 0)
    return name(owner) + struct.pack("!HHIH", rtype, rclass, ttl, len(data)) + data


def response(job, label):
    service_type = job.get("type", "_rovirova._udp.local.")
    ttl = job.get("ttl", 120)
    instance = label + "." + service_type
    host = label.replace(".", "-") + ".local."
    strings = [s.encode() for s in job.get("txt", [])]
    if job.get("txt_size"):
        strings.append(b"pad=" + b"x" * max(0, min(255, job["txt_size"]) - 4))
        while sum(len(s) + 1 for s in strings) < job["txt_size"]:
            strings.append(b"p=" + b"x" * 250)
    txt = b"".join(bytes([len(s)]) + s for s in strings) or b"\0"
    answers = [record(service_type, 12, ttl, name(instance))]
    extra = [
        record(instance, 33, ttl, struct.pack("!HHH", 0, 0, 8800) + name(host), True),
        record(instance, 16, ttl, txt, True),
    ]
    first = socket.inet_aton(job.get("ip", "10.77.0.9"))
    base = struct.unpack("!I", first)[0]
    for i in range(job.get("addresses", 1)):
        extra.append(record(host, 1, ttl, struct.pack("!I", base + i)))
    header = struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, len(extra))
    return header + b"".join(answers) + b"".join(extra)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def datagram(src, sport, dst, payload):
    udp_length = 8 + len(payload)
    pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 17, udp_length)
    udp = struct.pack("!HHHH", sport, 5353, udp_length, 0) + payload
    udp = udp[:6] + struct.pack("!H", checksum(pseudo + udp) or 0xFFFF) + udp[8:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_length, 0, 0, 255, 17, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    return ip + udp


def main():
    jobs = json.loads(sys.argv[1])
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sent = 0
    for job in jobs:
        count = job.get("count", 1)
        pace = job.get("pace", 0)
        for i in range(count):
            label = job["instance"] if count == 1 else "%s-%d" % (job["instance"], i)
            packet = datagram(job.get("src", "10.77.0.5"), job.get("sport", 5353),
                              job.get("dst", "10.77.0.1"), response(job, label))
            raw.sendto(packet, (job.get("dst", "10.77.0.1"), 0))
            sent += 1
            if pace and sent % pace == 0:
                time.sleep(0.001)
    print(sent)


if __name__ == "__main__":
    main()
