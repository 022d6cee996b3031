// Writes capture files with our writer for the interoperability checks, and
// beside each one what a reader must find in it:
//
//   <name>.log, .asc, .trc,  the capture, saved as the window saves it
//   .pcapng, .blf
//   <name>.expect            "interface,NAME", then one line per frame:
//                            wall-clock µs,extended,remote,id hex,dlc,data hex
//
// The expectations come from the frame table below, not from the writer.
//
//   export_fixture OUT_DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/KestruneExport.h"

namespace {

struct TCase {
  uint64_t OffsetMs;  // since the anchor; the frame's tick is the anchor's plus this, mod 2^32
  uint32_t Id;
  bool Standard;
  bool Remote;
  int32_t Dlc;
  std::vector<uint8_t> Data;
};

struct TCapture {
  std::string Name;
  TTimeAnchor Anchor;
  std::string Interface;
  std::vector<TCase> Frames;
};

std::string Hex(const uint8_t* data, int count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < count; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text;
}

// Every kind of frame the adapter reports, around a tick wrap.
TCapture RoundTrip() {
  const std::vector<uint8_t> pattern = {0xA5, 0xAA, 0x55, 0xA5, 0xAA, 0x55, 0xA5, 0xAA};
  TCapture c{"roundtrip", {0xFFFFFF00u, 1436509052249713}, "can0", {}};
  c.Frames = {
      {0, 0x123, true, false, 8, pattern},
      {1, 0x7FF, true, false, 0, {}},
      {2, 0x000, true, false, 1, {0x55}},
      {10, 0x12345678, false, false, 8, {0x55, 0xAA, 0xA5, 0x00, 0xFF, 0x01, 0x80, 0x7F}},
      {11, 0x1FFFFFFF, false, false, 0, {}},
      {12, 0x00000001, false, false, 3, {0xAA, 0x55, 0xA5}},
      {20, 0x321, true, true, 0, {}},
      {21, 0x321, true, true, 8, {}},
      {22, 0x18FEF100, false, true, 4, {}},
      {23, 0x18FEF100, false, true, 0, {}},
      {30, 0x100, true, false, 12, pattern},
      {31, 0x0ABCDEF0, false, false, 12, pattern},
      {32, 0x101, true, false, 255, pattern},
      {33, 0x0ABCDEF1, false, false, 255, pattern},
      {34, 0x102, true, true, 12, {}},
      {35, 0x0ABCDEF2, false, true, 255, {}},
      // The tick wraps between these two (anchor + 0xFF ms is 0xFFFFFFFF).
      {0xFF, 0x200, true, false, 2, {0xA5, 0xA5}},
      {0x100, 0x201, true, false, 2, {0xAA, 0xAA}},
      {0x1FF, 0x202, false, false, 2, {0x55, 0x55}},
      // An hour and a day later.
      {3600000 + 7, 0x203, true, false, 5, {1, 2, 3, 4, 5}},
      {86400000 + 999, 0x204, true, false, 6, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}},
  };
  return c;
}

// A longer capture in winter time with a named interface: many frames, steps
// of 0 to 60 ms, and now and then a pause of 20 days, so that the capture
// spans more than 2^32 ms and the tick wraps several times.
TCapture Stream() {
  TCapture c{"stream", {123456789u, 1700000000123456}, "vcan1", {}};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  uint64_t offset = 0;
  for (int i = 0; i < 100000; ++i) {
    offset += (i % 25000 == 24999) ? 20ull * 86400000 : next() % 61;
    const uint64_t r = next();
    TCase f;
    f.OffsetMs = offset;
    f.Standard = (r & 1) != 0;
    f.Id = static_cast<uint32_t>(r >> 8) & (f.Standard ? 0x7FF : 0x1FFFFFFF);
    f.Remote = (r & 0x30) == 0x30;
    f.Dlc = static_cast<int32_t>((r >> 40) % 10);  // 9 stands for any DLC above 8
    if (f.Dlc == 9) f.Dlc = 9 + static_cast<int32_t>((r >> 48) % 247);
    for (int b = 0; b < 8; ++b) f.Data.push_back(static_cast<uint8_t>(next()));
    c.Frames.push_back(f);
  }
  return c;
}

bool Write(const std::string& dir, const TCapture& capture) {
  TKestruneTraceList list;
  std::ofstream expect(dir + "/" + capture.Name + ".expect");
  expect << "interface," << capture.Interface << '\n';
  for (const TCase& f : capture.Frames) {
    TCanFrame frame;
    frame.Id = f.Id;
    frame.Standard = f.Standard;
    frame.Remote = f.Remote;
    frame.Dlc = f.Dlc;
    for (std::size_t i = 0; i < f.Data.size() && i < 8; ++i) frame.Data[i] = f.Data[i];
    frame.TimeStamp = capture.Anchor.Tick + static_cast<uint32_t>(f.OffsetMs);
    list.AddFrame(frame);

    // What a classic reader must see: DLC at most 8, no data in a remote request.
    const int dlc = f.Dlc > 8 ? 8 : f.Dlc;
    expect << capture.Anchor.WallMicros + static_cast<int64_t>(f.OffsetMs) * 1000 << ',' << !f.Standard << ','
           << f.Remote << ',' << std::hex << std::uppercase << f.Id << std::dec << ',' << dlc << ','
           << (f.Remote ? std::string() : Hex(frame.Data, dlc)) << '\n';
  }
  expect.close();
  if (!expect) {
    std::fprintf(stderr, "cannot write %s.expect\n", capture.Name.c_str());
    return false;
  }
  for (TTraceFormat format :
       {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trc, TTraceFormat::Pcapng, TTraceFormat::Blf}) {
    const std::string path = dir + "/" + capture.Name + TraceFormatExtension(format);
    const TSaveResult r = SaveTrace(list, format, path, capture.Anchor, capture.Interface);
    if (!r.Ok) {
      std::fprintf(stderr, "%s\n", r.Error.c_str());
      return false;
    }
    std::printf("wrote %s: %d frames\n", path.c_str(), r.Frames);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_fixture OUT_DIR\n");
    return 2;
  }
  // Files of an earlier run must never pass for this run's.
  std::error_code error;
  std::filesystem::remove_all(argv[1], error);
  std::filesystem::create_directories(argv[1], error);
  return Write(argv[1], RoundTrip()) && Write(argv[1], Stream()) ? 0 : 1;
}
