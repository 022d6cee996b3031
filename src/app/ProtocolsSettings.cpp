/*
 * Reads and writes the protocol choices in the [Protocols] section of the settings data. Restore
 * starts from a default-constructed object and then applies each key whose text parses. Remember
 * is its counterpart: it passes no value for Layers equal to the defaults or for an empty pair
 * list, so a round trip keeps an untouched section empty.
 */
#include "ProtocolsSettings.h"

#include <optional>
#include <string>
#include <string_view>

#include "config/IniData.h"

namespace {
constexpr char kSection[] = "Protocols";
constexpr char kLayersKey[] = "Layers";
constexpr char kPairsKey[] = "IsoTpPairs";
constexpr char kNone[] = "none";
}  // namespace

TLayerSet TProtocolsSettings::DefaultLayers() {
  TLayerSet set;
  set.IsoTp = set.Uds = set.Obd2 = true;
  return set;
}

TIsoTpConfig TProtocolsSettings::IsoTp() const {
  TIsoTpConfig config;
  config.Pairs = Pairs;
  return config;
}

void TProtocolsSettings::Restore(const TIniData& ini) {
  *this = TProtocolsSettings{};
  if (const std::optional<std::string> layers = ini.Value(kSection, kLayersKey)) {
    TLayerSet set;
    std::string error;
    // The literal "none" turns every layer off. This differs from a missing key, which keeps the
    // defaults.
    if (*layers == kNone)
      Layers = TLayerSet{};
    else if (ParseLayerList(*layers, set, error))
      Layers = set;
  }
  if (const std::optional<std::string> pairs = ini.Value(kSection, kPairsKey)) {
    const std::string_view text = *pairs;
    std::size_t start = 0;
    // Splits on single spaces. Two spaces in a row give an empty token, which the end > start test
    // skips. A pair that fails to parse is dropped, and the rest are still read.
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      TIsoTpPair pair;
      std::string error;
      if (end > start && ParseIsoTpPair(text.substr(start, end - start), pair, error)) Pairs.push_back(pair);
      start = end + 1;
    }
  }
}

void TProtocolsSettings::Remember(TIniData& ini) const {
  std::optional<std::string> layers;
  // Layers equal to the defaults leaves layers empty. When no layer is on, the text written is
  // "none", since an empty list would not read back.
  if (!(Layers == DefaultLayers())) layers = Layers.Any() ? FormatLayerList(Layers) : std::string(kNone);
  ini.SetValue(kSection, kLayersKey, layers);
  std::optional<std::string> pairs;
  for (const TIsoTpPair& pair : Pairs) {
    // The first pair creates the string and each later one is preceded by a space, so "A" and "B"
    // give "A B". No pairs leaves the value empty.
    if (!pairs) pairs.emplace();
    else pairs->push_back(' ');
    *pairs += FormatIsoTpPair(pair);
  }
  ini.SetValue(kSection, kPairsKey, pairs);
}
