// kestrune-decode as a user runs it: real files, standard input, its output
// formats, its messages and its exit statuses.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace {

using TestSupport::SplitLines;
using TestSupport::TChildProcess;
using TestSupport::TScratchDir;

// Directory of the built tools, taken from a compile-time definition; Run and every Shell command
// put it in front of the tool's name.
const std::string kBin = KESTRUNE_BIN_DIR;
// Each child gets up to 60 seconds. Wait's optional result is stored as it is, so a run that
// yields no status fails every comparison with std::optional<int>(n) rather than matching a
// number.
constexpr int kRunMs = 60000;

// One finished child: its exit status and everything it wrote to standard output and standard
// error, each kept whole as one string.
struct TRun {
  std::optional<int> Status;
  std::string Out;
  std::string Err;
};

// Every test gets its own scratch directory. The files written with Write and the paths that Run
// and Shell hand to each child all live under it.
class DecodeToolTest : public ::testing::Test {
 protected:
  // Writes the text byte for byte, in binary mode so nothing is translated, and returns the full
  // path. The temporary stream is closed at the end of the statement, so the file is complete
  // before any run reads it.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Dir.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Runs the tool with no shell in between, so each element reaches it as exactly one argument,
  // spaces included ("has space"). args is taken by value, so inserting the program path leaves
  // the caller's list untouched.
  TRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/kestrune-decode");
    // Runs is pre-incremented, so the paths go run1, run2 and so on, and no two children in one
    // test get the same one.
    TChildProcess child(args, Dir.Path() + "/run" + std::to_string(++Runs));
    TRun run;
    run.Status = child.Wait(kRunMs);
    run.Out = child.Stdout();
    run.Err = child.Stderr();
    return run;
  }
  // Goes through /bin/sh -c for what a plain argument list cannot express: redirections (< file, >
  // /dev/full) and variable assignments such as TZ=UTC. The command is not quoted, so paths are
  // inserted as they stand.
  TRun Shell(const std::string& command) {
    TChildProcess child({"/bin/sh", "-c", command}, Dir.Path() + "/run" + std::to_string(++Runs));
    TRun run;
    run.Status = child.Wait(kRunMs);
    run.Out = child.Stdout();
    run.Err = child.Stderr();
    return run;
  }

  // Owned by the fixture and shared by every Write, Run and Shell call in one test.
  TScratchDir Dir;
  // Counts the children started so far in this test; only Run and Shell change it.
  int Runs = 0;
};

// One message, 193 (0x0C1). Speed is bits 0..15, little-endian and unsigned, with factor 0.25.
// Gear is the third byte. Temp is eight big-endian signed bits from start bit 39, which is the
// fifth byte, with factor 0.5. VAL_ gives Gear's value 3 the label "Third".
const char* kDbc =
    "VERSION \"\"\n"
    "BO_ 193 Engine: 8 ECU\n"
    " SG_ Speed : 0|16@1+ (0.25,0) [0|16383] \"rpm\" Vector__XXX\n"
    " SG_ Gear : 16|8@1+ (1,0) [0|6] \"\" Vector__XXX\n"
    " SG_ Temp : 39|8@0- (0.5,0) [0|0] \"degC\" Vector__XXX\n"
    "VAL_ 193 Gear 3 \"Third\" ;\n";

// Four candump lines: a full frame of message 193, the same identifier with only two bytes, an
// extended identifier that no DBC line defines, and a remote request with DLC 8.
const char* kCapture =
    "(1436509052.249713) can0 0C1#401F0300C8000000\n"
    "(1436509052.250000) can0 0C1#401F\n"
    "(1436509052.260000) can0 18FEF100#0102\n"
    "(1436509052.270000) can0 7DF#R8\n";

