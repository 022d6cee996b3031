// Recording while capturing: a follower reads every entry of the trace list
// once, in order, while the reader thread appends and the consumer clears;
// the recorder built on it writes every frame from its start on to a file
// that grows as the frames come, and a file that cannot be written stops the
// recording without touching the capture.

#include "record/TraceRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureReader.h"
#include "support/TempFile.h"

namespace {

using TestSupport::TTempFile;
using Clock = std::chrono::steady_clock;

// Frame `seq` carries its sequence number in data bytes 0..3 and is stamped `seq` ms.
TCanFrame SeqFrame(uint32_t seq) {
  TCanFrame f;
  f.Id = seq % 3 == 0 ? 0x18FEF100 + seq % 7 : seq % 0x800;
  f.Standard = seq % 3 != 0;
  f.Dlc = 8;
  for (int i = 0; i < 4; ++i) f.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
  f.TimeStamp = seq;
  return f;
}

uint32_t SeqOf(const uint8_t* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

// The reader thread: appends frames first..last-1, now and then yielding.
class TFeeder {
 public:
  TFeeder(TKestruneTraceList& list, uint32_t first, uint32_t last)
      : Thread([&list, first, last, this] {
          for (uint32_t seq = first; seq < last; ++seq) {
            list.AddFrame(SeqFrame(seq));
            if (seq % 256 == 0) std::this_thread::yield();
          }
          Done = true;
        }) {}
  ~TFeeder() { Thread.join(); }
  std::atomic<bool> Done{false};

 private:
  std::thread Thread;
};

bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<TCaptureFrame> ReadCapture(const std::string& path, std::string* error = nullptr) {
  TCaptureReader reader;
  std::vector<TCaptureFrame> frames;
  if (!reader.Open(path)) return frames;
  TCaptureFrame f;
  while (reader.Next(f)) frames.push_back(f);
  if (error) *error = reader.Error() + (reader.Counts().BadLines > 0 ? " bad lines" : "");
  return frames;
}

TEST(TraceFollow, ClearedEntriesComeFirstAndRunsOutliveTheClear) {
  TKestruneTraceList list;
  for (uint32_t seq = 0; seq < 10; ++seq) list.AddFrame(SeqFrame(seq));
  ASSERT_TRUE(list.StartFollowing(4));
  EXPECT_FALSE(list.StartFollowing());  // one follower at a time

  int32_t count = 0;
  const TKestruneTraceItem* run = list.Follow(count);
  ASSERT_EQ(count, 6);
  list.Clear();
  // The run handed out before the Clear is still there.
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(SeqOf(run[i].DataBytes()), 4u + i);

  for (uint32_t seq = 10; seq < 13; ++seq) list.AddFrame(SeqFrame(seq));
  run = list.Follow(count);
  ASSERT_EQ(count, 3);
  for (uint32_t seq = 13; seq < 15; ++seq) list.AddFrame(SeqFrame(seq));
  list.Clear();  // 13 and 14 were never handed out
  list.AddFrame(SeqFrame(15));
  std::vector<uint32_t> seen;
  while ((run = list.Follow(count)) != nullptr)
    for (int32_t i = 0; i < count; ++i) seen.push_back(SeqOf(run[i].DataBytes()));
  EXPECT_EQ(seen, std::vector<uint32_t>({13, 14, 15}));
  list.StopFollowing();
  EXPECT_EQ(list.Follow(count), nullptr);
  EXPECT_TRUE(list.StartFollowing());
  list.StopFollowing();
}

TEST(TraceFollow, EveryEntryOnceInOrderWhileTheConsumerClears) {
  constexpr uint32_t kFrames = 400000;
  TKestruneTraceList list;
  ASSERT_TRUE(list.StartFollowing());
  std::atomic<bool> feederDone{false};
  std::vector<uint32_t> gaps;
  uint32_t seen = 0;
  std::thread follower([&] {
    int32_t count = 0;
    for (;;) {
      const bool last = feederDone.load();
      const TKestruneTraceItem* run = list.Follow(count);
      if (run == nullptr) {
        if (last) break;
        std::this_thread::yield();
        continue;
      }
      for (int32_t i = 0; i < count; ++i, ++seen)
        if (SeqOf(run[i].DataBytes()) != seen && gaps.size() < 10) gaps.push_back(seen);
    }
  });
  {
    TFeeder feeder(list, 0, kFrames);
    // The consumer clears now and then, as the Clear trace button does: at
    // list sizes just before, just after and well past a chunk's end, so the
    // follower's runs certainly cross chunk boundaries, in the list and in
    // what a clear took away, whatever the threads' speeds.
    constexpr int32_t kRun = TKestruneTraceList::kRunSize;
    const int32_t sizes[] = {1, kRun - 1, kRun + 1, 100, 3 * kRun + 5};
    int clears = 0;
    int crossing = 0;
    while (!feeder.Done) {
      const int32_t size = sizes[clears % std::size(sizes)];
      while (!feeder.Done && list.Count() < size) std::this_thread::sleep_for(std::chrono::microseconds(100));
      if (list.Count() > kRun) ++crossing;
      list.Clear();
      ++clears;
    }
    EXPECT_GE(crossing, 2) << "clears past a chunk's end";
    feederDone = true;
  }
  follower.join();
  list.StopFollowing();
  EXPECT_EQ(seen, kFrames);
  EXPECT_TRUE(gaps.empty()) << "first out of order at " << gaps.front();
}

TEST(TraceRecorder, WritesEveryFrameFromItsStartInEveryFormat) {
  constexpr uint32_t kBefore = 1000;
  constexpr uint32_t kFrames = 100000;
  const TTimeAnchor anchor{0, 1'600'000'000'000'000};
  for (const TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Asc, TTraceFormat::Trc, TTraceFormat::Pcapng,
                                    TTraceFormat::Pcap, TTraceFormat::Blf}) {
    SCOPED_TRACE(TraceFormatName(format));
    TTempFile file("recorder");
    TKestruneTraceList list;
    for (uint32_t seq = 0; seq < kBefore; ++seq) list.AddFrame(SeqFrame(seq));
    TTraceRecorder recorder;
    ASSERT_TRUE(recorder.Start(list, format, file.Name(), anchor, "can0")) << recorder.Error();
    {
      TFeeder feeder(list, kBefore, kBefore + kFrames);
      while (!feeder.Done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        list.Clear();
      }
    }
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();
    const TTraceRecorder::TStatus status = recorder.Status();
    EXPECT_FALSE(status.Recording);
    EXPECT_EQ(status.Frames, kFrames);
    EXPECT_EQ(status.Bytes, std::filesystem::file_size(file.Name()));

    std::string error;
    const std::vector<TCaptureFrame> frames = ReadCapture(file.Name(), &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(frames.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
      const uint32_t seq = kBefore + i;
      const TCanFrame want = SeqFrame(seq);
      const TCanFrame& got = frames[i].Frame;
      ASSERT_EQ(SeqOf(got.Data), seq) << i;
      ASSERT_EQ(got.Id, want.Id) << i;
      ASSERT_EQ(got.Standard, want.Standard) << i;
      ASSERT_EQ(frames[i].RelativeMicros, int64_t{i} * 1000) << i;
    }
    if (format == TTraceFormat::Candump) {
      EXPECT_EQ(frames[0].Micros, anchor.WallMicros + int64_t{kBefore} * 1000);
    }
  }
}

// Rotation: numbered parts, each readable alone, that together hold every
// frame once, in order; the status names the part being written.
TEST(TraceRecorder, RotationCutsNumberedPartsWithoutGapOrRepeat) {
  constexpr uint32_t kFrames = 30000;
  const TTimeAnchor anchor{0, 1'600'000'000'000'000};
  for (const TTraceFormat format : {TTraceFormat::Candump, TTraceFormat::Blf}) {
    SCOPED_TRACE(TraceFormatName(format));
    TTempFile file("recorder-rotates");
    const std::string path = file.Name() + TraceFormatExtension(format);
    TKestruneTraceList list;
    TTraceRecorder recorder;
    TRecordOptions options;
    // BLF's compressed containers hold some 3000 of these frames in 10 kB.
    options.Rotation.MaxBytes = format == TTraceFormat::Blf ? 10'000 : 200'000;
    ASSERT_TRUE(recorder.Start(list, format, path, anchor, "can0", -1, options)) << recorder.Error();
    EXPECT_EQ(recorder.CurrentFile(), NumberedPath(path, 1));
    { TFeeder feeder(list, 0, kFrames); }
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();
    const TTraceRecorder::TStatus status = recorder.Status();
    EXPECT_EQ(status.Frames, kFrames);
    ASSERT_GE(status.Parts, 3u);
    EXPECT_EQ(recorder.CurrentFile(), NumberedPath(path, status.Parts));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(NumberedPath(path, status.Parts + 1)));
    uint32_t next = 0;
    for (uint32_t part = 1; part <= status.Parts; ++part) {
      const std::string name = NumberedPath(path, part);
      std::string error;
      const std::vector<TCaptureFrame> frames = ReadCapture(name, &error);
      EXPECT_EQ(error, "") << name;
      EXPECT_FALSE(frames.empty()) << name;
      for (const TCaptureFrame& f : frames) ASSERT_EQ(SeqOf(f.Frame.Data), next++) << name;
      std::filesystem::remove(name);
    }
    EXPECT_EQ(next, kFrames);
  }
}

// Triggers: from a second before the start frame to half a second after the
// stop frame, nothing else; then the recording ends by itself.
TEST(TraceRecorder, TriggersKeepTheirWindowAndEndTheRecording) {
  const TTimeAnchor anchor{0, 1'600'000'000'000'000};
  TTempFile file("recorder-trigger");
  TKestruneTraceList list;
  TTraceRecorder recorder;
  TRecordOptions options;
  options.Triggered = true;
  std::string error;
  ASSERT_TRUE(options.Trigger.StartOn.emplace().Parse("7E0", error));
  ASSERT_TRUE(options.Trigger.StopOn.emplace().Parse("7E1", error));
  options.Trigger.PreMicros = 1'000'000;
  options.Trigger.PostMicros = 500'000;
  ASSERT_TRUE(recorder.Start(list, TTraceFormat::Pcapng, file.Name(), anchor, "can0", -1, options));
  auto frame = [](uint32_t seq) {
    TCanFrame f = SeqFrame(seq);
    f.Id = seq == 5000 ? 0x7E0 : seq == 8000 ? 0x7E1 : 0x100;
    f.Standard = true;
    return f;
  };
  for (uint32_t seq = 0; seq < 5000; ++seq) list.AddFrame(frame(seq));
  EXPECT_TRUE(WaitFor([&] { return recorder.Status().Frames == 0 && !recorder.Status().Started; }, 300));
  for (uint32_t seq = 5000; seq < 10000; ++seq) list.AddFrame(frame(seq));
  ASSERT_TRUE(WaitFor([&] { return recorder.Status().Finished; }));
  EXPECT_TRUE(recorder.Status().Started);
  ASSERT_TRUE(recorder.Stop()) << recorder.Error();
  const std::vector<TCaptureFrame> frames = ReadCapture(file.Name(), &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(frames.size(), 8500u - 4000u + 1u);
  for (uint32_t i = 0; i < frames.size(); ++i) ASSERT_EQ(SeqOf(frames[i].Frame.Data), 4000 + i);
  EXPECT_EQ(recorder.Status().Frames, frames.size());
}

TEST(TraceRecorder, TheFileGrowsWhileRecording) {
  TTempFile file("recorder-grows");
  TKestruneTraceList list;
  TTraceRecorder recorder;
  ASSERT_TRUE(recorder.Start(list, TTraceFormat::Candump, file.Name(), TTimeAnchor{0, 1'600'000'000'000'000}));
  for (uint32_t seq = 0; seq < 500; ++seq) list.AddFrame(SeqFrame(seq));
  // Without a Stop: what a crash now would leave behind, whole lines only.
  EXPECT_TRUE(WaitFor([&] { return ReadCapture(file.Name()).size() == 500; }));
  std::ifstream in(file.Name(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().back(), '\n');
  EXPECT_EQ(recorder.Status().Bytes, text.str().size());
  EXPECT_TRUE(recorder.Stop());
}

// The promise "a crash loses at most the last 200 ms": a frame appended just
// after a hand-over reaches the file with the next one. Each try waits for
// a frame to arrive in the file and appends the next one at once, so it
// measures a whole interval; the best of a few tries leaves room for a busy
// machine (or a sanitizer) without letting a longer interval through.
TEST(TraceRecorder, HandsFramesToTheSystemEvery200Ms) {
  constexpr auto kPromise = std::chrono::milliseconds(200);
  constexpr auto kSlack = std::chrono::milliseconds(100);
  TTempFile file("recorder-interval");
  TKestruneTraceList list;
  TTraceRecorder recorder;
  ASSERT_TRUE(recorder.Start(list, TTraceFormat::Candump, file.Name(), TTimeAnchor{0, 1'600'000'000'000'000}));
  auto size = [&] { return std::filesystem::file_size(file.Name()); };
  auto best = Clock::duration::max();
  std::vector<long long> tries;
  for (uint32_t seq = 0; seq < 6; ++seq) {
    const auto before = size();
    const auto appended = Clock::now();
    list.AddFrame(SeqFrame(seq));
    ASSERT_TRUE(WaitFor([&] { return size() > before; })) << "frame " << seq << " never reached the file";
    const auto took = Clock::now() - appended;
    // The first frame may land in the middle of an interval.
    if (seq == 0) continue;
    tries.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    best = std::min(best, took);
  }
  EXPECT_LE(best, kPromise + kSlack) << "ms per try: " << ::testing::PrintToString(tries);
  EXPECT_TRUE(recorder.Stop());
  EXPECT_EQ(ReadCapture(file.Name()).size(), 6u);
}

TEST(TraceRecorder, FailuresStopTheRecordingNotTheCapture) {
  TKestruneTraceList list;
  TTraceRecorder recorder;
  TTempFile file("recorder-fails");
  const std::string missing = file.Name() + "-folder/capture.log";
  EXPECT_FALSE(recorder.Start(list, TTraceFormat::Candump, missing, TTimeAnchor{}));
  EXPECT_NE(recorder.Error().find(missing), std::string::npos) << recorder.Error();
  EXPECT_FALSE(recorder.Status().Recording);

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(recorder.Start(list, TTraceFormat::Asc, "/dev/full", TTimeAnchor{}));
  for (uint32_t seq = 0; seq < 100; ++seq) list.AddFrame(SeqFrame(seq));
  EXPECT_TRUE(WaitFor([&] { return recorder.Status().Failed; }));
  EXPECT_TRUE(recorder.Status().Recording);  // until the owner stops it
  EXPECT_FALSE(recorder.Stop());
  EXPECT_NE(recorder.Error().find("\"/dev/full\": No space left on device. The recording has stopped."),
            std::string::npos)
      << recorder.Error();
  // The capture goes on, and the list can be followed again.
  for (uint32_t seq = 100; seq < 200; ++seq) list.AddFrame(SeqFrame(seq));
  EXPECT_EQ(list.Count(), 200);
  EXPECT_TRUE(recorder.Start(list, TTraceFormat::Candump, file.Name(), TTimeAnchor{}));
  EXPECT_TRUE(recorder.Stop());
}

}  // namespace
