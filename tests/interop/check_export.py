"""Reads the capture files that export_fixture wrote with tools no one here
wrote, and compares every frame with the fixture's expectations.

  check_export.py python-can OUT_DIR   python-can's candump and ASC readers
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


def compare(label, messages, expected, time_of, channel=None):
    """time_of(e) gives the timestamp (µs) the reader must report for e."""
    failures = []
    if len(messages) != len(expected):
        failures.append(f"{len(messages)} frames read, {len(expected)} written")
    for i, (m, e) in enumerate(zip(messages, expected)):
        got = (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc,
               b"" if m.is_remote_frame else bytes(m.data), micros(m.timestamp))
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
    if len(sys.argv) != 3 or sys.argv[1] not in ("python-can", "log2asc"):
        print(__doc__)
        return 2
    print(f"python-can {can.__version__}")
    check = check_python_can if sys.argv[1] == "python-can" else check_log2asc
    return 0 if check(sys.argv[2]) else 1


if __name__ == "__main__":
    sys.exit(main())
