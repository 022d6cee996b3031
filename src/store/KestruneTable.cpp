#include "store/KestruneTable.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {
// About two UI ticks of a saturated 1 Mbit/s bus, so the queues rarely grow.
constexpr std::size_t kQueueReserve = 4096;
// The largest average whose rounded value is still a signed 32-bit count.
constexpr int64_t kLargestPeriodFine = int64_t{INT32_MAX} << TKestruneTableItem::kPeriodFractionBits;
}  // namespace

uint32_t RowKey(uint32_t id, bool remote, bool standard) {
  return (id << 2) | (standard ? 0u : 2u) | (remote ? 0u : 1u);
}

TKestruneTableItem::TKestruneTableItem(uint32_t id, bool remote, bool standard)
    : FKey(RowKey(id, remote, standard)), FId(id), FRemote(remote), FStandard(standard) {}

void TKestruneTableItem::ApplyFrame(const TCanFrame& frame) {
  // A row that has seen 2^31-1 frames keeps that count instead of overflowing
  // into a negative number.
  if (FCount < INT32_MAX) ++FCount;
  FDlc = frame.Dlc > 8 ? 8 : frame.Dlc;
  // Bytes beyond Dlc keep what an earlier frame left there.
  for (int32_t i = 0; i < FDlc; ++i) FData[i] = frame.Data[i];
  if (FCount >= 2) {
    // Unsigned arithmetic so that a tick counter wrap between two frames
    // still yields the true interval.
    const uint32_t interval = frame.TimeStamp - FLastTimeStamp;
    const int64_t target = static_cast<int64_t>(interval) << kPeriodFractionBits;
    // One eighth of the way towards the new interval. The first interval is
    // taken as it is; an average of 2^31 ms or more counts as negative and
    // starts over at 0, as the whole-millisecond average did.
    const int64_t period = FCount == 2 ? target : FPeriodFine + (target - FPeriodFine) / 8;
    FPeriodFine = period > kLargestPeriodFine ? 0 : period;
  }
  FLastTimeStamp = frame.TimeStamp;
  if (OnChanged.Assigned()) OnChanged();
}

int32_t TKestruneTableItem::Period() const {
  constexpr int64_t half = int64_t{1} << (kPeriodFractionBits - 1);
  return static_cast<int32_t>((FPeriodFine + half) >> kPeriodFractionBits);
}

uint8_t TKestruneTableItem::DataByte(int32_t index) const {
  return index >= 0 && index < 8 ? FData[index] : 0xFF;
}

TKestruneTable::TKestruneTable() {
  Pending.reserve(kQueueReserve);
  Applying.reserve(kQueueReserve);
}

TKestruneTable::~TKestruneTable() = default;

void TKestruneTable::AddFrame(const TCanFrame& frame) {
  std::lock_guard<std::mutex> guard(Lock);
  if (Gathering) Pending.push_back(frame);
}

void TKestruneTable::ApplyPending() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Pending.swap(Applying);
  }
  ApplyTaken();
}

void TKestruneTable::ApplyTaken() {
  for (const TCanFrame& frame : Applying) Apply(frame);
  Applying.clear();
}

void TKestruneTable::Clear() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    FDiscarded += Pending.size();
    Pending.clear();
  }
  Items.clear();
}

void TKestruneTable::SetOnNewItem(TNewItemEvent hook) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Pending.swap(Applying);
    Gathering = hook.Assigned();
  }
  // Everything taken here was gathered under the old hook: give it to that
  // listener before the new one takes over.
  ApplyTaken();
  FOnNewItem = hook;
}

TNewItemEvent TKestruneTable::OnNewItem() const { return FOnNewItem; }

int32_t TKestruneTable::Count() const { return static_cast<int32_t>(Items.size()); }

TKestruneTableItem* TKestruneTable::ItemAt(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Items[static_cast<std::size_t>(index)].get();
}

TKestruneTableItem* TKestruneTable::FindRow(uint32_t key, int32_t& index) const {
  const auto it = std::lower_bound(
      Items.begin(), Items.end(), key,
      [](const std::unique_ptr<TKestruneTableItem>& row, uint32_t k) { return row->Key() < k; });
  if (it != Items.end() && (*it)->Key() == key) return it->get();
  index = it == Items.end() ? -1 : static_cast<int32_t>(it - Items.begin());
  return nullptr;
}

void TKestruneTable::Apply(const TCanFrame& frame) {
  int32_t index = -1;
  TKestruneTableItem* row = FindRow(RowKey(frame.Id, frame.Remote, frame.Standard), index);
  if (row == nullptr) {
    auto created = std::make_unique<TKestruneTableItem>(frame.Id, frame.Remote, frame.Standard);
    row = created.get();
    if (index < 0) {
      Items.push_back(std::move(created));
    } else {
      Items.insert(Items.begin() + index, std::move(created));
    }
    if (FOnNewItem.Assigned()) FOnNewItem(row, index);
  }
  row->ApplyFrame(frame);
}
