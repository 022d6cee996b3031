// The node table and the address-claim table, fed the messages the layers
// make of hand-made traffic (boot-ups, heartbeats, an emergency; a claim
// round with a contention, a move and a cannot-claim), as the Protocols
// page feeds them: their lines, and what reaches the screen.

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include "AddressClaimPanel.h"
#include "GuiSupport.h"
#include "NodeTablePanel.h"
#include "layers/LayerStack.h"

using namespace GuiTest;

namespace {

TCanFrame Frame(uint32_t id, bool standard, std::vector<uint8_t> data) {
  TCanFrame f;
  f.Id = id;
  f.Standard = standard;
  f.Dlc = static_cast<int32_t>(data.size());
  for (size_t i = 0; i < data.size() && i < 8; ++i) f.Data[i] = data[i];
  return f;
}

// The layers' messages for `frames` (one every 10 ms from t = 0.01 s).
void Decode(TLayerMessageList& list, const std::vector<TCanFrame>& frames) {
  TLayerSet set;
  set.J1939 = true;
  set.CanOpen = true;
  TLayerStack stack(set, TIsoTpConfig{});
  int64_t index = 0;
  for (const TCanFrame& f : frames) stack.Feed(f, (index + 1) * 10000, index, list), ++index;
  stack.Finish(list);
}

QStringList Lines(const QTreeWidget& view) {
  QStringList lines;
  for (int i = 0; i < view.topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < view.columnCount(); ++c) cells << view.topLevelItem(i)->text(c);
    lines << cells.join(QLatin1Char('|'));
  }
  return lines;
}

// Every non-empty cell is painted whole: ink as wide as its text in the
// view's font (within a little), and empty cells stay blank.
void CheckPainted(QTreeWidget& view) {
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QTRY_VERIFY_WITH_TIMEOUT(
      InkSpan(OnScreen(view.viewport()), view.visualItemRect(view.topLevelItem(0))).first >= 0, 10000);
  const QImage shown = OnScreen(view.viewport());
  const QFontMetrics metrics(view.font());
  for (int row = 0; row < view.topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = view.topLevelItem(row);
    for (int c = 0; c < view.columnCount(); ++c) {
      const QRect line = view.visualItemRect(item);
      const QRect cell(view.header()->sectionViewportPosition(c), line.top(), view.header()->sectionSize(c),
                       line.height());
      const auto [first, last] = InkSpan(shown, cell);
      const QString text = item->text(c);
      if (text.isEmpty()) {
        QVERIFY2(first < 0, qPrintable(QStringLiteral("row %1 column %2 should be blank").arg(row).arg(c)));
        continue;
      }
      const int width = metrics.horizontalAdvance(text);
      QVERIFY2(first >= 0 && std::abs((last - first + 1) - width) <= std::max(4, width / 10),
               qPrintable(QStringLiteral("row %1 column %2 \"%3\": ink %4..%5 for a text %6 wide")
                              .arg(row).arg(c).arg(text).arg(first).arg(last).arg(width)));
    }
  }
}

}  // namespace

class TLayerPanelsTest : public QObject {
  Q_OBJECT

 private slots:
  void NodeTable();
  void AddressClaimTable();
};

void TLayerPanelsTest::NodeTable() {
  TLayerMessageList messages;
  Decode(messages, {Frame(0x705, true, {0x00}), Frame(0x703, true, {0x00}), Frame(0x000, true, {0x01, 0x00}),
                    Frame(0x705, true, {0x05}), Frame(0x703, true, {0x7F}),
                    Frame(0x085, true, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}),
                    Frame(0x18FEF100, false, {1, 2, 3, 4, 5, 6, 7, 8}), Frame(0x183, true, {1, 2})});
  TNodeTablePanel panel;
  panel.resize(760, 200);
  panel.show();
  for (int32_t i = 0; i < messages.Count(); ++i) panel.Add(*messages.ItemAt(i));
  QCOMPARE(Lines(panel), (QStringList{"3|Pre-operational|0.050000|",
                                      "5|Operational|0.040000|8110 Monitoring (register 11) at 0.060000"}));
  CheckPainted(panel);
  panel.Clear();
  QCOMPARE(panel.topLevelItemCount(), 0);
}

void TLayerPanelsTest::AddressClaimTable() {
  // NAMEs, byte 0 first: engine (AAC), two transmissions that want 03, and
  // a tool that finds no address.
  const std::vector<uint8_t> engine = {0xD2, 0x04, 0x60, 0x15, 0x00, 0x00, 0x00, 0x80};
  const std::vector<uint8_t> first = {0x10, 0x00, 0x60, 0x15, 0x00, 0x03, 0x00, 0x00};
  const std::vector<uint8_t> second = {0x05, 0x00, 0x60, 0x15, 0x00, 0x03, 0x00, 0x80};
  const std::vector<uint8_t> tool = {0x63, 0x00, 0x60, 0x15, 0x00, 0x82, 0x00, 0x00};
  TLayerMessageList messages;
  Decode(messages, {Frame(0x18EEFF00, false, engine), Frame(0x18EEFF03, false, first),
                    Frame(0x18EEFF03, false, second),  // the lower NAME wins 03
                    Frame(0x18EEFF80, false, first),   // the loser moves to 80
                    Frame(0x0CF00400, false, {0xF0, 0x7D, 0x7D, 0, 0x1A, 0, 0x0F, 0x7D}),
                    Frame(0x18EEFFFE, false, tool)});
  TAddressClaimPanel panel;
  panel.resize(900, 200);
  panel.show();
  for (int32_t i = 0; i < messages.Count(); ++i) panel.Add(*messages.ItemAt(i));
  QCOMPARE(Lines(panel), (QStringList{
                             "00 Engine #1|1234|171|0|0|yes|0.010000",
                             "03 Transmission #1|5|171|3|0|yes|0.030000",
                             "80|16|171|3|0|no|0.040000",
                             "FE cannot claim|99|171|130|0|no|0.060000",
                         }));
  CheckPainted(panel);
}

QTEST_MAIN(TLayerPanelsTest)
#include "tst_LayerPanels.moc"
