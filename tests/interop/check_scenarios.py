#!/usr/bin/python3
"""The simulator's scenarios as a user captures them, checked for protocol
structure and against tshark's dissectors.

  check_scenarios.py BIN_DIR OUT_DIR SCENARIO

Runs `kestrune-sim --scenario SCENARIO`, captures one round and a bit with
`kestrune-dump -f candump -t SECONDS`, writes the capture as OUT_DIR/SCENARIO.log
and as a pcap with link type 227 (SocketCAN), and checks:

  obd, uds   ISO-TP structure (single frames, first frame lengths, sequence
             numbers wrapping 0-F, flow control before the first consecutive
             frame and after every block), every request answered, known
             payloads (VIN, DTCs, negative responses); tshark's ISO 15765 +
             OBD-II / UDS dissectors see each of our reassembled messages end
             at the same frame, with the same service, NRC and DIDs
  j1939      tshark's J1939 dissector gives each frame our PGN, priority,
             source and (PDU1) destination; BAM and RTS/CTS transfers are
             complete and in order (CTS windows, EndOfMsgAck); DM1's DTCs;
             Address Claimed NAMEs; examples/kestrune-sim-j1939.dbc loads with
             python3-canmatrix as J1939 and every message in it is sent
  canopen    tshark's CANopen dissector gives each frame our function and
             node, NMT command, SDO index/subindex and EMCY code; SDO transfers
             (expedited, segmented with toggle bits, abort) are complete; PDOs
             only from operational nodes; boot-up before the heartbeats
"""

import os
import re
import signal
import struct
import subprocess
import sys

SECONDS = {"obd": 5.6, "uds": 8.6, "j1939": 10.8, "canopen": 10.8}

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


class Frame:
    def __init__(self, number, t, ident, extended, remote, data):
        self.n = number  # the pcap's frame number, from 1
        self.t = t
        self.id = ident
        self.ext = extended
        self.rtr = remote
        self.data = data

    def __repr__(self):
        return "#%d %X#%s" % (self.n, self.id, self.data.hex().upper())


# -- capture ------------------------------------------------------------------

def capture(bin_dir, out_dir, scenario):
    os.makedirs(out_dir, exist_ok=True)
    sim = subprocess.Popen([os.path.join(bin_dir, "kestrune-sim"), "--scenario", scenario],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        port = sim.stdout.readline().strip()
        if not port.startswith("/dev/"):
            sys.exit("kestrune-sim printed %r: %s" % (port, sim.stderr.read()))
        dump = subprocess.run([os.path.join(bin_dir, "kestrune-dump"), "-f", "candump", "-t", str(SECONDS[scenario]),
                               port], capture_output=True, text=True, timeout=120)
        if dump.returncode != 0:
            sys.exit("kestrune-dump failed (%d): %s" % (dump.returncode, dump.stderr))
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=60)
    check(sim.returncode == 0, "kestrune-sim ended with %r: %s" % (sim.returncode, sim.stderr.read()))
    log = os.path.join(out_dir, scenario + ".log")
    with open(log, "w") as f:
        f.write(dump.stdout)
    frames = []
    for line in dump.stdout.splitlines():
        m = re.match(r"\((\d+)\.(\d+)\) \S+ ([0-9A-F]+)#(R?)([0-9A-F]*)$", line)
        if not check(m, "not a candump line: %r" % line):
            continue
        sec, frac, ident, remote, data = m.groups()
        frames.append(Frame(len(frames) + 1, int(sec) + int(frac) / 10 ** len(frac), int(ident, 16), len(ident) == 8,
                            remote == "R", bytes.fromhex(data)))
    pcap = os.path.join(out_dir, scenario + ".pcap")
    write_pcap(frames, pcap)
    return frames, pcap


