// The text field of every form: a label above an outlined line edit, a helper text below (in the
// theme's error colour when it reports an error), and a validator that runs from the first change
// on, not on first display.
#pragma once

#include <QWidget>
#include <optional>

#include "backend/forms/field_validators.h"

class QLabel;
class QLineEdit;

namespace lw {

class FormTextField : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString label;
    std::optional<QString> hint;
    std::optional<QString> helper;
    bool helperIsError = false;
    bool obscureText = false;
    bool autofocus = false;
    FieldValidator validator;
  };

  explicit FormTextField(Options options, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  QLineEdit* edit() const { return _edit; }
  // Runs the validator now and shows its error; true when there is none.
  bool validate();
  // The error shown, if any.
  std::optional<QString> error() const { return _error; }
  // The helper shown while there is no error (none: nothing), in the error colour or not.
  void setHelper(const std::optional<QString>& helper, bool isError = false);
  std::optional<QString> helper() const { return _options.helper; }
  bool helperIsError() const { return _options.helperIsError; }
  // A form that shows one field in several roles (a label and rules per mode). The label may
  // mark its mnemonic with "&"; label() and the field's accessible name are the text without it.
  void setLabel(const QString& label);
  QString label() const { return _options.label; }
  void setValidator(FieldValidator validator);
  // The label and the helper line, for tests.
  QLabel* labelWidget() const { return _label; }
  QLabel* helperWidget() const { return _helper; }

 signals:
  void textEdited(const QString& text);

 private:
  void showHelper();

  Options _options;
  QLabel* _label;
  QLineEdit* _edit;
  QLabel* _helper;
  bool _interacted = false;
  std::optional<QString> _error;
};

// Puts the keyboard in the first field of a form page that has just been filled, unless it is in
// the page already: a form opens ready for typing, not on its header's buttons.
void focusFirstField(QWidget* page);

}  // namespace lw
