#include "config/ComPortList.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "config/Common.h"
#include "platform/PortEnum.h"

namespace {

bool IsComName(std::string_view name) { return name.starts_with("COM"); }

// Device paths: the text before the trailing number as text, then the number
// by value, so /dev/ttyUSB2 < /dev/ttyUSB10; only an identical path is equal.
[[maybe_unused]] int CompareNatural(std::string_view a, std::string_view b) {  // unused on Windows
  auto split = [](std::string_view s) {
    size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
    return std::pair(s.substr(0, digits), s.substr(digits));
  };
  auto [stemA, numberA] = split(a);
  auto [stemB, numberB] = split(b);
  if (const int c = stemA.compare(stemB); c != 0) return c < 0 ? -1 : 1;
  // A missing number sorts first; numbers of any length compare by value.
  if (numberA.empty() != numberB.empty()) return numberA.empty() ? -1 : 1;
  while (numberA.size() > 1 && numberA.front() == '0') numberA.remove_prefix(1);
  while (numberB.size() > 1 && numberB.front() == '0') numberB.remove_prefix(1);
  if (numberA.size() != numberB.size()) return numberA.size() < numberB.size() ? -1 : 1;
  if (const int c = numberA.compare(numberB); c != 0) return c < 0 ? -1 : 1;
  // Same number written differently (ttyS01, ttyS1): different paths still.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Which reported names the list keeps: COM ports everywhere (other entries of
// the Windows ports class, such as LPT1, are no serial ports), and on other
// systems the device paths their enumeration gives.
bool KeepsPortName(const std::string& name) { return IsComName(name) || IsPortName(name); }

}  // namespace

bool IsPortName(const std::string& name) {
#ifdef _WIN32
  return IsComName(name);
#else
  return name.starts_with('/') || name.starts_with("tty");
#endif
}

int TComPortList::CompareStrings(const std::string& s1, const std::string& s2) {
#ifndef _WIN32
  if (!IsComName(s1) || !IsComName(s2)) return CompareNatural(s1, s2);
#endif
  // The defaults differ on purpose: a name whose rest is no number counts as
  // -1000 in the list and as 1000 when added, so it never equals another.
  const int32_t a = StrToIntDef(std::string_view(s1).substr(std::min<size_t>(3, s1.size())), -1000);
  const int32_t b = StrToIntDef(std::string_view(s2).substr(std::min<size_t>(3, s2.size())), 1000);
  return a > b ? 1 : a < b ? -1 : 0;
}

void TComPortList::Add(const std::string& name) {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareStrings(Names[static_cast<size_t>(mid)], name);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  if (!found) Names.insert(Names.begin() + lo, name);
}

TComPortListManager::TComPortListManager() : TComPortListManager(Platform::CreatePortSource()) {}

TComPortListManager::TComPortListManager(std::unique_ptr<Platform::TPortSource> source)
    : Source(std::move(source)) {}

TComPortListManager::~TComPortListManager() = default;

void TComPortListManager::Log(const std::string& text) {
  if (OnLog.Assigned()) OnLog(text);
}

void TComPortListManager::UpdateList() {
  Log("TComPortListManager.UpdateList");
  Ports.Clear();
  FDetails.clear();
  if (!Source) return;
  for (const Platform::TPortInfo& device : Source->Enumerate()) {
    if (!device.FriendlyName) {
      Log("Error of getting friendly name. Error = " + std::to_string(device.Error));
      continue;
    }
    Log("Friendly name: " + *device.FriendlyName);
    if (!device.PortName) continue;
    Log("PortName: " + *device.PortName);
    if (!KeepsPortName(*device.PortName)) continue;
    const std::string& name = device.StableName.empty() ? *device.PortName : device.StableName;
    Ports.Add(name);
    FDetails.push_back({name, {*device.FriendlyName, *device.PortName}});
  }
}

TComPortListManager::TPortDetails TComPortListManager::Details(const std::string& name) const {
  for (const auto& [listed, details] : FDetails)
    if (listed == name) return details;
  return {};
}
