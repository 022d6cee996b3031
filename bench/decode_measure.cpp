// What decoding costs: loading a large DBC file, decoding signals, reading
// captures, and kestrune-decode end to end with -f json beside
// python3-canmatrix decoding the same frames.
//
//   decode_measure [FRAMES]     (default 1,000,000 frames for the end-to-end run)
//
// The DBC file is made here, shaped like a vehicle's production file: some 400
// messages, standard and J1939 extended, Intel and Motorola signals of every
// width, multiplexed messages, value descriptions, comments, attributes.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/CaptureReader.h"
#include "decode/DbcDecoder.h"
#include "decode/DecodedWriter.h"
#include "platform/ProcessStats.h"
#include "support/Measure.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace BenchSupport;

struct TMessage {
  uint32_t Id;
  bool Extended;
};

// A production-like DBC text; the messages it defines are returned.
std::string MakeDbc(std::vector<TMessage>& messages) {
  // A fixed seed makes the drawn signal lengths, and so the whole DBC text, the same on every run.
  std::mt19937 random(4242);
  std::string text =
      "VERSION \"PT-CAN 2026.1\"\n\nNS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tSIG_VALTYPE_\n\n"
      "BS_:\n\nBU_: ECM TCM ABS EPS BCM IPC GW ADAS HVAC SRS\n\n";
  const char* nodes[] = {"ECM", "TCM", "ABS", "EPS", "BCM", "IPC", "GW", "ADAS", "HVAC", "SRS"};
  const char* units[] = {"rpm", "km/h", "degC", "%", "V", "A", "bar", "Nm", "deg", ""};
  std::string tail;
  // There are 400 messages, and every fourth one (m % 4 == 3) is extended, giving 100 extended and
  // 300 standard. Their bodies go into text, while the VAL_, CM_ and BA_ lines collect in tail and
  // are appended after all BO_ blocks.
  for (int m = 0; m < 400; ++m) {
    const bool extended = m % 4 == 3;
    // For example, m = 3 gives 0x18F00000 + 0x300 + 0x17 = 0x18F00317, and m = 1 gives 0x103. The
    // highest standard id, for m = 399, is 0x5AD, which stays below 0x7FF.
    const uint32_t id = extended ? (0x18F00000u + static_cast<uint32_t>(m) * 0x100u + 0x17u) : 0x100u + static_cast<uint32_t>(m) * 3u;
    messages.push_back({id, extended});
    // Extended ids are written into the DBC file with bit 31 set, and every BO_, VAL_, CM_ and BA_
    // line refers to the message by this value. TMessage keeps the plain id that frames carry.
    const uint32_t fileId = id | (extended ? 0x80000000u : 0u);
    // Messages with m % 25 == 7 are multiplexed (m = 7, 32, ..., 382), which is 16 in all.
    const bool muxed = m % 25 == 7;
    text += "BO_ " + std::to_string(fileId) + " Msg_" + std::to_string(m) + "_" + nodes[m % 10] + ": 8 " + nodes[m % 10] + "\n";
    // Multiplexed messages start their signals at bit 8, because bits 0..7 hold the Mux selector
    // defined on the next line.
    int bit = muxed ? 8 : 0;
    if (muxed) text += " SG_ Mux_" + std::to_string(m) + " M : 0|8@1+ (1,0) [0|255] \"\" GW\n";
    for (int s = 0; bit < 64; ++s) {
      // The length is clamped to the bits left, so the signals fill exactly 64 bits. For example,
      // at bit 56 a drawn 16 becomes 8.
      const int length = std::min<int>(64 - bit, std::array<int, 8>{1, 2, 4, 8, 12, 16, 16, 32}[random() % 8]);
      const bool motorola = m % 3 == 1;
      // Motorola: the start bit is the MSB, bit `bit` counted big-endian.
      const int start = motorola ? (bit / 8) * 8 + 7 - bit % 8 : bit;
      const std::string name = "Sig_" + std::to_string(m) + "_" + std::to_string(s);
      // In a multiplexed message each signal belongs to selector value s % 4.
      const std::string mux = muxed ? " m" + std::to_string(s % 4) : "";
      // Every third signal is signed, odd signals have factor 0.1, and every fifth has offset -40.
      // The receivers are the two nodes after the sender.
      text += " SG_ " + name + mux + " : " + std::to_string(start) + "|" + std::to_string(length) + "@" +
              (motorola ? "0" : "1") + (s % 3 == 0 ? "-" : "+") + " (" + (s % 2 ? "0.1" : "1") + "," +
              (s % 5 == 0 ? "-40" : "0") + ") [0|65535] \"" + units[s % 10] + "\" " + nodes[(m + 1) % 10] + "," +
              nodes[(m + 2) % 10] + "\n";
      // Only signals of 4 bits or fewer get value descriptions.
      if (length <= 4) tail += "VAL_ " + std::to_string(fileId) + " " + name + " 0 \"Off\" 1 \"On\" 2 \"Error\" 3 \"NotAvailable\" ;\n";
      // Only the first signal of each message gets a comment.
      if (s == 0) tail += "CM_ SG_ " + std::to_string(fileId) + " " + name + " \"Signal " + name + " of message " + std::to_string(m) + ": measured by the " + nodes[m % 10] + " and filtered over 10 ms.\";\n";
      bit += length;
    }
    text += "\n";
    tail += "CM_ BO_ " + std::to_string(fileId) + " \"Message " + std::to_string(m) + " sent by " + nodes[m % 10] + ".\";\n";
    tail += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(fileId) + " " + std::to_string(10 * (1 + m % 10)) + ";\n";
  }
  // The attribute definition is placed in text, ahead of tail, so it comes before the BA_ lines
  // that set GenMsgCycleTime.
  text += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\nBA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
  return text + tail;
}

