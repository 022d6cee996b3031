#include "PageParts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Whether every printable ASCII character (all that trace and log lines
// hold) is drawn at the same advance, so that the lines' columns line up.
// fixedPitch() is no guide: fontconfig reports some true monospace fonts
// (Noto Sans Mono) as proportional.
bool EvenAdvances(const QFont& font) {
  const QFontMetrics metrics(font);
  const int advance = metrics.horizontalAdvance(QLatin1Char('0'));
  if (advance <= 0) return false;
  for (char c = ' '; c <= '~'; ++c)
    if (metrics.horizontalAdvance(QLatin1Char(c)) != advance) return false;
  return true;
}

QFont ChooseMemoFont() {
  QFont lucida(QStringLiteral("Lucida Console"));
  lucida.setPixelSize(11);
  if (QFontInfo(lucida).family() == lucida.family() && EvenAdvances(lucida)) return lucida;
  const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (EvenAdvances(system)) return system;
  for (const char* family : {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Noto Mono", "Courier New"}) {
    QFont font(QLatin1String(family), system.pointSize());
    if (QFontInfo(font).family() == font.family() && EvenAdvances(font)) return font;
  }
  // Whatever fixed-width family there is (Qt's offscreen platform on Windows
  // names a proportional font as its fixed one).
  for (const QString& family : QFontDatabase::families()) {
    QFont font(family, system.pointSize());
    if (QFontDatabase::isFixedPitch(family) && EvenAdvances(font)) return font;
  }
  QFont any(QStringLiteral("monospace"), system.pointSize());
  any.setStyleHint(QFont::TypeWriter);
  return any;
}

}  // namespace

QFont MemoFont() {
  // Chosen once: the look-up may measure every installed family.
  static const QFont font = ChooseMemoFont();
  return font;
}

QWidget* ButtonPanel(const char* name, QVBoxLayout*& layout) {
  auto* panel = Named(new QWidget, name);
  panel->setFixedWidth(112);
  layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  return panel;
}

QHBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}
