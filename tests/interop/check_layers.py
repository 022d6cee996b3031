"""Our protocol layers against tshark's ISO 15765, UDS and OBD-II dissectors.

  check_layers.py BIN_DIR OUT_DIR

Builds diagnostic traffic by hand (extended addressing, 32-bit first frame
lengths, sequence wrap, a lost consecutive frame, wait and overflow flow
control, several DIDs, negative responses, OBD-II PIDs, DTCs and the VIN),
writes it as pcap files (link type 227, SocketCAN) for tshark and as candump
logs for kestrune-decode, and compares message by message: every payload
tshark reassembles, with its UDS service, reply flag, NRC and data
identifiers, and the OBD-II values of its OBD-II dissector, must be what
`kestrune-decode --layers all -f json` says. What tshark does not report
(timeouts, sequence errors, overflow) is checked against the known traffic.
"""
import json
import os
import struct
import subprocess
import sys


class Bus:
    """Frames in order of time: (seconds, identifier, extended, data bytes)."""

    def __init__(self):
        self.frames = []
        self.t = 1.0

    def send(self, ident, data, extended=False, gap=0.001):
        self.t += gap
        self.frames.append((round(self.t, 6), ident, extended, bytes(data)))
        return self.frames[-1][0]

    def pause(self, seconds):
        self.t += seconds


def pad(data):
    return bytes(data) + b"\xAA" * (8 - len(data))


def isotp(bus, tx, rx, payload, extended=False, prefix=None, rx_prefix=None, block=0, stmin=0,
          waits=0, overflow=False, lose=None):
    """Sends payload from tx as ISO-TP, with the receiver's flow control on rx.
    prefix: the address byte (extended/mixed addressing) of tx's frames,
    rx_prefix that of the flow control. Returns the last frame's time."""
    pre = bytes([prefix]) if prefix is not None else b""
    rpre = bytes([rx_prefix]) if rx_prefix is not None else b""
    room = 7 - len(pre)
    if len(payload) <= room:
        return bus.send(tx, pad(pre + bytes([len(payload)]) + payload), extended)
    if len(payload) <= 4095:
        first = pre + bytes([0x10 | (len(payload) >> 8), len(payload) & 0xFF])
    else:
        first = pre + bytes([0x10, 0]) + struct.pack(">I", len(payload))
    take = 8 - len(first)
    t = bus.send(tx, first + payload[:take], extended)
    rest = payload[take:]
    for _ in range(waits):
        bus.send(rx, pad(rpre + bytes([0x31, 0, 0])), extended)
    if overflow:
        return bus.send(rx, pad(rpre + bytes([0x32, 0, 0])), extended)
    bus.send(rx, pad(rpre + bytes([0x30, block, stmin])), extended)
    seq = 1
    sent = 0
    while rest:
        chunk, rest = rest[:room], rest[room:]
        if lose is None or sent + 1 != lose:  # lose: the how-manyth consecutive frame goes missing
            t = bus.send(tx, pad(pre + bytes([0x20 | (seq & 15)]) + chunk), extended)
        sent += 1
        seq = (seq + 1) & 15
        if block and sent % block == 0 and rest:
            bus.send(rx, pad(rpre + bytes([0x30, block, stmin])), extended)
    return t


VIN = b"WDB1234567A123456"


