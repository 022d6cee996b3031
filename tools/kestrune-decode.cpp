// kestrune-decode: reads CAN captures (candump log, Vector ASC, PEAK TRC,
// pcap or pcapng, Vector BLF; from files or standard input) and writes them
// decoded with DBC files, or converted to any of those formats. Several
// captures are merged in time order.
//
//   kestrune-dump -f candump /dev/ttyUSB0 | kestrune-decode --dbc car.dbc
//   kestrune-decode night.blf morning.trc -o both.pcapng
//
// Exit status: 0 on success, 1 when a file cannot be read or is no DBC or
// capture, 2 for a usage error, 5 when the output cannot be written.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReader.h"
#include "decode/DbcDecoder.h"
#include "cli/CommandLine.h"
#include "decode/DecodedWriter.h"
#include "layers/LayerOptions.h"
#include "store/KestruneExport.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-decode [--dbc FILE]... [-f FORMAT] [-i NAME] [-o FILE]\n"
    "                       [--layers LIST [--isotp TX:RX[:ext|:mixed[:ADDR]]]... [--frames]] [CAPTURE]...\n"
    "Reads CAN captures (candump log, Vector ASC, PEAK TRC, pcap, pcapng or Vector\n"
    "BLF, known by their content; standard input when no CAPTURE is given) and\n"
    "writes their frames, decoded with the DBC files given, or converted. Several\n"
    "captures are merged in time order.\n"
    "\n"
    "  --dbc FILE  a DBC file; may be given several times (the first file that\n"
    "              defines an identifier decodes it)\n"
    "  -f FORMAT   text (default: aligned lines with signal values), json (one\n"
    "              object per line), or a capture format (conversion, no\n"
    "              decoding): candump, asc, trc, pcapng, pcap, blf\n"
    "  -o FILE     write to FILE instead of standard output; without -f, its\n"
    "              extension (.log .asc .trc .pcapng .pcap .blf) names the\n"
    "              format. pcapng, pcap and blf are written only to a FILE.\n"
    "  -i NAME     interface name written in candump, TRC and pcapng (default can0)\n"
    "  --layers LIST  write the protocol layers' messages (reassembled ISO-TP\n"
    "              payloads, UDS services, OBD-II values, J1939 and CANopen) instead\n"
    "              of the frames; all is every layer but canopen;\n"
    "              LIST is comma-separated from isotp, uds, obd2, j1939, canopen, or all\n"
    "              (with --dbc, J1939 messages, also reassembled ones, carry their\n"
    "              DBC message and signals)\n"
    "  --isotp TX:RX[:ext|:mixed[:ADDR]]  an ISO-TP pair beside the standard\n"
    "              diagnostic ones (7DF, 7E0-7EF, 18DB33F1, 18DAxxyy), identifiers\n"
    "              in hex, with its addressing; may be given several times\n"
    "  --frames    with --layers, the frame lines too, in time order\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "\n"
    "Warnings about the DBC files, and the counts of skipped lines and frames,\n"
    "go to standard error.\n"
    "\n"
    "Exit status: 0 success, 1 a file cannot be read or is no DBC or capture,\n"
    "2 usage error, 5 the output cannot be written.\n";

enum class TOutput { Text, Json, Capture };

struct TOptions {
  std::vector<std::string> Dbcs;
  std::optional<TOutput> Output;
  TTraceFormat Format = TTraceFormat::Candump;  // with TOutput::Capture
  std::string Interface = "can0";
  std::vector<std::string> Captures;
  std::optional<std::string> OutputFile;
  TLayerOptions Layers;
};

TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
  TArgumentScanner args(argc, argv);
  while (args.Next()) {
    if (const auto asked = args.HelpOrVersion()) return *asked;
    const std::string_view arg = args.Arg();
    if (args.IsOperand()) {
      if (arg.empty()) {
        error = "empty capture file name";
        return TParse::Error;
      }
      options.Captures.emplace_back(arg);
      continue;
    }
    const TLayerOptionResult layer = ParseLayerOption(args, options.Layers, error);
    if (layer == TLayerOptionResult::Error) return TParse::Error;
    if (layer == TLayerOptionResult::Taken) continue;
    std::string_view value;
    if (args.IsLong("--dbc")) {
      if (!args.Value("--dbc", value, error)) return TParse::Error;
      if (value.empty()) {
        error = "empty DBC file name";
        return TParse::Error;
      }
      options.Dbcs.emplace_back(value);
      continue;
    }
    if ((arg[1] != 'f' && arg[1] != 'i' && arg[1] != 'o') || arg.rfind("--", 0) == 0) {
      error = "unknown option " + std::string(arg);
      return TParse::Error;
    }
    const char letter = arg[1];
    if (!args.Value(arg.substr(0, 2), value, error)) return TParse::Error;
    bool ok = true;
    if (letter == 'f') {
      if (value == "text") {
        options.Output = TOutput::Text;
      } else if (value == "json") {
        options.Output = TOutput::Json;
      } else if (value != "trace" && ParseTraceFormat(value, options.Format)) {
        options.Output = TOutput::Capture;
      } else {
        ok = false;
      }
    } else if (letter == 'o') {
      ok = !value.empty();
      if (ok) options.OutputFile = std::string(value);
    } else {
      ok = IsValidInterfaceName(value);
      if (ok) options.Interface = std::string(value);
    }
    if (!ok) {
      error = "invalid value for -" + std::string(1, letter) + ": " + std::string(value);
      return TParse::Error;
    }
  }
  if (!CheckLayerOptions(options.Layers, error)) return TParse::Error;
  return TParse::Run;
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrune-decode: %s\n", text.c_str());
}

