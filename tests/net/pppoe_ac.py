#!/usr/bin/python3
"""A scripted PPPoE access concentrator for the namespace tests of the update's PPPoE client.

It answers discovery (PADO with AC-Name and cookie, PADS) and runs the session's LCP, PAP or
CHAP-MD5 (the response checked with hashlib) and IPCP (a Nak gives the client its address and DNS
servers) on a raw socket of --iface. Frames are read and built with scapy, a codec of its own.
Each step goes to --log as a JSON line; "ready" comes first, once the socket is open. With
--relay, the IPv4 of the session is relayed into a TUN device of this namespace (acppp0, 10.64.0.1
with the client's address as its peer), so that dnsmasq and the HTTP server answer the client.

  pppoe_ac.py --iface peer0 --chap USER:PASSWORD --log FILE [--address A] [--dns A] [--relay]
  pppoe_ac.py --iface peer0 --pap USER:PASSWORD --log FILE
"""
import argparse
import fcntl
import hashlib
import json
import os
import select
import socket
import struct
import subprocess
import sys

from scapy.packet import Raw
from scapy.layers.l2 import Ether
from scapy.layers.ppp import (PPP, PPP_CHAP, PPP_CHAP_ChallengeResponse, PPP_IPCP, PPP_IPCP_Option_DNS1,
                              PPP_IPCP_Option_DNS2, PPP_IPCP_Option_IPAddress, PPP_LCP, PPP_LCP_Auth_Protocol_Option,
                              PPP_LCP_Configure, PPP_LCP_Magic_Number_Option, PPP_LCP_MRU_Option, PPP_PAP_Request,
                              PPP_PAP_Response, PPPoE, PPPoED, PPPoED_Tags, PPPoETag)

SESSION = 0x2A2A
CHALLENGE = bytes(range(0x30, 0x40))