// The first frame traced: Speed = 0x1F40 = 8000 × 0.25 = 2000. Gear = byte 2 = 3, shown as a
// number under signals and as "Third" under labels. Temp = byte 4 = 0xC8, signed −56 × 0.5 = −28.
TEST_F(DecodeToolTest, JsonLinesWithSignalsAndLabels) {
  const std::string dbc = Write("car.dbc", kDbc);
  const std::string capture = Write("trace.log", kCapture);
  const TRun run = Run({"--dbc", dbc, "-f", "json", capture});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  const std::vector<std::string> lines = SplitLines(run.Out);
  // One line per frame, including frames that nothing in the DBC decodes.
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  EXPECT_EQ(lines[0],
            "{\"t\":1436509052.249713,\"id\":193,\"extended\":false,\"remote\":false,\"dlc\":8,"
            "\"data\":\"401F0300C8000000\",\"message\":\"Engine\","
            "\"signals\":{\"Speed\":2000,\"Gear\":3,\"Temp\":-28},\"labels\":{\"Gear\":\"Third\"}}");
  // A short frame carries only some signals.
  EXPECT_EQ(lines[1],
            "{\"t\":1436509052.250000,\"id\":193,\"extended\":false,\"remote\":false,\"dlc\":2,"
            "\"data\":\"401F\",\"message\":\"Engine\",\"signals\":{\"Speed\":2000},\"labels\":{}}");
  // 0x18FEF100 is 419361024 in decimal. With no message for it, "message" is null and both maps
  // are empty.
  EXPECT_EQ(lines[2],
            "{\"t\":1436509052.260000,\"id\":419361024,\"extended\":true,\"remote\":false,\"dlc\":2,"
            "\"data\":\"0102\",\"message\":null,\"signals\":{},\"labels\":{}}");
  // A remote frame keeps its DLC of 8 but has no data, so "data" is the empty string; 0x7DF is
  // 2015.
  EXPECT_EQ(lines[3],
            "{\"t\":1436509052.270000,\"id\":2015,\"extended\":false,\"remote\":true,\"dlc\":8,"
            "\"data\":\"\",\"message\":null,\"signals\":{},\"labels\":{}}");
  // Standard error carries only the closing count, with each kind of skipped input counted
  // separately even when it is zero.
  EXPECT_EQ(run.Err, "kestrune-decode: 4 frames; skipped: 0 lines not understood, 0 CAN FD frames, 0 error frames\n");

  // Without a DBC the decoding keys are left out.
  const TRun raw = Run({"-f", "json", capture});
  ASSERT_EQ(raw.Status, std::optional<int>(0)) << raw.Err;
  // Without --dbc the line ends after "data": the message, signals and labels keys are absent, not
  // null.
  EXPECT_EQ(SplitLines(raw.Out).at(1),
            "{\"t\":1436509052.250000,\"id\":193,\"extended\":false,\"remote\":false,\"dlc\":2,\"data\":\"401F\"}");
}

// With no file argument the tool reads the capture from standard input, fed here by the shell's
// redirect. With no -f the output is text.
TEST_F(DecodeToolTest, TextLinesFromStandardInput) {
  const std::string dbc = Write("car.dbc", kDbc);
  const std::string capture = Write("trace.log", kCapture);
  const TRun run = Shell(kBin + "/kestrune-decode --dbc " + dbc + " < " + capture);
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  const std::vector<std::string> lines = SplitLines(run.Out);
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  // Columns: time, identifier padded to a fixed width, DLC and bytes, then the message and each
  // signal as name=value with its unit. A label replaces Gear's number.
  EXPECT_EQ(lines[0],
            "1436509052.249713  0C1        8  40 1F 03 00 C8 00 00 00  Engine  Speed=2000 rpm  Gear=Third  Temp=-28 degC");
  // The byte column is padded to the width of eight bytes, so the message name lines up with the
  // full frame's.
  EXPECT_EQ(lines[1], "1436509052.250000  0C1        2  40 1F                    Engine  Speed=2000 rpm");
  // With nothing decoded the line ends after the bytes, with no trailing padding.
  EXPECT_EQ(lines[2], "1436509052.260000  18FEF100   2  01 02");
  // A remote frame shows R before its DLC and an empty byte column.
  EXPECT_EQ(lines[3], "1436509052.270000  7DF       R8  ");
}

