"""kestrune-bridge with slcan hosts that no one here wrote: python-can's slcan
interface (Debian's python3-can) and pyserial as a plain serial host, the
simulated adapter (kestrune-sim) on the other side.

  check_bridge.py BIN_DIR OUT_DIR [CASE...]

Each case starts its own simulator and bridge. Run by /usr/bin/python3, the
interpreter with Debian's python3-can.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

import can
import serial

BIN = sys.argv[1]
OUT = sys.argv[2]
BELL = b"\x07"
CR = b"\r"
# kestrune-sim --message ID:PERIOD: eight data bytes, byte 0 counting, then these.
MESSAGE_TAIL = bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77])


class Child:
    """A program with its standard output and error collected line by line."""

    def __init__(self, args):
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = []
        self.err = []
        self.lock = threading.Lock()
        for stream, lines in ((self.process.stdout, self.out), (self.process.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, lines), daemon=True).start()

    def _read(self, stream, lines):
        for raw in stream:
            with self.lock:
                lines.append(raw.decode(errors="replace").rstrip("\n"))

    def wait_line(self, pattern, stream="out", timeout=10.0, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                lines = list(self.out if stream == "out" else self.err)
            for line in lines[start:]:
                if re.search(pattern, line):
                    return line
            time.sleep(0.02)
        raise AssertionError(f"no line matching {pattern!r} on std{stream}: {lines}")

    def lines(self, stream="out"):
        with self.lock:
            return list(self.out if stream == "out" else self.err)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        time.sleep(0.05)  # the reader threads take the last lines
        return self.process.returncode


def start_sim(*args):
    sim = Child([os.path.join(BIN, "kestrune-sim"), *args])
    port = sim.wait_line(r"^/")
    return sim, port


def start_bridge(port, *args):
    bridge = Child([os.path.join(BIN, "kestrune-bridge"), *args, port])
    path = bridge.wait_line(r"^Bridge: ").split(": ", 1)[1]
    return bridge, path


class RawHost:
    """A host speaking slcan by hand: replies and frame lines as they come."""

    def __init__(self, path):
        self.port = serial.Serial(path, 115200, timeout=0.1)
        self.buffer = b""

    def _items(self):
        """Complete items (frame lines and replies, each with its terminator) now in the buffer."""
        items = []
        while True:
            ends = [i for i in (self.buffer.find(CR), self.buffer.find(BELL)) if i >= 0]
            if not ends:
                return items
            end = min(ends) + 1
            items.append(self.buffer[:end])
            self.buffer = self.buffer[end:]

    def read_items(self, seconds):
        items = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.buffer += self.port.read(4096)
            items += self._items()
        return items

    def command(self, text, timeout=5.0):
        """Sends one command; its reply, frame lines that came first skipped."""
        self.port.write(text.encode() + CR)
        deadline = time.monotonic() + timeout
        pending = []
        while time.monotonic() < deadline:
            self.buffer += self.port.read(4096)
            pending += self._items()
            while pending:
                item = pending.pop(0)
                if item[:1] not in (b"t", b"T", b"r", b"R"):
                    self.buffer = b"".join(pending) + self.buffer
                    return item
        raise AssertionError(f"no reply to {text!r}")

    def close(self):
        self.port.close()


def parse_frame(item):
    """(id, extended, remote, data, stamp or None) of an slcan frame line."""
    text = item.rstrip(CR).decode()
    kind = text[0]
    width = 3 if kind in "tr" else 8
    ident = int(text[1:1 + width], 16)
    dlc = int(text[1 + width])
    rest = text[2 + width:]
    data = b""
    if kind in "tT":
        data = bytes.fromhex(rest[:2 * dlc])
        rest = rest[2 * dlc:]
    stamp = int(rest, 16) if rest else None
    assert rest == "" or len(rest) == 4, item
    return ident, kind in "TR", kind in "rR", data, stamp


def frames_of(items):
    return [parse_frame(i) for i in items if i[:1] in (b"t", b"T", b"r", b"R")]


def check_counting(frames_by_id, ident):
    """Frames of one --message identifier: byte 0 counts up by one, nothing lost."""
    frames = frames_by_id.get(ident, [])
    assert len(frames) >= 10, f"{ident:X}: only {len(frames)} frames"
    for before, after in zip(frames, frames[1:]):
        assert after[0] == (before[0] + 1) & 0xFF, f"{ident:X}: {before.hex()} then {after.hex()}"
    for data in frames:
        assert data[1:] == MESSAGE_TAIL, data.hex()


def case_python_can_rates():
    """python-can receives every frame at three rates, the bus shut down and
    opened again each time, with time stamps off and then on."""
    sim, port = start_sim("--message", "123:10", "--message", "12345678:7", "--commands")
    bridge, path = start_bridge(port)
    try:
        for rate, stamps in ((125000, False), (500000, False), (1000000, True)):
            if stamps:
                host = RawHost(path)
                assert host.command("Z1") == CR
                host.close()
            seen = len(sim.lines())
            bus = can.Bus(interface="slcan", channel=path, bitrate=rate, sleep_after_open=0)
            by_id = {}
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                m = bus.recv(0.2)
                if m is None:
                    continue
                assert not m.is_remote_frame and m.dlc == 8, m
                assert m.is_extended_id == (m.arbitration_id == 0x12345678), m
                by_id.setdefault(m.arbitration_id, []).append(bytes(m.data))
            bus.shutdown()
            assert set(by_id) == {0x123, 0x12345678}, by_id.keys()
            check_counting(by_id, 0x123)
            check_counting(by_id, 0x12345678)
            sim.wait_line(rf"^set-rate {rate}$", start=seen)
    finally:
        bridge.stop()
        sim.stop()


def case_replay_flags_and_stamps():
    """Identifiers, flags and data of every kind of frame arrive intact; the
    time stamps count milliseconds."""
    capture = os.path.join(OUT, "bridge_replay.log")
    sent = [(0x123, False, False, b"\x11\x22"), (0x1FFFFFFF, True, False, b""), (0x7FF, False, True, b""),
            (0x12345678, True, True, b""), (0x000, False, False, bytes(range(1, 9))),
            (0x00000001, True, False, b"\xff" * 8), (0x456, False, False, b"\x00")]
    with open(capture, "w") as f:
        for n, (ident, extended, remote, data) in enumerate(sent):
            name = f"{ident:08X}" if extended else f"{ident:03X}"
            f.write(f"({100 + n * 0.02:.6f}) can0 {name}#{'R' if remote else data.hex().upper()}\n")
    sim, port = start_sim("--replay", capture, "--loop")
    bridge, path = start_bridge(port, "--rate", "500000")
    try:
        host = RawHost(path)
        assert host.command("Z1") == CR
        assert host.command("O") == CR
        frames = frames_of(host.read_items(1.0))
        assert host.command("C") == CR
        host.close()
        assert len(frames) >= 3 * len(sent), len(frames)
        # The loop may begin anywhere: find the first frame of the capture.
        start = next(i for i, f in enumerate(frames) if f[:4] == sent[0])
        got = frames[start:]
        for i, frame in enumerate(got):
            assert frame[:4] == sent[i % len(sent)], (i, frame)
        stamps = [f[4] for f in got]
        assert all(s is not None and 0 <= s < 60000 for s in stamps), stamps
        # 20 ms apart within the capture; the loop starts again at once.
        gaps = [(b - a) % 60000 for a, b in zip(stamps, stamps[1:])]
        assert max(gaps) <= 100 and 10 <= sum(gaps) / len(gaps) <= 25, gaps
    finally:
        bridge.stop()
        sim.stop()


def case_send_refused():
    """A send from python-can is refused, the frames keep coming, and nothing
    reaches the adapter; the bridge says so once."""
    sim, port = start_sim("--message", "123:10", "--commands")
    bridge, path = start_bridge(port, "--rate", "250000")
    try:
        bus = can.Bus(interface="slcan", channel=path, sleep_after_open=0)
        sim.wait_line(r"^set-rate 250000$")
        commands = len(sim.lines())
        for m in (can.Message(arbitration_id=0x10, data=[1, 2]),
                  can.Message(arbitration_id=0x123456, is_extended_id=True, is_remote_frame=True, dlc=2)):
            bus.send(m)
        received = [bus.recv(0.5) for _ in range(20)]
        assert sum(1 for m in received if m is not None and m.arbitration_id == 0x123) >= 10
        bus.shutdown()
        time.sleep(0.3)
        assert sim.lines()[commands:] == [], sim.lines()[commands:]
        refusals = [line for line in bridge.lines("err") if "only listens" in line]
        assert len(refusals) == 1, bridge.lines("err")
    finally:
        bridge.stop()
        sim.stop()


def case_commands():
    """Each command's answer; unknown and malformed ones answer BELL and change
    nothing (the channel stays closed, the rate and time stamps as they were)."""
    sim, port = start_sim("--message", "123:10", "--commands")
    bridge, path = start_bridge(port, "--rate", "125000")
    try:
        host = RawHost(path)
        table = [
            ("V", re.compile(rb"^V[0-9A-F]{4}\r$")), ("v", re.compile(rb"^v[0-9A-F]{4}\r$")),
            ("N", re.compile(rb"^N[0-9A-Z]{4}\r$")),
            ("F", BELL),  # no status while closed
            ("X", CR), ("X1", CR), ("M00000000", CR), ("mFFFFFFFF", CR),
            ("Z0", CR), ("C", CR),
            ("", BELL), ("Q", BELL), ("O1", BELL), ("S9", BELL), ("S", BELL), ("S66", BELL), ("Z", BELL),
            ("Z2", BELL), ("s031C", BELL), ("s", BELL), ("M0000", BELL), ("X2", BELL), ("x" * 200, BELL),
            ("t12321122", BELL), ("T000001230", BELL), ("r1230", BELL), ("R000001230", BELL), ("\x00\xff", BELL),
        ]
        for command, want in table:
            got = host.command(command)
            ok = want.match(got) if isinstance(want, re.Pattern) else got == want
            assert ok, (command, got, want)
        # Nothing above opened the channel or changed the rate: no frames, and
        # O runs the handshake at --rate.
        assert frames_of(host.read_items(0.3)) == []
        assert host.command("O") == CR
        sim.wait_line(r"^set-rate 125000$")
        assert frames_of(host.read_items(0.5)), "no frames after O"
        assert host.command("F") == b"F00\r"
        for refused in ("O", "L", "S6", "Z1"):  # not while open
            assert host.command(refused) == BELL, refused
        assert host.command("C") == CR
        assert host.command("S8") == CR
        assert host.command("L") == CR
        sim.wait_line(r"^set-rate 1000000$")
        assert host.command("C") == CR
        host.close()
    finally:
        bridge.stop()
        sim.stop()


def case_garbage_flood():
    """A host writing garbage without pause still gets every frame."""
    sim, port = start_sim("--message", "123:5")
    bridge, path = start_bridge(port)
    try:
        host = RawHost(path)
        assert host.command("O") == CR
        running = True

        def flood():
            # Never a valid command: no line starts with a command letter.
            chunk = (b"?garbage!\r" * 50 + b"#" * 300 + b"\r" + b"\x00\x01\xfe\xff\r") * 4
            while running:
                host.port.write(chunk)

        writer = threading.Thread(target=flood, daemon=True)
        writer.start()
        items = host.read_items(2.0)
        running = False
        writer.join()
        items += host.read_items(0.5)  # the answers to the last of the garbage
        frames = [f[3] for f in frames_of(items) if f[0] == 0x123]
        assert len(frames) >= 200, len(frames)  # 400 were sent in the two seconds
        check_counting({0x123: frames}, 0x123)
        assert items.count(BELL) > 1000, items.count(BELL)
        assert host.command("C") == CR
        host.close()
    finally:
        bridge.stop()
        sim.stop()


def case_unplug():
    """An unplugged adapter closes the host's channel; with --reconnect it comes back."""
    link = os.path.join(OUT, "bridge_adapter")
    if os.path.lexists(link):
        os.remove(link)
    sim, _ = start_sim("--message", "123:10", "--hangup-after", "1.5", "--replug-after", "1", "--link", link)
    bridge, path = start_bridge(link, "--reconnect", "--link", os.path.join(OUT, "bridge_host"))
    try:
        assert os.path.realpath(os.path.join(OUT, "bridge_host")) == path
        host = RawHost(os.path.join(OUT, "bridge_host"))
        assert host.command("O") == CR
        assert frames_of(host.read_items(0.5))
        bridge.wait_line(r"^Line lost: ", "err")
        assert host.command("F") == BELL
        bridge.wait_line(r"^Reconnected: ", "err")
        host.read_items(0.3)
        assert host.command("F") == b"F00\r"
        assert frames_of(host.read_items(0.5))
        assert host.command("C") == CR
        host.close()
    finally:
        bridge.stop()
        sim.stop()


