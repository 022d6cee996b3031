/*
 * Builds the window's status bar from one note label on the left, which takes the room left over,
 * and a fixed row of permanent field labels that stay hidden while their text is empty. A note
 * clears itself after a single-shot timer unless a newer note replaces it first. On each tick
 * ShowCapture samples two meters with the same tick and then refreshes the traffic, link and trace
 * fields. ResetCapture restarts both meters, and the closed and file cases clear the fields that
 * no longer apply.
 */
#include "StatusBar.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>

#include "connection/KestruneManager.h"

namespace {
// A note stays for 15 seconds after its last Note call, and each non-empty note restarts the
// count.
constexpr int kNoteMs = 15000;
}

// A label that shows as much of its text as fits, ending in "…" when cut,
// with the whole text as its tooltip then. It asks for no width of its own:
// it takes what the fields leave.
class TStatusBar::TNoteLabel : public QLabel {
 public:
  explicit TNoteLabel(QWidget* parent) : QLabel(parent) {
    // The Ignored horizontal policy keeps the label's text width from widening the bar; the layout
    // gives it whatever the fields leave.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
  }
  void SetFullText(const QString& text) {
    FullText = text;
    Fit();
  }
  const QString& Full() const { return FullText; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Fit();
  }

 private:
  void Fit() {
    // Margin and indent count on both sides, and a negative room is clamped to zero below.
    const int room = contentsRect().width() - 2 * margin() - 2 * indent();
    const QString shown = fontMetrics().elidedText(FullText, Qt::ElideRight, std::max(0, room));
    // The text and tooltip are set only when they differ, so a resize that leaves the cut
    // unchanged changes nothing.
    if (text() != shown) setText(shown);
    // The tooltip is empty when the whole text fits and holds the full text once it is cut.
    const QString tip = shown == FullText ? QString() : FullText;
    if (toolTip() != tip) setToolTip(tip);
  }
  QString FullText;
};

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  FNote = new TNoteLabel(this);
  FNote->setObjectName(QStringLiteral("StatusNote"));
  // Stretch 1 lets the note take the free width, while the permanent fields keep their natural
  // width on the right.
  addWidget(FNote, 1);
  FNoteTimer = new QTimer(this);
  FNoteTimer->setSingleShot(true);
  // The timeout clears the full text too, so NoteText returns empty after it.
  connect(FNoteTimer, &QTimer::timeout, this, [this] { FNote->SetFullText(QString()); });
  // Fields are added in enum order, so kLine sits leftmost and kRecording rightmost; each stays
  // hidden until SetField gives it text.
  for (int f = 0; f < kFieldCount; ++f) {
    Fields[f] = new QLabel(this);
    Fields[f]->setVisible(false);
    addPermanentWidget(Fields[f]);
  }
}

void TStatusBar::Note(const QString& text) {
  FNote->SetFullText(text);
  // An empty note stops a pending clear, and any other note restarts the full interval.
  if (text.isEmpty())
    FNoteTimer->stop();
  else
    FNoteTimer->start(kNoteMs);
}

QString TStatusBar::NoteText() const { return FNote->Full(); }

QLabel* TStatusBar::NoteLabel() const { return FNote; }

void TStatusBar::SetField(TField field, const QString& text, const QString& toolTip) {
  QLabel* label = Fields[field];
  if (label->text() != text) label->setText(text);
  if (label->toolTip() != toolTip) label->setToolTip(toolTip);
  // Hiding on empty text lets callers remove a field by passing an empty string.
  label->setVisible(!text.isEmpty());
}

QString TStatusBar::FieldText(TField field) const { return Fields[field]->text(); }

void TStatusBar::ResetCapture() {
  BusLoad.Reset();
  FrameRate.Reset();
}

void TStatusBar::ShowCapture(TKestruneManager& connection, int32_t rate, uint32_t nowTick) {
  TKestruneStats& stats = connection.Stats();
  BusLoad.Sample(nowTick, stats.BusBits());
  // FrameRate samples the frame total, so with a rate of 100 its percentage is the frames per
  // second, for example 250 frames in the last second giving 250.
  FrameRate.Sample(nowTick, stats.Summary(nowTick).Frames);
  double framesPerSecond = 0;
  double load = 0;
  QString traffic;
  // A meter that reports no figure leaves its part of the text empty.
  if (FrameRate.Percent(100, framesPerSecond)) traffic = QStringLiteral("%1 frames/s").arg(qRound64(framesPerSecond));
  // The load is shown with one decimal, for example 37.5 %.
  if (BusLoad.Percent(rate, load)) traffic += QStringLiteral(", bus load %1 %").arg(load, 0, 'f', 1);
  SetField(kTraffic, traffic, QStringLiteral("Data frames per second and the share of the bus they take, over the last second"));

  ShowLink(connection);
  ShowTrace(connection.TraceList());
}

void TStatusBar::CaptureClosed(TKestruneManager& connection) {
  ResetCapture();
  // The link and trace fields still come from the connection, so they keep showing the finished
  // capture's counters.
  SetField(kTraffic, QString());
  ShowLink(connection);
  ShowTrace(connection.TraceList());
}

void TStatusBar::ShowFileCapture(const TKestruneTraceList& list) {
  ResetCapture();
  SetField(kTraffic, QString());
  // A file has no adapter link, so the link field is hidden.
  SetField(kLink, QString());
  ShowTrace(list);
}

void TStatusBar::ShowLink(TKestruneManager& connection) {
  const TKestruneLinkStats link = connection.LinkStats();
  SetField(kLink,
           QStringLiteral("Link: %1 bytes, %2 noise, %3 service").arg(link.Bytes).arg(link.NoiseBytes).arg(link.ServiceFrames),
           QStringLiteral("Bytes received from the adapter, bytes that formed no frame (noise), and the adapter's "
                          "service frames"));
}

void TStatusBar::ShowTrace(const TKestruneTraceList& list) {
  const int32_t entries = list.Count();
  // Entries are stored in whole runs.
  const int64_t runs = (static_cast<int64_t>(entries) + TKestruneTraceList::kRunSize - 1) / TKestruneTraceList::kRunSize;
  // The memory is whole runs times the item size, divided by 1048576 and shown with one decimal.
  const double mib = static_cast<double>(runs * TKestruneTraceList::kRunSize *
                                         static_cast<int64_t>(sizeof(TKestruneTraceItem))) /
                     (1024.0 * 1024.0);
  SetField(kTrace, QStringLiteral("Trace: %1 entries, %2 MiB").arg(entries).arg(mib, 0, 'f', 1),
           QStringLiteral("Frames the trace holds and the memory they take"));
}
