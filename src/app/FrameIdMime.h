#pragma once
// Dragging a frame identifier out of the Table page: the mime data a line
// carries, and reading it back where it is dropped (the Plot page).
//
//   application/x-kestrune-frame-id   "0C1 standard data", "18FEF100 extended remote"
//   text/plain                        "0C1" (for a text field)
//
// Thread safety: UI thread, like all mime data.

#include <QString>

#include <cstdint>

class QMimeData;

inline const QString kFrameIdMimeType = QStringLiteral("application/x-kestrune-frame-id");

// New mime data for the caller (Qt's drag takes ownership).
QMimeData* NewFrameIdMimeData(uint32_t id, bool standard, bool remote);
// True when `data` carries an identifier; remote tells the line's kind.
bool ReadFrameIdMimeData(const QMimeData* data, uint32_t& id, bool& standard, bool& remote);
