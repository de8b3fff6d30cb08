// The upper band of the compose screen: the sender line, To (with the address-book button), the
// netmail address with its resolved-address hint, the subject (labelled "Files" when files travel
// with a netmail, read-only while files are attached) and the group line that moves the draft to
// another group. Standalone it is a panel of labelled fields; docked it is a compact label grid
// whose label column is as wide as the widest of its six labels. The docked composer's command
// bar (Send, Save draft, Attach file, the composer menu, Close) is ComposeCommandBar.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/compose/compose_editing.h"
#include "core/model/records.h"

class QGridLayout;
class QMenu;
class QProgressBar;

namespace lw {

class AppLocalizations;
class MisspellingTextController;

// What the header shows; the screen hands a new one in at every change.
struct ComposeHeaderInputs {
  std::optional<ServerConfig> server;
  std::optional<Group> group;
  // The subject wire probe's message, shown under the subject.
  std::optional<QString> subjectError;
  bool showAddress = false;
  bool fileListLabel = false;
  bool subjectReadOnly = false;
  // The lookup and the group change are offered (not while busy).
  bool canLookup = true;
  bool canChangeGroup = true;
};

class ComposeHeader : public QWidget {
  Q_OBJECT

 public:
  ComposeHeader(bool docked, const AppLocalizations& texts, QWidget* parent = nullptr);

  void update(const ComposeHeaderInputs& inputs);
  // Shows every label in `texts`' language; what was typed stays.
  void setTexts(const AppLocalizations& texts);

  QLineEdit* toField() const { return _to; }
  QLineEdit* addressField() const { return _address; }
  MisspellingTextController* subjectField() const { return _subject; }
  QAction* lookupAction() const { return _lookup; }
  QToolButton* groupLine() const { return _group; }
  QLabel* fromLine() const { return _from; }
  QLabel* addressHint() const { return _addressHint; }
  QLabel* subjectLabel() const { return _subjectLabel; }
  QLabel* subjectErrorLabel() const { return _subjectError; }
  QWidget* addressRow() const { return _addressLabel; }
  bool docked() const { return _docked; }
  // The grid's label column (0 for the panel).
  int labelWidth() const { return _labelWidth; }

 signals:
  void lookupRequested();
  void changeGroupRequested();

 private:
  void refreshHint();
  // The labels that do not follow the inputs.
  void relabel();

  bool _docked;
  const AppLocalizations* _texts;
  ComposeHeaderInputs _inputs;
  QGridLayout* _grid;
  QLabel* _fromLabel = nullptr;
  QLabel* _from;
  QLabel* _toLabel;
  QLineEdit* _to;
  QAction* _lookup;
  QLabel* _addressLabel;
  QLineEdit* _address;
  QLabel* _addressHint;
  QLabel* _subjectLabel;
  MisspellingTextController* _subject;
  QLabel* _subjectError;
  QLabel* _groupLabel = nullptr;
  QToolButton* _group;
  int _labelWidth = 0;
};

// The docked composer's command bar, 44 pixels high.
class ComposeCommandBar : public QWidget {
  Q_OBJECT

 public:
  ComposeCommandBar(const AppLocalizations& texts, QMenu* menu, QWidget* parent = nullptr);

  void setBusy(bool busy, bool sending);
  // Shows the buttons' labels in `texts`' language.
  void setTexts(const AppLocalizations& texts);
  ComposeBarLabels labels() const { return _labels; }
  QToolButton* sendButton() const { return _send; }
  QToolButton* saveButton() const { return _save; }
  QToolButton* attachButton() const { return _attach; }
  QToolButton* menuButton() const { return _menu; }
  QToolButton* closeButton() const { return _close; }
  QProgressBar* spinner() const { return _spinner; }
  // The widths the label modes are judged by.
  double labelWidth(const QString& text) const;

  static constexpr int kHeight = 44;

 signals:
  void sendRequested();
  void saveRequested();
  void attachRequested();
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyLabels();

  const AppLocalizations* _texts;
  QToolButton* _send;
  QProgressBar* _spinner;
  QToolButton* _save;
  QToolButton* _attach;
  QToolButton* _menu;
  QToolButton* _close;
  ComposeBarLabels _labels = ComposeBarLabels::all;
};

}  // namespace lw
