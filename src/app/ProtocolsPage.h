#pragma once
// The Protocols page: one line per layer message (ISO-TP, UDS, OBD-II,
// J1939, CANopen) that the layers make of the trace: time, layer, who to
// whom, service, length and a summary of the decoded values, the wording of
// the tools' text output. Errors of a transfer ("timeout", "sequence", ...)
// are lines too, one line of text each with its columns lined up (the
// Trace page's view and font). Enter or a double-click on a line asks for
// its frames on the Trace page (FramesChosen); Ctrl+C copies the selected
// lines as the Trace page does.
//
// The page follows the trace list from where it left off: the window calls
// Update on its timer and as a capture file fills the trace, and Clear when
// it clears the trace list. Each Update feeds at most kStep frames; the page
// catches up on a timer of its own beyond that, so choosing other layers
// (SetSettings, which decodes the trace again from its start) or opening a
// long capture never stalls the window. With every layer off nothing is fed.
//
// The list follows the end, as the Trace page does, also while another page
// shows: a line the user makes current, or scrolling away from the end,
// stops it; scrolling back to the end, or a page that starts afresh, starts
// it again.
//
// Side panels (AddPanel) show beside the list, each on a tab of its own, and
// get every new message after it is in the list.
//
// Thread safety: UI thread only, like every widget; the trace list is read
// on its consumer side, and the layers and their messages live on the UI
// thread. Nothing is allocated per frame: messages go into chunks.

#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ProtocolsSettings.h"
#include "filter/IdFilter.h"
#include "layers/LayerMessage.h"

class QSplitter;
class QTabWidget;
class QTimer;
class QFont;
class QLabel;
class TTraceView;
class TFindBar;
class TKestruneTraceList;
class TLayerStack;
class TProtocolsModel;

class TProtocolsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TProtocolsPage(QWidget* parent = nullptr);
  ~TProtocolsPage() override;

  // The list the frames are read from; nullptr detaches (before it is freed).
  void SetTraceList(const TKestruneTraceList* list);
  // The layers and ISO-TP pairs in force: the page decodes the trace again
  // from its start, and LayersChanged tells who follows the layers.
  void SetSettings(const TProtocolsSettings& settings);
  const TProtocolsSettings& Settings() const { return FSettings; }
  const TLayerSet& Layers() const { return FSettings.Layers; }
  // Feeds what the trace list holds beyond what was fed (kStep frames at
  // most; the rest follows on the page's own timer) and shows the new lines.
  void Update();
  // The trace list was cleared: no lines, the layers forget their transfers.
  void Clear();
  // The window's Pause: the lines stand still; what came meanwhile follows after.
  void SetPaused(bool paused);
  void SetFilter(const TIdFilter& filter);
  // How a time reads (the Trace page's format); the lines are drawn anew.
  void SetTimeText(std::function<QString(int64_t micros)> text);
  // Frames fed since the last Clear or SetSettings; whether all are.
  int32_t Fed() const { return FNext; }
  bool CaughtUp() const;
  const TLayerMessageList& Messages() const { return *FMessages; }
  TProtocolsModel& Model() const { return *FModel; }

  // A panel beside the list, on a tab titled `title`; the page owns it from
  // now on. `feed` gets each new message, after it is in the list, in order;
  // `clear` runs whenever the page clears (the trace was cleared, or the
  // layers changed).
  void AddPanel(const QString& title, QWidget* panel, std::function<void(const TLayerMessage&)> feed,
                std::function<void()> clear);

  // Shows or hides a panel's tab (a panel of a layer that is off); the
  // panels' side hides while none shows. A hidden panel is still fed.
  void ShowPanel(QWidget* panel, bool shown);

  // The frames of the line on `row` are asked for, as Enter does.
  void ChooseRow(int row);
  // The lines' fixed-width font (the Trace page's), for the lines and their header.
  void SetLineFont(const QFont& font);
  // The Trace page's time format changed.
  void TimeFormatChanged();

  static constexpr int32_t kStep = 1 << 16;  // about 20 ms of decoding

  TTraceView* lvProtocols = nullptr;  // the lines, as the Trace page shows its own
  QLabel* lbHeader = nullptr;         // the columns' titles above them
  QSplitter* Splitter = nullptr;
  QTabWidget* tbPanels = nullptr;  // hidden while no panel was added
  TFindBar* FindBar = nullptr;     // Ctrl+F while the page shows

 signals:
  void LayersChanged(const TLayerSet& layers);
  // Trace indices of a message's frames, in order.
  void FramesChosen(const QList<qint64>& frames);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Restart();
  void ShowNew();

  struct TPanel {
    std::function<void(const TLayerMessage&)> Feed;
    std::function<void()> Clear;
  };

  const TKestruneTraceList* List = nullptr;
  TProtocolsSettings FSettings;
  std::unique_ptr<TLayerStack> Stack;  // null while every layer is off
  std::unique_ptr<TLayerMessageList> FMessages;
  TProtocolsModel* FModel = nullptr;
  QTimer* CatchUp = nullptr;
  std::vector<TPanel> Panels;
  int32_t FNext = 0;        // the next trace entry to feed
  int32_t FPanelsFed = 0;   // messages the panels have had
  int64_t FLastMicros = 0;  // the newest frame's time
  bool FPaused = false;
};
