// Task threads take over, clear and reset the parser while the reader thread
// feeds it. Once a hook change has returned, the old handler must be neither
// running nor called again: its owner may be destroyed right after.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Tick.h"
#include "protocol/KestrunePacketParser.h"
#include "protocol/KestruneWire.h"

namespace {

constexpr uint32_t kAckId = 0x01FFFEFF;

struct Handler {
  std::atomic<bool> Retired{false};
  std::atomic<int> Calls{0};
  // Plain on purpose: written by the reader inside the hook, read by the
  // changing thread after the change returned. ThreadSanitizer checks that the
  // change orders the two.
  int Seen = 0;
  std::atomic<int>* Violations = nullptr;

  void OnServiceFrame(const TCanFrame& f) {
    if (Retired.load()) Violations->fetch_add(1);
    if (f.Id != kAckId) Violations->fetch_add(1);
    ++Seen;
    Calls.fetch_add(1);
    std::this_thread::yield();  // give a change the chance to arrive while we run
    if (Retired.load()) Violations->fetch_add(1);
  }
  TCanFrameEvent Hook() { return TCanFrameEvent::Of<&Handler::OnServiceFrame>(this); }
};

TEST(ParserThreaded, HookChangesAndResetsFromAnotherThreadWhileTheReaderFeeds) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 32; ++i) {
    TCanFrame f;
    f.Id = kAckId;
    f.Dlc = 8;
    f.Data[0] = 0xA5;  // escapes on the wire
    f.Data[1] = static_cast<uint8_t>(i);
    Wire::AppendFrame(stream, f, true);
  }

  constexpr int kHandlers = 300;
  std::atomic<int> violations{0};
  std::vector<Handler> handlers(kHandlers);  // never grown while the reader runs
  for (Handler& h : handlers) h.Violations = &violations;

  TKestrunePacketParser parser;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    size_t round = 0;
    while (!stop.load()) {
      if (++round % 2 == 0) {
        for (uint8_t b : stream) parser.PutByte(b);
      } else {
        for (size_t i = 0; i < stream.size(); i += 64) {
          parser.PutBytes(stream.data() + i, std::min<size_t>(64, stream.size() - i));
        }
      }
    }
  });

  auto retire = [&](Handler& h) {
    h.Retired.store(true);
    // No call can be running or start now, so the plain count is settled.
    EXPECT_EQ(h.Seen, h.Calls.load());
  };

  Handler* current = nullptr;
  for (int k = 0; k < kHandlers; ++k) {
    Handler& next = handlers[k];
    parser.ResetBuffer();  // as a task thread does before it takes the hook
    parser.SetOnServiceFrame(next.Hook());
    if (current) retire(*current);
    current = &next;

    // A generous bound, but per handler: a parser that stops delivering
    // fails here, at the first handler left without a frame.
    const uint32_t start = Platform::GetTickCount();
    while (next.Calls.load() == 0 && Platform::GetTickCount() - start < 30000) std::this_thread::yield();
    if (next.Calls.load() == 0) {
      ADD_FAILURE() << "handler " << k << " got no frame within 30 s";
      break;
    }

    if (k % 3 == 2) {
      // Leaving task: clears only its own hook; a stale one changes nothing.
      EXPECT_FALSE(parser.ClearOnServiceFrameIf(handlers[k - 1].Hook()));
      EXPECT_TRUE(parser.ClearOnServiceFrameIf(next.Hook()));
      retire(next);
      current = nullptr;
    }
  }
  stop.store(true);
  reader.join();

  EXPECT_EQ(violations.load(), 0);
}

}  // namespace
