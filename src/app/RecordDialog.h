#pragma once
// What a recording does besides writing every frame to the chosen file: cut
// it into numbered files, keep only the newest of them, and keep only the
// frames between a start and a stop trigger (kestrune-dump's --rotate,
// --rotate-time, --max-files, --start-on, --pre, --stop-on, --post). Shown by
// Record... after the file name is chosen, preset with the last choices.
//
//   [x] New file every  [100M      ]  (bytes: 500k, 100M, 2G)
//   [ ] New file every  [ 600.0 s ]
//       Keep the newest [ 0 ] files  (0: all)
//   [ ] Start on        [7E0       ]  [  2.0 s] before
//   [ ] Stop on         [7E1       ]  [  2.0 s] after
//   <why OK is disabled>                       [OK] [Cancel]
//
// The filters take the filter box's syntax. OK is enabled only while every
// ticked field reads; Problem() says which does not.
//
// Thread safety: UI thread only, like every widget.

#include <QDialog>
#include <QString>

#include "record/TraceRecorder.h"

class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class TIniData;

class TRecordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TRecordDialog(QWidget* parent = nullptr);

  // The choices of the section "Record" of the settings file.
  void Restore(const TIniData& settings);
  void Remember(TIniData& settings) const;

  // The options as entered; false while a ticked field does not read.
  bool Options(TRecordOptions& options) const;
  // Empty, or one line naming the field that does not read.
  QString Problem() const;

  QCheckBox* cbRotateSize = nullptr;
  QLineEdit* edRotateSize = nullptr;
  QCheckBox* cbRotateTime = nullptr;
  QDoubleSpinBox* seRotateTime = nullptr;
  QSpinBox* seMaxFiles = nullptr;
  QCheckBox* cbStartOn = nullptr;
  QLineEdit* edStartOn = nullptr;
  QDoubleSpinBox* sePre = nullptr;
  QCheckBox* cbStopOn = nullptr;
  QLineEdit* edStopOn = nullptr;
  QDoubleSpinBox* sePost = nullptr;
  QLabel* lbProblem = nullptr;
  QDialogButtonBox* Buttons = nullptr;

 private:
  void UpdateControls();
};
