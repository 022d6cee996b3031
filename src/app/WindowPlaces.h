#pragma once
// Where things were last time: the window's place and size, the widths of
// the table's columns, and the folder each kind of file dialog last went to.
// Kept in the settings file in sections of their own, beside the sections
// and keys the file has always had:
//
//   [Window]
//   Left=120        the window's normal geometry (without its frame), in
//   Top=80          virtual desktop coordinates; on restore it is moved and
//   Width=1100      shrunk onto a screen that exists now
//   Height=640
//   Maximized=1     only while maximized
//   ColumnWidths=64,36,,58,50   one per table column, empty: not known
//   [Folders]
//   Dbc=/home/eva/dbc            Load DBC...
//   Capture=/home/eva/logs       Open capture...
//   Save=/home/eva/logs          Save trace... and Record...
//   PlotExport=/home/eva/plots   the Plot page's Export PNG/CSV...
//
// A folder that has gone since, or one never used, starts the dialog in the
// fallback the caller gives (else the home folder).
//
// Thread safety: UI thread only; the settings file is written by its owner.

#include <QList>
#include <QRect>
#include <QString>

class QHeaderView;
class QWidget;
class TIniData;

enum class TFileKind { Dbc, Capture, Save, PlotExport };

class TWindowPlaces {
 public:
  explicit TWindowPlaces(TIniData& settings);

  // Puts the window where it was, clamped onto a screen; nothing when the
  // file has no place yet (the window keeps its own default). Before show().
  void RestoreGeometry(QWidget& window) const;
  void RememberGeometry(const QWidget& window);
  // The widths of the header's sections, except those in `skip` (a column
  // that fills what the others leave).
  void RestoreColumns(QHeaderView& header, const QList<int>& skip) const;
  void RememberColumns(const QHeaderView& header, const QList<int>& skip);

  // The folder a dialog for this kind of file starts in.
  QString Folder(TFileKind kind, const QString& fallback = QString()) const;
  // The file (or folder) the user chose: its folder is where the next
  // dialog of that kind starts.
  void Chosen(TFileKind kind, const QString& path);

  // Where the window may go: the part of `saved` that must show on one of
  // the screens (whose available areas are given), as the window is put
  // back. Exposed for the tests of the clamping itself.
  static QRect Clamp(const QRect& saved, const QList<QRect>& screens, const QRect& primary);

 private:
  TIniData& Settings;
};