// Standard output or the -o file in large writes; a failed write is
// remembered and ends the run.
class TOutputBuffer {
 public:
  std::string Text;
  bool Failed = false;
  std::FILE* File = stdout;

  TOutputBuffer() { Text.reserve(kFlushAt + 4096); }
  ~TOutputBuffer() {
    if (File != stdout) std::fclose(File);
  }

  void FlushIfFull() {
    if (Text.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (Failed) return;
    if (!Text.empty() && std::fwrite(Text.data(), 1, Text.size(), File) != Text.size()) Failed = true;
    if (std::fflush(File) != 0) Failed = true;
    Text.clear();
  }
  // Writes `bytes` over the start of a file that can go back; nothing for one that cannot.
  void Rewrite(const std::string& bytes) {
    if (Failed || bytes.empty() || File == stdout || std::fseek(File, 0, SEEK_SET) != 0) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), File) != bytes.size() || std::fflush(File) != 0) Failed = true;
  }
  bool Close() {
    if (File == stdout) return !Failed;
    const bool ok = std::fclose(File) == 0;
    File = stdout;
    return ok && !Failed;
  }

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;
};

// One capture being read, with its next frame on the common clock.
struct TInput {
  TCaptureReader Reader;
  TCaptureFrame Frame;
  bool Has = false;
  bool Reported = false;

  int64_t Wall() const { return Frame.Micros + Reader.EpochOffsetMicros().value_or(0); }
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::string error;
  const TParse outcome = ParseArguments(argc, argv, options, error);
  if (const auto status = CommandLineExit(outcome, "kestrune-decode", kUsage, error)) return *status;
  if (!options.Output) {
    options.Output = TOutput::Text;
    if (options.OutputFile && TraceFormatOfPath(*options.OutputFile, options.Format) &&
        options.Format != TTraceFormat::Trace)
      options.Output = TOutput::Capture;
  }
  const bool converting = options.Output == TOutput::Capture;
  if (converting && !options.Dbcs.empty()) {
    std::fputs(UsageErrorText("kestrune-decode", std::string("--dbc does not apply to -f ") +
                                                     TraceFormatName(options.Format))
                   .c_str(),
               stderr);
    return kUsageErrorStatus;
  }
  if (converting && IsBinaryTraceFormat(options.Format) && !options.OutputFile) {
    std::fputs(UsageErrorText("kestrune-decode", std::string("-f ") + TraceFormatName(options.Format) +
                                                     " writes a binary file: give it with -o FILE")
                   .c_str(),
               stderr);
    return kUsageErrorStatus;
  }
  if (converting && options.Layers.Enabled) {
    std::fputs(UsageErrorText("kestrune-decode", "--layers does not apply to -f candump or -f asc").c_str(), stderr);
    return kUsageErrorStatus;
  }

  TDbcDecoder decoder;
  for (const std::string& path : options.Dbcs) {
    const TDbcLoadReport& report = decoder.Load(path);
    if (!report.Ok) {
      PrintError(report.Error);
      return 1;
    }
    for (const TDbcWarning& w : report.Warnings) std::fprintf(stderr, "%s: %s\n", path.c_str(), w.Text.c_str());
  }

  std::vector<std::unique_ptr<TInput>> inputs;
  if (options.Captures.empty()) {
    inputs.push_back(std::make_unique<TInput>());
    inputs.back()->Reader.OpenStandardInput();
  }
  for (const std::string& path : options.Captures) {
    inputs.push_back(std::make_unique<TInput>());
    if (!inputs.back()->Reader.Open(path)) {
      PrintError(inputs.back()->Reader.Error());
      return 1;
    }
  }

