"""Reads the capture files that export_fixture wrote with tools no one here
wrote, and compares every frame with the fixture's expectations.

  check_export.py python-can OUT_DIR   python-can's candump, ASC, TRC and BLF
                                       readers
  check_export.py tshark OUT_DIR       tshark's SocketCAN fields of our pcapng
  check_export.py log2asc OUT_DIR      can-utils' log2asc on our candump log,
                                       its output read back by python-can

Run by /usr/bin/python3, the interpreter with Debian's python3-can.
"""
import os
import subprocess
import sys

import can

CAPTURES = ("roundtrip", "stream")


class Expected:
    def __init__(self, line):
        micros, ext, remote, ident, dlc, data = line.rstrip("\n").split(",")
        self.micros = int(micros)
        self.extended = ext == "1"
        self.remote = remote == "1"
        self.id = int(ident, 16)
        self.dlc = int(dlc)
        self.data = bytes.fromhex(data)


def load(out_dir, name):
    with open(os.path.join(out_dir, name + ".expect"), encoding="ascii") as f:
        key, interface = f.readline().rstrip("\n").split(",")
        assert key == "interface"
        return interface, [Expected(line) for line in f]


def micros(timestamp):
    return round(timestamp * 1_000_000)


def compare(label, messages, expected, time_of, channel=None, slack=0, classic_dlc=False):
    """time_of(e) gives the timestamp (µs) the reader must report for e,
    give or take `slack` µs; with classic_dlc a DLC above 8 reads as 8."""
    failures = []
    if len(messages) != len(expected):
        failures.append(f"{len(messages)} frames read, {len(expected)} written")
    for i, (m, e) in enumerate(zip(messages, expected)):
        stamp = micros(m.timestamp)
        if abs(stamp - time_of(e)) <= slack:
            stamp = time_of(e)
        got = (m.arbitration_id, m.is_extended_id, m.is_remote_frame, min(m.dlc, 8) if classic_dlc else m.dlc,
               b"" if m.is_remote_frame else bytes(m.data), stamp)
        want = (e.id, e.extended, e.remote, e.dlc, e.data, time_of(e))
        if got != want or m.is_error_frame or not m.is_rx:
            failures.append(f"frame {i}: read {got}, expected {want}")
        if channel is not None and m.channel != channel:
            failures.append(f"frame {i}: channel {m.channel!r}, expected {channel!r}")
        if len(failures) > 10:
            break
    if failures:
        print(f"FAIL {label}:")
        for f in failures:
            print("  " + f)
        return False
    print(f"ok   {label}: {len(messages)} frames")
    return True


def asc_start(expected):
    # The header's date is the first frame's time to the millisecond; the
    # frames' offsets count from there.
    return expected[0].micros // 1000 * 1000


def check_python_can(out_dir):
    ok = True
    for name in CAPTURES:
        interface, expected = load(out_dir, name)
        log = os.path.join(out_dir, name + ".log")
        asc = os.path.join(out_dir, name + ".asc")
        ok &= compare(f"{name}.log with can.LogReader", list(can.LogReader(log)), expected,
                      lambda e: e.micros, interface)
        ok &= compare(f"{name}.log with can.io.CanutilsLogReader",
                      list(can.io.CanutilsLogReader(log)), expected, lambda e: e.micros, interface)
        start = asc_start(expected)
        ok &= compare(f"{name}.asc with can.ASCReader (relative)", list(can.ASCReader(asc)), expected,
                      lambda e: e.micros - start, 0)
        # Absolute times need the header's local date read back right (TZ is
        # set by the test to a zone with daylight saving time).
        ok &= compare(f"{name}.asc with can.ASCReader (absolute)",
                      list(can.ASCReader(asc, relative_timestamp=False)), expected, lambda e: e.micros, 0)
        ok &= compare(f"{name}.asc with can.LogReader", list(can.LogReader(asc)), expected,
                      lambda e: e.micros - start, 0)
        # BLF: nanoseconds after a start time to the millisecond, read back
        # through a float (1 µs of slack); a classic frame keeps a DLC of 9
        # to 15 as BLF's CAN_MESSAGE can.
        ok &= compare(f"{name}.blf with can.BLFReader", list(can.BLFReader(os.path.join(out_dir, name + ".blf"))),
                      expected, lambda e: e.micros, slack=1, classic_dlc=True)
        # python-can's TRC reader skips remote requests (TRC's RR lines) and
        # gives the offsets from the file's start: the gaps must agree.
        trc = [m for m in can.TRCReader(os.path.join(out_dir, name + ".trc")) if not m.is_error_frame]
        data = [e for e in expected if not e.remote]
        first = micros(trc[0].timestamp) if trc else 0
        ok &= compare(f"{name}.trc with can.TRCReader", trc, data, lambda e: e.micros - data[0].micros + first, slack=1)
    return ok


class Message:
    """One frame as tshark shows it, in python-can's terms."""

    def __init__(self, stamp, ident, xtd, rtr, length, data):
        seconds, fraction = stamp.split(".")
        self.timestamp = int(seconds) + int(fraction[:6].ljust(6, "0")) / 1e6
        self.arbitration_id = int(ident, 0)
        self.is_extended_id = xtd in ("1", "True")
        self.is_remote_frame = rtr in ("1", "True")
        self.dlc = int(length)
        self.data = b"" if self.is_remote_frame or not data else bytes.fromhex(data.replace(":", ""))
        self.is_error_frame = False
        self.is_rx = True


def check_tshark(out_dir):
    ok = True
    for name in CAPTURES:
        _, expected = load(out_dir, name)
        # AUTOSAR NM's heuristic would take some identifiers' data for itself.
        run = subprocess.run(["tshark", "--disable-protocol", "autosar-nm", "-r",
                              os.path.join(out_dir, name + ".pcapng"), "-T", "fields", "-E", "separator=,",
                              "-e", "frame.time_epoch", "-e", "can.id", "-e", "can.flags.xtd", "-e", "can.flags.rtr",
                              "-e", "can.len", "-e", "data.data"], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAIL tshark on {name}.pcapng: exit status {run.returncode}\n{run.stderr}")
            ok = False
            continue
        messages = [Message(*line.split(",")) for line in run.stdout.splitlines()]
        ok &= compare(f"{name}.pcapng with tshark", messages, expected, lambda e: e.micros)
    return ok


def check_log2asc(out_dir):
    ok = True
    for name in CAPTURES:
        interface, expected = load(out_dir, name)
        log = os.path.join(out_dir, name + ".log")
        converted = os.path.join(out_dir, name + ".log2asc.asc")
        if os.path.exists(converted):
            os.remove(converted)
        run = subprocess.run(["log2asc", "-I", log, "-O", converted, interface],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAIL log2asc on {name}.log: exit status {run.returncode}\n{run.stdout}{run.stderr}")
            ok = False
            continue
        # log2asc counts its offsets from the first frame.
        first = expected[0].micros
        ok &= compare(f"log2asc {name}.log, read with can.ASCReader",
                      list(can.ASCReader(converted)), expected, lambda e: e.micros - first, 0)
    return ok


def main():
    checks = {"python-can": check_python_can, "log2asc": check_log2asc, "tshark": check_tshark}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        print(__doc__)
        return 2
    print(f"python-can {can.__version__}")
    check = checks[sys.argv[1]]
    return 0 if check(sys.argv[2]) else 1


if __name__ == "__main__":
    sys.exit(main())
