#pragma once
// A scripted adapter for connection tests: a pseudo-terminal whose adapter end
// is served by one thread. It collects the commands the monitor writes (21-byte
// frames) and answers each as the test arranged, after an optional delay. The
// test may also queue bytes of its own, or hang the line up. All writes and the
// hang-up go through the adapter's own thread, so the test never touches the
// adapter end directly.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PseudoTerminal.h"
#include "protocol/KestrunePacket.h"
#include "protocol/KestruneWire.h"

namespace TestSupport {

inline TCanFrame MakeFrame(uint32_t id, std::vector<uint8_t> data = {}, bool standard = false) {
  TCanFrame f;
  f.Id = id;
  f.Dlc = static_cast<int32_t>(data.size());
  std::copy_n(data.begin(), std::min<size_t>(data.size(), 8), f.Data);
  f.Standard = standard;
  return f;
}

inline std::vector<uint8_t> ServiceFrameBytes(uint32_t id) {
  std::vector<uint8_t> out;
  Wire::AppendFrame(out, MakeFrame(id), true);
  return out;
}

inline std::vector<uint8_t> DataFrameBytes(const TCanFrame& frame) {
  std::vector<uint8_t> out;
  Wire::AppendFrame(out, frame, false);
  return out;
}

class TScriptedAdapter {
 public:
  using Clock = std::chrono::steady_clock;

  TScriptedAdapter() : Worker([this] { Run(); }) {}
  ~TScriptedAdapter() {
    Quit.store(true);
    Worker.join();
  }
  TScriptedAdapter(const TScriptedAdapter&) = delete;
  TScriptedAdapter& operator=(const TScriptedAdapter&) = delete;

  bool IsOpen() const { return Pty.IsOpen(); }
  const std::string& PortPath() const { return Pty.PortPath(); }

  // When a command with this identifier arrives, send `reply` delayMs later.
  void OnCommand(uint32_t id, std::vector<uint8_t> reply, int delayMs = 0) {
    std::lock_guard<std::mutex> guard(Lock);
    Replies[id] = {std::move(reply), delayMs};
  }
  // Acknowledge the command with a service frame of its identifier.
  void Ack(uint32_t id, int delayMs = 0) { OnCommand(id, ServiceFrameBytes(id), delayMs); }

  // Sends bytes now (delayMs later), in order with everything queued before.
  void Send(std::vector<uint8_t> bytes, int delayMs = 0) {
    std::lock_guard<std::mutex> guard(Lock);
    Queue(std::move(bytes), delayMs);
  }
  // Closes the adapter end after what is queued has gone out: an unplugged adapter.
  void HangUp() {
    std::lock_guard<std::mutex> guard(Lock);
    HangUpRequested = true;
  }

  // The identifiers of the commands received so far, in order.
  std::vector<uint32_t> Commands() {
    std::lock_guard<std::mutex> guard(Lock);
    return Received;
  }
  // The complete 21-byte commands received so far.
  std::vector<std::vector<uint8_t>> CommandBytes() {
    std::lock_guard<std::mutex> guard(Lock);
    return ReceivedBytes;
  }
  // Every byte the monitor wrote, frames or not.
  size_t BytesReceived() {
    std::lock_guard<std::mutex> guard(Lock);
    return RawCount;
  }
  bool WaitForCommands(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Received.size() >= count; });
  }
  bool WaitHungUp(int timeoutMs) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return HungUp; });
  }

 private:
  struct TReply {
    std::vector<uint8_t> Bytes;
    int DelayMs = 0;
  };
  struct TOutgoing {
    Clock::time_point Due;
    std::vector<uint8_t> Bytes;
  };

  // Caller holds Lock. Keeps the order of sending even when delays differ.
  void Queue(std::vector<uint8_t> bytes, int delayMs) {
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
    if (!Outgoing.empty()) due = std::max(due, Outgoing.back().Due);
    Outgoing.push_back({due, std::move(bytes)});
  }

  void Run() {
    uint8_t buf[256];
    while (!Quit.load()) {
      if (Pty.IsOpen()) {
        const long n = Pty.Read(buf, sizeof buf, 2);
        if (n > 0) Take(buf, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      std::vector<std::vector<uint8_t>> due;
      bool hangUp = false;
      {
        std::lock_guard<std::mutex> guard(Lock);
        const auto now = Clock::now();
        while (!Outgoing.empty() && Outgoing.front().Due <= now) {
          due.push_back(std::move(Outgoing.front().Bytes));
          Outgoing.erase(Outgoing.begin());
        }
        hangUp = HangUpRequested && Outgoing.empty() && !HungUp;
      }
      for (const auto& bytes : due)
        if (Pty.IsOpen()) Pty.Write(bytes.data(), bytes.size());
      if (hangUp) {
        Pty.Close();
        std::lock_guard<std::mutex> guard(Lock);
        HungUp = true;
        Changed.notify_all();
      }
    }
  }

  // Finds complete commands in the bytes from the monitor. Commands go out
  // unescaped: header, body, checksum, trailer.
  void Take(const uint8_t* bytes, size_t count) {
    Pending.insert(Pending.end(), bytes, bytes + count);
    std::lock_guard<std::mutex> guard(Lock);
    RawCount += count;
    size_t i = 0;
    while (Pending.size() - i >= 21) {
      const uint8_t* w = Pending.data() + i;
      if (w[0] == 0xAA && w[1] == 0xAA && w[19] == 0x55 && w[20] == 0x55 && w[18] == WireChecksum(w + 2)) {
        const uint32_t id = static_cast<uint32_t>(w[2]) | static_cast<uint32_t>(w[3]) << 8 |
                            static_cast<uint32_t>(w[4]) << 16 | static_cast<uint32_t>(w[5]) << 24;
        Received.push_back(id);
        ReceivedBytes.emplace_back(w, w + 21);
        const auto reply = Replies.find(id);
        if (reply != Replies.end()) Queue(reply->second.Bytes, reply->second.DelayMs);
        i += 21;
      } else {
        ++i;
      }
    }
    Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(i));
    Changed.notify_all();
  }

  Platform::TPseudoTerminal Pty;  // adapter end: used by Worker only after construction
  std::vector<uint8_t> Pending;   // Worker only

  std::mutex Lock;  // guards everything below
  std::condition_variable Changed;
  std::map<uint32_t, TReply> Replies;
  std::vector<TOutgoing> Outgoing;
  std::vector<uint32_t> Received;
  std::vector<std::vector<uint8_t>> ReceivedBytes;
  size_t RawCount = 0;
  bool HangUpRequested = false;
  bool HungUp = false;

  std::atomic<bool> Quit{false};
  std::thread Worker;  // last: starts once everything above exists
};

}  // namespace TestSupport