def rss_kb(child):
    with open(f"/proc/{child.process.pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def case_auto_rate():
    """--rate auto: the rate found is the one O sets when the host names none."""
    sim, port = start_sim("--bus-rate", "125000", "--message", "123:10", "--commands")
    bridge, path = start_bridge(port, "--rate", "auto")
    try:
        bridge.wait_line(r"^Detected bit rate: 125000$", "err")
        seen = len(sim.lines())
        bus = can.Bus(interface="slcan", channel=path, sleep_after_open=0)
        by_id = {}
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            m = bus.recv(0.2)
            if m is not None:
                by_id.setdefault(m.arbitration_id, []).append(bytes(m.data))
        bus.shutdown()
        check_counting(by_id, 0x123)
        assert [line for line in sim.lines()[seen:] if line.startswith("set-rate")] == ["set-rate 125000"]
    finally:
        bridge.stop()
        sim.stop()


def case_slow_host():
    """A host that stops reading: frames beyond the bridge's buffer are dropped
    and counted, every frame is either received or counted, the bridge's
    memory stays bounded, and it serves the host again once it reads."""
    total = 200000
    sim, port = start_sim("--flood", str(total))
    bridge, path = start_bridge(port)
    try:
        host = RawHost(path)
        rss_before = rss_kb(bridge)
        host.port.write(b"O\r")
        time.sleep(2.0)  # reads nothing while the flood runs
        items = host.read_items(1.5)
        while True:
            more = host.read_items(1.0)
            if not frames_of(more):
                break
            items += more
        frames = frames_of(items)
        seqs = [int.from_bytes(f[3][:4], "little") for f in frames]
        assert all(a < b for a, b in zip(seqs, seqs[1:])), "frames out of order"
        assert host.command("F") == b"F08\r"  # data overrun
        assert host.command("F") == b"F00\r"
        grown = rss_kb(bridge) - rss_before
        assert grown < 16 * 1024, grown
        assert host.command("C") == CR
        host.close()
        bridge.stop()
        drops = [line for line in bridge.lines("err") if line.startswith("Dropped ")]
        assert drops, bridge.lines("err")
        dropped = int(drops[-1].split()[1])
        assert dropped > 0 and len(frames) + dropped == total, (len(frames), dropped, total)
    finally:
        bridge.stop()
        sim.stop()


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    chosen = sys.argv[3:] or list(CASES)
    failed = []
    for name in chosen:
        began = time.monotonic()
        try:
            CASES[name]()
            print(f"ok   {name} ({time.monotonic() - began:.1f} s)")
        except Exception as e:  # report every case, then fail
            failed.append(name)
            print(f"FAIL {name}: {type(e).__name__}: {e}")
    sys.exit(1 if failed else 0)