def normal_traffic():
    bus = Bus()
    # OBD-II: single PID, several PIDs, PIDs supported, DTCs, VIN, calibration IDs, negative
    isotp(bus, 0x7DF, None, bytes([0x01, 0x0C]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x41, 0x0C, 0x1A, 0xF8]))
    isotp(bus, 0x7DF, None, bytes([0x01, 0x0D, 0x05, 0x04]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x41, 0x0D, 0x3C, 0x05, 0x7B, 0x04, 0x80]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13]))
    for pid, data in [(0x10, [0x01, 0x90]), (0x11, [0x40]), (0x2F, [0x80]), (0x06, [0x90]), (0x0E, [0x90]),
                      (0x0F, [0x3C]), (0x1F, [0x01, 0x2C]), (0x21, [0x00, 0x15]), (0x33, [0x65]),
                      (0x42, [0x30, 0xD4]), (0x46, [0x3A]), (0x5C, [0x78]), (0x5E, [0x00, 0x64]),
                      (0x14, [0x5A, 0x80]), (0x0B, [0x21])]:
        isotp(bus, 0x7E8, 0x7E0, bytes([0x41, pid] + data))
    isotp(bus, 0x7DF, None, bytes([0x03]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x43, 0x03, 0x01, 0x43, 0xC1, 0x23, 0x42, 0x01]))
    isotp(bus, 0x7DF, None, bytes([0x09, 0x02]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x49, 0x02, 0x01]) + VIN, block=0)
    isotp(bus, 0x7E8, 0x7E0, bytes([0x49, 0x04, 0x02]) + b"JMB*36761500\0\0\0\0" + b"JMB*47872611\0\0\0\0")
    isotp(bus, 0x7E9, 0x7E1, bytes([0x7F, 0x01, 0x12]))
    # UDS: sessions, DIDs (several in one request), negative responses
    bus.pause(0.5)
    isotp(bus, 0x7E0, 0x7E8, bytes([0x10, 0x03]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x50, 0x03, 0x00, 0x32, 0x01, 0xF4]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x22, 0xF1, 0x90, 0xF1, 0x8C]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x62, 0xF1, 0x90]) + VIN + bytes([0xF1, 0x8C]) + b"SN00012345", block=2, stmin=0x14)
    isotp(bus, 0x7E0, 0x7E8, bytes([0x22, 0x12, 0x34]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x7F, 0x22, 0x31]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x2E, 0xF1, 0x98, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x6E, 0xF1, 0x98]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x3E, 0x80]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x27, 0x01]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x67, 0x01, 0x11, 0x22, 0x33, 0x44]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x27, 0x02, 0x55, 0x66, 0x77, 0x88]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x7F, 0x27, 0x35]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x19, 0x02, 0xFF]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x2F, 0xC1, 0x23, 0x00, 0x09,
                                    0x04, 0x20, 0x11, 0x08]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x31, 0x01, 0xFF, 0x00, 0x01]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x71, 0x01, 0xFF, 0x00, 0x00]))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x11, 0x01]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x7F, 0x11, 0x78]))
    isotp(bus, 0x7E8, 0x7E0, bytes([0x51, 0x01]))
    # Transfer data: a long block with sequence numbers wrapping several times
    block = bytes((i * 7) & 0xFF for i in range(300))
    isotp(bus, 0x7E0, 0x7E8, bytes([0x36, 0x01]) + block, block=8)
    isotp(bus, 0x7E8, 0x7E0, bytes([0x76, 0x01]))
    # Flow control wait, then continue
    isotp(bus, 0x7E1, 0x7E9, bytes([0x2E, 0xF1, 0x90]) + VIN, waits=2)
    isotp(bus, 0x7E9, 0x7E1, bytes([0x6E, 0xF1, 0x90]))
    # 29-bit physical addressing
    isotp(bus, 0x18DA10F1, 0x18DAF110, bytes([0x22, 0xF1, 0x90]), extended=True)
    isotp(bus, 0x18DAF110, 0x18DA10F1, bytes([0x62, 0xF1, 0x90]) + VIN, extended=True)
    # A 32-bit length first frame (escape form): 4100 bytes, sequence wrapping 36 times
    big = bytes([0x36, 0x02]) + bytes((i * 13 + 5) & 0xFF for i in range(4098))
    isotp(bus, 0x18DA10F1, 0x18DAF110, big, extended=True)
    isotp(bus, 0x18DAF110, 0x18DA10F1, bytes([0x76, 0x02]), extended=True)
    return bus


def broken_traffic():
    """What tshark reports no message for; checked against what we know."""
    bus = Bus()
    expect = []
    # a lost consecutive frame: sequence error
    isotp(bus, 0x7E8, 0x7E0, bytes([0x62, 0xF1, 0x90]) + VIN * 3, lose=2)
    expect.append(("sequence", 0x7E8))
    # flow control overflow
    isotp(bus, 0x7E1, 0x7E9, bytes([0x36, 0x01]) + bytes(100), overflow=True)
    expect.append(("overflow", 0x7E1))
    # a consecutive frame without a transfer
    bus.send(0x7EA, pad(bytes([0x21, 1, 2, 3, 4, 5, 6, 7])))
    expect.append(("unexpected", 0x7EA))
    # a transfer that stops: timeout after 1 s
    bus.send(0x7E8, bytes([0x10, 0x20, 0x62, 0xF1, 0x90, 0x57, 0x44, 0x42]))
    bus.send(0x7E0, pad(bytes([0x30, 0, 0])))
    bus.pause(2.0)
    isotp(bus, 0x7E8, 0x7E0, bytes([0x3E, 0x00]))
    expect.append(("timeout", 0x7E8))
    return bus, expect