def write_pcap(frames, path):
    """Link type 227: identifier big-endian with the EFF (0x80000000) and RTR
    (0x40000000) flags, length, three bytes of padding, eight data bytes."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227))
        for fr in frames:
            ident = fr.id | (0x80000000 if fr.ext else 0) | (0x40000000 if fr.rtr else 0)
            packet = struct.pack(">IB3x", ident, len(fr.data)) + fr.data.ljust(8, b"\0")
            micros = round(fr.t * 1e6)
            f.write(struct.pack("<IIII", micros // 1000000, micros % 1000000, len(packet), len(packet)) + packet)


def tshark(pcap, options, fields):
    """One dict per frame: field -> list of values (tshark's own spelling)."""
    args = ["tshark", "-r", pcap, "-T", "fields", "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=|"]
    args += options
    for field in ["frame.number"] + fields:
        args += ["-e", field]
    out = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit("tshark failed: " + out.stderr)
    rows = {}
    for line in out.stdout.splitlines():
        cells = line.split("\t")
        rows[int(cells[0])] = {f: (cells[i + 1].split("|") if i + 1 < len(cells) and cells[i + 1] else [])
                               for i, f in enumerate(fields)}
    return rows


def number(text):
    return int(text, 0)


def near_end(frames, n):
    """Frame n lies in the capture's last half second (where an exchange may
    be cut off by the capture's end)."""
    return frames[-1].t - frames[n - 1].t < 0.5


# -- ISO-TP -------------------------------------------------------------------

class Message:
    def __init__(self, ident, payload, first, last, frames):
        self.id, self.payload, self.first, self.last, self.frames = ident, bytes(payload), first, last, frames

    def __repr__(self):
        return "%X %s (frames %d..%d)" % (self.id, self.payload.hex(" ").upper(), self.first, self.last)


def isotp(frames, senders, partner):
    """Reassembles every ISO-TP message of `senders`; a flow control on
    partner[id] belongs to id's transfer. Checks the structure on the way."""
    messages, flows, transfers = [], [], {}
    for f in frames:
        if f.id not in senders:
            continue
        d = f.data
        check(len(d) == 8, "%r: diagnostic frames are padded to 8 bytes" % f)
        pci = d[0] >> 4
        if pci == 0:
            length = d[0] & 0x0F
            check(1 <= length <= 7, "%r: single frame of length %d" % (f, length))
            check(f.id not in transfers, "%r: single frame in the middle of a transfer" % f)
            messages.append(Message(f.id, d[1:1 + length], f.n, f.n, 1))
        elif pci == 1:
            length = (d[0] & 0x0F) << 8 | d[1]
            check(length >= 8, "%r: first frame for %d bytes" % (f, length))
            check(f.id not in transfers, "%r: first frame in the middle of a transfer" % f)
            transfers[f.id] = {"length": length, "data": bytearray(d[2:8]), "seq": 1, "clear": 0, "bs": 0,
                               "first": f.n, "frames": 1}
        elif pci == 2:
            tr = transfers.get(f.id)
            if not check(tr is not None, "%r: consecutive frame without a first frame" % f):
                continue
            check(tr["clear"] > 0, "%r: consecutive frame before the receiver's flow control" % f)
            check(d[0] & 0x0F == tr["seq"], "%r: sequence number %X, expected %X" % (f, d[0] & 0x0F, tr["seq"]))
            tr["seq"] = (tr["seq"] + 1) & 0x0F
            tr["data"] += d[1:1 + min(7, tr["length"] - len(tr["data"]))]
            tr["frames"] += 1
            tr["clear"] -= 1
            if len(tr["data"]) == tr["length"]:
                messages.append(Message(f.id, tr["data"], tr["first"], f.n, tr["frames"]))
                del transfers[f.id]
        elif pci == 3:
            tr = transfers.get(partner.get(f.id))
            if not check(tr is not None, "%r: flow control without a transfer" % f):
                continue
            check(tr["clear"] == 0, "%r: flow control while the block still runs" % f)
            check(d[0] & 0x0F == 0, "%r: flow status %d" % (f, d[0] & 0x0F))
            stmin = d[2]
            check(stmin <= 0x7F or 0xF1 <= stmin <= 0xF9, "%r: reserved STmin" % f)
            tr["clear"] = d[1] if d[1] else 1 << 30
            flows.append((f.id, d[1], stmin))
        else:
            check(False, "%r: frame type %d" % (f, pci))
    # The capture ends where it ends: only its last moments may leave a transfer open.
    for ident, tr in transfers.items():
        check(near_end(frames, tr["first"]), "%X: transfer from frame %d never finished" % (ident, tr["first"]))
    return messages, flows


# -- OBD-II -------------------------------------------------------------------

OBD_PID_BYTES = {0x00: 4, 0x20: 4, 0x40: 4, 0x01: 4, 0x04: 1, 0x05: 1, 0x06: 1, 0x07: 1, 0x0B: 1, 0x0C: 2, 0x0D: 1,
                 0x0E: 1, 0x0F: 1, 0x10: 2, 0x11: 1, 0x14: 2, 0x1F: 2, 0x21: 2, 0x2F: 1, 0x33: 1, 0x42: 2, 0x46: 1,
                 0x5C: 1, 0x5E: 2}


def check_obd(frames, pcap):
    testers = {0x7DF, 0x7E0, 0x7E1}
    partner = {0x7E0: 0x7E8, 0x7E8: 0x7E0, 0x7E1: 0x7E9, 0x7E9: 0x7E1}
    messages, flows = isotp(frames, testers | {0x7E8, 0x7E9}, partner)
    check(any(m.frames > 2 for m in messages), "no multi-frame answer")
    check(flows and all(bs == 0 and stmin == 0 for _, bs, stmin in flows), "the scan tool's flow control: %r" % flows)

    # Every request answered by the engine; mode 01 answers carry exactly the
    # PIDs asked (those the ECU supports), each with its length.
    supported = {0x7E8: set(), 0x7E9: set()}
    request = None
    answered = False
    for m in messages:
        if m.id in testers:
            check(request is None or answered, "no answer to %r" % request)
            request, answered = m, False
            continue
        if m.id == 0x7E8:
            answered = True
        if request is None:
            continue
        p = m.payload
        if p[0] == 0x41:
            at, pids = 1, []
            while at < len(p):
                pid = p[at]
                if not check(pid in OBD_PID_BYTES, "%r: unknown PID %02X" % (m, pid)):
                    break
                if pid % 0x20 == 0:
                    bits = int.from_bytes(p[at + 1:at + 5], "big")
                    supported[m.id] |= {pid + 32 - b for b in range(32) if bits >> b & 1}
                else:
                    check(pid in supported[m.id], "%r: PID %02X not in the ECU's bitmaps" % (m, pid))
                pids.append(pid)
                at += 1 + OBD_PID_BYTES[pid]
            check(at == len(p), "%r: PID lengths do not add up" % m)
            check(set(pids) <= set(request.payload[1:]), "%r answers PIDs not asked in %r" % (m, request))
            if m.id == 0x7E8:
                check(set(pids) == set(request.payload[1:]), "%r leaves out PIDs of %r" % (m, request))
        else:
            check(p[0] in (request.payload[0] + 0x40, 0x7F), "%r does not answer %r" % (m, request))
    check(request is None or answered or near_end(frames, request.last), "no answer to %r" % request)
    payloads = {m.payload for m in messages}
    vin = b"\x49\x02\x01WKS0BD2C7P1234567"
    for expected in (vin, bytes.fromhex("43 03 03 01 04 20 C1 00"), bytes.fromhex("7F 04 22"),
                     bytes.fromhex("47 01 01 71")):
        check(expected in payloads, "missing answer %s" % expected.hex(" "))

    rows = tshark(pcap, ["-o", "iso15765.can.ids:2015-2031", "-d", "iso15765.subdissector,obd-ii"],
                  ["can.id", "obd-ii.mode", "obd-ii.mode01_pid", "obd-ii.mode01_engine_rpm", "obd-ii.VIN"])
    ends = {m.last: m for m in messages}
    seen_vin = seen_rpm = False
    for n, row in rows.items():
        if not row["obd-ii.mode"]:
            continue
        m = ends.get(n)
        if not check(m is not None, "tshark sees OBD-II at frame %d, where none of our messages ends" % n):
            continue
        check(number(row["obd-ii.mode"][0]) == m.payload[0] & 0x3F, "frame %d: tshark's mode %s for %r" %
              (n, row["obd-ii.mode"][0], m))
        if row["obd-ii.VIN"]:
            seen_vin = check(row["obd-ii.VIN"][0] == "WKS0BD2C7P1234567", "tshark's VIN %r" % row["obd-ii.VIN"])
        if row["obd-ii.mode01_engine_rpm"] and m.payload[0] == 0x41 and len(m.payload) == 4:
            ours = (m.payload[2] * 256 + m.payload[3]) / 4
            seen_rpm = check(abs(float(row["obd-ii.mode01_engine_rpm"][0]) - ours) < 0.01,
                             "frame %d: tshark's rpm %s, ours %s" % (n, row["obd-ii.mode01_engine_rpm"][0], ours))
    check(seen_vin and seen_rpm, "tshark decoded no VIN or no engine speed")
    return len(messages)


# -- UDS ----------------------------------------------------------------------

def check_uds(frames, pcap):
    testers = {0x7E0, 0x18DA40F1}
    partner = {0x7E0: 0x7E8, 0x7E8: 0x7E0, 0x18DA40F1: 0x18DAF140, 0x18DAF140: 0x18DA40F1}
    messages, flows = isotp(frames, set(partner), partner)
    check({(0x7E0, 8, 5), (0x7E8, 1, 20), (0x18DA40F1, 1, 0xF5)} <= set(flows), "flow controls: %r" % set(flows))
    long = [m for m in messages if m.payload[:2] == b"\x59\x0A"]
    check(long and len(long[0].payload) == 123 and long[0].frames == 18, "19 0A answer: %r" % long)

    # Each request answered from the other side: positive (SID + 0x40),
    # negative (7F SID NRC), or pending (NRC 78) before the answer.
    pending = {}
    for m in messages:
        if m.id in testers:
            check(m.id not in pending, "%r: request before the answer to %r" % (m, pending.get(m.id)))
            suppressed = len(m.payload) > 1 and m.payload[0] in (0x3E, 0x10, 0x11, 0x28) and m.payload[1] & 0x80
            if not suppressed:
                pending[m.id] = m
            continue
        req = pending.get(partner[m.id])
        if not check(req is not None, "%r answers nothing" % m):
            continue
        p = m.payload
        if p[0] == 0x7F:
            check(p[1] == req.payload[0], "%r: negative answer for another service than %r" % (m, req))
            if p[2] == 0x78:
                continue
        else:
            check(p[0] == req.payload[0] + 0x40, "%r does not answer %r" % (m, req))
        del pending[partner[m.id]]
    payloads = {m.payload for m in messages}
    for expected in ("7F 22 31", "7F 28 7F", "7F 31 78", "71 01 FF 00 00", "6E F1 98", "67 02"):
        check(bytes.fromhex(expected) in payloads, "missing answer " + expected)
    check(b"\x62\xF1\x90WKS0UD5E7P7654321" in payloads, "missing VIN")

    rows = tshark(pcap, ["-o", "iso15765.can.ids:2015-2031", "-o", "iso15765.can.extended_ids:0x18da40f1,0x18daf140",
                         "-d", "iso15765.subdissector,uds"],
                  ["uds.sid", "uds.err.sid", "uds.err.code", "uds.rdbi.data_identifier"])
    ends = {m.last: m for m in messages}
    for n, row in rows.items():
        m = ends.get(n)
        if not row["uds.sid"]:
            check(m is None, "tshark sees no UDS in our %r" % m)
            continue
        if not check(m is not None, "tshark sees UDS at frame %d, where none of our messages ends" % n):
            continue
        p = m.payload
        check(number(row["uds.sid"][0]) & 0xBF == p[0] & 0xBF, "frame %d: tshark's SID %s for %r" %
              (n, row["uds.sid"], m))
        if p[0] == 0x7F:
            check([number(row["uds.err.sid"][0]), number(row["uds.err.code"][0])] == [p[1], p[2]],
                  "frame %d: tshark's negative answer %s %s for %r" % (n, row["uds.err.sid"], row["uds.err.code"], m))
        if p[0] == 0x22:
            dids = [int.from_bytes(p[i:i + 2], "big") for i in range(1, len(p), 2)]
            check([number(v) for v in row["uds.rdbi.data_identifier"]] == dids,
                  "frame %d: tshark's DIDs %s for %r" % (n, row["uds.rdbi.data_identifier"], m))
    return len(messages)


# -- J1939 --------------------------------------------------------------------

def pgn_of(ident):
    pf, ps = ident >> 16 & 0xFF, ident >> 8 & 0xFF
    pgn = ident >> 8 & 0x3FFFF
    return (pgn & 0x3FF00, ps) if pf < 240 else (pgn, 255)


def check_j1939(frames, pcap, source_dir):
    check(all(f.ext for f in frames), "a J1939 bus with 11-bit frames")
    rows = tshark(pcap, ["-d", "can.subdissector,j1939"],
                  ["j1939.pgn", "j1939.priority", "j1939.src_addr", "j1939.dst_addr"])
    for f in frames:
        row = rows.get(f.n, {})
        pgn, da = pgn_of(f.id)
        theirs = [row.get(k, [None])[0] if row.get(k) else None for k in
                  ("j1939.pgn", "j1939.priority", "j1939.src_addr", "j1939.dst_addr")]
        # tshark leaves a PDU2 frame's destination empty (global).
        ours = [str(pgn), str(f.id >> 26 & 7), str(f.id & 0xFF), str(da) if pgn >> 8 & 0xFF < 240 else None]
        check(theirs == ours, "%r: tshark %r, ours %r" % (f, theirs, ours))

    # Transport: BAM and RTS/CTS, per source/destination pair.
    done, sessions = [], {}
    for f in frames:
        for key in [k for k, s in sessions.items() if s["bam"] and f.t - s["t"] > 0.75]:
            check(False, "BAM %r never finished" % (key,))
            del sessions[key]
        pgn, da = pgn_of(f.id)
        sa, d = f.id & 0xFF, f.data
        if pgn == 0xEC00:
            control = d[0]
            carried = int.from_bytes(d[5:8], "little")
            if control in (0x20, 0x10):  # BAM, RTS: sender sa to da
                size, packets = d[1] | d[2] << 8, d[3]
                check(packets == (size + 6) // 7, "%r: %d packets for %d bytes" % (f, packets, size))
                check((control == 0x20) == (da == 255), "%r: BAM goes to global, RTS to one node" % f)
                check((sa, da) not in sessions, "%r: a new transfer before the last one ended" % f)
                sessions[(sa, da)] = {"bam": control == 0x20, "size": size, "packets": packets, "pgn": carried,
                                      "data": bytearray(), "next": 1, "window": 0, "t": f.t, "n": f.n}
            elif control == 0x11:  # CTS from the receiver sa to the sender da
                s = sessions.get((da, sa))
                if check(s is not None and not s["bam"], "%r: CTS without RTS" % f):
                    check(s["window"] == 0, "%r: CTS before the last window's packets" % f)
                    check(d[2] == s["next"] and 0 < d[1] <= s["packets"] - s["next"] + 1, "%r: CTS window" % f)
                    s["window"] = d[1]
            elif control == 0x13:  # EndOfMsgAck from the receiver
                s = sessions.pop((da, sa), None)
                if check(s is not None, "%r: EndOfMsgAck without a transfer" % f):
                    check(s["next"] > s["packets"] and d[1] | d[2] << 8 == s["size"] and d[3] == s["packets"],
                          "%r: EndOfMsgAck before all packets or with other counts" % f)
                    done.append(("RTS/CTS", da, carried, bytes(s["data"][:s["size"]])))
            else:
                check(False, "%r: TP.CM control byte %02X" % (f, control))
        elif pgn == 0xEB00:
            s = sessions.get((sa, da))
            if not check(s is not None, "%r: TP.DT without a transfer" % f):
                continue
            check(d[0] == s["next"], "%r: packet %d, expected %d" % (f, d[0], s["next"]))
            if not s["bam"]:
                check(s["window"] > 0, "%r: packet outside a CTS window" % f)
                s["window"] -= 1
            s["next"] += 1
            s["data"] += d[1:8]
            if s["bam"] and s["next"] > s["packets"]:
                del sessions[(sa, da)]
                done.append(("BAM", sa, s["pgn"], bytes(s["data"][:s["size"]])))
    for key, s in sessions.items():
        check(near_end(frames, s["n"]), "transfer %r never finished" % (key,))

    dm1 = [p for kind, sa, pgn, p in done if kind == "BAM" and pgn == 0xFECA and sa == 0]
    check(len(dm1) >= 9, "DM1 by BAM %d times in one round" % len(dm1))
    if dm1:
        p = dm1[0]
        dtcs = [(p[i] | p[i + 1] << 8 | (p[i + 2] >> 5) << 16, p[i + 2] & 0x1F, p[i + 3] & 0x7F)
                for i in range(2, len(p), 4)]
        check(dtcs == [(110, 0, 3), (100, 1, 1), (520200, 14, 5)], "DM1 DTCs %r" % dtcs)
    ci = [p for kind, _, pgn, p in done if kind == "RTS/CTS" and pgn == 0xFEEB]
    check(ci == [b"KESTRUNE*KE400-D13*SN00012345*ENG1*"], "component identification %r" % ci)

    # Address claims: each NAME's function where the address says it should be.
    claims = [(f.id & 0xFF, int.from_bytes(f.data, "little")) for f in frames if pgn_of(f.id)[0] == 0xEE00]
    functions = {(sa, name >> 40 & 0xFF) for sa, name in claims}
    check({(0x00, 0), (0x03, 3), (0x17, 23), (0x17, 140), (0x81, 140)} <= functions, "claims %r" % functions)
    contest = [name for sa, name in claims if sa == 0x17]
    check(len(contest) >= 3 and contest[1] > contest[2] and contest[2] == contest[0],
          "the cluster's NAME must win the contest for 0x17: %r" % [hex(n) for n in contest])
    check(all(name >> 60 & 7 == 1 for _, name in claims), "industry group 1 (on-highway)")

    # The example DBC as python3-canmatrix reads it: J1939, and every message sent.
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    import canmatrix.formats  # noqa: E402
    db = canmatrix.formats.loadp_flat(os.path.join(source_dir, "examples", "kestrune-sim-j1939.dbc"))
    sent = {}
    for f in frames:
        sent.setdefault(pgn_of(f.id)[0], set()).add(len(f.data))
    check(len(db.frames) >= 10, "canmatrix read %d messages" % len(db.frames))
    for frame in db.frames:
        check(frame.is_j1939, "%s is not J1939 to canmatrix" % frame.name)
        pgn = frame.arbitration_id.pgn
        check(sent.get(pgn) == {frame.size}, "%s (PGN %d): sent with lengths %r" % (frame.name, pgn, sent.get(pgn)))
    return len(frames)


# -- CANopen ------------------------------------------------------------------

def check_canopen(frames, pcap):
    check(not any(f.ext for f in frames), "a CANopen bus with 29-bit frames")
    rows = tshark(pcap, ["-d", "can.subdissector,canopen"],
                  ["canopen.function_code", "canopen.node_id", "canopen.nmt_ctrl.cd", "canopen.nmt_ctrl.node_id",
                   "canopen.sdo.main_idx", "canopen.sdo.sub_idx", "canopen.em.err_code", "canopen.sync.counter"])
    for f in frames:
        row = rows[f.n]
        check(row["canopen.function_code"] and number(row["canopen.function_code"][0]) == f.id >> 7,
              "%r: tshark's function %s" % (f, row["canopen.function_code"]))
        if f.id == 0x000:
            check([number(row["canopen.nmt_ctrl.cd"][0]), number(row["canopen.nmt_ctrl.node_id"][0])] == list(f.data),
                  "%r: tshark's NMT %s %s" % (f, row["canopen.nmt_ctrl.cd"], row["canopen.nmt_ctrl.node_id"]))
        elif f.id == 0x080:
            check(row["canopen.sync.counter"] == [str(f.data[0])], "%r: tshark's SYNC counter" % f)
        else:
            check(row["canopen.node_id"] and number(row["canopen.node_id"][0]) == f.id & 0x7F,
                  "%r: tshark's node %s" % (f, row["canopen.node_id"]))
        if 0x081 <= f.id <= 0x0FF:
            check(number(row["canopen.em.err_code"][0]) == f.data[0] | f.data[1] << 8, "%r: tshark's EMCY code" % f)
        cs = f.data[0] >> 5 if f.data else None
        initiate = (0x601 <= f.id <= 0x67F and cs in (1, 2)) or (0x581 <= f.id <= 0x5FF and cs in (2, 3, 4))
        if initiate:
            check([number(row["canopen.sdo.main_idx"][0]), number(row["canopen.sdo.sub_idx"][0])] ==
                  [f.data[1] | f.data[2] << 8, f.data[3]], "%r: tshark's index and subindex" % f)

    # NMT states from the traffic itself; PDOs only while operational.
    state = {}
    sdo = {}
    transfers = []
    for f in frames:
        d = f.data
        if f.id == 0x000:
            command, node = d
            for n in ([node] if node else list(state)):
                state[n] = {0x01: 0x05, 0x02: 0x04, 0x80: 0x7F, 0x81: None, 0x82: None}[command]
        elif 0x701 <= f.id <= 0x77F:
            node = f.id & 0x7F
            check(len(d) == 1 and d[0] in (0x00, 0x04, 0x05, 0x7F), "%r: heartbeat state" % f)
            if d[0] == 0x00:
                state[node] = 0x7F  # booted: pre-operational
            else:
                check(state.get(node) == d[0], "%r: heartbeat says %02X, NMT made it %r" % (f, d[0], state.get(node)))
        elif 0x181 <= f.id <= 0x57F:
            node = f.id & 0x7F
            check(state.get(node) == 0x05, "%r: PDO of a node that is not operational (%r)" % (f, state.get(node)))
        elif 0x601 <= f.id <= 0x67F:  # client request
            node = f.id & 0x7F
            cs = d[0] >> 5
            check(len(d) == 8, "%r: SDO frames have 8 bytes" % f)
            if cs in (1, 2):  # initiate download / upload
                check(node not in sdo, "%r: new SDO before the last ended" % f)
                s = sdo[node] = {"index": d[1] | d[2] << 8, "sub": d[3], "toggle": 0, "data": bytearray(),
                                 "upload": cs == 2, "size": None, "expect": "initiate"}
                if cs == 1 and d[0] & 0x02:  # expedited download: the data in the request
                    s["data"] += d[4:8 - (d[0] >> 2 & 3)]
                elif cs == 1:
                    s["size"] = int.from_bytes(d[4:8], "little")
            elif cs == 0:  # download segment
                s = sdo.get(node)
                if check(s is not None and not s["upload"], "%r: download segment out of a transfer" % f):
                    check(d[0] >> 4 & 1 == s["toggle"], "%r: toggle bit" % f)
                    s["data"] += d[1:8 - (d[0] >> 1 & 7)]
                    s["last"] = d[0] & 1
                    s["expect"] = "segment"
            elif cs == 3:  # upload segment request
                s = sdo.get(node)
                if check(s is not None and s["upload"], "%r: upload segment out of a transfer" % f):
                    check(d[0] >> 4 & 1 == s["toggle"], "%r: toggle bit" % f)
                    s["expect"] = "segment"
        elif 0x581 <= f.id <= 0x5FF:  # server answer
            node = f.id & 0x7F
            s = sdo.get(node)
            if not check(s is not None, "%r: SDO answer without a request" % f):
                continue
            cs = d[0] >> 5
            if cs == 4:
                transfers.append((node, s["index"], s["sub"], "abort", int.from_bytes(d[4:8], "little")))
                del sdo[node]
            elif s["expect"] == "initiate" and s["upload"]:
                check(cs == 2, "%r: initiate upload answer" % f)
                if d[0] & 0x02:
                    transfers.append((node, s["index"], s["sub"], "upload", bytes(d[4:8 - (d[0] >> 2 & 3)])))
                    del sdo[node]
                else:
                    s["size"] = int.from_bytes(d[4:8], "little")
            elif s["expect"] == "initiate":
                check(cs == 3, "%r: initiate download answer" % f)
                if s["size"] is None:
                    transfers.append((node, s["index"], s["sub"], "download", bytes(s["data"])))
                    del sdo[node]
            elif s["upload"]:
                check(cs == 0 and d[0] >> 4 & 1 == s["toggle"], "%r: upload segment toggle" % f)
                s["data"] += d[1:8 - (d[0] >> 1 & 7)]
                s["toggle"] ^= 1
                if d[0] & 1:
                    check(len(s["data"]) == s["size"], "%r: %d bytes of %d" % (f, len(s["data"]), s["size"]))
                    transfers.append((node, s["index"], s["sub"], "upload", bytes(s["data"])))
                    del sdo[node]
            else:
                check(cs == 1 and d[0] >> 4 & 1 == s["toggle"], "%r: download segment answer toggle" % f)
                s["toggle"] ^= 1
                if s.get("last"):
                    check(len(s["data"]) == s["size"], "%r: %d bytes of %d" % (f, len(s["data"]), s["size"]))
                    transfers.append((node, s["index"], s["sub"], "download", bytes(s["data"])))
                    del sdo[node]
    for expected in [(1, 0x1008, 0, "upload", b"Kestrune Drive KD-400"), (3, 0x2100, 0, "download", b"Axis-3 front"),
                     (2, 0x6099, 0, "abort", 0x06020000), (1, 0x1017, 0, "download", b"\xE8\x03"),
                     (1, 0x1000, 0, "upload", bytes.fromhex("92010200"))]:
        check(expected in transfers, "missing SDO transfer %r" % (expected,))
    check(set(state) == {1, 2, 3}, "nodes %r" % sorted(state))
    return len(transfers)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SECONDS:
        sys.exit(__doc__)
    bin_dir, out_dir, scenario = sys.argv[1:]
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    frames, pcap = capture(bin_dir, out_dir, scenario)
    check(len(frames) > 20, "only %d frames captured" % len(frames))
    if scenario == "obd":
        count = check_obd(frames, pcap)
    elif scenario == "uds":
        count = check_uds(frames, pcap)
    elif scenario == "j1939":
        count = check_j1939(frames, pcap, source_dir)
    else:
        count = check_canopen(frames, pcap)
    for text in failures[:40]:
        print("FAIL:", text)
    print("%s: %d frames, %d messages checked, %d faults" % (scenario, len(frames), count, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
