#pragma once
// Choosing a raw signal to plot: an identifier and its kind, then a byte or a
// 16-bit word at an offset, its byte order and whether it is signed.
//
//   Identifier [0C1     ]  [ ] Extended (29 bits)
//   Width      [Word (16 bits)      v]   Offset [0]
//   Byte order [Little-endian (Intel)v]  [ ] Signed
//                                         [OK] [Cancel]
//
// OK is enabled only while the identifier is 1 to 8 hexadecimal digits.
// Typing an identifier above 7FF ticks Extended, as no standard frame has one.
//
// Thread safety: UI thread only, like every widget.

#include <QDialog>

#include <cstdint>
#include <memory>

#include "plot/PlotSignal.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

class TPlotSignalDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPlotSignalDialog(QWidget* parent = nullptr);

  void SetIdentifier(uint32_t id, bool standard);
  // The signal as entered; false (and nothing set) while the identifier is invalid.
  bool Signal(TPlotMatcher& matcher, std::unique_ptr<TPlotExtractor>& extractor) const;

  enum TWidth { kByte, kWord };
  enum TOrder { kLittleEndian, kBigEndian };

  QLineEdit* edIdentifier = nullptr;
  QCheckBox* cbExtended = nullptr;
  QComboBox* cbWidth = nullptr;
  QSpinBox* seOffset = nullptr;
  QComboBox* cbByteOrder = nullptr;
  QCheckBox* cbSigned = nullptr;
  QDialogButtonBox* Buttons = nullptr;

 private:
  bool ParseIdentifier(uint32_t& id) const;
  void UpdateControls();
};