TEST_F(DecodeToolTest, ConvertsBetweenCandumpAndAsc) {
  const std::string asc = Write("trace.asc",
                                "date Fri Jul 10 06:17:32.249 am 2015\n"
                                "base hex  timestamps absolute\n"
                                "Begin Triggerblock Fri Jul 10 06:17:32.249 am 2015\n"
                                "   0.000713 1  123             Rx   d 4 DE AD BE EF\n"
                                "   0.010713 1  12345678x       Rx   r 8\n"
                                "   0.011000 1  ErrorFrame\n"
                                "End TriggerBlock\n");
  // TZ=UTC fixes the zone in which the ASC header's clock time is read, so the absolute candump
  // times are the same on every machine. Each frame's offset is added to the header's time:
  // 0.000713 gives .249713. -i names the interface written on each line.
  const TRun candump = Shell("TZ=UTC " + kBin + "/kestrune-decode -f candump -i vcan0 " + asc);
  ASSERT_EQ(candump.Status, std::optional<int>(0)) << candump.Err;
  // The "x" after 12345678 marks an extended identifier and "r 8" a remote frame of DLC 8, hence
  // 12345678#R8. The error frame writes no line.
  EXPECT_EQ(candump.Out,
            "(1436509052.249713) vcan0 123#DEADBEEF\n"
            "(1436509052.259713) vcan0 12345678#R8\n");
  // Error frames are left out of the output but still counted in the summary.
  EXPECT_NE(candump.Err.find("1 error frames"), std::string::npos) << candump.Err;

  // The tool's own candump output becomes the next input.
  const std::string log = Write("back.log", candump.Out);
  const TRun back = Shell("TZ=UTC " + kBin + "/kestrune-decode -f asc " + log);
  ASSERT_EQ(back.Status, std::optional<int>(0)) << back.Err;
  const std::vector<std::string> lines = SplitLines(back.Out);
  ASSERT_EQ(lines.size(), 7u) << back.Out;
  EXPECT_EQ(lines[0], "date Fri Jul 10 06:17:32.249 am 2015");
  // The remote extended frame comes back with the same offset, spacing and x marker as in the ASC
  // it started from.
  EXPECT_EQ(lines[5], "   0.010713 1  12345678x       Rx   r 8");
}

TEST_F(DecodeToolTest, MergesCapturesOfAnyFormatInTimeOrder) {
  // A candump log and a BLF written from another, interleaved in time; the
  // second cut short, so its last frame is lost and named.
  const std::string first = Write("a.log",
                                  "(1436509052.100000) can0 100#01\n"
                                  "(1436509052.300000) can0 100#03\n"
                                  "(1436509052.500000) can0 100#05\n");
  const std::string second = Write("b.log",
                                   "(1436509052.200000) can0 200#02\n"
                                   "(1436509052.400000) can0 200#04\n");
  const std::string blf = Dir.Path() + "/b.blf";
  // Only -o is given, so the output format comes from the .blf extension.
  const TRun convert = Run({second, "-o", blf});
  ASSERT_EQ(convert.Status, std::optional<int>(0)) << convert.Err;
  // Inputs of different formats are merged into one stream ordered by time, not written one file
  // after another.
  const TRun merged = Run({"-f", "candump", first, blf});
  ASSERT_EQ(merged.Status, std::optional<int>(0)) << merged.Err;
  EXPECT_EQ(merged.Out,
            "(1436509052.100000) can0 100#01\n"
            "(1436509052.200000) can0 200#02\n"
            "(1436509052.300000) can0 100#03\n"
            "(1436509052.400000) can0 200#04\n"
            "(1436509052.500000) can0 100#05\n");
  // The summary counts each frame once across both inputs.
  EXPECT_NE(merged.Err.find("5 frames"), std::string::npos) << merged.Err;

  // The output's format from its extension; a damaged input keeps its frames
  // before the damage, names itself, and makes the exit status 1.
  std::ifstream in(blf, std::ios::binary);
  // The whole BLF, read into memory byte for byte.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Dropping the final 8 bytes leaves a file whose last frame is incomplete.
  const std::string cut = Write("cut.blf", bytes.substr(0, bytes.size() - 8));
  const std::string pcapng = Dir.Path() + "/out.pcapng";
  const TRun partial = Run({first, cut, "-o", pcapng});
  // The output is still written, yet the damaged input makes the exit status 1.
  EXPECT_EQ(partial.Status, std::optional<int>(1)) << partial.Err;
  // The message quotes the path and names the format the file was read as, then gives the byte
  // offset where reading stopped.
  EXPECT_NE(partial.Err.find("\"" + cut + "\" (read as blf): "), std::string::npos) << partial.Err;
  EXPECT_NE(partial.Err.find("byte offset"), std::string::npos) << partial.Err;
  const TRun back = Run({"-f", "candump", pcapng});
  EXPECT_EQ(SplitLines(back.Out).size(), 3u) << back.Out << back.Err;
}

