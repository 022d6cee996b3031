"""Recordings read back by python-can: record_fixture records the simulated
adapter's flood (each frame carries its sequence number) while this script
watches, once to its end and once killed with SIGKILL mid-way, in both
formats. python-can must read every frame recorded, in order, without a gap;
after the kill, at least every frame that had arrived a second before it.

  check_record.py BIN_DIR OUT_DIR

Run by /usr/bin/python3, the interpreter with Debian's python3-can.
"""
import os
import signal
import subprocess
import sys
import threading
import time

import can

# The simulator's flood: identifiers in turn, the sequence number in bytes 0..3.
FLOOD_IDS = [(0x100, False), (0x7FF, False), (0x18FEF100, True), (0x1FFFFFFF, True)]
GRACE_S = 1.0


def flood_frame_ok(m, seq):
    ident, extended = FLOOD_IDS[seq % 4]
    data = bytes(m.data)
    return (m.arbitration_id == ident and m.is_extended_id == extended and not m.is_remote_frame and m.dlc == 8
            and data[:4] == seq.to_bytes(4, "little") and data[4:7] == b"\xa5\xaa\x55"
            and data[7] == (seq * 7) & 0xFF)


def read_recording(path):
    reader = can.CanutilsLogReader(path) if path.endswith(".log") else can.ASCReader(path)
    return [m for m in reader if not m.is_error_frame]


class Watch:
    """record_fixture's output lines, each with the moment it arrived."""

    def __init__(self, process):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(process,), daemon=True)
        self.thread.start()

    def read(self, process):
        for raw in process.stdout:
            self.lines.append((time.monotonic(), raw.decode().strip()))

    def first(self, word):
        for _, line in self.lines:
            if line.startswith(word + " "):
                return int(line.split()[1])
        return None

    def count_before(self, moment):
        best = None
        for t, line in self.lines:
            if t <= moment and line.startswith("count "):
                best = int(line.split()[1])
        return best


def run(bin_dir, out_dir, ext, kill):
    label = f"{'killed' if kill else 'complete'} {ext}"
    path = os.path.join(out_dir, f"record-{'killed' if kill else 'complete'}{ext}")
    sim = subprocess.Popen([os.path.join(bin_dir, "kestrune-sim"), "--flood", "100000000", "--paced"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = sim.stdout.readline().decode().strip()
        fixture = subprocess.Popen([os.path.join(bin_dir, "record_fixture"), port, path, "30" if kill else "3"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watch = Watch(fixture)
        if kill:
            deadline = time.monotonic() + 60
            # Killed once the recording has run for a while with frames coming.
            while time.monotonic() < deadline and (watch.count_before(time.monotonic()) or 0) < 1500:
                time.sleep(0.05)
            killed_at = time.monotonic()
            fixture.send_signal(signal.SIGKILL)
            fixture.wait()
            watch.thread.join(5)
            must = watch.count_before(killed_at - GRACE_S)
        else:
            status = fixture.wait(120)
            watch.thread.join(5)
            if status != 0:
                print(f"FAIL {label}: record_fixture exited {status}: {fixture.stderr.read().decode()}")
                return False
            must = watch.first("final")
    finally:
        sim.terminate()
        sim.wait(30)

    start = watch.first("from")
    if start is None or must is None:
        print(f"FAIL {label}: no counts from record_fixture: {watch.lines[:5]}")
        return False
    try:
        frames = read_recording(path)
    except Exception as error:  # python-can's own complaint is the finding
        print(f"FAIL {label}: python-can cannot read {path}: {error!r}")
        return False
    failures = []
    if not frames:
        failures.append("no frames")
    else:
        first = int.from_bytes(bytes(frames[0].data)[:4], "little")
        for i, m in enumerate(frames):
            if not flood_frame_ok(m, first + i):
                failures.append(f"frame {i}: {m}, expected flood frame {first + i}")
                break
            if i > 0 and m.timestamp < frames[i - 1].timestamp:
                failures.append(f"frame {i}: time goes back")
                break
    wanted = must - start
    if kill and len(frames) < wanted:
        failures.append(f"{len(frames)} frames, but {wanted} had arrived {GRACE_S} s before the kill")
    if not kill and len(frames) != wanted:
        failures.append(f"{len(frames)} frames, {wanted} recorded")
    if failures:
        print(f"FAIL {label}:")
        for f in failures:
            print("  " + f)
        return False
    print(f"ok   {label}: {len(frames)} frames read back in order ({wanted} "
          f"{'had arrived a second before the kill' if kill else 'recorded'})")
    return True


def main():
    bin_dir, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    ok = True
    for ext in (".log", ".asc"):
        for kill in (False, True):
            ok = run(bin_dir, out_dir, ext, kill) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