  TOutputBuffer out;
  if (options.OutputFile) {
    out.File = std::fopen(options.OutputFile->c_str(), "wb");
    if (out.File == nullptr) {
      out.File = stdout;
      PrintError("cannot create \"" + *options.OutputFile + "\": " + std::strerror(errno));
      return 5;
    }
  }
  TDecodedWriter decoded(options.Output == TOutput::Json ? TDecodedFormat::Json : TDecodedFormat::Text,
                         options.Dbcs.empty() ? nullptr : &decoder);
  // The captures' own wall-clock times, to the microsecond; the anchor only
  // dates a file that has no frame.
  TTraceWriter converter(options.Format, TTimeAnchor{}, options.Interface);
  // A conversion keeps what its input could say: a classic frame's raw DLC
  // above 8 came from candump's own notation.
  converter.SetRawDlc(true);
  if (converting && options.Format == TTraceFormat::Asc && !options.Captures.empty()) {
    // Captures that step back in time: the earliest frame dates the ASC
    // file, so that no offset is negative. (A stream cannot be read twice;
    // its earlier frames get negative offsets.)
    std::optional<int64_t> earliest;
    for (size_t i = 0; i < options.Captures.size(); ++i) {
      if (!inputs[i]->Reader.TotalBytes()) continue;
      TCaptureReader first;
      TCaptureFrame f;
      if (!first.Open(options.Captures[i])) continue;
      while (first.Next(f)) {
        const int64_t micros = f.Micros + first.EpochOffsetMicros().value_or(0);
        if (!earliest || micros < *earliest) earliest = micros;
      }
    }
    if (earliest) converter.SetAscStart(*earliest);
  }
  if (converting) converter.Begin(out.Text);
  std::optional<TLayerLineWriter> layers;
  if (options.Layers.Enabled)
    layers.emplace(options.Layers, options.Output == TOutput::Json ? TLayerFormat::Json : TLayerFormat::Text,
                   options.Dbcs.empty() ? nullptr : &decoder);
  int64_t index = 0;

  // Live input (a pipe from kestrune-dump) is passed on whenever the reader
  // is about to wait for more, so each line appears as soon as it is read.
  const bool live = options.Captures.empty();
  bool readFailed = false;
  auto advance = [&](TInput& input) {
    if (live && input.Reader.WouldRead()) out.Flush();
    input.Has = input.Reader.Next(input.Frame);
    if (!input.Has && !input.Reader.Error().empty() && !input.Reported) {
      // The frames before the point of failure are kept; the others go on.
      input.Reported = true;
      readFailed = true;
      PrintError(input.Reader.Error());
    }
  };
  for (auto& input : inputs) advance(*input);
  while (!out.Failed) {
    // The earliest next frame of all captures (the first capture's on a tie).
    TInput* next = nullptr;
    for (auto& input : inputs)
      if (input->Has && (next == nullptr || input->Wall() < next->Wall())) next = input.get();
    if (next == nullptr) break;
    if (converting) {
      converter.FrameAt(out.Text, next->Frame.Frame, next->Wall());
    } else if (layers) {
      const int64_t t = inputs.size() > 1 ? next->Wall() : next->Frame.Micros;
      layers->Before(out.Text, t);
      if (layers->ShowFrames()) decoded.Frame(out.Text, next->Frame.Frame, t);
      layers->Feed(out.Text, next->Frame.Frame, t, index++);
    } else {
      decoded.Frame(out.Text, next->Frame.Frame, inputs.size() > 1 ? next->Wall() : next->Frame.Micros);
    }
    out.FlushIfFull();
    advance(*next);
  }
  if (converting && !out.Failed) converter.End(out.Text);
  if (layers && !out.Failed) layers->Finish(out.Text);
  out.Flush();
  if (converting) out.Rewrite(converter.FinalHeader());
  if (!out.Close()) {
    PrintError("cannot write the output: " + std::string(std::strerror(errno)));
    return 5;
  }

  TCaptureCounts counts;
  for (const auto& input : inputs) {
    const TCaptureCounts& c = input->Reader.Counts();
    counts.Frames += c.Frames;
    counts.BadLines += c.BadLines;
    counts.FdFrames += c.FdFrames;
    counts.ErrorFrames += c.ErrorFrames;
  }
  {
    std::fprintf(stderr,
                 "kestrune-decode: %llu frames; skipped: %llu lines not understood, %llu CAN FD frames, "
                 "%llu error frames\n",
                 static_cast<unsigned long long>(counts.Frames), static_cast<unsigned long long>(counts.BadLines),
                 static_cast<unsigned long long>(counts.FdFrames), static_cast<unsigned long long>(counts.ErrorFrames));
  }
  return readFailed ? 1 : 0;
}
