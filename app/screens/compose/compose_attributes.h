// The netmail attributes in the composer: the row under the header ("Attributes" with the set
// bits and flags, "Pvt Crash · Dir") and the dialog of switches that edits a copy of them. The
// dialog's values reach the draft only through Done; closing it otherwise keeps the old ones.
#pragma once

#include <QDialog>
#include <QMap>
#include <QSet>
#include <QToolButton>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/compose/compose_attributes.h"

class QCheckBox;
class QLabel;

namespace lw {

class AppLocalizations;

// A dense row: the title, the description below it when there is one, a chevron; clicking it
// (or Enter, Space) asks to edit.
class ComposeAttributesRow : public QToolButton {
  Q_OBJECT

 public:
  ComposeAttributesRow(const AppLocalizations& texts, QWidget* parent = nullptr);

  void setValues(int attrs, const QSet<QString>& flags);
  // Shows the title in `texts`' language.
  void setTexts(const AppLocalizations& texts);
  // The description shown under the title; empty when none.
  QString subtitle() const { return _subtitle; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showValues();

  const AppLocalizations* _texts;
  QString _subtitle;
  bool _valuesSet = false;
};

// The "Message attributes" dialog, 480 × 560: the main switches, the note on Crash and Hold and
// the collapsed "Advanced" section.
class ComposeAttributesDialog : public QDialog {
  Q_OBJECT

 public:
  ComposeAttributesDialog(const AppLocalizations& texts, AttributeValues values,
                          QWidget* parent = nullptr);

  const AttributeValues& values() const { return _values; }
  // The switch of a row by its name ("private", "file-request", …).
  QCheckBox* switchOf(const QString& name) const { return _switches.value(name); }
  QToolButton* advancedToggle() const { return _advanced; }
  QWidget* advancedSection() const { return _advancedBox; }

 private:
  void showValues(const AttributeValues& values);

  AttributeValues _values;
  QMap<QString, QCheckBox*> _switches;
  QToolButton* _advanced;
  QWidget* _advancedBox;
};

// Opens the dialog over `parent`; the values after Done, none when dismissed.
QCoro::Task<std::optional<AttributeValues>> editComposeAttributes(QWidget* parent,
                                                                  const AppLocalizations& texts,
                                                                  AttributeValues values);

}  // namespace lw
