"""Our decoding and capture reading against tools no one here wrote.

  check_decode.py dbc BIN_DIR OUT_DIR       python3-canmatrix decodes DBC files and
                                            frames of our own making, and J1939
                                            transport messages longer than 8 bytes;
                                            kestrune-decode must give every physical
                                            value it gives
  check_decode.py captures BIN_DIR OUT_DIR  python-can and can-utils' log2asc write
                                            captures; kestrune-decode must read every
                                            frame back

Run by /usr/bin/python3, the interpreter with Debian's python3-can and
python3-canmatrix.
"""
import decimal
import json
import math
import os
import random
import subprocess
import sys

FACTORS = ["1", "0.5", "0.1", "0.001", "2.5", "-0.25", "3"]
OFFSETS = ["0", "-40", "100.5", "-0.125", "7"]


class Sig:
    def __init__(self, name, start, length, motorola, signed, factor="1", offset="0", mux="", valtype=0, values=None):
        self.name, self.start, self.length = name, start, length
        self.motorola, self.signed = motorola, signed
        self.factor, self.offset, self.mux, self.valtype = factor, offset, mux, valtype
        self.values = values or {}

    def line(self):
        mux = " " + self.mux if self.mux else ""
        order = "0" if self.motorola else "1"
        sign = "-" if self.signed else "+"
        # No blank after the comma: canmatrix's pattern for multiplexed signals wants none.
        return (f' SG_ {self.name}{mux} : {self.start}|{self.length}@{order}{sign} '
                f'({self.factor},{self.offset}) [0|0] "u" Vector__XXX')


class Msg:
    def __init__(self, ident, extended, name, size=8):
        self.id, self.extended, self.name, self.size = ident, extended, name, size
        self.signals = []
        self.extra = []  # SG_MUL_VAL_ lines

    def file_id(self):
        return self.id | (0x80000000 if self.extended else 0)


