/*
 * An editable combo box for choosing a port by name, where each item can also carry a description
 * under kDescriptionRole. The delegate draws each list item as its name followed by the
 * description in a dimmer colour, and makes the item wide enough for both. AddPort stores the
 * description and a tooltip and widens the popup to fit. An event filter on the line edit redraws
 * the unfocused text with its middle elided, while the edit keeps the full text. Editing the text
 * looks up a matching item and shows its description in the box's tooltip.
 */
#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>

namespace {

// Draws a port's name and, after it in the disabled text colour, what the
// port is.
class TPortItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString description = index.data(TPortComboBox::kDescriptionRole).toString();
    // Items without a description are drawn entirely by the default delegate.
    if (description.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QString name = opt.text;
    // With the text cleared, the style draws only the item's background and selection, and the
    // name and description are drawn by hand below. Without a widget there is no style, and the
    // background is skipped.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QRect text = opt.rect.adjusted(4, 0, -4, 0);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The name may take at most two-thirds of the width, elided in the middle, so part of the
    // description stays visible.
    const QString shownName = opt.fontMetrics.elidedText(name, Qt::ElideMiddle, text.width() * 2 / 3);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shownName);
    // The description starts three spaces' width after the name as drawn.
    const int after = opt.fontMetrics.horizontalAdvance(shownName) + opt.fontMetrics.horizontalAdvance(QStringLiteral("   "));
    const QRect rest = text.adjusted(after, 0, 0, 0);
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(description, Qt::ElideRight, rest.width()));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString description = index.data(TPortComboBox::kDescriptionRole).toString();
    if (!description.isEmpty())
      size.rwidth() += option.fontMetrics.horizontalAdvance(QStringLiteral("   ") + description);
    return size;
  }
};

QStyleOptionFrame PanelOption(const QLineEdit* edit) {
  // A sunken panel the size of the line edit, with no frame lines and no frame features; both the
  // width measure and the painting use it.
  QStyleOptionFrame panel;
  panel.initFrom(edit);
  panel.rect = edit->rect();
  panel.lineWidth = 0;
  panel.midLineWidth = 0;
  panel.state |= QStyle::State_Sunken;
  panel.features = QStyleOptionFrame::None;
  return panel;
}

// Where the line edit draws its text (with the margin it leaves itself).
QRect TextRect(const QLineEdit* edit, const QStyleOptionFrame& panel) {
  // Shrinks the contents rect by 2 pixels each side.
  return edit->style()->subElementRect(QStyle::SE_LineEditContents, &panel, edit).adjusted(2, 0, -2, 0);
}

}  // namespace

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Enter in the box must not add the typed name to the list of ports found.
  setInsertPolicy(QComboBox::NoInsert);
  setItemDelegate(new TPortItemDelegate(this));
  // Wide enough for a name and its description; the box itself stays narrow.
  view()->setTextElideMode(Qt::ElideMiddle);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(8);
  // Lets eventFilter take over the line edit's paint events.
  lineEdit()->installEventFilter(this);
  connect(this, &QComboBox::editTextChanged, this, &TPortComboBox::TextChanged);
}

void TPortComboBox::AddPort(const QString& name, const QString& description) {
  addItem(name);
  // addItem appends, so the new item is the last one.
  const int at = count() - 1;
  setItemData(at, description, kDescriptionRole);
  // The tooltip is the name, with the description on a second line when there is one.
  setItemData(at, description.isEmpty() ? name : name + QStringLiteral("\n") + description, Qt::ToolTipRole);
  // The popup grows to show names with their descriptions whole.
  const int wanted = view()->sizeHintForColumn(0) + 24;
  if (view()->minimumWidth() < wanted) view()->setMinimumWidth(wanted);
}

void TPortComboBox::TextChanged(const QString& text) {
  // findText matches the whole text exactly; typed text naming no listed port leaves the
  // description empty and the tooltip just the text.
  const int at = findText(text);
  const QString description = at >= 0 ? itemData(at, kDescriptionRole).toString() : QString();
  setToolTip(description.isEmpty() ? text : text + QStringLiteral("\n") + description);
  // Repaints so the event filter elides the new text.
  lineEdit()->update();
}

QString TPortComboBox::ShownText() const {
  const QLineEdit* edit = lineEdit();
  // The line edit's text, elided in the middle to the width the edit would draw it in.
  return edit->fontMetrics().elidedText(edit->text(), Qt::ElideMiddle, TextRect(edit, PanelOption(edit)).width());
}

bool TPortComboBox::eventFilter(QObject* watched, QEvent* event) {
  QLineEdit* edit = lineEdit();
  // While focused the edit paints itself, so the whole text and the caret show during editing.
  if (watched == edit && event->type() == QEvent::Paint && !edit->hasFocus()) {
    const QString shown = ShownText();
    // Text that already fits falls through to the edit's own painting.
    if (shown != edit->text()) {
      // Drawn as the line edit would draw it, with the middle of the name
      // left out; the edit itself keeps the whole name.
      QPainter painter(edit);
      const QStyleOptionFrame panel = PanelOption(edit);
      edit->style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, edit);
      const QRect text = TextRect(edit, panel);
      // Uses the disabled text colour while the combo box is disabled.
      painter.setPen(edit->palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
      painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
      // Returning true stops the edit from painting the full text over the elided one.
      return true;
    }
  }
  return QComboBox::eventFilter(watched, event);
}
