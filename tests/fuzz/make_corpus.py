#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets, from datagrams captured in the lab.

Run it inside the lab, with the devices it expects:

  tools/lab/lab.sh --devsim build/bin/kelvaro-devsim \\
      --sim "--mac 00:1A:2B:3C:4D:01 --version 3.7 --saved-ip 198.18.0.50" \\
      --sim "--mac 00:1A:2B:3C:4D:02 --capabilities 0x3F --saved-flags 0x20 --text-reply-size 400" \\
      --sim "--mac 00:1A:2B:3C:4D:03 --reply-size 24 --text-reply 6162006364" \\
      -- python3 tests/fuzz/make_corpus.py tests/fuzz/corpus

It sends one Search request, one text datagram to each device and one echo request, all inside
the lab, and keeps what comes back; the other seeds are built around those datagrams.
"""

import os
import socket
import struct
import sys
import time

CONFIG_PORT = 5002
TEXT_PORT = 5001
SEARCH = b"Dravomek20Lux-2-Search\0" + bytes([0x01, 0x5A, 0x3C])
SEARCH = SEARCH + bytes(128 - len(SEARCH))
CONFIG_HEADER = b"Dravomek20Lux-2-Config\0" + bytes([0x02, 0xC3, 0x96])

out = sys.argv[1]
devices = [os.environ["KELVARO_LAB_DEV%d_IP" % i]
           for i in range(1, int(os.environ["KELVARO_LAB_DEVICES"]) + 1)]


def write(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def collect(sock, seconds):
    got = []
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return got
        sock.settimeout(left)
        try:
            got.append(sock.recvfrom(65535))
        except socket.timeout:
            return got


# Founded replies to a broadcast Search request, as the devices send them.
search = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
search.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
search.bind(("0.0.0.0", CONFIG_PORT))
search.sendto(SEARCH, ("255.255.255.255", CONFIG_PORT))
replies = {}
for data, sender in collect(search, 1.0):
    if sender[0] in devices:
        replies[devices.index(sender[0])] = data
search.close()
founded = [replies[i] for i in sorted(replies)]
assert len(founded) == len(devices), "not every device answered"

# Text answers on port 5001.
texts = []
for i, device in enumerate(devices):
    text = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    text.sendto(b"\xcf\xf0\xe8\xe2\xe5\xf2 ping %d" % i, (device, TEXT_PORT))
    answers = [d for d, s in collect(text, 0.5) if s[0] == device]
    texts.append(answers[0] if answers else b"")
    text.close()

# An echo reply as a raw socket reads it: the IPv4 header, then the ICMP message.
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
identifier, sequence = 0x4B56, 1
header = struct.pack("!BBHHH", 8, 0, 0, identifier, sequence)
payload = bytes(32)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


request_icmp = struct.pack("!BBHHH", 8, 0, checksum(header + payload), identifier,
                           sequence) + payload
raw.sendto(request_icmp, (devices[0], 0))
echo_reply = b""
for data, sender in collect(raw, 1.0):
    if sender[0] == devices[0] and data[20] == 0:
        echo_reply = data
        break
raw.close()
assert echo_reply, "no echo reply"


def frame(data, after_ms=0, kind=0):
    return struct.pack("!HBH", after_ms, kind, len(data)) + data


def address(text):
    return socket.inet_aton(text)


junk = bytes(range(200))
late = 1200

# search: settings byte, then datagrams.
write("search", "one-device", b"\0" + frame(founded[0]))
write("search", "three-devices", b"\0" + frame(founded[0]) + frame(founded[1], 150) +
      frame(founded[2], 150))
write("search", "filtered-by-interface", b"\1" + frame(founded[0], 0, 1 << 3) +
      frame(founded[1], 10, 2 << 3) + frame(founded[2], 10, 0))
write("search", "junk-failures-late", b"\0" + frame(junk) + frame(b"", 5, 1) + frame(SEARCH, 5) +
      frame(founded[0] + junk, 20, 2 << 1) + frame(founded[1], late))
write("search", "requests-echoed", b"\0" + frame(SEARCH) +
      frame(CONFIG_HEADER + founded[0][26:], 100))

# raw_exchange: request, then datagrams.
def request(text):
    return bytes([len(text)]) + text

write("raw_exchange", "echo", request(b"ping") + frame(texts[0], 3))
write("raw_exchange", "other-sender-first", request(b"ping") + frame(b"OTHER", 1, 2 << 1) +
      frame(texts[0], 2))
write("raw_exchange", "zero-inside", request(b"x") + frame(texts[2], 10))
write("raw_exchange", "long-reply", request(b"\xcf\xf0\xe8\xe2\xe5\xf2") + frame(texts[1], 10))
write("raw_exchange", "silent-then-late", request(b"ping") + frame(b"", 400, 1) +
      frame(texts[0], 700))

# dotted_quad: what a person types.
for name, text in [("device", b"198.18.0.11"), ("mask", b"255.255.255.0"),
                   ("runs", b"1..2  .3 .4"), ("too-large", b"256.1.1.1"), ("short", b"10.0.0"),
                   ("too-many", b"1.2.3.4.5"), ("cyrillic", b"\xcf\xf0.1.2.3")]:
    write("dotted_quad", name, text)

# parameter_edits: checked boxes, then the three fields.
write("parameter_edits", "valid", b"\0198.18.0.50\n255.255.255.0\n198.18.0.1")
write("parameter_edits", "boxes-and-bad-mask", b"\x07198.18.0.50\n255.255.256.0\n198.18.0.1")
write("parameter_edits", "cyrillic-gateway", b"\x02" + "10.0.0.1\n255.0.0.0\nшлюз".encode())
write("parameter_edits", "empty", b"\x01")

# code_page: wire bytes and typed text.
write("code_page", "text-reply", texts[0])
write("code_page", "every-byte", bytes(range(256)))
write("code_page", "typed-utf8", "Привет, Kelvaro! № ё €".encode())

# echo_packet: which, identifier, sequence, destination, source, ttl, [error fields], bytes.
destination = address(devices[0])
source = echo_reply[12:16]
common = struct.pack("!HH", identifier, sequence) + destination + source + bytes([64])
request_ip = echo_reply[:20]
request_ip = request_ip[:12] + address(os.environ["KELVARO_LAB_HOST_IP"]) + destination + \
    request_ip[20:]
quoted = request_ip + request_icmp
write("echo_packet", "raw-reply", b"\0" + common + echo_reply)
write("echo_packet", "ping-socket-reply", b"\1" + common + echo_reply[20:])
write("echo_packet", "raw-unreachable", b"\0" + common + echo_reply[:20] +
      struct.pack("!BBHI", 3, 1, 0, 0) + quoted)
write("echo_packet", "raw-time-exceeded", b"\0" + common + echo_reply[:20] +
      struct.pack("!BBHI", 11, 0, 0, 0) + quoted)
write("echo_packet", "queued-unreachable", b"\2" + common + bytes([0x07, 3, 1, 113]) +
      address("198.18.0.254") + destination + request_icmp)
write("echo_packet", "queued-local-error", b"\2" + common + bytes([0x00, 0, 0, 101]) +
      bytes(4) + destination + request_icmp)

# Control data as recvmsg leaves it: a cmsghdr (64-bit cmsg_len, level, type), then the data.
def control(level, kind, data):
    entry = struct.pack("<Qii", 16 + len(data), level, kind) + data
    return entry + bytes(-len(entry) % 8)


IP_TTL, IP_RECVERR, ORIGIN_ICMP, ORIGIN_LOCAL = 2, 11, 2, 1
offender = struct.pack("<HH", socket.AF_INET, 0) + address("198.18.0.254") + bytes(8)
write("echo_packet", "control-icmp-error", b"\3" + common + b"\0" +
      control(0, IP_RECVERR, struct.pack("<IBBBBII", 113, ORIGIN_ICMP, 3, 1, 0, 0, 0) + offender))
write("echo_packet", "control-local-error-cut", b"\3" + common + b"\1" +
      control(0, IP_RECVERR, struct.pack("<IBBBBII", 90, ORIGIN_LOCAL, 0, 0, 0, 0, 0)))
write("echo_packet", "control-ttl", b"\4" + common + b"\0" + control(0, IP_TTL,
                                                                    struct.pack("<i", 64)))

# arp_probe: ARP packets heard during a probe, in the layout of the search's datagrams; built
# here rather than captured, since the lab's kernels answer a probe with just such a reply.
def arp(operation, sender_mac, sender_ip, target_mac, target_ip):
    return struct.pack("!HHBBH", 1, 0x0800, 6, 4, operation) + sender_mac + \
        address(sender_ip) + target_mac + address(target_ip)


PRINTER = bytes([0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F])
OWN_ETH0 = bytes([0x02, 0, 0, 0, 0, 1])
ZERO_MAC = bytes(6)
reply = arp(2, PRINTER, "198.18.0.102", OWN_ETH0, "0.0.0.0")
write("arp_probe", "reply", frame(reply, 3, 2 << 3))
write("arp_probe", "padded-reply-other-interface", frame(reply + bytes(18), 3, 3 << 3))
write("arp_probe", "probe-of-another-host",
      frame(arp(1, PRINTER, "0.0.0.0", ZERO_MAC, "198.18.0.101"), 50, 2 << 3))
write("arp_probe", "own-probe-junk-failure",
      frame(arp(1, OWN_ETH0, "0.0.0.0", ZERO_MAC, "198.18.0.101"), 0, 3 << 3) +
      frame(junk[:27], 5, 2 << 3) + frame(b"", 5, 1) + frame(reply, 10, 2 << 3))
write("arp_probe", "late-reply", frame(reply, 450, 2 << 3))

# simulator: behaviour, size, the record's bytes 26-127, then datagrams.
record = founded[0][26:128]
config = CONFIG_HEADER + record[:8] + bytes([0x07, 0]) + address("198.18.0.60") + \
    address("255.255.0.0") + address("198.18.0.2") + record[22:]
write("simulator", "search-and-config", b"\0" + struct.pack("!H", 0) + record +
      b"\0" + struct.pack("!H", len(SEARCH)) + SEARCH +
      b"\2" + struct.pack("!H", len(config)) + config +
      b"\1" + struct.pack("!H", len(texts[0])) + texts[0])
write("simulator", "misbehaving", b"\x0b" + struct.pack("!H", 24) + founded[2][26:128] +
      b"\0" + struct.pack("!H", len(SEARCH)) + SEARCH)
write("simulator", "found-reply-as-request", b"\x60" + struct.pack("!H", 400) + record +
      b"\0" + struct.pack("!H", len(founded[0])) + founded[0] +
      b"\1" + struct.pack("!H", 0))


# journal: mode 0 (entries described byte by byte), 1 (a line as the file holds it), 2 (a time).
def journal_seeds():
    def text(data):
        return bytes([len(data)]) + data

    def parameters(ip, flags):
        return address(ip) + address("255.255.255.0") + address("198.18.0.1") + bytes([flags])

    ms = struct.pack("!q", 1797416430123 + 62135596800000)  # 2026-12-16T10:20:30.123Z
    write_entry = (b"\2" + ms + text(b"cli") + text(b"apply") + text(b"7b1e22c0d4a95f36") +
                   text(b"ann") + text("b\u00e4nk \"1\"\n".encode()) +
                   bytes([0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E]) + b"\2" + text(b"eth0") +
                   text(b"lab\x1b[31m") + parameters("198.18.0.50", 0x07) +
                   parameters("198.18.0.60", 0x01))
    outcome_entry = b"\x09" + ms + b"\0" + parameters("198.18.0.60", 0x01) + text(b"sent")
    early_outcome = b"\x03" + ms + b"\1" + text(b"")
    write("journal", "write-then-outcome", b"\0" + write_entry + outcome_entry)
    write("journal", "outcome-before-its-write", b"\0" + early_outcome + write_entry +
          outcome_entry + outcome_entry)
    write("journal", "line-write", b"\1" +
          b'{"command":"set","host":"bench","id":"3f9c0a1b2c3d4e5f","interfaces":["eth0"],'
          b'"mac":"00-1A-2B-3C-4D-5E","previous":{"flags":0,"gateway":"10.0.0.1",'
          b'"ip":"10.0.0.5","mask":"255.0.0.0"},"requested":{"flags":0,"gateway":"10.0.0.1",'
          b'"ip":"10.0.0.6","mask":"255.0.0.0"},"run_id":null,'
          b'"time":"2026-12-16T10:20:30.123Z","tool":"cli","type":"write","undoes":null,'
          b'"user":"ann"}')
    write("journal", "line-outcome", b"\1" +
          b'{"detail":"sent; verification abandoned (interrupted)","id":"3f9c0a1b2c3d4e5f",'
          b'"outcome":"not_verified","read_back":null,"time":"2026-12-16T10:20:31.045Z",'
          b'"type":"outcome"}')
    write("journal", "line-torn", b"\1" + b'{"detail":null,"id":"3f9c0a1b2c3d4e5f","outc')
    write("journal", "time-full", b"\2" + b"2026-12-16T10:20:30.123Z")
    write("journal", "time-date", b"\2" + b"2026-12-16")
    write("journal", "time-minutes", b"\2" + b"2024-02-29T23:59Z")


journal_seeds()
print("corpus written to", out)
