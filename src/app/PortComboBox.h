#pragma once
// The port box: an editable combo box for a port name that may be a long
// device path (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0).
// While the user is not typing in it, a name too long for the box is shown
// with its middle elided, so its start and its distinctive end both show;
// the whole name is in the tooltip. The drop-down shows each port's
// description (vendor and model) beside its name.
//
// Thread safety: UI thread only, like every widget.

#include <QComboBox>

class TPortComboBox : public QComboBox {
  Q_OBJECT

 public:
  // Where the drop-down finds a port's description.
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

  explicit TPortComboBox(QWidget* parent = nullptr);
  // Adds a port with what it is ("" when unknown).
  void AddPort(const QString& name, const QString& description);
  // The text as it is drawn while the box does not have the focus.
  QString ShownText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TextChanged(const QString& text);
};
