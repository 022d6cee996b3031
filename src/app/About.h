#pragma once
// The About box: the program's name and version, the author line, the
// licence and the Qt version the program runs on; a contact line and a link
// that opens the project's web page in the user's browser when the build
// names them (nothing made up is shown).
//
// Thread safety: UI thread only.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

// The running program's version as major.minor ("0.90"), or "???" when the
// build carries none. The one place that knows where the version comes from.
QString GetFileVersionText();

class TfmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfmAbout(QWidget* parent = nullptr);

  // Opens an address in the user's browser; tests replace it to watch.
  std::function<void(const QUrl&)> OpenUrl;

  void lbSiteLinkClick();
  QUrl SiteUrl() const { return FSiteUrl; }

  QWidget* Panel1 = nullptr;
  QLabel* lbTitle = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;  // hidden without a contact
  QLabel* lbLicence = nullptr;
  QLabel* lbQtVersion = nullptr;
  QLabel* lbSiteLink = nullptr;  // hidden without a web page
  QPushButton* btOK = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  QUrl FSiteUrl;
};
