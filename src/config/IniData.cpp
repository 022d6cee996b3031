#include "config/IniData.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/Common.h"
#include "platform/Paths.h"

namespace {

constexpr std::string_view kGeneral = "General";
constexpr std::string_view kPort = "Port";
constexpr std::string_view kCanSettings = "CanSettings";
constexpr std::string_view kRate = "Rate";
constexpr int32_t kDefaultRate = 250000;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// A CR is a blank too, so that a stray CR before a CR LF does not become part
// of a name or value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

struct TSpan {
  size_t Begin = 0;
  size_t End = 0;
};

TSpan Trimmed(std::string_view text, TSpan span) {
  while (span.Begin < span.End && IsBlank(text[span.Begin])) ++span.Begin;
  while (span.End > span.Begin && IsBlank(text[span.End - 1])) --span.End;
  return span;
}

// The value a key line's text stands for: blanks around it dropped, and one
// pair of matching quotes around it removed.
std::string_view Unquoted(std::string_view value) {
  TSpan s = Trimmed(value, {0, value.size()});
  value = value.substr(s.Begin, s.End - s.Begin);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The text to write for a value so that reading it gives the value back.
std::string Encoded(std::string_view value) {
  // A line break would end the key line and start another: cut there.
  const size_t brk = value.find_first_of("\r\n");
  if (brk != std::string_view::npos) value = value.substr(0, brk);
  if (Unquoted(value) == value) return std::string(value);
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  quoted += value;
  quoted += '"';
  return quoted;
}

// The ini text held as the file's bytes and edited in place, so that what is
// not edited keeps every byte. Small files only, so lookups simply rescan.
class TIniText {
 public:
  explicit TIniText(std::string content) : Text(std::move(content)) {}

  std::optional<std::string> Read(std::string_view section, std::string_view key) const {
    const TPlace place = Find(section, key);
    if (!place.HasValue) return std::nullopt;
    return std::string(Unquoted(std::string_view(Text).substr(place.Value.Begin, place.Value.End - place.Value.Begin)));
  }

  void Write(std::string_view section, std::string_view key, std::string_view value) {
    const std::string encoded = Encoded(value);
    const TPlace place = Find(section, key);
    if (place.HasValue) {
      Text.replace(place.Value.Begin, place.Value.End - place.Value.Begin, encoded);
      return;
    }
    std::string lines;
    if (!place.HasSection) {
      lines.append("[").append(section).append("]").append(kLineEnd);
    }
    lines.append(key).append("=").append(encoded).append(kLineEnd);
    size_t at = place.HasSection ? place.InsertAt : Text.size();
    if (at == Text.size() && !Text.empty() && Text.back() != '\n' && Text.size() > BodyStart()) {
      // The last line has no line end yet; it needs one before a line can follow.
      lines.insert(0, kLineEnd);
    }
    Text.insert(at, lines);
  }

  // Removes the key's line (the first of that name, as Read finds it).
  void Remove(std::string_view section, std::string_view key) {
    const TPlace place = Find(section, key);
    if (place.HasValue) Text.erase(place.Line.Begin, place.Line.End - place.Line.Begin);
  }

  const std::string& Content() const { return Text; }

 private:
  struct TPlace {
    bool HasValue = false;
    TSpan Line;            // the key's whole line, its line end included
    TSpan Value;           // the key's value text, blanks around it included in neither end
    bool HasSection = false;
    size_t InsertAt = 0;   // where a missing key of the section goes: after its last entry
  };

  size_t BodyStart() const { return std::string_view(Text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; }

  // The first key of that name in a section of that name (file order), and
  // the end of the first such section's last entry line.
  TPlace Find(std::string_view section, std::string_view key) const {
    const std::string_view text(Text);
    TPlace place;
    bool inSection = false;
    bool firstSection = false;
    for (size_t begin = BodyStart(); begin < text.size();) {
      const size_t newline = text.find('\n', begin);
      const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
      size_t textEnd = newline == std::string_view::npos ? text.size() : newline;
      if (textEnd > begin && text[textEnd - 1] == '\r') --textEnd;
      const TSpan line = Trimmed(text, {begin, textEnd});
      const TSpan whole{begin, next};
      begin = next;
      if (line.Begin == line.End) continue;
      const char first = text[line.Begin];
      if (first == ';' || first == '#') continue;
      if (first == '[') {
        const size_t close = text.find(']', line.Begin);
        if (close != std::string_view::npos && close < line.End) {
          const TSpan name = Trimmed(text, {line.Begin + 1, close});
          inSection = SameName(text.substr(name.Begin, name.End - name.Begin), section);
          firstSection = inSection && !place.HasSection;
          if (firstSection) {
            place.HasSection = true;
            place.InsertAt = next;
          }
          continue;
        }
      }
      if (!inSection) continue;
      if (firstSection) place.InsertAt = next;
      const size_t equals = text.find('=', line.Begin);
      if (equals == std::string_view::npos || equals >= line.End) continue;
      const TSpan name = Trimmed(text, {line.Begin, equals});
      if (!place.HasValue && SameName(text.substr(name.Begin, name.End - name.Begin), key)) {
        place.HasValue = true;
        place.Line = whole;
        place.Value = Trimmed(text, {equals + 1, line.End});
        // An empty value is replaced right after the equals sign.
        if (place.Value.Begin == place.Value.End) place.Value = {equals + 1, equals + 1};
      }
    }
    return place;
  }

  std::string Text;
};

}  // namespace

TIniData::TIniData(std::string fileName) : FileName(std::move(fileName)) {}

void TIniData::Load() {
  if (!Platform::FileExists(FileName)) (void)Platform::CreateEmptyFile(FileName);
  Loaded = Platform::ReadWholeFile(FileName).value_or(std::string());
  Changes.clear();
  const TIniText ini(Loaded);
  Port = ini.Read(kGeneral, kPort).value_or(std::string());
  const std::optional<std::string> rate = ini.Read(kCanSettings, kRate);
  Rate = rate ? StrToIntDef(*rate, kDefaultRate) : kDefaultRate;
}

void TIniData::Save() {
  std::string content;
  if (Platform::FileExists(FileName)) {
    std::optional<std::string> old = Platform::ReadWholeFile(FileName);
    // Writing over a file we could not read would lose everything else in it.
    if (!old) throw TIniWriteError("Unable to write to " + FileName);
    content = std::move(*old);
  }
  TIniText ini(std::move(content));
  ini.Write(kGeneral, kPort, Port);
  ini.Write(kCanSettings, kRate, std::to_string(Rate));
  for (const TChange& change : Changes) {
    if (change.Value)
      ini.Write(change.Section, change.Key, *change.Value);
    else
      ini.Remove(change.Section, change.Key);
  }
  if (!Platform::ReplaceFile(FileName, ini.Content())) throw TIniWriteError("Unable to write to " + FileName);
}

std::optional<std::string> TIniData::Value(std::string_view section, std::string_view key) const {
  for (const TChange& change : Changes)
    if (SameName(change.Section, section) && SameName(change.Key, key)) return change.Value;
  return TIniText(Loaded).Read(section, key);
}

void TIniData::SetValue(std::string_view section, std::string_view key, std::optional<std::string> value) {
  for (TChange& change : Changes) {
    if (SameName(change.Section, section) && SameName(change.Key, key)) {
      change.Value = std::move(value);
      return;
    }
  }
  Changes.push_back({std::string(section), std::string(key), std::move(value)});
}

std::string SettingsPath() {
  static constexpr std::string_view kFileName = "KestruneCanMonitor.ini";
#ifdef _WIN32
  return AppDir + std::string(kFileName);
#else
  // The executable's folder is usually not ours to write (/usr/bin).
  const std::string config = Platform::UserConfigDir();
  if (config.empty()) return AppDir + std::string(kFileName);
  const std::string dir = config + "/KestruneCanMonitor";
  (void)Platform::MakeDirs(dir);
  return dir + "/" + std::string(kFileName);
#endif
}
