/*
 * Writes a frame identifier as a Latin-1 payload of three fields (the hex identifier, "standard"
 * or "extended", and "remote" or "data"), plus the identifier alone as plain text. Reading accepts
 * only that exact three-field form.
 */
#include "FrameIdMime.h"

#include <QMimeData>
#include <QStringList>

#include <string>

#include "protocol/KestruneGeneral.h"

QMimeData* NewFrameIdMimeData(uint32_t id, bool standard, bool remote) {
  std::string hex;
  AppendHexId(hex, id, standard);
  const QString idText = QString::fromLatin1(hex.c_str());
  auto* data = new QMimeData;
  data->setData(kFrameIdMimeType, QStringLiteral("%1 %2 %3")
                                      .arg(idText, standard ? QStringLiteral("standard") : QStringLiteral("extended"),
                                           remote ? QStringLiteral("remote") : QStringLiteral("data"))
                                      .toLatin1());
  data->setText(idText);
  return data;
}

bool ReadFrameIdMimeData(const QMimeData* data, uint32_t& id, bool& standard, bool& remote) {
  if (data == nullptr || !data->hasFormat(kFrameIdMimeType)) return false;
  // Anything may be dropped here, from any program: only the exact form counts.
  const QStringList parts = QString::fromLatin1(data->data(kFrameIdMimeType)).split(QLatin1Char(' '));
  // At most 8 hex digits, so the value fits 32 bits. "0C1 standard data" gives identifier 0xC1,
  // standard, not remote.
  if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 8) return false;
  bool ok = false;
  const uint32_t value = parts[0].toUInt(&ok, 16);
  if (!ok) return false;
  const bool isStandard = parts[1] == QLatin1String("standard");
  if (!isStandard && parts[1] != QLatin1String("extended")) return false;
  const bool isRemote = parts[2] == QLatin1String("remote");
  if (!isRemote && parts[2] != QLatin1String("data")) return false;
  // The outputs are written only on success, so on false the caller's variables are unchanged.
  id = value;
  standard = isStandard;
  remote = isRemote;
  return true;
}
