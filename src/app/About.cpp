/*
 * Builds the About dialog in code. A title panel sits on top; a second panel shows the version,
 * the author, an optional contact, the licence, the Qt version, an optional site link and an OK
 * button. The constructor creates the widgets, has FormCreate fill in the version, then measures
 * the labels and lays them out, widening the dialog to fit. A click on the link is caught by
 * eventFilter, which calls lbSiteLinkClick, which in turn calls whatever opener OpenUrl holds.
 * Build-time macros supply the author, contact and site; their empty defaults hide those lines.
 */
#include "About.h"

#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

#include "platform/Paths.h"
#include "platform/Version.h"

#ifndef KESTRUNE_AUTHOR
#define KESTRUNE_AUTHOR "The KestruneCanMonitor developers"
#endif
#ifndef KESTRUNE_CONTACT
// With the empty default, the e-mail line is hidden. With an empty URL, the site link line is
// hidden.
#define KESTRUNE_CONTACT ""
#endif
#ifndef KESTRUNE_SITE_NAME
#define KESTRUNE_SITE_NAME ""
#endif
#ifndef KESTRUNE_SITE_URL
#define KESTRUNE_SITE_URL ""
#endif

QString GetFileVersionText() {
  // Windows reads the executable's version resource; elsewhere executables
  // carry none and the build's own version stands in.
  return QString::fromStdString(Platform::FileVersionText(Platform::ExecutablePath()));
}

