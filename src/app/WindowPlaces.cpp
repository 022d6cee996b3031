/*
 * Keeps the main window's place, a header's column widths and the last folder per file kind as
 * text in a TIniData: places in [Window], folders in [Folders]. Numbers are written with
 * std::to_string and read back trimmed, and a value that does not parse counts as absent.
 * RestoreGeometry passes the saved rectangle through Clamp, which fits it onto the screen showing
 * most of it. Folders are stored as native paths and used again only while they still name a
 * directory.
 */
#include "WindowPlaces.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <string>

#include "NativePath.h"
#include "config/IniData.h"

namespace {

constexpr char kWindowSection[] = "Window";
constexpr char kFoldersSection[] = "Folders";
constexpr char kColumnWidthsKey[] = "ColumnWidths";

const char* FolderKey(TFileKind kind) {
  switch (kind) {
    case TFileKind::Dbc:
      return "Dbc";
    case TFileKind::Capture:
      return "Capture";
    case TFileKind::Save:
      return "Save";
    case TFileKind::PlotExport:
      return "PlotExport";
  }
  // Reached only for a value outside the listed kinds.
  return "Other";
}

// Missing or non-numeric text, such as "" or "abc", gives nullopt, not 0.
std::optional<int> IntValue(const TIniData& settings, const char* key) {
  const std::optional<std::string> text = settings.Value(kWindowSection, key);
  if (!text) return std::nullopt;
  bool ok = false;
  const int value = QString::fromStdString(*text).trimmed().toInt(&ok);
  return ok ? std::optional<int>(value) : std::nullopt;
}

std::string Number(int value) { return std::to_string(value); }

}  // namespace

TWindowPlaces::TWindowPlaces(TIniData& settings) : Settings(settings) {}

QRect TWindowPlaces::Clamp(const QRect& saved, const QList<QRect>& screens, const QRect& primary) {
  // The screen that shows most of it; a place on a screen that has gone
  // comes back on the primary one.
  QRect area = primary;
  qint64 best = 0;
  // Overlap areas are multiplied in 64 bits so large rectangles cannot overflow; on equal areas
  // the earlier screen is kept.
  for (const QRect& screen : screens) {
    const QRect common = screen.intersected(saved);
    const qint64 shown = qint64{common.width()} * common.height();
    if (shown > best) {
      best = shown;
      area = screen;
    }
  }
  // No screen overlapped and there is no primary screen, so the rectangle comes back unchanged.
  if (area.isEmpty()) return saved;
  // Shrinking first keeps each clamp's upper bound at or above its lower bound, as std::clamp
  // requires. Example: area 0,0 1920x1080 and saved 1800,100 400x300 give 1520,100 400x300.
  const int width = std::min(saved.width(), area.width());
  const int height = std::min(saved.height(), area.height());
  const int left = std::clamp(saved.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(saved.top(), area.top(), area.top() + area.height() - height);
  return {left, top, width, height};
}

void TWindowPlaces::RestoreGeometry(QWidget& window) const {
  const std::optional<int> left = IntValue(Settings, "Left");
  const std::optional<int> top = IntValue(Settings, "Top");
  const std::optional<int> width = IntValue(Settings, "Width");
  const std::optional<int> height = IntValue(Settings, "Height");
  // The position is restored only if all four values parse and the size is positive; Maximized is
  // applied either way.
  if (left && top && width && height && *width > 0 && *height > 0) {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The size is raised to the layout's minimum size hint, so the window never comes back smaller
    // than its contents allow.
    const QRect saved(*left, *top, std::max(*width, window.minimumSizeHint().width()),
                      std::max(*height, window.minimumSizeHint().height()));
    window.setGeometry(Clamp(saved, screens, primary ? primary->availableGeometry() : QRect()));
  }
  if (IntValue(Settings, "Maximized").value_or(0) == 1) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void TWindowPlaces::RememberGeometry(const QWidget& window) {
  // The place it comes back to from maximized is the one worth keeping.
  const QRect normal = window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
  if (normal.isValid()) {
    Settings.SetValue(kWindowSection, "Left", Number(normal.left()));
    Settings.SetValue(kWindowSection, "Top", Number(normal.top()));
    Settings.SetValue(kWindowSection, "Width", Number(normal.width()));
    Settings.SetValue(kWindowSection, "Height", Number(normal.height()));
  }
  // A window that is not maximized stores nullopt rather than "0"; RestoreGeometry reads an absent
  // value as 0.
  Settings.SetValue(kWindowSection, "Maximized",
                    window.isMaximized() ? std::optional<std::string>("1") : std::nullopt);
}

void TWindowPlaces::RestoreColumns(QHeaderView& header, const QList<int>& skip) const {
  const std::optional<std::string> text = Settings.Value(kWindowSection, kColumnWidthsKey);
  if (!text) return;
  const QStringList widths = QString::fromStdString(*text).split(QLatin1Char(','));
  // Only columns present in both the list and the header are touched; skipped, unparsable or
  // non-positive entries leave a section as it is.
  for (int c = 0; c < std::min(static_cast<int>(widths.size()), header.count()); ++c) {
    bool ok = false;
    const int width = widths[c].trimmed().toInt(&ok);
    if (ok && width > 0 && !skip.contains(c)) header.resizeSection(c, std::max(width, header.minimumSectionSize()));
  }
}

void TWindowPlaces::RememberColumns(const QHeaderView& header, const QList<int>& skip) {
  // A hidden column has no width to read: it keeps the one remembered.
  QStringList before;
  if (const std::optional<std::string> text = Settings.Value(kWindowSection, kColumnWidthsKey))
    before = QString::fromStdString(*text).split(QLatin1Char(','));
  QStringList widths;
  // Example: stored "120,80,200", column 0 now 150 wide, column 1 hidden and column 2 skipped give
  // "150,80,".
  for (int c = 0; c < header.count(); ++c) {
    if (skip.contains(c))
      widths << QString();
    else if (header.isSectionHidden(c))
      widths << (c < before.size() ? before[c].trimmed() : QString());
    else
      widths << QString::number(header.sectionSize(c));
  }
  Settings.SetValue(kWindowSection, kColumnWidthsKey, widths.join(QLatin1Char(',')).toStdString());
}

// The remembered folder is preferred, then fallback, then the home directory, each only if it is
// an existing directory.
QString TWindowPlaces::Folder(TFileKind kind, const QString& fallback) const {
  if (const std::optional<std::string> folder = Settings.Value(kFoldersSection, FolderKey(kind))) {
    const QString path = QDir::fromNativeSeparators(FromNative(*folder));
    if (!path.isEmpty() && QFileInfo(path).isDir()) return path;
  }
  if (!fallback.isEmpty() && QFileInfo(fallback).isDir()) return fallback;
  return QDir::homePath();
}

void TWindowPlaces::Chosen(TFileKind kind, const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // A chosen directory is remembered itself; for a file, the folder that contains it.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  Settings.SetValue(kFoldersSection, FolderKey(kind), NativePath(folder));
}