// The second DBC redefines identifier 193 and has a 99-bit signal. one.dbc is given first on the
// command line.
TEST_F(DecodeToolTest, WarningsNameTheFileAndLine) {
  const std::string one = Write("one.dbc", kDbc);
  const std::string two = Write("two.dbc",
                                "BO_ 193 Again: 8 ECU\n"
                                "BO_ 512 Other: 1 ECU\n"
                                " SG_ X : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                                " SG_ Y : 0|99@1+ (1,0) [0|0] \"\" Vector__XXX\n");
  const std::string capture = Write("trace.log", "(1.000000) can0 200#05\n");
  // --dbc may be given more than once; the files are read in the order given.
  const TRun run = Run({"--dbc", one, "--dbc", two, "-f", "json", capture});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  // Each warning has the form path: line N: what. A skipped signal does not fail the run, so the
  // status stays 0.
  EXPECT_NE(run.Err.find(two + ": line 4: signal Y: length 99 outside 1..64, skipped\n"), std::string::npos) << run.Err;
  // The earlier definition keeps the identifier: Again is reported against Engine from one.dbc.
  EXPECT_NE(run.Err.find(two + ": line 1: message Again: identifier already defined by message Engine"),
            std::string::npos)
      << run.Err;
  // 0x200 = 512 is Other in the second file. X is byte 0, 0x05, so its value is 5.
  EXPECT_NE(run.Out.find("\"message\":\"Other\",\"signals\":{\"X\":5}"), std::string::npos) << run.Out;
}

// Status 1 is for inputs that cannot be read or are not what they should be, 2 for wrong usage,
// and 0 for --help.
TEST_F(DecodeToolTest, ExitStatuses) {
  const std::string dbc = Write("car.dbc", kDbc);
  const std::string capture = Write("trace.log", kCapture);
  const std::string prose = Write("notes.txt", "Nothing to see here.\n");
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err;  // part of standard error
  };
  // Each Err is matched as a substring of standard error, so the empty one for --help matches
  // whatever is written. For the directory case only the quoted path is required.
  const std::vector<Case> cases = {
      {{"--dbc", Dir.Path() + "/missing.dbc", capture}, 1, "Cannot read \"" + Dir.Path() + "/missing.dbc\""},
      {{"--dbc", prose, capture}, 1, "\"" + prose + "\" is not a DBC file"},
      {{"--dbc", dbc, Dir.Path() + "/missing.log"}, 1, "Cannot open \"" + Dir.Path() + "/missing.log\""},
      {{"--dbc", dbc, prose}, 1, "\"" + prose + "\" is not a candump log or Vector ASC file."},
      {{"--dbc", dbc, Dir.Path()}, 1, "\"" + Dir.Path() + "\""},
      {{"-f", "xml", capture}, 2, "invalid value for -f: xml"},
      {{"--dbc"}, 2, "option --dbc needs a value"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"-f", "blf", capture}, 2, "-f blf writes a binary file: give it with -o FILE"},
      {{"--dbc", dbc, "-f", "candump", capture}, 2, "--dbc does not apply"},
      {{"-i", "has space", "-f", "candump", capture}, 2, "invalid value for -i"},
      {{"--frames", capture}, 2, "--frames needs --layers"},
      {{"--isotp", "6F1:612:ext", capture}, 2, "--isotp needs --layers"},
      {{"--layers", "uds,can", capture}, 2, "unknown layer 'can'"},
      {{"--layers"}, 2, "option --layers needs a list"},
      {{"--layers", "all", "--isotp", "7E0", capture}, 2, "invalid ISO-TP pair"},
      {{"--layers", "all", "--isotp=6F1:612:far", capture}, 2, "invalid ISO-TP addressing"},
      {{"--layers", "all", "-f", "candump", capture}, 2, "--layers does not apply"},
      {{"--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    const TRun run = Run(c.Args);
    // On failure the expected text and the actual standard error are printed together.
    EXPECT_EQ(run.Status, std::optional<int>(c.Status)) << c.Err << "\n" << run.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
  }
}

