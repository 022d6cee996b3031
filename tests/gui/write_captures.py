"""Captures written by tools no one here wrote, for the window to open:
python-can's candump log and ASC file (with an error frame and a CAN FD frame,
which the window skips and counts) and can-utils' log2asc conversions of a
candump log, and beside them expected.json: every classic frame as python-can
wrote it, with its time in microseconds from the first frame.

  write_captures.py OUT_DIR

Run by /usr/bin/python3, the interpreter with Debian's python3-can.
"""
import json
import os
import random
import subprocess
import sys

import can


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(14)
    frames = []
    t = 1436509052.249713
    for i in range(300):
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
    for name, writer_class in (("python-can.log", can.CanutilsLogWriter), ("python-can.asc", can.ASCWriter)):
        writer = writer_class(os.path.join(out_dir, name))
        for m in frames + extras:
            writer.on_message_received(m)
        writer.stop()
    plain = os.path.join(out_dir, "plain.log")
    writer = can.CanutilsLogWriter(plain, channel="can0")
    for m in frames:
        writer.on_message_received(m)
    writer.stop()
    subprocess.run(["log2asc", "-I", plain, "-O", os.path.join(out_dir, "log2asc.asc"), "can0"], check=True)

    expected = []
    for m in frames:
        expected.append({"t": round((m.timestamp - frames[0].timestamp) * 1e6), "epoch": round(m.timestamp * 1e6),
                         "id": m.arbitration_id, "extended": m.is_extended_id, "remote": m.is_remote_frame,
                         "dlc": m.dlc, "data": bytes(m.data).hex().upper()})
    with open(os.path.join(out_dir, "expected.json"), "w", encoding="ascii") as f:
        json.dump(expected, f)


if __name__ == "__main__":
    main()
