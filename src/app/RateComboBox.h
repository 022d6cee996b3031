#pragma once
// The Rate box: the bit rates to pick from, never typed. While a connection
// is open a change is sent to the adapter at once, and a wrong rate silences
// the capture, so then only an explicit pick changes it: a choice from the
// opened list (click, or Enter in the list). A wheel turn over the closed box
// and the keys that step through a closed box (arrows, Page Up/Down, Home,
// End) do nothing while it is guarded; Space, F4 and Alt+Down still open the
// list.
//
// Thread safety: UI thread only, like every widget.

#include <QComboBox>

class TRateComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TRateComboBox(QWidget* parent = nullptr);
  // The window guards the box while connected.
  void SetGuarded(bool guarded) { FGuarded = guarded; }
  bool Guarded() const { return FGuarded; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool FGuarded = false;
};