def extended_traffic():
    """Extended addressing: tester 6F1 asks node 12, which answers on 612."""
    bus = Bus()
    isotp(bus, 0x6F1, 0x612, bytes([0x22, 0xF1, 0x90, 0xF1, 0x8C]), prefix=0x12, rx_prefix=0xF1)
    isotp(bus, 0x612, 0x6F1, bytes([0x62, 0xF1, 0x90]) + VIN, prefix=0xF1, rx_prefix=0x12, block=1)
    isotp(bus, 0x6F1, 0x612, bytes([0x10, 0x02]), prefix=0x12)
    isotp(bus, 0x612, 0x6F1, bytes([0x7F, 0x10, 0x22]), prefix=0xF1)
    big = bytes([0x36, 0x05]) + bytes(range(256)) * 20
    isotp(bus, 0x6F1, 0x612, big, prefix=0x12, rx_prefix=0xF1)
    return bus


def j1939_id(priority, pf, ps, sa):
    return (priority << 26) | (pf << 16) | (ps << 8) | sa


def tp_cm(pgn):
    return [pgn & 0xFF, (pgn >> 8) & 0xFF, pgn >> 16]


def tp_packets(payload):
    packets = []
    for k in range(0, len(payload), 7):
        chunk = payload[k:k + 7]
        packets.append(bytes([k // 7 + 1]) + chunk + b"\xFF" * (7 - len(chunk)))
    return packets


def bam(bus, sa, pgn, payload, lose=None):
    packets = tp_packets(payload)
    bus.send(j1939_id(7, 0xEC, 0xFF, sa), bytes([32, len(payload) & 0xFF, len(payload) >> 8, len(packets), 0xFF]
                                                + tp_cm(pgn)), True)
    for k, packet in enumerate(packets):
        if lose != k + 1:
            bus.send(j1939_id(7, 0xEB, 0xFF, sa), packet, True, gap=0.05)


def rts_cts(bus, sa, da, pgn, payload, abort_after=None):
    packets = tp_packets(payload)
    size = [len(payload) & 0xFF, len(payload) >> 8]
    bus.send(j1939_id(7, 0xEC, da, sa), bytes([16] + size + [len(packets), 0xFF] + tp_cm(pgn)), True)
    bus.send(j1939_id(7, 0xEC, sa, da), bytes([17, len(packets), 1, 0xFF, 0xFF] + tp_cm(pgn)), True)
    for k, packet in enumerate(packets):
        if abort_after == k:
            bus.send(j1939_id(7, 0xEC, sa, da), bytes([255, 3, 0xFF, 0xFF, 0xFF] + tp_cm(pgn)), True)
            return
        bus.send(j1939_id(7, 0xEB, da, sa), packet, True)
    bus.send(j1939_id(7, 0xEC, sa, da), bytes([19] + size + [len(packets), 0xFF] + tp_cm(pgn)), True)


# Lamps (MIL and amber warning on), then SPN 100 FMI 1 OC 3, SPN 110 FMI 18 OC 1, SPN 190 FMI 5 OC 2.
DM1_THREE = bytes([0x44, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x6E, 0x00, 0x12, 0x01, 0xBE, 0x00, 0x05, 0x02])
CLAIMS = [(0x00, "0100A00C0002C080"), (0x03, "02003C0C0002C080"), (0x17, "0300E01A0002E0A0")]


def j1939_traffic():
    """Periodic groups from several sources, requests, address claims, DM1 by
    BAM, RTS/CTS transfers (two at once), an abort and a lost packet.
    Returns the bus and the transfers we must reassemble."""
    bus = Bus()
    transfers = []
    for k in range(3):
        bus.send(j1939_id(3, 0xF0, 0x04, 0x00), bytes([0xF0, 0x7D, 0x7D, 0x00, 0x1A, 0x00, 0x0F, 0x7D]), True)
        bus.send(j1939_id(3, 0xF0, 0x04, 0x01), bytes([0xF0, 0x7D, 0x7E, 0x10, 0x1A, 0x00, 0x0F, 0x7D]), True)
        bus.send(j1939_id(6, 0xFE, 0xEE, 0x00), bytes([0x5A, 0x4B, 0x20, 0x4E, 0xFF, 0xFF, 0x7D, 0xFF]), True)
        bus.send(j1939_id(6, 0xFE, 0xF1, 0x17), bytes([0xFF, 0x00, 0x3C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]), True)
        bus.send(j1939_id(3, 0xF0, 0x05, 0x03), bytes([0x7D, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x44, 0x4E]), True)
        bus.send(j1939_id(3, 0x00, 0x00, 0x03), bytes([0x01, 0xE0, 0x2E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]), True)
    bus.send(j1939_id(6, 0xEA, 0xFF, 0xF9), bytes([0x00, 0xEE, 0x00]), True)  # request for address claimed, to all
    for sa, name in CLAIMS:
        bus.send(j1939_id(6, 0xEE, 0xFF, sa), bytes.fromhex(name), True)
    bus.send(j1939_id(6, 0xEA, 0x00, 0x17), bytes([0xCA, 0xFE, 0x00]), True)
    bus.send(j1939_id(6, 0xFE, 0xCA, 0x00), bytes([0x40, 0xFF, 0x64, 0x00, 0x01, 0x03, 0xFF, 0xFF]), True)
    bam(bus, 0x03, 65226, DM1_THREE)
    transfers.append(("BAM", 65226, 0x03, 255, DM1_THREE))
    payload = bytes(range(1, 41))
    rts_cts(bus, 0xF9, 0x00, 0xEF00, payload)
    transfers.append(("RTS/CTS", 0xEF00, 0xF9, 0x00, payload))
    # two transfers at once, their packets interleaved
    a, b = Bus(), Bus()
    pa = bytes((i * 3) & 0xFF for i in range(30))
    pb = bytes((i * 5 + 1) & 0xFF for i in range(23))
    bam(a, 0x00, 65260, pa)
    bam(b, 0x17, 65259, pb)
    for fa, fb in zip(a.frames, b.frames + [None] * 10):
        for f in (fa, fb):
            if f is not None:
                bus.send(f[1], f[3], True)
    transfers.append(("BAM", 65260, 0x00, 255, pa))
    transfers.append(("BAM", 65259, 0x17, 255, pb))
    rts_cts(bus, 0xF9, 0x03, 0xEF00, bytes(50), abort_after=3)
    bam(bus, 0x00, 65242, bytes(range(20)), lose=2)
    bus.send(j1939_id(3, 0xF0, 0x04, 0x00), bytes([0xF0, 0x7D, 0x7D, 0x00, 0x1A, 0x00, 0x0F, 0x7D]), True)
    return bus, transfers


def compare_j1939(bin_dir):
    bus, transfers = j1939_traffic()
    write_candump("j1939.log", bus.frames)
    write_pcap("j1939.pcap", bus.frames)
    messages = ours(bin_dir, "j1939.log", layers="j1939")
    out = subprocess.run(["tshark", "-r", "j1939.pcap", "-d", "can.subdissector,j1939", "-T", "fields",
                          "-e", "frame.time_epoch", "-e", "j1939.pgn", "-e", "j1939.priority", "-e", "j1939.src_addr",
                          "-e", "j1939.dst_addr"], check=True, capture_output=True, text=True).stdout
    by_time = {round(m["t"], 6): m for m in messages}
    compared = 0
    for line in out.splitlines():
        t, pgn, priority, sa, da = line.split("\t")
        if int(pgn) in (60416, 60160):
            continue  # transport frames: only their reassembled message is a line
        m = by_time.get(round(float(t), 6))
        check(m is not None, f"j1939: no line at {t}")
        if m is None:
            continue
        got = (m["pgn"], m["priority"], m["sa"], m["da"])
        want = (int(pgn), int(priority), int(sa), int(da) if da else 255)
        check(got == want, f"j1939: at {t} (pgn, priority, sa, da) {got} vs tshark {want}")
        compared += 1
    check(compared == 25, f"j1939: {compared} frames compared")
    whole = [(m["transport"], m["pgn"], m["sa"], m["da"], bytes.fromhex(m["data"]))
             for m in messages if "transport" in m and "error" not in m]
    check(sorted(whole) == sorted(transfers), f"j1939 transfers: {whole} vs {transfers}")
    errors = [(m["error"], m["pgn"], m.get("abort")) for m in messages if "error" in m]
    check(errors == [("abort", 0xEF00, 3), ("sequence", 65242, None)], f"j1939 errors: {errors}")
    dm1 = [m for m in messages if m.get("name") == "DM1"]
    check(len(dm1) == 2 and dm1[1]["dtcs"] == [{"spn": 100, "fmi": 1, "oc": 3}, {"spn": 110, "fmi": 18, "oc": 1},
                                              {"spn": 190, "fmi": 5, "oc": 2}] and dm1[1]["lamps"]["awl"] == 1,
          f"DM1: {dm1}")
    claims = [m["name_fields"] for m in messages if "name_fields" in m]
    want = []
    for _, text in CLAIMS:
        v = int.from_bytes(bytes.fromhex(text), "little")
        want.append({"identity_number": v & 0x1FFFFF, "manufacturer_code": (v >> 21) & 0x7FF,
                     "ecu_instance": (v >> 32) & 7, "function_instance": (v >> 35) & 0x1F,
                     "function": (v >> 40) & 0xFF, "vehicle_system": (v >> 49) & 0x7F,
                     "vehicle_system_instance": (v >> 56) & 0xF, "industry_group": (v >> 60) & 7,
                     "arbitrary_address_capable": bool(v >> 63)})
    check(claims == want, f"address claims: {claims} vs {want}")


def canopen_traffic():
    """Three nodes booting, NMT, heartbeats, PDOs, SYNC, EMCY, an expedited
    and a segmented SDO upload, a segmented download and an abort."""
    bus = Bus()
    for node in (1, 2, 3):
        bus.send(0x700 + node, bytes([0x00]))
    bus.send(0x000, bytes([0x80, 0x00]))
    bus.send(0x000, bytes([0x01, 0x02]))
    bus.send(0x000, bytes([0x01, 0x00]))
    for k in range(3):
        bus.send(0x080, bytes([k + 1]))
        for node in (1, 2, 3):
            bus.send(0x180 + node, bytes([k, node, 0x10, 0x20]))
        bus.send(0x201, bytes([0x0F, 0x00]))
        bus.send(0x701, bytes([0x05]))
        bus.send(0x702, bytes([0x7F]))
    bus.send(0x082, bytes([0x10, 0x81, 0x11, 0, 0, 0, 0, 0]))
    bus.send(0x083, bytes([0x10, 0x42, 0x09, 0x01, 0x02, 0, 0, 0]))
    # expedited read of 1018:01 (vendor ID) from node 1
    bus.send(0x601, bytes([0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0]))
    bus.send(0x581, bytes([0x43, 0x18, 0x10, 0x01, 0x78, 0x56, 0x34, 0x12]))
    # segmented read of 1008:00 (device name, 12 bytes) from node 2
    name = b"Drive KX-400"
    bus.send(0x602, bytes([0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0]))
    bus.send(0x582, bytes([0x41, 0x08, 0x10, 0x00, len(name), 0, 0, 0]))
    toggle = 0
    for k in range(0, len(name), 7):
        chunk = name[k:k + 7]
        last = k + 7 >= len(name)
        bus.send(0x602, bytes([0x60 | toggle << 4, 0, 0, 0, 0, 0, 0, 0]))
        bus.send(0x582, bytes([toggle << 4 | (7 - len(chunk)) << 1 | int(last)]) + chunk + bytes(7 - len(chunk)))
        toggle ^= 1
    # expedited write of 1017:00 (heartbeat time 1000 ms) to node 3
    bus.send(0x603, bytes([0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0]))
    bus.send(0x583, bytes([0x60, 0x17, 0x10, 0x00, 0, 0, 0, 0]))
    # segmented write of 2000:01, 10 bytes, to node 1
    data = bytes(range(0x30, 0x3A))
    bus.send(0x601, bytes([0x21, 0x00, 0x20, 0x01, len(data), 0, 0, 0]))
    bus.send(0x581, bytes([0x60, 0x00, 0x20, 0x01, 0, 0, 0, 0]))
    toggle = 0
    for k in range(0, len(data), 7):
        chunk = data[k:k + 7]
        last = k + 7 >= len(data)
        bus.send(0x601, bytes([toggle << 4 | (7 - len(chunk)) << 1 | int(last)]) + chunk + bytes(7 - len(chunk)))
        bus.send(0x581, bytes([0x20 | toggle << 4, 0, 0, 0, 0, 0, 0, 0]))
        toggle ^= 1
    # a read of an object that does not exist
    bus.send(0x602, bytes([0x40, 0x00, 0x60, 0x00, 0, 0, 0, 0]))
    bus.send(0x582, bytes([0x80, 0x00, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06]))
    return bus, name, data


def compare_canopen(bin_dir):
    bus, name, data = canopen_traffic()
    write_candump("canopen.log", bus.frames)
    write_pcap("canopen.pcap", bus.frames)
    messages = ours(bin_dir, "canopen.log", layers="canopen")
    out = subprocess.run(["tshark", "-r", "canopen.pcap", "-d", "can.subdissector,canopen", "-T", "fields",
                          "-E", "occurrence=f", "-e", "frame.time_epoch", "-e", "can.id", "-e", "canopen.node_id",
                          "-e", "canopen.nmt_ctrl.cd", "-e", "canopen.nmt_ctrl.node_id", "-e", "canopen.em.err_code",
                          "-e", "canopen.sync.counter", "-e", "canopen.nmt_guard.state", "-e", "canopen.sdo.main_idx",
                          "-e", "canopen.sdo.sub_idx", "-e", "canopen.sdo.abort_code"],
                         check=True, capture_output=True, text=True).stdout
    by_time = {round(m["t"], 6): m for m in messages}
    sdo_theirs = []
    compared = 0
    for line in out.splitlines():
        t, can_id, node, nmt_cd, nmt_node, err, counter, state, idx, sub, abort = line.split("\t")
        can_id = int(can_id, 0)
        if 0x580 < can_id <= 0x67F:
            if idx and can_id >= 0x600:
                sdo_theirs.append((int(idx, 0), int(sub, 0)))
            continue
        m = by_time.get(round(float(t), 6))
        check(m is not None, f"canopen: no line at {t}")
        if m is None:
            continue
        compared += 1
        if can_id == 0:
            check((m["command_code"], m["node"]) == (int(nmt_cd, 0), int(nmt_node, 0)), f"NMT at {t}: {m}")
            continue
        check(m["node"] == int(node, 0) or (can_id == 0x80 and not node), f"canopen node at {t}: {m} vs {node}")
        if err:
            check(m["error_code"] == int(err, 0), f"EMCY at {t}: {m} vs {err}")
        if counter:
            check(m["counter"] == int(counter, 0), f"SYNC at {t}: {m} vs {counter}")
        if state:
            check(m["state_code"] == int(state, 0), f"heartbeat at {t}: {m} vs {state}")
    check(compared == 29, f"canopen: {compared} frames compared")
    sdo = [m for m in messages if m["service"] == "SDO"]
    check([(m["index"], m["subindex"]) for m in sdo] == sdo_theirs, f"SDO objects: {sdo} vs {sdo_theirs}")
    got = [(m["direction"], m["node"], m["data"], m.get("error"), m.get("abort")) for m in sdo]
    want = [("read", 1, "78563412", None, None), ("read", 2, name.hex().upper(), None, None),
            ("write", 3, "E803", None, None), ("write", 1, data.hex().upper(), None, None),
            ("read", 2, "", "abort", 0x06020000)]
    check(got == want, f"SDO transfers: {got} vs {want}")


def write_pcap(path, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227))
        for t, ident, extended, data in frames:
            can_id = ident | (0x80000000 if extended else 0)
            body = struct.pack(">I", can_id) + bytes([len(data), 0, 0, 0]) + data + bytes(8 - len(data))
            sec = int(t)
            usec = int(round((t - sec) * 1e6))
            f.write(struct.pack("<IIII", sec, usec, len(body), len(body)) + body)


def write_candump(path, frames):
    with open(path, "w") as f:
        for t, ident, extended, data in frames:
            text = f"{ident:08X}" if extended else f"{ident:03X}"
            f.write(f"({t:.6f}) can0 {text}#{data.hex().upper()}\n")


def tshark(pcap, ids, extended_ids, fields, subdissector, addressing=None):
    args = ["tshark", "-r", pcap, "-o", "iso15765.can.ids:" + ids, "-o", "iso15765.can.extended_ids:" + extended_ids,
            "-d", "iso15765.subdissector," + subdissector, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=;"]
    if addressing:
        args += ["-o", "iso15765.addressing:" + addressing]
    for field in fields:
        args += ["-e", field]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def ours(bin_dir, log, extra=(), layers="all"):
    out = subprocess.run([os.path.join(bin_dir, "kestrune-decode"), "--layers", layers, "-f", "json", *extra, log],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def ints(text):
    return [int(x, 0) for x in text.split(";") if x]


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def compare(name, frames, messages, ids, extended_ids, addressing=None, address_bytes=0):
    """tshark's reassembled payloads and UDS fields against our messages, keyed by time."""
    pcap = name + ".pcap"
    write_pcap(pcap, frames)
    data_rows = tshark(pcap, ids, extended_ids, ["frame.time_epoch", "iso15765.message_type", "data.data"], "data",
                       addressing)
    uds_rows = tshark(pcap, ids, extended_ids,
                      ["frame.time_epoch", "uds.sid", "uds.reply", "uds.err.sid", "uds.err.code",
                       "uds.rdbi.data_identifier", "uds.wdbi.data_identifier", "uds.rc.identifier",
                       "uds.td.block_sequence_counter", "uds.dsc.type", "uds.er.type", "uds.sa.type"],
                      "uds", addressing)
    by_time = {}
    for m in messages:
        by_time.setdefault(round(m["t"], 6), []).append(m)
    theirs = 0
    room = 7 - address_bytes
    for row in data_rows:
        t, kind, data = round(float(row[0]), 6), row[1], row[2]
        # The whole payload: a single frame's, or the reassembled one on the last consecutive frame.
        if not data or not (kind == "0x00" or (kind == "0x02" and len(data) // 2 > room)):
            continue
        theirs += 1
        mine = [m for m in by_time.get(t, []) if "error" not in m]
        check(len(mine) == 1, f"{name}: at {t} tshark reassembled {data}, we have {mine}")
        if len(mine) != 1:
            continue
        m = mine[0]
        check(m["data"].lower() == data, f"{name}: at {t} payload {m['data']} vs tshark {data}")
        check(m["length"] == len(data) // 2, f"{name}: at {t} length {m['length']} vs {len(data) // 2}")
    complete = [m for m in messages if "error" not in m]
    check(theirs == len(complete), f"{name}: tshark has {theirs} messages, we have {len(complete)}")
    for row in uds_rows:
        t = round(float(row[0]), 6)
        sid, reply, err_sid, err_code = row[1], row[2], row[3], row[4]
        if not sid:
            continue
        mine = [m for m in by_time.get(t, []) if m.get("layer") == "uds"]
        if not mine:
            continue  # OBD-II payloads, which tshark's UDS dissector also takes
        m = mine[0]
        sid = int(sid, 0)
        if err_sid:
            check(m["negative"] and m["sid"] == int(err_sid, 0) and m["nrc"] == int(err_code, 0),
                  f"{name}: at {t} negative {m} vs tshark {err_sid} {err_code}")
            continue
        check(m["sid"] == sid & 0xBF, f"{name}: at {t} sid {m['sid']} vs tshark {sid:#x}")
        check(m["response"] == (int(reply, 0) != 0), f"{name}: at {t} response {m['response']} vs tshark {reply}")
        dids = ints(row[5]) + ints(row[6])
        if dids:
            check(m.get("did", [])[:len(dids)] == dids, f"{name}: at {t} DIDs {m.get('did')} vs tshark {dids}")
        if row[7]:
            check(m.get("routine") == int(row[7], 0), f"{name}: at {t} routine {m.get('routine')} vs {row[7]}")
        if row[8]:
            check(m.get("block") == int(row[8], 0), f"{name}: at {t} block {m.get('block')} vs {row[8]}")
        for sub in row[9:12]:
            if sub:
                check(m.get("subfunction") == int(sub, 0) & 0x7F,
                      f"{name}: at {t} sub-function {m.get('subfunction')} vs tshark {sub}")
    return pcap


# tshark's OBD-II fields beside our PIDs (the first value of each).
OBD_FIELDS = {
    0x04: "obd-ii.mode01_engine_load", 0x05: "obd-ii.mode01_engine_coolant_temp",
    0x06: "obd-ii.mode01_short_term_fuel_bank1", 0x0B: "obd-ii.mode01_intake_manifold_absolute_pressure",
    0x0C: "obd-ii.mode01_engine_rpm", 0x0D: "obd-ii.mode01_vehicle_speed", 0x0E: "obd-ii.mode01_timing_advance",
    0x0F: "obd-ii.mode01_intake_air_temp", 0x10: "obd-ii.mode01_maf_air_flow_rate",
    0x11: "obd-ii.mode01_throttle_position", 0x14: "obd-ii.mode01_oxygen_sensor_voltage",
    0x1F: "obd-ii.mode01_engine_uptime", 0x21: "obd-ii.mode01_distance_traveled_with_mil",
    0x2F: "obd-ii.mode01_fuel_tank_level_input", 0x33: "obd-ii.mode01_absolute_barometric_pressure",
    0x42: "obd-ii.mode01_control_module_voltage", 0x46: "obd-ii.mode01_ambient_air_temp",
    0x5C: "obd-ii.mode01_engine_oil_temp", 0x5E: "obd-ii.mode01_engine_fuel_rate",
}


def compare_obd(pcap, messages):
    fields = sorted(set(OBD_FIELDS.values()))
    rows = tshark(pcap, "0x7DF,0x7E0-0x7EF", "", ["frame.time_epoch", "obd-ii.mode", "obd-ii.mode01_pid",
                                                  "obd-ii.mode01_supported_pid", "obd-ii.VIN"] + fields, "obd-ii")
    by_time = {round(m["t"], 6): m for m in messages if m.get("layer") == "obd2"}
    compared = 0
    for row in rows:
        t = round(float(row[0]), 6)
        m = by_time.get(t)
        if m is None or not row[1]:
            continue
        values = dict(zip(fields, row[5:]))
        check(m["mode"] == int(row[1], 0) & 0x0F or m.get("negative"), f"obd: at {t} mode {m['mode']} vs {row[1]}")
        if not m.get("response"):
            continue
        for p in m.get("pids", []):
            field = OBD_FIELDS.get(p["pid"])
            if field and values.get(field):
                theirs = float(values[field].split(";")[0])
                check(abs(p["value"] - theirs) < 0.01, f"obd: at {t} PID {p['pid']:#x} {p['value']} vs tshark {theirs}")
                compared += 1
                break  # the second value of a PID (oxygen sensors) has a field of its own
        if row[3]:
            mine = next((p["value"] for p in m["pids"] if p["pid"] == 0), None)
            check(mine == ints(row[3]), f"obd: at {t} supported {mine} vs tshark {row[3]}")
            compared += 1
        if row[4]:
            check(m.get("vin") == row[4], f"obd: at {t} VIN {m.get('vin')} vs tshark {row[4]}")
            compared += 1
    check(compared >= 15, f"obd: only {compared} values compared")


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    os.chdir(out_dir)

    bus = normal_traffic()
    write_candump("normal.log", bus.frames)
    messages = ours(bin_dir, "normal.log")
    pcap = compare("normal", bus.frames, messages, "0x7DF,0x7E0-0x7EF", "0x18DA10F1,0x18DAF110")
    compare_obd(pcap, messages)
    # What tshark does not say: flow control, the 32-bit length, the OBD-II details
    big = [m for m in messages if m["length"] == 4100]
    check(len(big) == 1 and big[0]["frames"] == 1 + 1 + 586 and big[0].get("block") == 2,
          f"32-bit first frame: {big}")
    vin = [m for m in messages if m.get("did") == [0xF190, 0xF18C] and m["response"]]
    check(len(vin) == 1 and vin[0]["fc"] == {"bs": 2, "stmin": 0x14, "waits": 0}, f"several DIDs: {vin}")
    waited = [m for m in messages if m["id"] == 0x7E1 and m["length"] == 20]
    check(len(waited) == 1 and waited[0]["fc"]["waits"] == 2, f"flow control wait: {waited}")
    dtcs = [m for m in messages if m.get("layer") == "obd2" and m.get("mode") == 3 and m["response"]]
    check(len(dtcs) == 1 and dtcs[0]["dtcs"] == ["P0143", "U0123", "C0201"], f"OBD-II DTCs: {dtcs}")
    cal = [m for m in messages if "calibration_ids" in m]
    check(len(cal) == 1 and cal[0]["calibration_ids"] == ["JMB*36761500", "JMB*47872611"], f"calibration IDs: {cal}")
    udtc = [m for m in messages if m.get("layer") == "uds" and m.get("dtcs")]
    check(len(udtc) == 1 and udtc[0]["dtcs"] == [{"dtc": 0x012345, "status": 0x2F}, {"dtc": 0xC12300, "status": 9},
                                                 {"dtc": 0x042011, "status": 8}], f"UDS DTCs: {udtc}")

    bus = extended_traffic()
    write_candump("extended.log", bus.frames)
    messages = ours(bin_dir, "extended.log", ["--isotp", "6F1:612:ext"])
    compare("extended", bus.frames, messages, "0x6F1,0x612", "", addressing="Extended addressing", address_bytes=1)
    check(all(m.get("address") in (0x12, 0xF1) for m in messages), f"extended addresses: {messages}")

    bus, expect = broken_traffic()
    write_candump("broken.log", bus.frames)
    messages = ours(bin_dir, "broken.log")
    errors = [(m["error"], m["id"]) for m in messages if "error" in m]
    check(errors == expect, f"broken transfers: {errors} vs {expect}")
    timeout = [m for m in messages if m.get("error") == "timeout"]
    check(len(timeout) == 1 and timeout[0]["frames"] == 2 and timeout[0]["data"] == "62F190574442",
          f"timeout: {timeout}")
    check(messages[-1].get("service") == "TesterPresent", f"decoding goes on after errors: {messages[-1]}")

    compare_j1939(bin_dir)
    compare_canopen(bin_dir)

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("layers agree with tshark")
    return 0


if __name__ == "__main__":
    sys.exit(main())
