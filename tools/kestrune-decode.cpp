// kestrune-decode: reads a CAN capture (candump log or Vector ASC, from a file
// or standard input) and writes it decoded with DBC files, or converted.
//
//   kestrune-dump -f candump /dev/ttyUSB0 | kestrune-decode --dbc car.dbc
//
// Exit status: 0 on success, 1 when a file cannot be read or is no DBC or
// capture, 2 for a usage error, 5 when the output cannot be written.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReader.h"
#include "decode/DbcDecoder.h"
#include "cli/CommandLine.h"
#include "decode/DecodedWriter.h"
#include "store/KestruneExport.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrune-decode [--dbc FILE]... [-f FORMAT] [-i NAME] [CAPTURE]\n"
    "Reads a CAN capture (a candump log or a Vector ASC file; standard input when\n"
    "no CAPTURE is given) and writes its frames, decoded with the DBC files given.\n"
    "\n"
    "  --dbc FILE  a DBC file; may be given several times (the first file that\n"
    "              defines an identifier decodes it)\n"
    "  -f FORMAT   text (default: aligned lines with signal values), json (one\n"
    "              object per line), candump or asc (conversion, no decoding)\n"
    "  -i NAME     interface name written in candump lines (default can0)\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n"
    "\n"
    "Warnings about the DBC files, and the counts of skipped lines and frames,\n"
    "go to standard error.\n"
    "\n"
    "Exit status: 0 success, 1 a file cannot be read or is no DBC or capture,\n"
    "2 usage error, 5 the output cannot be written.\n";

enum class TOutput { Text, Json, Candump, Asc };

struct TOptions {
  std::vector<std::string> Dbcs;
  TOutput Output = TOutput::Text;
  std::string Interface = "can0";
  std::optional<std::string> Capture;
};

enum class TParse { Run, Help, Version, Error };

TParse ParseArguments(int argc, char** argv, TOptions& options, std::string& error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && IsHelpOption(arg)) return TParse::Help;
    if (!optionsEnded && arg == kVersionOption) return TParse::Version;
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (options.Capture) {
        error = "more than one capture given: " + std::string(arg);
        return TParse::Error;
      }
      if (arg.empty()) {
        error = "empty capture file name";
        return TParse::Error;
      }
      options.Capture = std::string(arg);
      continue;
    }
    std::string_view value;
    std::string name;
    if (arg == "--dbc" || arg.rfind("--dbc=", 0) == 0) {
      name = "--dbc";
      if (arg.size() > 5) {
        value = arg.substr(6);
      } else {
        if (i + 1 >= argc) {
          error = "option --dbc needs a value";
          return TParse::Error;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        error = "empty DBC file name";
        return TParse::Error;
      }
      options.Dbcs.emplace_back(value);
      continue;
    }
    if (arg.size() < 2 || (arg[1] != 'f' && arg[1] != 'i') || arg.rfind("--", 0) == 0) {
      error = "unknown option " + std::string(arg);
      return TParse::Error;
    }
    const char letter = arg[1];
    value = arg.substr(2);
    if (value.empty()) {
      if (i + 1 >= argc) {
        error = "option -" + std::string(1, letter) + " needs a value";
        return TParse::Error;
      }
      value = argv[++i];
    }
    bool ok = true;
    if (letter == 'f') {
      if (value == "text") {
        options.Output = TOutput::Text;
      } else if (value == "json") {
        options.Output = TOutput::Json;
      } else if (value == "candump") {
        options.Output = TOutput::Candump;
      } else if (value == "asc") {
        options.Output = TOutput::Asc;
      } else {
        ok = false;
      }
    } else {
      ok = IsValidInterfaceName(value);
      if (ok) options.Interface = std::string(value);
    }
    if (!ok) {
      error = "invalid value for -" + std::string(1, letter) + ": " + std::string(value);
      return TParse::Error;
    }
  }
  return TParse::Run;
}

void PrintError(const std::string& text) {
  std::fprintf(stderr, "kestrune-decode: %s\n", text.c_str());
}

