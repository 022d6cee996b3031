/*
 * Keeps the loaded DBC files as two parallel lists in load order: the absolute paths and their
 * parsed contents, with the same index in both. Parse reads a file once and updates both lists.
 * Load, Unload and Restore change the lists and then call Rebuild, which makes a new decoder from
 * copies of the parsed files and emits Changed while Previous() still points at the decoder it
 * replaces. Remember writes the paths back as File1, File2, and so on, and clears any higher keys
 * read at start-up.
 */
#include "DbcFileSet.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <string>

#include "NativePath.h"
#include "config/IniData.h"
#include "decode/DbcDecoder.h"

namespace {
constexpr char kDbcSection[] = "Dbc";  // File1, File2, ...: the DBC files loaded, in load order

// Keys count from 1: KeyOf(3) gives "File3".
std::string KeyOf(int i) { return "File" + std::to_string(i); }
}  // namespace

TDbcFileSet::TDbcFileSet(QObject* parent) : QObject(parent) {}

TDbcFileSet::~TDbcFileSet() = default;

QString TDbcFileSet::Parse(const QString& path) {
  TDbcLoad load = TDbcFile::Load(NativePath(path), /*regularFileOnly=*/true);
  // A file that cannot be read returns here, before either list is touched, so the set stays as it
  // was.
  if (!load.File) return FromNative(load.Error);
  // A path already loaded is removed from both lists at the same index and then appended, so it
  // goes last. Loading A, B, A gives B, A.
  const int index = static_cast<int>(FFiles.indexOf(path));
  if (index >= 0) {
    FFiles.removeAt(index);
    FParsed.erase(FParsed.begin() + index);
  }
  FFiles << path;
  FParsed.push_back(std::shared_ptr<const TDbcFile>(std::move(load.File)));
  return {};
}

QString TDbcFileSet::Load(const QString& fileName) {
  // The path is made absolute so that indexOf matches the same file however it was named.
  const QString path = QFileInfo(fileName).absoluteFilePath();
  const QString error = Parse(path);
  if (!error.isEmpty()) return error;
  // Warnings are read from the new decoder's reports and only the entries for this path are sent,
  // so warnings about other files are not repeated.
  Rebuild();
  // The file's own warnings and those of its place among the others.
  for (const TDbcLoadReport& report : FDecoder->Reports())
    if (report.Path == NativePath(path))
      for (const TDbcWarning& warning : report.Warnings)
        emit Warning(QFileInfo(path).fileName() + QStringLiteral(": ") + QString::fromStdString(warning.Text));
  return {};
}

void TDbcFileSet::Unload(const QString& fileName) {
  // The name is compared as given with the stored absolute paths. A name not in the list changes
  // nothing and emits no Changed.
  const int index = static_cast<int>(FFiles.indexOf(fileName));
  if (index < 0) return;
  FFiles.removeAt(index);
  FParsed.erase(FParsed.begin() + index);
  Rebuild();
}

int TDbcFileSet::MessageCount(const QString& fileName) const {
  const int index = static_cast<int>(FFiles.indexOf(QFileInfo(fileName).absoluteFilePath()));
  return index < 0 ? 0 : static_cast<int>(FParsed[static_cast<size_t>(index)]->Messages.size());
}

void TDbcFileSet::Rebuild() {
  // The old decoder is moved out so that it survives the Changed handlers; it is destroyed when
  // this function returns. With no files left, FDecoder stays null.
  std::unique_ptr<TDbcDecoder> previous = std::move(FDecoder);
  if (!FParsed.empty()) {
    // From the files parsed already: a copy of each, no file read again.
    FDecoder = std::make_unique<TDbcDecoder>();
    for (size_t i = 0; i < FParsed.size(); ++i)
      FDecoder->Add(TDbcLoad{std::make_unique<TDbcFile>(*FParsed[i]), {}}, NativePath(FFiles[static_cast<int>(i)]));
  }
  FPrevious = previous.get();
  emit Changed();
  // This is cleared before the old decoder dies, so Previous() is null outside Changed.
  FPrevious = nullptr;
}

void TDbcFileSet::Restore(const TIniData& ini) {
  for (int i = 1;; ++i) {
    const std::optional<std::string> file = ini.Value(kDbcSection, KeyOf(i));
    // Reading stops at the first missing key. FKeysLoaded counts empty keys too: with File1, File2
    // = "" and File3 present, it ends at 3 and two files are parsed.
    if (!file) break;
    FKeysLoaded = i;
    if (file->empty()) continue;
    // Kept in Qt's spelling inside the window, as a file dialog gives them.
    const QString path = QDir::fromNativeSeparators(QString::fromStdString(*file));
    const QString error = Parse(path);
    // The file is dropped because Parse left the lists unchanged; only its error line goes out.
    if (!error.isEmpty()) emit Warning(error);
  }
  // With nothing parsed there is no rebuild and no Changed signal.
  if (FParsed.empty()) return;
  Rebuild();
  // Unlike Load, every file's warnings are sent here, each prefixed with its file name.
  for (const TDbcLoadReport& report : FDecoder->Reports())
    for (const TDbcWarning& warning : report.Warnings)
      emit Warning(QFileInfo(FromNative(report.Path)).fileName() + QStringLiteral(": ") +
                   QString::fromStdString(warning.Text));
}

void TDbcFileSet::Remember(TIniData& ini) const {
  int i = 1;
  for (const QString& file : FFiles) ini.SetValue(kDbcSection, KeyOf(i++), NativePath(file));
  // With three keys at start-up and two files now loaded, File1 and File2 are written and File3 is
  // set to no value.
  for (; i <= FKeysLoaded; ++i) ini.SetValue(kDbcSection, KeyOf(i), std::nullopt);
}
