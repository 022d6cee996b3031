"""TRC, pcap, pcapng and BLF against tools no one here wrote.

  check_formats.py BIN_DIR OUT_DIR

  - python-can reads the BLF and TRC files that kestrune-decode writes, frame
    for frame (identifiers, flags, data, times to the microsecond);
  - kestrune-decode reads the BLF and TRC files that python-can writes, frame
    for frame, against python-can's own reading of them;
  - tshark and capinfos read our pcapng and pcap: frame count, SocketCAN fields;
  - kestrune-decode reads the pcapng and pcap that tshark and editcap write
    (from our pcap, from our BLF, at nanosecond resolution);
  - a capture converted through every pair of formats keeps every frame.

Run by /usr/bin/python3, the interpreter with Debian's python3-can; tshark,
capinfos and editcap come from Debian's tshark and wireshark-common.
"""
import itertools
import os
import random
import shutil
import subprocess
import sys

import can

FORMATS = ["log", "asc", "trc", "pcapng", "pcap", "blf"]
failures = []


def check(ok, what):
    if ok:
        print(f"ok   {what}")
    else:
        print(f"FAIL {what}")
        failures.append(what)


class Frame:
    def __init__(self, micros, ident, extended, remote, dlc, data):
        self.micros, self.id, self.extended, self.remote = micros, ident, extended, remote
        self.dlc, self.data = dlc, b"" if remote else bytes(data)

    def key(self):
        return (self.id, self.extended, self.remote, self.dlc, self.data)

    def __repr__(self):
        return f"{self.micros} {self.id:X}{'x' if self.extended else ''} {'R' if self.remote else 'D'}{self.dlc} {self.data.hex()}"


def sample_frames(rng, count, remote=True):
    frames = []
    t = 1_781_234_567_123_457
    for _ in range(count):
        t += rng.randint(1, 50_000)
        extended = rng.random() < 0.4
        ident = rng.randint(0, 0x1FFFFFFF if extended else 0x7FF)
        is_remote = remote and rng.random() < 0.1
        dlc = rng.randint(0, 8)
        data = bytes(rng.randint(0, 255) for _ in range(dlc))
        frames.append(Frame(t, ident, extended, is_remote, dlc, data))
    return frames


def from_message(m):
    return Frame(round(m.timestamp * 1_000_000), m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc,
                 bytes(m.data)[: m.dlc])


def to_message(f):
    return can.Message(timestamp=f.micros / 1e6, arbitration_id=f.id, is_extended_id=f.extended,
                       is_remote_frame=f.remote, dlc=f.dlc, data=None if f.remote else f.data, channel=0)


def write_candump(path, frames):
    with open(path, "w", encoding="ascii") as out:
        for f in frames:
            ident = f"{f.id:08X}" if f.extended else f"{f.id:03X}"
            body = f"R{f.dlc}" if f.remote else f.data.hex().upper()
            out.write(f"({f.micros // 1_000_000}.{f.micros % 1_000_000:06d}) can0 {ident}#{body}\n")