// A request, a two-frame answer with its flow control, and a transfer that
// never ends; the user pair with extended addressing only counts with --isotp.
TEST_F(DecodeToolTest, LayersInterleaveWithFramesInTimeOrder) {
  // 7E0's single frame 03 22 F1 90 is a 3-byte request. 7E8's first frame announces 0x009 = 9
  // bytes: six travel in it and three in the consecutive frame 21, sent after the flow control 30.
  // 6F1 starts with the address byte 0x12, so its single frame is 02 10 03. The first frame at 2.0
  // s announces 0x014 = 20 bytes but carries only six.
  const std::string capture = Write("diag.log",
                                    "(1.000000) can0 7E0#0322F190AAAAAAAA\n"
                                    "(1.010000) can0 7E8#100962F190574442\n"
                                    "(1.020000) can0 7E0#300000AAAAAAAAAA\n"
                                    "(1.030000) can0 7E8#2131323334AAAAAA\n"
                                    "(1.040000) can0 6F1#1202100300000000\n"
                                    "(2.000000) can0 7E8#1014620102030405\n"
                                    "(4.000000) can0 123#01\n");
  // --frames also prints the CAN frames, so the output has seven frame lines and three layer
  // lines. 6F1's frame yields no layer line here, since no --isotp names its pair.
  TRun run = Run({"--layers", "uds", "--frames", capture});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  std::vector<std::string> lines = SplitLines(run.Out);
  ASSERT_EQ(lines.size(), 10u) << run.Out;
  EXPECT_EQ(lines[0], "1.000000  7E0        8  03 22 F1 90 AA AA AA AA");
  // A layer line follows the frame it came from and has the same time. The arrow, UTF-8 for →,
  // points from the sender to the receiver.
  EXPECT_EQ(lines[1], "1.000000  7E0 \xE2\x86\x92 7E8  UDS  ReadDataByIdentifier  F190");
  // The answer is reported at 1.030000, the frame that completes its nine bytes, not at its first
  // frame.
  EXPECT_EQ(lines[5], "1.030000  7E8 \xE2\x86\x92 7E0  UDS  ReadDataByIdentifier response  F190 = \"WDB123\"");
  // The unfinished transfer is reported at 3.000000, one second after its first frame. It comes
  // before the 4.000000 frame, so time order holds.
  EXPECT_EQ(lines[8], "3.000000  7E8 \xE2\x86\x92 7E0  ISO-TP  timeout  6 of 20 bytes  62 01 02 03 04 05");
  // Only the start is checked: the time and the identifier's first digits.
  EXPECT_EQ(lines[9].substr(0, 12), "4.000000  12");

  // Without --frames only layer lines are printed. --isotp 6F1:612:ext adds a pair with extended
  // addressing, so 6F1's frame now decodes.
  run = Run({"--layers", "all", "--isotp", "6F1:612:ext", "-f", "json", capture});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  lines = SplitLines(run.Out);
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  // id 1777 = 0x6F1 and to 1554 = 0x612. address 18 = 0x12, the first data byte. sid 16 = 0x10,
  // with subfunction 3 taken from the next byte.
  EXPECT_EQ(lines[2],
            "{\"t\":1.040000,\"layer\":\"uds\",\"id\":1777,\"extended\":false,\"to\":1554,\"address\":18,"
            "\"frames\":1,\"length\":2,\"data\":\"1003\",\"sid\":16,\"service\":\"DiagnosticSessionControl\","
            "\"response\":false,\"negative\":false,\"subfunction\":3,"
            "\"subfunction_name\":\"extendedDiagnosticSession\",\"suppress\":false}");
}

