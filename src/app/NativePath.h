#pragma once
// File names between the window and the core: the core takes and quotes
// paths in the platform's file-name encoding (the system's separators on
// Windows, the locale's bytes elsewhere).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

inline std::string NativePath(const QString& fileName) {
#ifdef Q_OS_WIN
  return QDir::toNativeSeparators(fileName).toStdString();
#else
  return QFile::encodeName(fileName).toStdString();
#endif
}

// The core's texts quote a path in that encoding.
inline QString FromNative(const std::string& text) {
#ifdef Q_OS_WIN
  return QString::fromStdString(text);
#else
  return QFile::decodeName(QByteArray::fromStdString(text));
#endif
}