def read_ours(bin_dir, path):
    """Our reading of any capture, as candump lines (wall-clock times)."""
    run = subprocess.run([os.path.join(bin_dir, "kestrune-decode"), "-f", "candump", path],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None, run.stderr
    frames = []
    for line in run.stdout.splitlines():
        stamp, _, body = line.split()
        seconds, fraction = stamp.strip("()").split(".")
        ident, payload = body.split("#")
        remote = payload.startswith("R")
        dlc = int(payload[1:] or "0") if remote else len(payload) // 2
        frames.append(Frame(int(seconds) * 1_000_000 + int(fraction), int(ident, 16), len(ident) == 8, remote, dlc,
                            b"" if remote else bytes.fromhex(payload)))
    return frames, run.stderr


def convert(bin_dir, source, target):
    run = subprocess.run([os.path.join(bin_dir, "kestrune-decode"), source, "-o", target],
                         capture_output=True, text=True)
    return run.returncode == 0, run.stderr


def same(label, got, want, slack=0, relative=False):
    """Frame for frame; times within `slack` µs (relative to the first frame when asked)."""
    if got is None:
        check(False, label + ": not read")
        return
    problems = []
    if len(got) != len(want):
        problems.append(f"{len(got)} frames, {len(want)} expected")
    g0 = got[0].micros if got and relative else 0
    w0 = want[0].micros if want and relative else 0
    for i, (g, w) in enumerate(zip(got, want)):
        if g.key() != w.key() or abs((g.micros - g0) - (w.micros - w0)) > slack:
            problems.append(f"frame {i}: {g!r} != {w!r}")
            if len(problems) > 5:
                break
    check(not problems, f"{label}: {len(got)} frames" + ("" if not problems else "\n    " + "\n    ".join(problems)))


def python_can_reads_ours(bin_dir, out, frames):
    source = os.path.join(out, "ours.log")
    write_candump(source, frames)
    for ext, reader in (("blf", can.BLFReader), ("trc", can.TRCReader)):
        path = os.path.join(out, "ours." + ext)
        ok, err = convert(bin_dir, source, path)
        check(ok, f"kestrune-decode writes {ext}" + ("" if ok else ": " + err))
        got = [from_message(m) for m in reader(path)]
        if ext == "trc":
            # python-can's TRC reader knows data frames only (it skips RR lines)
            # and gives offsets from the start, not the start itself.
            same("python-can reads our TRC", got, [f for f in frames if not f.remote], relative=True)
            rr = sum(1 for line in open(path, encoding="ascii") if " RR " in line)
            check(rr == sum(1 for f in frames if f.remote), f"our TRC has {rr} remote requests (RR lines)")
        else:
            same("python-can reads our BLF", got, frames)


def we_read_python_can(bin_dir, out, frames):
    for ext, writer, reader in (("blf", can.BLFWriter, can.BLFReader), ("trc", can.TRCWriter, can.TRCReader)):
        path = os.path.join(out, "python-can." + ext)
        # python-can's TRC writer takes no remote requests.
        written = [f for f in frames if ext != "trc" or not f.remote]
        with writer(path) as w:
            for f in written:
                w.on_message_received(to_message(f))
        theirs = [from_message(m) for m in reader(path)]
        same(f"python-can reads its own {ext} (the reference)", theirs, written, slack=1000, relative=True)
        ours, err = read_ours(bin_dir, path)
        # BLF: python-can's times come from floats (1 µs either way); TRC: python-can
        # dates its offsets from 0, its header's start time is not a date.
        same(f"we read python-can's {ext}", ours, theirs, slack=1 if ext == "blf" else 0, relative=ext == "trc")


def tshark_reads_ours(bin_dir, out, frames):
    source = os.path.join(out, "ours.log")
    for ext in ("pcapng", "pcap"):
        path = os.path.join(out, "ours." + ext)
        ok, err = convert(bin_dir, source, path)
        check(ok, f"kestrune-decode writes {ext}" + ("" if ok else ": " + err))
        info = subprocess.run(["capinfos", "-c", "-M", path], capture_output=True, text=True).stdout
        count = [line.split(":")[1].strip() for line in info.splitlines() if "Number of packets" in line]
        check(count == [str(len(frames))], f"capinfos counts {count} packets in our {ext}")
        # AUTOSAR NM's heuristic would take identifier 0's data for itself.
        run = subprocess.run(["tshark", "--disable-protocol", "autosar-nm", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "frame.time_epoch",
                              "-e", "can.id", "-e", "can.flags.xtd", "-e", "can.flags.rtr", "-e", "can.flags.err",
                              "-e", "can.len", "-e", "data.data"], capture_output=True, text=True)
        got = []
        for line in run.stdout.splitlines():
            stamp, ident, xtd, rtr, err_flag, length, data = line.split(",")
            seconds, fraction = stamp.split(".")
            remote = rtr in ("1", "True")
            got.append(Frame(int(seconds) * 1_000_000 + int(fraction[:6].ljust(6, "0")), int(ident, 0),
                             xtd in ("1", "True"), remote, int(length), b"" if remote else bytes.fromhex(data)))
            if err_flag in ("1", "True"):
                got[-1].id = -1
        same(f"tshark reads our {ext} (SocketCAN fields)", got, frames)


def we_read_wireshark(bin_dir, out, frames):
    ours = os.path.join(out, "ours.pcap")
    cases = [
        ("editcap -F pcapng", ["editcap", "-F", "pcapng", ours]),
        ("editcap -F nsecpcap", ["editcap", "-F", "nsecpcap", ours]),
        ("editcap -F pcap", ["editcap", "-F", "pcap", os.path.join(out, "ours.pcapng")]),
        ("tshark -w from our BLF", ["tshark", "-r", os.path.join(out, "ours.blf"), "-F", "pcapng", "-w"]),
        ("tshark -w from python-can's BLF", ["tshark", "-r", os.path.join(out, "python-can.blf"), "-F", "pcapng",
                                             "-w"]),
    ]
    for i, (label, command) in enumerate(cases):
        target = os.path.join(out, f"wireshark-{i}.cap")
        run = subprocess.run(command + [target], capture_output=True, text=True)
        check(run.returncode == 0, label + ("" if run.returncode == 0 else ": " + run.stderr))
        got, err = read_ours(bin_dir, target)
        if "python-can" in label:
            want, _ = read_ours(bin_dir, os.path.join(out, "python-can.blf"))
        else:
            want = frames
        same(f"we read what {label} wrote", got, want)


def every_pair(bin_dir, out, frames):
    source = os.path.join(out, "ours.log")
    for a, b in itertools.product(FORMATS, FORMATS):
        first = os.path.join(out, f"pair-{a}.{a}")
        second = os.path.join(out, f"pair-{a}-{b}.{b}")
        ok1, err1 = convert(bin_dir, source, first)
        ok2, err2 = convert(bin_dir, first, second)
        got, err = read_ours(bin_dir, second)
        if not (ok1 and ok2):
            check(False, f"{a} -> {b}: {err1}{err2}")
            continue
        same(f"log -> {a} -> {b}", got, frames)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    bin_dir, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    print(f"python-can {can.__version__}")
    rng = random.Random(25)
    frames = sample_frames(rng, 3000)
    python_can_reads_ours(bin_dir, out, frames)
    we_read_python_can(bin_dir, out, frames)
    tshark_reads_ours(bin_dir, out, frames)
    we_read_wireshark(bin_dir, out, frames)
    every_pair(bin_dir, out, frames)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