// Files that are no capture end the run with status 1 and say where, however
// they are made; a byte-order mark costs no frame.
TEST_F(DecodeToolTest, FilesThatAreNoCaptureOrStartWithAMark) {
  // One valid line, 23 bytes including its newline, placed before or after the bad content.
  const std::string frame = "(1.000000) can0 123#11\n";
  // 200,000 bytes with no newline exceed the 64 KiB (65,536-byte) line limit, starting at byte 0.
  const std::string lineless = Write("lineless.log", std::string(200000, 'A'));
  // The frame line is read first, so the overlong line of NULs starts at byte 23, which is
  // frame.size().
  const std::string nuls = Write("nuls.log", frame + std::string(200000, '\0'));
  // 1 MiB + 1 empty lines push the only frame past the first MiB, so the file is rejected even
  // though a frame follows.
  const std::string blank = Write("blank.log", std::string((1 << 20) + 1, '\n') + frame);
  struct Case {
    std::string Path;
    int Status;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {lineless, 1, "\"" + lineless + "\" is not a capture: the line at byte 0 is longer than 64 KiB.\n"},
      {nuls, 1, "\"" + nuls + "\" is not a capture: the line at byte " + std::to_string(frame.size()) +
                    " is longer than 64 KiB.\n"},
      {"/dev/zero", 1, "\"/dev/zero\" is not a capture: the line at byte 0 is longer than 64 KiB.\n"},
      {blank, 1, "\"" + blank + "\" is not a candump log or Vector ASC file: no frame in its first 1 MiB.\n"},
      {Write("empty.log", ""), 0, "0 frames"},
      {Write("marked.log", "\xEF\xBB\xBF" + frame + frame), 0,
       "2 frames; skipped: 0 lines not understood, 0 CAN FD frames, 0 error frames"},
  };
  for (const Case& c : cases) {
    // Every case is forced to candump output, so only the content of the file decides the result.
    const TRun run = Run({"-f", "candump", c.Path});
    EXPECT_EQ(run.Status, std::optional<int>(c.Status)) << c.Path << "\n" << run.Err;
    EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
  }
}

// A conversion keeps every frame's time and order, also those before the
// first frame (an ASC file is dated by its earliest frame; from standard
// input, which is read once, such a frame gets a negative offset), and a
// classic frame's DLC above 8 in candump's own notation.
TEST_F(DecodeToolTest, ConversionsKeepTimesBeforeTheFirstFrameAndRawDlcs) {
  // The times are out of order. The third line ends in _C, and the fourth, a remote frame, ends in
  // _F.
  const std::string candump =
      "(1436509052.000000) can0 100#11\n"
      "(1436509051.000000) can0 101#22\n"  // a second before the first
      "(1436509053.500000) can0 102#1122334455667788_C\n"
      "(1436509050.250000) can0 103#R8_F\n";
  const std::string log = Write("steps-back.log", candump);
  const TRun same = Run({"-f", "candump", log});
  ASSERT_EQ(same.Status, std::optional<int>(0)) << same.Err;
  // Candump to candump is byte-identical: order, times and the _C and _F marks are all kept.
  EXPECT_EQ(same.Out, candump);

  // When the input is a file, the header is dated by the earliest frame, 1436509050.25, so every
  // offset is zero or more.
  const TRun asc = Shell("TZ=UTC " + kBin + "/kestrune-decode -f asc " + log);
  ASSERT_EQ(asc.Status, std::optional<int>(0)) << asc.Err;
  const std::vector<std::string> lines = SplitLines(asc.Out);
  ASSERT_EQ(lines.size(), 9u) << asc.Out;
  EXPECT_EQ(lines[0], "date Fri Jul 10 06:17:30.250 am 2015") << "the earliest frame's time";
  // 100 is at 1436509052.0, 1.75 s after the earliest frame. 101 is 0.75 s after it, and 103 is
  // the earliest frame itself, at 0.
  EXPECT_EQ(lines[4], "   1.750000 1  100             Rx   d 1 11");
  EXPECT_EQ(lines[5], "   0.750000 1  101             Rx   d 1 22");
  EXPECT_EQ(lines[7], "   0.000000 1  103             Rx   r 8");
  // Back in candump, absolute times and order survive but the _C and _F marks do not.
  const TRun back = Shell("TZ=UTC " + kBin + "/kestrune-decode -f candump " + Write("back.asc", asc.Out));
  ASSERT_EQ(back.Status, std::optional<int>(0)) << back.Err;
  // ASC cannot carry the raw DLCs: its readers would take them as CAN FD lengths.
  EXPECT_EQ(back.Out,
            "(1436509052.000000) can0 100#11\n"
            "(1436509051.000000) can0 101#22\n"
            "(1436509053.500000) can0 102#1122334455667788\n"
            "(1436509050.250000) can0 103#R8\n");

  // From standard input the header takes the first frame's time, 1436509052.0, and frame 101, a
  // second before it, gets −1.000000.
  const TRun streamed = Shell("TZ=UTC " + kBin + "/kestrune-decode -f asc < " + log);
  ASSERT_EQ(streamed.Status, std::optional<int>(0)) << streamed.Err;
  const std::vector<std::string> streamedLines = SplitLines(streamed.Out);
  ASSERT_EQ(streamedLines.size(), 9u) << streamed.Out;
  EXPECT_EQ(streamedLines[0], "date Fri Jul 10 06:17:32.000 am 2015") << "the first frame's time";
  EXPECT_EQ(streamedLines[5], "  -1.000000 1  101             Rx   d 1 22");
  const TRun streamedBack =
      Shell("TZ=UTC " + kBin + "/kestrune-decode -f candump " + Write("streamed.asc", streamed.Out));
  ASSERT_EQ(streamedBack.Status, std::optional<int>(0)) << streamedBack.Err;
  // Both ASC routes give back the same candump.
  EXPECT_EQ(streamedBack.Out, back.Out);
}

