/*
 * Builds Panel1 as a fixed-width column of two fixed-height group boxes; the window wires the
 * buttons and boxes through the public pointers. The Restore methods fill the boxes from the saved
 * settings, ShowPorts refills the port box after a refresh, and ShowRate and ShowSession mirror
 * the connection session's state. ShowRate selects by list index, so it relies on the box holding
 * the items RestoreRate added from the same rate list.
 */
#include "ConnectionPanel.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "ConnectionSession.h"
#include "PageParts.h"
#include "PortComboBox.h"
#include "RateComboBox.h"
#include "config/CanRateList.h"
#include "config/ComPortList.h"
#include "config/IniData.h"

TConnectionPanel::TConnectionPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Panel1"));
  setFixedWidth(193);
  auto* leftLayout = new QVBoxLayout(this);
  leftLayout->setContentsMargins(4, 4, 4, 4);
  leftLayout->setSpacing(4);

  GroupBox1 = Named(new QGroupBox(QStringLiteral("COM Port")), "GroupBox1");
  GroupBox1->setFixedHeight(80);
  auto* portLayout = new QGridLayout(GroupBox1);
  portLayout->setContentsMargins(6, 2, 6, 6);
  portLayout->setSpacing(4);
  cbComPort = Named(new TPortComboBox, "cbComPort");
  cbComPort->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  btUpdatePortList = Named(new QToolButton, "btUpdatePortList");
  btUpdatePortList->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  btUpdatePortList->setToolTip(QStringLiteral("Refresh the port list"));
  btUpdatePortList->setAutoRaise(true);
  // ShowSession switches this text between OPEN and CLOSE.
  btPort = Named(new QPushButton(QStringLiteral("OPEN")), "btPort");
  btPort->setToolTip(QStringLiteral("Open or close the port (F9)"));
  portLayout->addWidget(cbComPort, 0, 0);
  portLayout->addWidget(btUpdatePortList, 0, 1);
  portLayout->addWidget(btPort, 1, 0);

  GroupBox2 = Named(new QGroupBox(QStringLiteral("CAN-Settings")), "GroupBox2");
  GroupBox2->setFixedHeight(80);
  auto* canLayout = new QGridLayout(GroupBox2);
  canLayout->setContentsMargins(6, 2, 6, 6);
  canLayout->setSpacing(4);
  Label2 = Named(new QLabel(QStringLiteral("Rate")), "Label2");
  cbCanRate = Named(new TRateComboBox, "cbCanRate");
  Label2->setBuddy(cbCanRate);
  canLayout->addWidget(Label2, 0, 0);
  canLayout->addWidget(cbCanRate, 1, 0);
  btDetect = Named(new QPushButton(QStringLiteral("Detect")), "btDetect");
  btDetect->setToolTip(QStringLiteral("Find the bus's bit rate on the open port (Ctrl+D)"));
  // Disabled until ShowSession sees a running session or a detection under way.
  btDetect->setEnabled(false);
  // Only as wide as its longer text, so the rate box keeps room for its own.
  const QFontMetrics detectMetrics(btDetect->font());
  // A fixed width that fits both "Detect" and "Cancel" keeps the layout still when SetDetecting
  // switches the text.
  btDetect->setFixedWidth(std::max(detectMetrics.horizontalAdvance(QStringLiteral("Detect")),
                                   detectMetrics.horizontalAdvance(QStringLiteral("Cancel"))) +
                          2 * detectMetrics.averageCharWidth() + 8);
  canLayout->addWidget(btDetect, 1, 1);
  // Column 0 takes all spare width, so the rate box grows while Detect keeps its fixed width.
  canLayout->setColumnStretch(0, 1);

  leftLayout->addWidget(GroupBox1);
  leftLayout->addWidget(GroupBox2);
  // The stretch holds both group boxes at the top of the panel.
  leftLayout->addStretch(1);
}

void TConnectionPanel::RestoreRate(const TIniData& settings, const TCanRateList& rates) {
  std::vector<std::string> captions;
  // The box's items follow the captions' order, so an index from IndexOfRate selects the matching
  // item.
  rates.FillStrings(captions);
  for (const std::string& caption : captions) cbCanRate->addItem(QString::fromStdString(caption));
  // -1 leaves the box empty; the CAN settings keep the stored rate until a
  // rate is picked.
  cbCanRate->setCurrentIndex(rates.IndexOfRate(settings.Rate));
}

void TConnectionPanel::RestorePort(const TIniData& settings) {
  // The stored port becomes the text even when no port of that name was found; the first listed
  // port is chosen only when none is stored, and an empty box stays empty.
  if (!settings.Port.empty())
    cbComPort->setEditText(QString::fromStdString(settings.Port));
  else if (cbComPort->count() > 0)
    cbComPort->setCurrentIndex(0);
}

void TConnectionPanel::ShowPorts(const TComPortListManager& ports) {
  cbComPort->clear();
  for (const std::string& name : ports.Ports.Strings()) {
    const TComPortListManager::TPortDetails details = ports.Details(name);
    QString description = QString::fromStdString(details.Description);
    // The driver's port name is added only when it differs from the listed name. Trimming drops
    // the leading space when the description is empty: an empty description with port name "COM3"
    // gives "(COM3)".
    if (!details.PortName.empty() && details.PortName != name)
      description += QStringLiteral(" (%1)").arg(QString::fromStdString(details.PortName));
    cbComPort->AddPort(QString::fromStdString(name), description.trimmed());
  }
  // Filling an empty box selects its first entry; the refreshed box starts
  // without a selection and with an empty text.
  cbComPort->setCurrentIndex(-1);
  cbComPort->clearEditText();
}

void TConnectionPanel::ShowRate(const TCanRateList& rates, int32_t rate) {
  // The adapter runs at it already: selecting it sends nothing.
  const QSignalBlocker quiet(cbCanRate);
  cbCanRate->setCurrentIndex(rates.IndexOfRate(rate));
}

void TConnectionPanel::ShowSession(const TConnectionSession& session, bool saving) {
  const bool open = session.Connected();
  // The port stays locked from OPEN until the session is Closed, including while the line is lost.
  cbComPort->setEnabled(!open);
  // Detect also acts as Cancel, so it stays pressable during a detection even if the session has
  // stopped running.
  btDetect->setEnabled(session.Detecting() || session.Running());
  // A rate change waits for the detection's end; the detection sets the rate.
  cbCanRate->setEnabled(!session.Detecting());
  cbCanRate->SetGuarded(open);
  btPort->setText(open ? QStringLiteral("CLOSE") : QStringLiteral("OPEN"));
  // While the adapter is being let go there is nothing to press.
  btPort->setEnabled(session.State() != TSessionState::Closing && !saving);
}