namespace {
// These are the designed client size, the offset of the second panel and the left margin of its
// labels. The layout below computes the width and the positions from them.
constexpr int kClientWidth = 256;
constexpr int kClientHeight = 258;
constexpr int kPanel2Left = 8;
constexpr int kPanel2Top = 56;
constexpr int kLabelLeft = 8;
}  // namespace

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setModal(true);
  // CustomizeWindowHint together with only the title and close hints leaves out the other
  // title-bar buttons.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  // This is the default opener. lbSiteLinkClick calls whatever OpenUrl holds and does nothing when
  // it is empty.
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  lbTitle = new QLabel(QStringLiteral("KestruneCanMonitor"), Panel1);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  lbTitle->setAlignment(Qt::AlignCenter);
  QFont titleFont = lbTitle->font();
  titleFont.setPixelSize(19);
  titleFont.setBold(true);
  lbTitle->setFont(titleFont);

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  lbVersion = new QLabel(Panel2);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbVersion->setAlignment(Qt::AlignCenter);
  QFont versionFont = lbVersion->font();
  versionFont.setPixelSize(16);
  lbVersion->setFont(versionFont);

  Label1 = new QLabel(QStringLiteral("Author: ") + QStringLiteral(KESTRUNE_AUTHOR), Panel2);
  Label1->setObjectName(QStringLiteral("Label1"));
  // Only what is real: a contact and a web page when the build names them.
  const QString contact = QStringLiteral(KESTRUNE_CONTACT);
  Label2 = new QLabel(QStringLiteral("e-mail: ") + contact, Panel2);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Label2->setVisible(!contact.isEmpty());
  lbLicence = new QLabel(QStringLiteral("Licence: MIT"), Panel2);
  lbLicence->setObjectName(QStringLiteral("lbLicence"));
  lbQtVersion = new QLabel(QStringLiteral("Qt: ") + QLatin1String(qVersion()), Panel2);
  lbQtVersion->setObjectName(QStringLiteral("lbQtVersion"));

  FSiteUrl = QUrl(QStringLiteral(KESTRUNE_SITE_URL));
  const QString siteName = QStringLiteral(KESTRUNE_SITE_NAME);
  // The label shows the site name when one is set, otherwise the URL text. The tooltip always
  // shows the URL.
  lbSiteLink = new QLabel(siteName.isEmpty() ? FSiteUrl.toString() : siteName, Panel2);
  lbSiteLink->setObjectName(QStringLiteral("lbSiteLink"));
  // Plain text keeps the build's name from being read as rich text.
  lbSiteLink->setTextFormat(Qt::PlainText);
  lbSiteLink->setCursor(Qt::PointingHandCursor);
  lbSiteLink->setToolTip(FSiteUrl.toString());
  QFont linkFont = lbSiteLink->font();
  linkFont.setUnderline(true);
  lbSiteLink->setFont(linkFont);
  QPalette linkPalette = lbSiteLink->palette();
  linkPalette.setColor(QPalette::WindowText, Qt::blue);
  lbSiteLink->setPalette(linkPalette);
  // A QLabel has no clicked signal, so its mouse events are routed through this dialog's
  // eventFilter instead.
  lbSiteLink->installEventFilter(this);
  // An empty or invalid URL hides the link, which is the case with the empty default.
  lbSiteLink->setVisible(FSiteUrl.isValid() && !FSiteUrl.isEmpty());

  btOK = new QPushButton(QStringLiteral("OK"), Panel2);
  btOK->setObjectName(QStringLiteral("btOK"));
  btOK->setDefault(true);
  connect(btOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

  // This must run before the measuring below, because the width of the version text feeds into the
  // dialog's width.
  FormCreate();

  // The designed box is 256 by 258; the platform's fonts may need more room
  // for the build's texts, so the box widens to fit them (never narrower).
  for (QLabel* label : {Label1, Label2, lbLicence, lbQtVersion, lbSiteLink}) label->adjustSize();
  // The title and version are measured by sizeHint, since their geometry is set to the full width
  // later. Hidden labels do not count.
  int textWidth = std::max(lbVersion->sizeHint().width(), lbTitle->sizeHint().width());
  for (QLabel* label : {Label1, Label2, lbLicence, lbQtVersion, lbSiteLink})
    if (!label->isHidden()) textWidth = std::max(textWidth, label->width());
  // Both margins are added on each side. A 260 px text gives 260 + 16 + 16 = 292, so the dialog
  // grows; a 200 px text gives 232, so it stays at 256.
  const int width = std::max(kClientWidth, textWidth + 2 * kLabelLeft + 2 * kPanel2Left);
  setFixedSize(width, kClientHeight);

  const int panelWidth = width - 2 * kPanel2Left;
  // At the designed size this gives 258 - 56 - 4 = 198 px.
  const int panelHeight = kClientHeight - kPanel2Top - 4;
  Panel1->setGeometry(0, 0, width, 41);
  lbTitle->setGeometry(0, 0, width, 41);
  Panel2->setGeometry(kPanel2Left, kPanel2Top, panelWidth, panelHeight);
  lbVersion->setGeometry(0, 0, panelWidth, 20);
  // The lines in their designed places, 24 px apart, the ones not shown
  // leaving no gap.
  int top = 32;
  for (QLabel* label : {Label1, Label2, lbLicence, lbQtVersion, lbSiteLink}) {
    if (label->isHidden()) continue;
    label->move(kLabelLeft, top);
    top += 24;
  }
  // The button is placed 56 px in at the designed panel width of 240 and shifts by half of any
  // extra width. Its top is 170 when the panel height is 198.
  btOK->setGeometry(56 + (panelWidth - 240) / 2, panelHeight - 28, 121, 25);
}

// This sets only the version text. The constructor calls it before sizing.
void TfmAbout::FormCreate() { lbVersion->setText(QStringLiteral("Version: ") + GetFileVersionText()); }

void TfmAbout::lbSiteLinkClick() {
  // What the browser makes of it is its own affair; the box stays open.
  if (OpenUrl && !FSiteUrl.isEmpty()) OpenUrl(FSiteUrl);
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lbSiteLink && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Only a left-button release inside the label opens the link, so pressing and then dragging
    // off it does nothing. Returning true consumes the event; every other event goes on to
    // QDialog.
    if (mouse->button() == Qt::LeftButton && lbSiteLink->rect().contains(mouse->position().toPoint())) {
      lbSiteLinkClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