// Frames are spaced 500 microseconds apart, 2000 per second. For example, i = 2001 gives
// (1700000001.000500). The id is printed with 8 hex digits for extended and 3 for standard, and
// the payload is 8 bytes taken from two random 32-bit words.
std::string CandumpLine(const TMessage& m, uint64_t i, std::mt19937& random) {
  char line[80];
  char id[16];
  std::snprintf(id, sizeof id, m.Extended ? "%08X" : "%03X", m.Id);
  std::snprintf(line, sizeof line, "(%llu.%06llu) can0 %s#%08X%08X\n",
                static_cast<unsigned long long>(1700000000 + i / 2000), static_cast<unsigned long long>(i % 2000 * 500), id,
                static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // The random suffix keeps separate runs in separate folders, and the folder is removed at the
  // end of main.
  const fs::path dir = fs::temp_directory_path() / ("kestrune-decode-measure-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string dbcPath = (dir / "vehicle.dbc").string();
  const std::string capturePath = (dir / "capture.log").string();

  std::vector<TMessage> messages;
  const std::string dbc = MakeDbc(messages);
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is loaded.
  std::ofstream(dbcPath, std::ios::binary) << dbc;

  // 1. Loading the DBC file.
  {
    // The time is averaged over 20 loads. The signal count is taken again on each load, and the
    // last load's count is printed.
    constexpr int kRuns = 20;
    const auto start = Clock::now();
    std::size_t signals = 0;
    for (int i = 0; i < kRuns; ++i) {
      const TDbcLoad load = TDbcFile::Load(dbcPath);
      if (!load.File) {
        std::fprintf(stderr, "decode_measure: %s\n", load.Error.c_str());
        return 1;
      }
      signals = 0;
      for (const auto& m : load.File->Messages) signals += m.Signals.size();
    }
    std::printf("DBC load: %zu KB, %zu messages, %zu signals: %.2f ms per load\n", dbc.size() / 1024, messages.size(),
                signals, Seconds(start) * 1000.0 / kRuns);
  }

  TDbcDecoder decoder;
  // This one loaded decoder serves both the in-memory decoding and the JSON writer below.
  if (!decoder.Load(dbcPath).Ok) return 1;

  // 2. Decoding in memory: signals per second.
  {
    std::mt19937 random(1);
    // Each of the 4096 frames picks a random message and has a random payload, and the set is
    // decoded 500 times, which is 2,048,000 decodes.
    std::vector<TCanFrame> sample(4096);
    for (auto& f : sample) {
      const TMessage& m = messages[random() % messages.size()];
      f.Id = m.Id;
      f.Standard = !m.Extended;
      f.Dlc = 8;
      for (auto& b : f.Data) b = static_cast<uint8_t>(random());
    }
    // The buffer is sized by MaxSignals, so any message's signals fit. Decode returns how many it
    // wrote.
    std::vector<TDecodedSignal> out(decoder.MaxSignals());
    uint64_t signals = 0;
    double checksum = 0;
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    constexpr int kRounds = 500;
    for (int r = 0; r < kRounds; ++r) {
      for (const TCanFrame& f : sample) {
        const std::size_t n = decoder.Decode(f, out.data(), out.size());
        signals += n;
        // Summing the first decoded value gives the loop a result that is used. The comparison
        // with 0.5 only adds a space to the output.
        if (n > 0) checksum += out[0].Value;
      }
    }
    const double s = Seconds(start);
    const double c = CpuSeconds() - cpu;
    std::printf("decoding: %.1f million frames/s, %.1f million signals/s, %.1f million signals per CPU second "
                "(lookup, extraction, scaling, labels)%s\n",
                kRounds * sample.size() / s / 1e6, static_cast<double>(signals) / s / 1e6,
                static_cast<double>(signals) / c / 1e6, checksum == 0.5 ? " " : "");

    TDecodedWriter writer(TDecodedFormat::Json, &decoder);
    std::string text;
    text.reserve(1 << 20);
    const auto jsonStart = Clock::now();
    const double jsonCpu = CpuSeconds();
    uint64_t bytes = 0;
    // 100 rounds make 409,600 JSON lines. Text is counted and cleared once it passes 512 KiB,
    // which stays within the 1 MiB reserved, and whatever is left is added when the bytes per line
    // are worked out.
    for (int r = 0; r < 100; ++r) {
      for (const TCanFrame& f : sample) {
        writer.Frame(text, f, 1700000000123456);
        if (text.size() > (1 << 19)) {
          bytes += text.size();
          text.clear();
        }
      }
    }
    std::printf("JSON lines: %.2f million frames/s in memory, %.2f million per CPU second (%.0f bytes per line)\n",
                100.0 * sample.size() / Seconds(jsonStart) / 1e6, 100.0 * sample.size() / (CpuSeconds() - jsonCpu) / 1e6,
                static_cast<double>(bytes + text.size()) / (100.0 * sample.size()));
  }

  // 3. The capture: written, then read.
  {
    // A separate seed is used here. Lines are written in chunks of just over 1 MiB, and the stream
    // closes at the end of the block, before the capture is read.
    std::mt19937 random(2);
    std::ofstream out(capturePath, std::ios::binary);
    std::string chunk;
    for (uint64_t i = 0; i < frames; ++i) {
      chunk += CandumpLine(messages[random() % messages.size()], i, random);
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
  }
  // Best of three: the machine is shared, and the best run is the one that
  // was disturbed least.
  {
    // The best wall time and the best CPU time are each the minimum over the runs, so they may
    // come from different runs.
    double best = 1e9, bestCpu = 1e9;
    uint64_t n = 0, bytes = 0;
    for (int run = 0; run < 3; ++run) {
      TCaptureReader reader;
      reader.Open(capturePath);
      TCaptureFrame f;
      n = 0;
      const auto start = Clock::now();
      const double cpu = CpuSeconds();
      while (reader.Next(f)) ++n;
      best = std::min(best, Seconds(start));
      bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
      // The byte count from the last run is divided by the best time to give MB/s.
      bytes = reader.BytesConsumed();
    }
    std::printf("capture reading (candump): %.2f million lines/s, %.2f million per CPU second (%llu lines, %.0f MB/s, best of 3)\n",
                static_cast<double>(n) / best / 1e6, static_cast<double>(n) / bestCpu / 1e6,
                static_cast<unsigned long long>(n), static_cast<double>(bytes) / best / 1e6);
  }

  // 4. End to end: kestrune-decode, and python3-canmatrix on the same frames.
  const std::string command = std::string(KESTRUNE_BIN_DIR) + "/kestrune-decode --dbc " + dbcPath + " -f json " +
                              capturePath + " > /dev/null 2>&1";
  double best = 1e9, bestCpu = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    // The wall time covers the whole child process, including its start-up. A negative CPU value
    // means the command failed.
    const double cpu = ChildCpuSeconds(command, (dir / "times").string());
    best = std::min(best, Seconds(start));
    if (cpu < 0) {
      std::fprintf(stderr, "decode_measure: kestrune-decode failed\n");
      return 1;
    }
    bestCpu = std::min(bestCpu, cpu);
  }
  const double ours = static_cast<double>(frames) / best;
  // canmatrix is far slower: it gets the first frames of the same capture.
  const uint64_t theirFrames = std::min<uint64_t>(frames, 20000);
  const std::string python = "/usr/bin/python3 " KESTRUNE_SOURCE_DIR "/bench/canmatrix_decode.py " + dbcPath + " " +
                             capturePath + " " + std::to_string(theirFrames);
  std::printf("end to end, -f json on %s: kestrune-decode %.0f frames/s, %.0f per CPU second (%llu frames, best of 3)\n",
              fs::path(dbcPath).filename().string().c_str(), ours, static_cast<double>(frames) / bestCpu,
              static_cast<unsigned long long>(frames));
  // The flush makes this line appear before anything the Python child prints.
  std::fflush(stdout);
  if (std::system(python.c_str()) != 0) std::printf("python3-canmatrix: not measured (is python3-canmatrix installed?)\n");

  std::error_code ignored;
  // The error_code overload makes a failed removal end quietly instead of throwing.
  fs::remove_all(dir, ignored);
  return 0;
}
