/*
 * Builds the Record dialog, checks its fields and turns them into recording options. Each tick box
 * or edit change runs UpdateControls, which enables the fields that belong to a ticked option and
 * shows Problem's message. That message disables OK. Options repeats Problem's parsing to fill the
 * result. Restore and Remember map the widgets to the "Record" section, where an empty value
 * stands for an unticked option.
 */
#include "RecordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <string>

#include "config/IniData.h"

namespace {

constexpr char kSection[] = "Record";
constexpr char kRotateSizeKey[] = "RotateSize";        // "100M"; empty: off
constexpr char kRotateSecondsKey[] = "RotateSeconds";  // "600"; empty: off
constexpr char kMaxFilesKey[] = "MaxFiles";
constexpr char kStartOnKey[] = "StartOn";  // a filter; empty: off
constexpr char kPreKey[] = "PreSeconds";
constexpr char kStopOnKey[] = "StopOn";
constexpr char kPostKey[] = "PostSeconds";

// The longest a rotation time or trigger window may be: what kestrune-dump takes.
constexpr double kMaxSeconds = 4.0e6;

// Builds a seconds field with one decimal and a range from 0 to kMaxSeconds, owned by parent.
QDoubleSpinBox* Seconds(QWidget* parent, double value) {
  auto* box = new QDoubleSpinBox(parent);
  box->setDecimals(1);
  box->setRange(0.0, kMaxSeconds);
  box->setSuffix(QStringLiteral(" s"));
  box->setValue(value);
  return box;
}

// Converts seconds to rounded microseconds, for example 2.0 s to 2000000 and 0.1 s to 100000.
int64_t Micros(const QDoubleSpinBox* box) { return std::llround(box->value() * 1e6); }

// Leaves filter untouched on failure. A filter that parses but passes every frame is refused with
// its own message.
bool ParseFilter(const QLineEdit* edit, std::optional<TIdFilter>& filter, std::string& error) {
  TIdFilter parsed;
  if (!parsed.Parse(edit->text().toStdString(), error)) return false;
  if (parsed.PassesAll()) {
    error = "it lets every frame pass";
    return false;
  }
  filter = parsed;
  return true;
}

// Gives no value for a missing, empty or unreadable text, or for one outside 0 to kMaxSeconds.
// Because MaxFiles is read through this function too, a stored count of "5000000" is dropped.
std::optional<double> Number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  bool ok = false;
  const double value = QString::fromStdString(*text).toDouble(&ok);
  return ok && value >= 0.0 && value <= kMaxSeconds ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

TRecordDialog::TRecordDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Record"));
  auto* grid = new QGridLayout;
  cbRotateSize = new QCheckBox(QStringLiteral("New file every"), this);
  edRotateSize = new QLineEdit(QStringLiteral("100M"), this);
  edRotateSize->setToolTip(QStringLiteral("Bytes, as 500k, 100M or 2G"));
  grid->addWidget(cbRotateSize, 0, 0);
  grid->addWidget(edRotateSize, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("bytes (500k, 100M, 2G)"), this), 0, 2);
  cbRotateTime = new QCheckBox(QStringLiteral("New file every"), this);
  seRotateTime = Seconds(this, 600.0);
  grid->addWidget(cbRotateTime, 1, 0);
  grid->addWidget(seRotateTime, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Keep the newest"), this), 2, 0);
  seMaxFiles = new QSpinBox(this);
  // The minimum, 0, shows as "all".
  seMaxFiles->setRange(0, 1000000);
  seMaxFiles->setSpecialValueText(QStringLiteral("all"));
  grid->addWidget(seMaxFiles, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("files"), this), 2, 2);
  cbStartOn = new QCheckBox(QStringLiteral("Start on"), this);
  edStartOn = new QLineEdit(this);
  edStartOn->setPlaceholderText(QStringLiteral("Filter, as 7E0 or 100-1FF"));
  sePre = Seconds(this, 2.0);
  grid->addWidget(cbStartOn, 3, 0);
  grid->addWidget(edStartOn, 3, 1);
  grid->addWidget(sePre, 3, 2);
  grid->addWidget(new QLabel(QStringLiteral("before"), this), 3, 3);
  cbStopOn = new QCheckBox(QStringLiteral("Stop on"), this);
  edStopOn = new QLineEdit(this);
  edStopOn->setPlaceholderText(edStartOn->placeholderText());
  sePost = Seconds(this, 2.0);
  grid->addWidget(cbStopOn, 4, 0);
  grid->addWidget(edStopOn, 4, 1);
  grid->addWidget(sePost, 4, 2);
  grid->addWidget(new QLabel(QStringLiteral("after"), this), 4, 3);

  lbProblem = new QLabel(this);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(lbProblem);
  layout->addWidget(Buttons);

  // Only the tick boxes and text edits trigger a new check.
  for (QCheckBox* box : {cbRotateSize, cbRotateTime, cbStartOn, cbStopOn})
    connect(box, &QCheckBox::toggled, this, &TRecordDialog::UpdateControls);
  for (QLineEdit* edit : {edRotateSize, edStartOn, edStopOn})
    connect(edit, &QLineEdit::textChanged, this, &TRecordDialog::UpdateControls);
  // Sets the enabled states and OK before the dialog is first shown.
  UpdateControls();
}

