#!/usr/bin/python3
"""The tests' scripted DNS and HTTP responder for edge replies. The script (JSON) holds
  {"dns": [{"name": NAME, "reply": KIND, "address": "A.B.C.D"}, ...],
   "http": [{"path": PATH, "reply": KIND, "raw": TEXT, "parts": [TEXT, ...], "delay_ms": N}, ...]}
DNS kinds: "a" (an A record), "silent" (no reply), "wrong-id", "no-ra" (RA clear), "cname-a"
(a long CNAME record, then the A record), "no-answer". HTTP kinds: "raw" (the bytes of raw, or of
each of parts with delay_ms between them), "stall" (reads the request and never answers), "close"
(closes without a reply). A name or path without a rule: DNS no-answer, HTTP 404. Every query and
request is written to the log."""
import argparse
import json
import socket
import struct
import threading
import time

LOCK = threading.Lock()


def log(path, line):
    with LOCK, open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def question_name(data):
    labels, at = [], 12
    while at < len(data) and data[at] != 0:
        length = data[at]
        labels.append(data[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels), at + 5  # past the zero byte, QTYPE and QCLASS


def dns_reply(data, rule):
    name, end = question_name(data)
    question = data[12:end]
    kind = rule["reply"] if rule else "no-answer"
    ident = data[0:2]
    if kind == "wrong-id":
        ident = bytes([data[0] ^ 0xFF, data[1]])
    flags = 0x8180 if kind != "no-ra" else 0x8100
    answers = b""
    count = 0
    address = socket.inet_aton(rule.get("address", "0.0.0.0")) if rule else b"\0" * 4
    if kind == "cname-a":
        target = b"".join(bytes([63]) + b"c" * 63 for _ in range(2)) + b"\0"
        answers += b"\xc0\x0c" + struct.pack("!HHIH", 5, 1, 60, len(target)) + target
        count += 1
    if kind in ("a", "wrong-id", "no-ra", "cname-a"):
        answers += b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + address
        count += 1
    header = ident + struct.pack("!HHHHH", flags, 1, count, 0, 0)
    return header + question + answers


def serve_dns(sock, rules, log_path):
    while True:
        data, peer = sock.recvfrom(2048)
        if len(data) < 12:
            continue
        name, _ = question_name(data)
        rule = next((r for r in rules if r["name"] == name), None)
        log(log_path, f"dns {name} {rule['reply'] if rule else 'no-answer'}")
        if rule and rule["reply"] == "silent":
            continue
        sock.sendto(dns_reply(data, rule), peer)


def handle_http(conn, rules, log_path):
    with conn:
        data = b""
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            head, data = data.split(b"\r\n\r\n", 1)
            line = head.split(b"\r\n")[0].decode("latin-1")
            parts = line.split(" ")
            path = parts[1] if len(parts) > 1 else "/"
            rule = next((r for r in rules if r["path"] == path), None)
            kind = rule["reply"] if rule else "404"
            log(log_path, f"http {path} {kind}")
            if kind == "stall":
                while conn.recv(4096):
                    pass
                return
            if kind == "close":
                return
            if kind == "404":
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                continue
            pieces = rule.get("parts", [rule.get("raw", "")])
            for i, piece in enumerate(pieces):
                if i and rule.get("delay_ms"):
                    time.sleep(rule["delay_ms"] / 1000)
                conn.sendall(piece.encode("latin-1"))
            if rule.get("close_after"):
                return


def serve_http(sock, rules, log_path):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=handle_http, args=(conn, rules, log_path), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as source:
        script = json.load(source)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind((args.address, 53))
    web = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    web.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    web.bind((args.address, 80))
    web.listen(16)
    threading.Thread(target=serve_dns, args=(dns, script.get("dns", []), args.log), daemon=True).start()
    threading.Thread(target=serve_http, args=(web, script.get("http", []), args.log), daemon=True).start()
    with open(args.ready, "w", encoding="utf-8") as ready:
        ready.write("ready\n")
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