def fits(start, length, motorola):
    if motorola:
        first = (start // 8) * 8 + (7 - start % 8)
        return first + length <= 64
    return start + length <= 64


def random_signal(rng, name):
    while True:
        motorola = rng.random() < 0.5
        length = rng.choice([1, 2, 3, 5, 7, 8, 9, 12, 13, 16, 17, 23, 24, 31, 32, 33, 40, 48, 63, 64])
        start = rng.randrange(64)
        if fits(start, length, motorola):
            break
    signed = rng.random() < 0.5
    if length > 52:  # keep within a double's exact integers unless the factor is 1
        return Sig(name, start, length, motorola, signed)
    return Sig(name, start, length, motorola, signed, rng.choice(FACTORS), rng.choice(OFFSETS))


def layouts(rng):
    messages = []
    used = set()
    for m in range(30):
        extended = m % 3 == 0
        while True:
            ident = rng.randrange(0x20000000) if extended else rng.randrange(0x800)
            if (ident, extended) not in used:
                used.add((ident, extended))
                break
        msg = Msg(ident, extended, f"Msg{m}")
        for s in range(7):
            msg.signals.append(random_signal(rng, f"S{m}_{s}"))
        if m % 5 == 0:  # value descriptions on a small plain integer
            msg.signals.append(Sig(f"State{m}", 5, 3, False, False, values={v: f"State {v}" for v in range(0, 8, 2)}))
        messages.append(msg)

    floats = Msg(0x321, False, "Floats")
    floats.signals = [Sig("FIntel", 3, 32, False, True, "1", "0", valtype=1),
                      Sig("FMotorola", 39, 32, True, True, "2", "-1", valtype=1)]
    messages.append(floats)
    doubles = Msg(0x322, False, "Doubles")
    doubles.signals = [Sig("DIntel", 0, 64, False, True, valtype=2)]
    messages.append(doubles)
    doubles_m = Msg(0x1ABCDE, True, "DoublesMotorola")
    doubles_m.signals = [Sig("DMotorola", 7, 64, True, True, "0.5", "3", valtype=2)]
    messages.append(doubles_m)
    wide = Msg(0x323, False, "Wide")
    wide.signals = [Sig("U64", 0, 64, False, False), Sig("S64", 0, 64, False, True),
                    Sig("M64", 7, 64, True, False)]
    messages.append(wide)

    simple = Msg(0x400, False, "SimpleMux")
    simple.signals = [Sig("Sel", 0, 2, False, False, mux="M"),
                      Sig("Always", 60, 4, False, False),
                      Sig("A", 8, 16, False, True, "0.1", "0", mux="m0"),
                      Sig("B", 15, 12, True, False, "2", "1", mux="m1"),
                      Sig("C", 8, 8, False, False, mux="m2", values={1: "One", 2: "Two"})]
    messages.append(simple)
    complex_ = Msg(0x18FF0001, True, "ComplexMux")
    complex_.signals = [Sig("Top", 0, 4, False, False, mux="M"),
                        Sig("Sub", 8, 4, False, False, mux="m1M"),
                        Sig("X", 16, 8, False, False, "0.5", "0", mux="m0"),
                        Sig("Y", 31, 16, True, True, mux="m0")]
    complex_.extra = [f"SG_MUL_VAL_ {complex_.file_id()} Sub Top 1-3;",
                      f"SG_MUL_VAL_ {complex_.file_id()} X Sub 0-4;",
                      f"SG_MUL_VAL_ {complex_.file_id()} Y Sub 5-7, 9-9;"]
    messages.append(complex_)
    return messages


def dbc_text(messages, header='VERSION ""\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: Node\n\n'):
    out = [header]
    for m in messages:
        out.append(f"BO_ {m.file_id()} {m.name}: {m.size} Node\n")
        for s in m.signals:
            out.append(s.line() + "\n")
        out.append("\n")
    for m in messages:
        for s in m.signals:
            if s.values:
                pairs = " ".join(f'{k} "{v}"' for k, v in s.values.items())
                out.append(f"VAL_ {m.file_id()} {s.name} {pairs} ;\n")
            if s.valtype:
                out.append(f"SIG_VALTYPE_ {m.file_id()} {s.name} : {s.valtype};\n")
        for line in m.extra:
            out.append(line + "\n")
    return "".join(out)


def frames_for(rng, messages, count):
    frames = []
    for m in messages:
        for i in range(count):
            length = min(m.size, 8)
            if i == 0:
                data = bytes([0xFF] * length)
            elif i == 1:
                data = bytes(length)
            else:
                data = bytes(rng.randrange(256) for _ in range(length))
            frames.append((m, data))
    rng.shuffle(frames)
    return frames


def candump_text(frames):
    lines = []
    for i, (m, data) in enumerate(frames):
        ident = f"{m.id:08X}" if m.extended else f"{m.id:03X}"
        lines.append(f"({1600000000 + i // 1000}.{i % 1000:06d}) can0 {ident}#{data.hex().upper()}\n")
    return "".join(lines)


def run_decode(bin_dir, args):
    result = subprocess.run([os.path.join(bin_dir, "kestrune-decode")] + args, capture_output=True, check=False)
    if result.returncode != 0:
        raise SystemExit(f"kestrune-decode {' '.join(args)} exited {result.returncode}: {result.stderr.decode()}")
    return [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()], result.stderr.decode()


def close(ours, theirs):
    if ours is None:  # JSON null: not a number
        return isinstance(theirs, decimal.Decimal) and not theirs.is_finite() or \
            isinstance(theirs, float) and not math.isfinite(theirs)
    if isinstance(ours, int) and isinstance(theirs, int):
        return ours == theirs
    theirs = float(theirs)
    if not math.isfinite(theirs):
        return False
    return math.isclose(float(ours), theirs, rel_tol=1e-12, abs_tol=1e-12)


def compare_decoding(label, db_path, messages, frames, decoded, beyond=(), labels=True):
    import canmatrix
    import canmatrix.formats
    db = canmatrix.formats.loadp_flat(db_path)
    failures = []
    compared = 0
    if len(decoded) != len(frames):
        failures.append(f"{len(decoded)} lines decoded for {len(frames)} frames")
    by_name = {m.name: m for m in messages}
    for i, ((m, data), ours) in enumerate(zip(frames, decoded)):
        frame = db.frame_by_id(canmatrix.ArbitrationId(id=m.id, extended=m.extended))
        theirs = frame.decode(data + bytes(frame.size - len(data)))
        theirs = {k: v for k, v in theirs.items() if k not in beyond}
        if ours.get("message") != m.name:
            failures.append(f"frame {i}: message {ours.get('message')!r}, expected {m.name!r}")
            continue
        if set(ours["signals"]) != set(theirs):
            failures.append(f"frame {i} ({m.name} {data.hex()}): signals {sorted(ours['signals'])}, "
                            f"canmatrix {sorted(theirs)}")
            continue
        signals = {s.name: s for s in by_name[m.name].signals}
        for name, value in ours["signals"].items():
            compared += 1
            if not close(value, theirs[name].phys_value):
                failures.append(f"frame {i} ({m.name} {data.hex()}): {name} = {value}, "
                                f"canmatrix {theirs[name].phys_value} (raw {theirs[name].raw_value})")
            s = signals[name]
            # canmatrix looks value descriptions up by the physical value, we
            # by the raw one (as the format means): they agree for factor 1, offset 0.
            if labels and s.values and s.factor == "1" and s.offset == "0":
                named = theirs[name].named_value
                want = named if isinstance(named, str) else None
                if ours["labels"].get(name) != want:
                    failures.append(f"frame {i}: label of {name} {ours['labels'].get(name)!r}, canmatrix {want!r}")
        if len(failures) > 20:
            break
    if failures:
        print(f"FAIL {label}:")
        for f in failures[:20]:
            print("  " + f)
        return False
    print(f"ok   {label}: {len(frames)} frames, {compared} signal values equal to canmatrix's")
    return True


def quirks():
    """A file with what real files have: a byte-order mark, CR LF, no NS_,
    Windows-1252 text, a comment over several lines with escaped quotes and
    semicolons, names that start with a digit, VAL_ without its ";", and a
    message longer than 8 bytes."""
    m = Msg(0x1F0, False, "9Quirky", size=12)
    m.signals = [Sig("1Temp", 0, 8, False, False, "1", "-40"),
                 Sig("2Level", 15, 10, True, True, "0.5", "0"),
                 Sig("Gear", 24, 4, False, False, values={1: "Eins", 2: "Zwei"}),
                 Sig("FarBeyond", 64, 16, False, False)]
    n = Msg(0x1234567, True, "3Extended")
    n.signals = [Sig("5Volts", 7, 16, True, False, "0.001", "0")]
    lines = [
        'VERSION "quirks"',
        "BU_: Node",
        f"BO_ {m.file_id()} {m.name}: 12 Node",
    ] + [s.line().replace('"u"', '"\u00b0C"') for s in m.signals] + [
        f"BO_ {n.file_id()} {n.name}: 8 Node",
    ] + [s.line().replace('"u"', '"\u20ac"') for s in n.signals] + [
        f'CM_ BO_ {m.file_id()} "First line; still the comment',
        'a \\"quoted\\" word; and more;',
        'last line";',
        f'CM_ SG_ {m.file_id()} 1Temp "M\u00fcller";',
        f'VAL_ {m.file_id()} Gear 1 "Eins" 2 "Zwei"',
    ]
    text = "\r\n".join(lines) + "\r\n"
    return [m, n], b"\xef\xbb\xbf" + text.encode("cp1252")


def long_names():
    """Vector's tools cut names to 32 characters in BO_, SG_ and BU_ and keep
    the whole name in the attributes System*LongSymbol: the file as they
    write it, and the messages under their whole names."""
    whole = Msg(0x201, False, "ID201VCFRONT_loggingAndVitals10Hz")
    whole.signals = [Sig("VCFRONT_someSignalWithAVeryLongName", 0, 12, False, False, "0.5", "0"),
                     Sig("Short", 12, 4, False, False)]
    cut = Msg(whole.id, whole.extended, whole.name[:32])
    cut.signals = [Sig(s.name[:32], s.start, s.length, s.motorola, s.signed, s.factor, s.offset)
                   for s in whole.signals]
    text = dbc_text([cut], header='VERSION ""\n\nNS_ :\n\tCM_\n\nBS_:\n\nBU_: Node\n\n')
    text += (
        'BA_DEF_ BO_ "SystemMessageLongSymbol" STRING ;\n'
        'BA_DEF_ SG_ "SystemSignalLongSymbol" STRING ;\n'
        'BA_DEF_DEF_ "SystemMessageLongSymbol" "";\n'
        'BA_DEF_DEF_ "SystemSignalLongSymbol" "";\n'
        f'BA_ "SystemMessageLongSymbol" BO_ {whole.file_id()} "{whole.name}";\n'
        f'BA_ "SystemSignalLongSymbol" SG_ {whole.file_id()} {cut.signals[0].name} "{whole.signals[0].name}";\n')
    return [whole], text


def check_dbc(bin_dir, out_dir):
    rng = random.Random(20260612)
    ok = True
    messages = layouts(rng)
    db_path = os.path.join(out_dir, "layouts.dbc")
    with open(db_path, "w", encoding="ascii") as f:
        f.write(dbc_text(messages))
    frames = frames_for(rng, messages, 40)
    capture = os.path.join(out_dir, "layouts.log")
    with open(capture, "w", encoding="ascii") as f:
        f.write(candump_text(frames))
    decoded, err = run_decode(bin_dir, ["--dbc", db_path, "-f", "json", capture])
    if "line " in err:
        print("FAIL layouts: warnings for a clean file: " + err)
        ok = False
    ok = compare_decoding("layouts (Intel, Motorola, signed, float, double, 64-bit, multiplexed)",
                          db_path, messages, frames, decoded) and ok

    messages, data = quirks()
    db_path = os.path.join(out_dir, "quirks.dbc")
    with open(db_path, "wb") as f:
        f.write(data)
    frames = frames_for(rng, messages, 40)
    capture = os.path.join(out_dir, "quirks.log")
    with open(capture, "w", encoding="ascii") as f:
        f.write(candump_text(frames))
    decoded, err = run_decode(bin_dir, ["--dbc", db_path, "-f", "json", capture])
    if "line " in err:
        print("FAIL quirks: warnings: " + err)
        ok = False
    ok = compare_decoding("quirks (BOM, CR LF, no NS_, Windows-1252, multi-line comment, digit names, "
                          "VAL_ without ;, 12-byte message)", db_path, messages, frames, decoded,
                          beyond={"FarBeyond"}, labels=False) and ok
    # canmatrix skips a VAL_ without its ";": its labels are checked here alone.
    labels = [d["labels"].get("Gear") for d in decoded if d["message"] == "9Quirky"]
    if not any(label in ("Eins", "Zwei") for label in labels):
        print("FAIL quirks: no label from the VAL_ without ;")
        ok = False

    messages, text = long_names()
    db_path = os.path.join(out_dir, "long_names.dbc")
    with open(db_path, "w", encoding="ascii") as f:
        f.write(text)
    frames = frames_for(rng, messages, 10)
    capture = os.path.join(out_dir, "long_names.log")
    with open(capture, "w", encoding="ascii") as f:
        f.write(candump_text(frames))
    decoded, err = run_decode(bin_dir, ["--dbc", db_path, "-f", "json", capture])
    if "line " in err:
        print("FAIL long names: warnings: " + err)
        ok = False
    ok = compare_decoding("long names (SystemMessageLongSymbol, SystemSignalLongSymbol)", db_path, messages,
                          frames, decoded) and ok
    ok = check_j1939_transport(bin_dir, out_dir, rng) and ok
    return ok


def j1939_transport(rng):
    """A J1939-marked message of 120 bytes with random signals all over it,
    sent by BAM and by RTS/CTS from several senders: the payloads and what
    canmatrix makes of them."""
    m = Msg(0x18FF2000, True, "LongGroup", size=120)  # PGN FF20 from 00
    taken = set()
    while len(m.signals) < 24:
        motorola = rng.random() < 0.5
        length = rng.choice([1, 3, 8, 12, 16, 21, 32])
        start = rng.randrange(0, 120 * 8)
        if motorola:
            first = (start // 8) * 8 + (7 - start % 8)
            bits = set(range(first, first + length))
            last = first + length - 1
        else:
            bits = set(range(start, start + length))
            last = start + length - 1
        if last >= 120 * 8 or bits & taken:
            continue
        taken |= bits
        m.signals.append(Sig(f"S{len(m.signals)}", start, length, motorola, rng.random() < 0.3,
                             rng.choice(FACTORS), rng.choice(OFFSETS)))
    text = dbc_text([m]) + (
        'BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";\n'
        'BA_DEF_DEF_ "VFrameFormat" "J1939PG";\n')
    lines = []
    sent = []
    t = [0]

    def frame(ident, data):
        t[0] += 2000
        lines.append(f"({1600000000 + t[0] // 1000000}.{t[0] % 1000000:06d}) can0 {ident:08X}#{bytes(data).hex().upper()}\n")

    pgn = [0x20, 0xFF, 0x00]
    for k in range(8):
        payload = bytes(rng.randrange(256) for _ in range(120))
        sa = [0x00, 0x03, 0x17, 0x31][k % 4]
        da = 0xFF if k % 2 == 0 else 0x00 if sa != 0x00 else 0x03
        packets = [payload[i:i + 7] + bytes([0xFF] * (7 - len(payload[i:i + 7]))) for i in range(0, 120, 7)]
        size = [120, 0]
        if da == 0xFF:
            frame(0x1CECFF00 | sa, [0x20] + size + [len(packets), 0xFF] + pgn)
        else:
            frame(0x1CEC0000 | da << 8 | sa, [0x10] + size + [len(packets), 0xFF] + pgn)
            frame(0x1CEC0000 | sa << 8 | da, [0x11, len(packets), 1, 0xFF, 0xFF] + pgn)
        for n, packet in enumerate(packets, 1):
            frame(0x1CEB0000 | da << 8 | sa, [n] + list(packet))
        if da != 0xFF:
            frame(0x1CEC0000 | sa << 8 | da, [0x13] + size + [len(packets), 0xFF] + pgn)
        sent.append((sa, payload))
    return m, text, "".join(lines), sent


def check_j1939_transport(bin_dir, out_dir, rng):
    import canmatrix.formats
    m, text, capture_text, sent = j1939_transport(rng)
    db_path = os.path.join(out_dir, "j1939_long.dbc")
    with open(db_path, "w", encoding="ascii") as f:
        f.write(text)
    capture = os.path.join(out_dir, "j1939_long.log")
    with open(capture, "w", encoding="ascii") as f:
        f.write(capture_text)
    decoded, err = run_decode(bin_dir, ["--layers", "j1939", "--dbc", db_path, "-f", "json", capture])
    if "line " in err:
        print("FAIL J1939 transport: warnings: " + err)
        return False
    db = canmatrix.formats.loadp_flat(db_path)
    frame = db.frames[0]
    failures = []
    compared = 0
    if len(decoded) != len(sent):
        failures.append(f"{len(decoded)} lines for {len(sent)} transfers")
    for i, ((sa, payload), ours) in enumerate(zip(sent, decoded)):
        if ours.get("message") != m.name or ours.get("sa") != sa or ours.get("data") != payload.hex().upper():
            failures.append(f"transfer {i}: message {ours.get('message')!r} sa {ours.get('sa')} data {ours.get('data')}")
            continue
        theirs = frame.decode(payload)
        if set(ours["signals"]) != set(theirs):
            failures.append(f"transfer {i}: signals {sorted(ours['signals'])}, canmatrix {sorted(theirs)}")
            continue
        for name, value in ours["signals"].items():
            compared += 1
            if not close(value, theirs[name].phys_value):
                failures.append(f"transfer {i}: {name} = {value}, canmatrix {theirs[name].phys_value}")
    if failures:
        print("FAIL J1939 transport:")
        for f in failures[:20]:
            print("  " + f)
        return False
    print(f"ok   J1939 transport (BAM and RTS/CTS, 120 bytes): {len(sent)} messages, "
          f"{compared} signal values equal to canmatrix's")
    return True


def check_captures(bin_dir, out_dir):
    import can
    rng = random.Random(7)
    frames = []
    t = 1436509052.249713
    for i in range(500):
        extended = i % 4 == 0
        remote = i % 11 == 0
        ident = rng.randrange(0x20000000 if extended else 0x800)
        dlc = rng.randrange(9)
        data = b"" if remote else bytes(rng.randrange(256) for _ in range(dlc))
        frames.append(can.Message(timestamp=t, arbitration_id=ident, is_extended_id=extended,
                                  is_remote_frame=remote, dlc=dlc, data=data, channel=0))
        t += rng.randrange(1, 20000) / 1e6
    extras = [can.Message(timestamp=t + 1, arbitration_id=0x1, is_error_frame=True, channel=0),
              can.Message(timestamp=t + 2, arbitration_id=0x123, is_fd=True, is_extended_id=False,
                          data=bytes(range(12)), channel=0)]

    ok = True
    paths = {}
    for kind, writer_class in (("python-can.log", can.CanutilsLogWriter), ("python-can.asc", can.ASCWriter)):
        path = os.path.join(out_dir, kind)
        writer = writer_class(path)
        for m in frames + extras:
            writer.on_message_received(m)
        writer.stop()
        paths[kind] = path
    # log2asc reads a candump log: python-can's (without its extras, which
    # log2asc 2020.11 cannot take) through each of its notations.
    plain = os.path.join(out_dir, "plain.log")
    writer = can.CanutilsLogWriter(plain, channel="can0")
    for m in frames:
        writer.on_message_received(m)
    writer.stop()
    for kind, flags in (("log2asc.asc", []), ("log2asc-4rn.asc", ["-4", "-r", "-n"])):
        path = os.path.join(out_dir, kind)
        subprocess.run(["log2asc", "-I", plain, "-O", path] + flags + ["can0"], check=True)
        paths[kind] = path

    for kind, path in paths.items():
        decoded, err = run_decode(bin_dir, ["-f", "json", path])
        failures = []
        if len(decoded) != len(frames):
            failures.append(f"{len(decoded)} frames read, {len(frames)} written")
        four_digits = kind == "log2asc-4rn.asc"
        for i, (m, d) in enumerate(zip(frames, decoded)):
            # python-can writes a candump remote request as "ID#R", without its
            # DLC, so neither that log nor log2asc's conversion of it has one.
            dlc = 0 if m.is_remote_frame and kind != "python-can.asc" else m.dlc
            want = (m.arbitration_id, m.is_extended_id, m.is_remote_frame, dlc, bytes(m.data).hex().upper())
            got = (d["id"], d["extended"], d["remote"], d["dlc"], d["data"])
            if got != want:
                failures.append(f"frame {i}: read {got}, written {want}")
            # candump carries the epoch time; ASC the time from its start.
            if kind.endswith(".log"):
                want_t = round(m.timestamp * 1e6)
            else:
                want_t = round((m.timestamp - frames[0].timestamp) * 1e6)
                if four_digits:
                    want_t = want_t // 100 * 100
            got_t = round(d["t"] * 1e6) - (0 if kind.endswith(".log") else round(decoded[0]["t"] * 1e6))
            if abs(got_t - want_t) > (100 if four_digits else 1):
                failures.append(f"frame {i}: time {got_t} us, written {want_t} us")
            if len(failures) > 10:
                break
        if kind.startswith("python-can") and "1 CAN FD frames, 1 error frames" not in err:
            failures.append("skipped frames not counted: " + err)
        if failures:
            print(f"FAIL {kind}:")
            for f in failures:
                print("  " + f)
            ok = False
        else:
            print(f"ok   {kind}: {len(frames)} frames read back; {err.strip()}")
    return ok


def main():
    mode, bin_dir, out_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    ok = check_dbc(bin_dir, out_dir) if mode == "dbc" else check_captures(bin_dir, out_dir)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