// What the DBC says that no bus can carry is a warning on standard error,
// once, naming the file and the line; the rest still decodes, and Vector's
// long names are the names.
TEST_F(DecodeToolTest, DbcWarningsForWhatNoFrameCarriesAndLongNames) {
  // The file has a BU_ list continued on a second line, the identifier 4294967295, a signal
  // running past eight bytes, a 1786-byte message, and long names given by BA_ attributes.
  const std::string dbc = Write("vector.dbc",
                                "BU_: ECU1 ECU2\n"
                                "  ECU3\n"
                                "BO_ 4294967295 AllOnes: 8 ECU1\n"
                                "BO_ 200 Eight: 8 ECU1\n"
                                " SG_ NEW_SIGNAL_4 : 56|5@0+ (1,0) [0|31] \"\" ECU2\n"
                                " SG_ Inside : 0|8@1+ (1,0) [0|0] \"\" ECU2\n"
                                "BO_ 300 Huge: 1786 ECU1\n"
                                "BA_ \"SystemMessageLongSymbol\" BO_ 200 \"Eight_AndAWholeLotMoreThanThirtyTwo\";\n"
                                "BA_ \"SystemSignalLongSymbol\" SG_ 200 Inside \"Inside_WithItsLongNameFromTheAttribute\";\n");
  // 0x0C8 = 200 is Eight, and Inside is byte 0, 0x01.
  const std::string capture = Write("trace.log", "(1.000000) can0 0C8#01020304050607FF\n");
  const TRun run = Run({"--dbc", dbc, "-f", "json", capture});
  ASSERT_EQ(run.Status, std::optional<int>(0)) << run.Err;
  EXPECT_EQ(SplitLines(run.Err),
            (std::vector<std::string>{
                dbc + ": line 3: message AllOnes: identifier 2147483647 above 536870911 (0x1FFFFFFF); kept, but no "
                      "frame can match it",
                dbc + ": line 5: signal NEW_SIGNAL_4 of message Eight: runs past the message's 8 bytes (needs 9); "
                      "never decoded",
                dbc + ": line 7: message Huge: length 1786 above 1785 bytes, the longest J1939 transport message",
                "kestrune-decode: 1 frames; skipped: 0 lines not understood, 0 CAN FD frames, 0 error frames",
            }));
  // The long names from the attributes replace both the message name and the signal name in the
  // output.
  EXPECT_NE(run.Out.find("\"message\":\"Eight_AndAWholeLotMoreThanThirtyTwo\","
                         "\"signals\":{\"Inside_WithItsLongNameFromTheAttribute\":1}"),
            std::string::npos)
      << run.Out;
}

// /dev/full fails every write, so the failure only shows up if the tool checks its output.
TEST_F(DecodeToolTest, OutputThatCannotBeWrittenIsAnError) {
  const std::string capture = Write("trace.log", kCapture);
  const TRun run = Shell(kBin + "/kestrune-decode " + capture + " > /dev/full");
  // Status 5 is the code this run expects for output that cannot be written.
  EXPECT_EQ(run.Status, std::optional<int>(5)) << run.Err;
  EXPECT_NE(run.Err.find("cannot write the output"), std::string::npos) << run.Err;
}

}  // namespace
