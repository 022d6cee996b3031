"""python3-canmatrix decoding the frames of a candump capture with a DBC file,
as kestrune-decode -f json does: each frame's message looked up, its signals
decoded, a JSON line made. Prints frames per second (loading not counted).

  canmatrix_decode.py DBC CAPTURE FRAMES
"""
import json
import sys
import time

import canmatrix
import canmatrix.formats


def main():
    dbc, capture, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    db = canmatrix.formats.loadp_flat(dbc)
    frames = []
    with open(capture, encoding="ascii") as f:
        for line in f:
            if len(frames) >= count:
                break
            stamp, _, body = line.split()
            ident, data = body.split("#")
            frames.append((float(stamp[1:-1]), int(ident, 16), len(ident) > 3, bytes.fromhex(data)))
    start = time.perf_counter()
    cpu = time.process_time()
    sink = 0
    for t, ident, extended, data in frames:
        frame = db.frame_by_id(canmatrix.ArbitrationId(id=ident, extended=extended))
        decoded = frame.decode(data) if frame is not None else {}
        line = json.dumps({"t": t, "id": ident, "extended": extended, "data": data.hex(),
                           "message": frame.name if frame is not None else None,
                           "signals": {k: float(v.phys_value) for k, v in decoded.items()}})
        sink += len(line)
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu
    print(f"end to end, the same frames: python3-canmatrix {len(frames) / seconds:.0f} frames/s, "
          f"{len(frames) / cpu:.0f} per CPU second ({len(frames)} frames, decode and JSON only, loading not counted)")


if __name__ == "__main__":
    main()