class Concentrator:
    def __init__(self, args):
        self.args = args
        self.auth, _, rest = ("chap", None, args.chap) if args.chap else ("pap", None, args.pap)
        self.user, _, self.password = rest.partition(":")
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind((args.iface, 0))
        self.mac = self.sock.getsockname()[4]
        self.client = None
        self.ident = 0x60
        self.log = open(args.log, "a", buffering=1)
        self.tun = None

    def note(self, event, **fields):
        fields["event"] = event
        self.log.write(json.dumps(fields) + "\n")

    def send(self, packet):
        self.sock.send(bytes(packet))

    def session(self, proto, payload):
        return Ether(dst=self.client, src=self.mac) / PPPoE(sessionid=SESSION) / PPP(proto=proto) / payload

    def next_id(self):
        self.ident = (self.ident + 1) & 0xFF
        return self.ident

    def discovery(self, frame):
        d = frame[PPPoED]
        tags = frame[PPPoED_Tags].tag_list if frame.haslayer(PPPoED_Tags) else []
        uniq = [t for t in tags if t.tag_type == 0x0103]
        service = [t.tag_value for t in tags if t.tag_type == 0x0101]
        self.client = frame.src
        if d.code == 0x09:
            self.note("padi", service=service[0].decode() if service else None)
            reply = [PPPoETag(tag_type=0x0101, tag_value=b"BIOS"), PPPoETag(tag_type=0x0102, tag_value=b"scapy-ac"),
                     PPPoETag(tag_type=0x0104, tag_value=b"cookie-7")] + uniq
            self.send(Ether(dst=frame.src, src=self.mac, type=0x8863) / PPPoED(code=0x07) / PPPoED_Tags(tag_list=reply))
        elif d.code == 0x19:
            cookie = [t.tag_value for t in tags if t.tag_type == 0x0104]
            self.note("padr", cookie=cookie[0].decode() if cookie else None)
            reply = [PPPoETag(tag_type=0x0101, tag_value=b"BIOS")] + uniq
            self.send(Ether(dst=frame.src, src=self.mac, type=0x8863) / PPPoED(code=0x65, sessionid=SESSION) /
                      PPPoED_Tags(tag_list=reply))
        elif d.code == 0xA7:
            self.note("padt", session=d.sessionid)
            return False
        return True

    def lcp_request(self):
        auth = (PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC223, algorithm=5) if self.auth == "chap" else
                PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC023))
        options = [PPP_LCP_MRU_Option(max_recv_unit=1492), auth, PPP_LCP_Magic_Number_Option(magic_number=0x5A5A5A5A)]
        self.send(self.session(0xC021, PPP_LCP_Configure(code=1, id=self.next_id(), options=options)))

    def ipcp_request(self):
        self.send(self.session(0x8021, PPP_IPCP(code=1, id=self.next_id(),
                                                options=[PPP_IPCP_Option_IPAddress(data="10.64.0.1")])))

    def lcp(self, packet):
        raw = bytes(packet)
        code, ident, length = raw[0], raw[1], struct.unpack(">H", raw[2:4])[0]
        if code == 1:
            self.note("lcp-request", options=raw[4:length].hex())
            self.send(self.session(0xC021, PPP_LCP(code=2, id=ident, data=raw[4:length])))
            self.lcp_request()
        elif code == 2:
            self.note("lcp-open")
            if self.auth == "chap":
                self.send(self.session(0xC223, PPP_CHAP_ChallengeResponse(code=1, id=1, value=CHALLENGE,
                                                                           optional_name=b"scapy-ac")))
        elif code == 9:
            self.send(self.session(0xC021, PPP_LCP(code=10, id=ident, data=b"\x5a\x5a\x5a\x5a" + raw[8:length])))

    def chap(self, packet):
        if packet.code != 2:
            return
        expected = hashlib.md5(bytes([packet.id]) + self.password.encode() + CHALLENGE).digest()
        right = packet.value == expected and packet.optional_name == self.user.encode()
        self.note("chap-response", size=packet.value_size, right=right, name=packet.optional_name.decode())
        self.send(self.session(0xC223, PPP_CHAP(code=3 if right else 4, id=packet.id, data=b"ok" if right else b"no")))
        if right:
            self.ipcp_request()

    def pap(self, packet):
        right = packet.username == self.user.encode() and packet.password == self.password.encode()
        self.note("pap-request", right=right, user=packet.username.decode())
        self.send(self.session(0xC023, PPP_PAP_Response(code=2 if right else 3, id=packet.id, message=b"")))
        if right:
            self.ipcp_request()

    def ipcp(self, packet):
        if packet.code == 1:
            asked = {o.type: o.data for o in packet.options}
            if asked.get(3) == "0.0.0.0":
                self.send(self.session(0x8021, PPP_IPCP(code=3, id=packet.id, options=[
                    PPP_IPCP_Option_IPAddress(data=self.args.address),
                    PPP_IPCP_Option_DNS1(data=self.args.dns), PPP_IPCP_Option_DNS2(data=self.args.dns)])))
            else:
                self.note("ipcp-request", address=asked.get(3), dns=asked.get(129))
                # Noted before the ack goes out: the client may read the log as soon as it has it.
                self.note("ipcp-open", address=asked.get(3))
                self.send(self.session(0x8021, PPP_IPCP(code=2, id=packet.id, options=packet.options)))
                if self.args.relay and self.tun is None:
                    self.open_relay(asked.get(3))
        elif packet.code == 2:
            self.note("ipcp-acked")

    def open_relay(self, client):
        self.tun = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
        fcntl.ioctl(self.tun, 0x400454CA, struct.pack("16sH", b"acppp0", 0x0001 | 0x1000))  # TUNSETIFF, TUN, NO_PI
        subprocess.run(["/usr/sbin/ip", "addr", "add", "10.64.0.1", "peer", client, "dev", "acppp0"], check=True)
        subprocess.run(["/usr/sbin/ip", "link", "set", "acppp0", "mtu", "1492", "up"], check=True)
        with open("/proc/sys/net/ipv4/conf/acppp0/rp_filter", "w") as f:
            f.write("0\n")
        self.note("relay", client=client)

    def relay_out(self):
        while True:
            try:
                datagram = os.read(self.tun, 65536)
            except BlockingIOError:
                return
            if datagram and datagram[0] >> 4 == 4:  # IPv4 only: 0x0021 is IPv4's protocol
                self.send(self.session(0x0021, Raw(datagram)))

    def run(self):
        self.note("ready", mac=self.mac.hex())
        while True:
            ready = select.select([self.sock] + ([self.tun] if self.tun is not None else []), [], [], 1.0)[0]
            if self.tun is not None and self.tun in ready:
                self.relay_out()
            if self.sock not in ready:
                continue
            data = self.sock.recv(65536)
            if (self.tun is not None and len(data) >= 22 and data[6:12] != self.mac and data[12:14] == b"\x88\x64" and
                    data[20:22] == b"\x00\x21"):
                length = struct.unpack(">H", data[18:20])[0]
                os.write(self.tun, data[22:20 + length])
                continue
            frame = Ether(data)
            if frame.src == ":".join("%02x" % b for b in self.mac):
                continue
            if frame.type == 0x8863 and frame.haslayer(PPPoED):
                if not self.discovery(frame):
                    return
            elif frame.type == 0x8864 and frame.haslayer(PPP):
                proto = frame[PPP].proto
                if proto == 0xC021:
                    self.lcp(frame[PPP].payload)
                elif proto == 0xC223 and frame.haslayer(PPP_CHAP_ChallengeResponse):
                    self.chap(frame[PPP_CHAP_ChallengeResponse])
                elif proto == 0xC023 and frame.haslayer(PPP_PAP_Request):
                    self.pap(frame[PPP_PAP_Request])
                elif proto == 0x8021 and frame.haslayer(PPP_IPCP):
                    self.ipcp(frame[PPP_IPCP])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iface", required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--chap", metavar="USER:PASSWORD")
    group.add_argument("--pap", metavar="USER:PASSWORD")
    parser.add_argument("--address", default="10.64.0.2")
    parser.add_argument("--dns", default="10.77.0.1")
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--relay", action="store_true")
    concentrator = Concentrator(parser.parse_args())
    try:
        concentrator.run()
    except Exception as error:  # the test reads the log: the reason goes there
        concentrator.note("error", reason=repr(error))
        raise


if __name__ == "__main__":
    sys.exit(main())
