#pragma once
// The DBC files loaded for decoding, in load order, and the one decoder made
// of them. Each file is read and parsed once, when it is loaded; unloading
// one, or loading another, builds the new decoder from the files parsed
// already. The set remembers its files in the settings file (section "Dbc",
// keys File1, File2, ... in load order, in the system's spelling) and
// restores them at the next start.
//
//   TDbcFileSet dbc;
//   connect(&dbc, &TDbcFileSet::Changed, ...);   // hand Decoder() to every view
//   dbc.Restore(ini);   ...   dbc.Load(file);   dbc.Unload(file);   ...   dbc.Remember(ini);
//
// Changed comes with the decoder replaced: the old one (Previous()) stays
// alive until every handler has returned, so that views may carry over what
// they took from it (the Plot page's signals).
//
// Thread safety: UI thread only. The decoder's const members may be used from
// any thread while it lives (TDbcDecoder).

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TDbcDecoder;
class TDbcFile;
class TIniData;

class TDbcFileSet : public QObject {
  Q_OBJECT

 public:
  explicit TDbcFileSet(QObject* parent = nullptr);
  ~TDbcFileSet() override;

  // Loads a file beside those loaded (a file loaded already is loaded anew,
  // and goes last): empty when it loaded, else the error sentence, and the
  // files stay as they were. Its warnings go out as Warning lines.
  QString Load(const QString& fileName);
  void Unload(const QString& fileName);
  // Absolute, in Qt's spelling, in load order.
  const QStringList& Files() const { return FFiles; }
  // None while no file is loaded.
  const TDbcDecoder* Decoder() const { return FDecoder.get(); }
  // During Changed: the decoder replaced.
  const TDbcDecoder* Previous() const { return FPrevious; }
  // The messages the file defines.
  int MessageCount(const QString& fileName) const;

  // The files of last time; one that cannot be loaded any more is said in a
  // Warning line and dropped.
  void Restore(const TIniData& ini);
  // Writes the files, and removes the keys of files no longer loaded.
  void Remember(TIniData& ini) const;

 signals:
  void Changed();
  // A line for the log page: a file's warning, or why a remembered file did
  // not load.
  void Warning(const QString& line);

 private:
  // Parses one file; its error sentence when it cannot be read.
  QString Parse(const QString& path);
  void Rebuild();

  QStringList FFiles;
  std::vector<std::shared_ptr<const TDbcFile>> FParsed;  // beside FFiles
  std::unique_ptr<TDbcDecoder> FDecoder;
  const TDbcDecoder* FPrevious = nullptr;
  int FKeysLoaded = 0;  // keys of the section at start-up
};