// Checks the ticked fields in order and returns the first problem found. The parsed values go into
// a throwaway options object. For example, a ticked size of "100X" gives the size message even
// when a filter is also wrong.
QString TRecordDialog::Problem() const {
  TRecordOptions options;
  std::string error;
  if (cbRotateSize->isChecked() && !ParseByteSize(edRotateSize->text().trimmed().toStdString(), options.Rotation.MaxBytes))
    return QStringLiteral("The file size \"%1\" is no size (as 500k, 100M or 2G).").arg(edRotateSize->text());
  // The field cannot go below 0, so only 0.0 s fails here.
  if (cbRotateTime->isChecked() && Micros(seRotateTime) <= 0)
    return QStringLiteral("A new file needs a time above 0 s.");
  if (cbStartOn->isChecked() && !ParseFilter(edStartOn, options.Trigger.StartOn, error))
    return QStringLiteral("Start on: %1").arg(QString::fromStdString(error));
  if (cbStopOn->isChecked() && !ParseFilter(edStopOn, options.Trigger.StopOn, error))
    return QStringLiteral("Stop on: %1").arg(QString::fromStdString(error));
  return {};
}

// Returns false and leaves options as it was. Otherwise the fields are parsed again, this time
// into the result, since Problem keeps nothing.
bool TRecordDialog::Options(TRecordOptions& options) const {
  if (!Problem().isEmpty()) return false;
  TRecordOptions result;
  std::string error;
  if (cbRotateSize->isChecked()) ParseByteSize(edRotateSize->text().trimmed().toStdString(), result.Rotation.MaxBytes);
  if (cbRotateTime->isChecked()) result.Rotation.MaxMicros = Micros(seRotateTime);
  // Keeping the newest files means something only for a recording that is cut.
  if (result.Rotation.Active()) result.Rotation.MaxFiles = static_cast<uint32_t>(seMaxFiles->value());
  if (cbStartOn->isChecked()) {
    ParseFilter(edStartOn, result.Trigger.StartOn, error);
    result.Trigger.PreMicros = Micros(sePre);
  }
  if (cbStopOn->isChecked()) {
    ParseFilter(edStopOn, result.Trigger.StopOn, error);
    result.Trigger.PostMicros = Micros(sePost);
  }
  // Triggered is set when either trigger is ticked, even if only one of them is.
  result.Triggered = cbStartOn->isChecked() || cbStopOn->isChecked();
  options = result;
  return true;
}

void TRecordDialog::UpdateControls() {
  edRotateSize->setEnabled(cbRotateSize->isChecked());
  seRotateTime->setEnabled(cbRotateTime->isChecked());
  // Keep-the-newest applies to either kind of rotation, so it is enabled when either box is
  // ticked.
  seMaxFiles->setEnabled(cbRotateSize->isChecked() || cbRotateTime->isChecked());
  edStartOn->setEnabled(cbStartOn->isChecked());
  sePre->setEnabled(cbStartOn->isChecked());
  edStopOn->setEnabled(cbStopOn->isChecked());
  sePost->setEnabled(cbStopOn->isChecked());
  const QString problem = Problem();
  lbProblem->setText(problem);
  lbProblem->setVisible(!problem.isEmpty());
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
}

void TRecordDialog::Restore(const TIniData& settings) {
  // A value that does not read is taken as not ticked, with the field's default.
  auto text = [&](const char* key, QCheckBox* box, QLineEdit* edit) {
    const std::optional<std::string> value = settings.Value(kSection, key);
    // A missing key and an empty value both leave the box unticked and the field's text as it was.
    box->setChecked(value && !value->empty());
    if (value && !value->empty()) edit->setText(QString::fromStdString(*value));
  };
  auto seconds = [&](const char* key, QDoubleSpinBox* spin, QCheckBox* box) {
    const std::optional<double> value = Number(settings.Value(kSection, key));
    // Pre and post have no box of their own: their ticks come from the filter keys, so they pass
    // null here.
    if (box != nullptr) box->setChecked(value.has_value());
    if (value) spin->setValue(*value);
  };
  text(kRotateSizeKey, cbRotateSize, edRotateSize);
  seconds(kRotateSecondsKey, seRotateTime, cbRotateTime);
  if (const std::optional<double> files = Number(settings.Value(kSection, kMaxFilesKey)))
    seMaxFiles->setValue(static_cast<int>(*files));
  text(kStartOnKey, cbStartOn, edStartOn);
  seconds(kPreKey, sePre, nullptr);
  text(kStopOnKey, cbStopOn, edStopOn);
  seconds(kPostKey, sePost, nullptr);
  UpdateControls();
}

void TRecordDialog::Remember(TIniData& settings) const {
  auto text = [&](const char* key, const QCheckBox* box, const QLineEdit* edit) {
    // An unticked option is written as an empty string, which Restore reads back as unticked.
    settings.SetValue(kSection, key,
                      box->isChecked() ? std::optional<std::string>(edit->text().trimmed().toStdString())
                                       : std::optional<std::string>(std::string()));
  };
  // Uses up to 10 significant digits, so 600.0 is written as "600" and 2.5 as "2.5".
  auto number = [](double value) { return QString::number(value, 'g', 10).toStdString(); };
  text(kRotateSizeKey, cbRotateSize, edRotateSize);
  settings.SetValue(kSection, kRotateSecondsKey, cbRotateTime->isChecked() ? number(seRotateTime->value()) : "");
  // The count and the pre and post windows are written even when their option is off, so they
  // survive the next Restore.
  settings.SetValue(kSection, kMaxFilesKey, number(seMaxFiles->value()));
  text(kStartOnKey, cbStartOn, edStartOn);
  settings.SetValue(kSection, kPreKey, number(sePre->value()));
  text(kStopOnKey, cbStopOn, edStopOn);
  settings.SetValue(kSection, kPostKey, number(sePost->value()));
}