// Standard output in large writes; a failed write is remembered and ends the run.
class TOutputBuffer {
 public:
  std::string Text;
  bool Failed = false;

  TOutputBuffer() { Text.reserve(kFlushAt + 4096); }

  void FlushIfFull() {
    if (Text.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (Failed) return;
    if (!Text.empty() && std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size()) Failed = true;
    if (std::fflush(stdout) != 0) Failed = true;
    Text.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::string error;
  switch (ParseArguments(argc, argv, options, error)) {
    case TParse::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case TParse::Version:
      std::fputs(VersionText("kestrune-decode").c_str(), stdout);
      return 0;
    case TParse::Error:
      std::fputs(UsageErrorText("kestrune-decode", error).c_str(), stderr);
      return kUsageErrorStatus;
    case TParse::Run:
      break;
  }
  const bool converting = options.Output == TOutput::Candump || options.Output == TOutput::Asc;
  if (converting && !options.Dbcs.empty()) {
    std::fputs(UsageErrorText("kestrune-decode", "--dbc does not apply to -f candump or -f asc").c_str(), stderr);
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

  TCaptureReader reader;
  if (options.Capture) {
    if (!reader.Open(*options.Capture)) {
      PrintError(reader.Error());
      return 1;
    }
  } else {
    reader.OpenStandardInput();
  }

  TOutputBuffer out;
  TDecodedWriter decoded(options.Output == TOutput::Json ? TDecodedFormat::Json : TDecodedFormat::Text,
                         options.Dbcs.empty() ? nullptr : &decoder);
  // The capture's own wall-clock times, to the microsecond; the anchor only
  // dates an ASC file that has no frame.
  TTraceWriter converter(options.Output == TOutput::Asc ? TTraceFormat::Asc : TTraceFormat::Candump, TTimeAnchor{},
                         options.Interface);
  // A conversion keeps what its input could say: a classic frame's raw DLC
  // above 8 came from candump's own notation.
  converter.SetRawDlc(true);
  if (options.Output == TOutput::Asc && options.Capture && reader.TotalBytes()) {
    // A capture that steps back in time: its earliest frame dates the ASC
    // file, so that no offset is negative. (A stream cannot be read twice;
    // its earlier frames get negative offsets.)
    TCaptureReader first;
    std::optional<int64_t> earliest;
    TCaptureFrame f;
    if (first.Open(*options.Capture)) {
      while (first.Next(f)) {
        const int64_t micros = f.Micros + first.EpochOffsetMicros().value_or(0);
        if (!earliest || micros < *earliest) earliest = micros;
      }
    }
    if (earliest) converter.SetAscStart(*earliest);
  }
  if (converting) converter.Begin(out.Text);

  // Live input (a pipe from kestrune-dump) is passed on whenever the reader
  // is about to wait for more, so each line appears as soon as it is read.
  const bool live = !options.Capture;
  TCaptureFrame frame;
  while (!out.Failed) {
    if (live && reader.WouldRead()) out.Flush();
    if (!reader.Next(frame)) break;
    if (converting) {
      const int64_t offset = reader.EpochOffsetMicros().value_or(0);
      converter.FrameAt(out.Text, frame.Frame, frame.Micros + offset);
    } else {
      decoded.Frame(out.Text, frame.Frame, frame.Micros);
    }
    out.FlushIfFull();
  }
  if (converting && !out.Failed) converter.End(out.Text);
  out.Flush();
  if (out.Failed) {
    PrintError("cannot write the output: " + std::string(std::strerror(errno)));
    return 5;
  }
  if (!reader.Error().empty()) {
    PrintError(reader.Error());
    return 1;
  }

  const TCaptureCounts& counts = reader.Counts();
  {
    std::fprintf(stderr,
                 "kestrune-decode: %llu frames; skipped: %llu lines not understood, %llu CAN FD frames, "
                 "%llu error frames\n",
                 static_cast<unsigned long long>(counts.Frames), static_cast<unsigned long long>(counts.BadLines),
                 static_cast<unsigned long long>(counts.FdFrames), static_cast<unsigned long long>(counts.ErrorFrames));
  }
  return 0;
}
