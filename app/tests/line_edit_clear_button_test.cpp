// The clear button of a line edit carries the catalogue's "Clear" as its accessible name and tip,
// in the language it was named in, and a second call renames the one button.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/widgets/line_edit_clear_button.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"

namespace lw {
namespace line_edit_clear_button_test {

// The button Qt shows for the clear action of `edit`, once the field holds text.
QToolButton* shownClearButton(const QLineEdit& edit) {
  const QAction* clear = clearButtonAction(&edit);
  for (QToolButton* button : edit.findChildren<QToolButton*>())
    if (clear && button->defaultAction() == clear && button->isVisible()) return button;
  return nullptr;
}

QString accessibleName(QWidget* w) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
  return iface ? iface->text(QAccessible::Name) : QString();
}

TEST(LineEditClearButton, TheButtonIsNamedClearInTheLanguageItWasNamedIn) {
  struct Case {
    const char* language;
    QString clear;
  };
  const QList<Case> cases{{"ca", u"Esborra"_qs},
                          {"en", u"Clear"_qs},
                          {"es", u"Borrar"_qs},
                          {"nl", u"Wissen"_qs},
                          {"ru", u"Очистить"_qs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    QWidget window;
    auto* edit = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(edit);
    enableClearButton(edit, lookupAppLocalizations(QString::fromLatin1(c.language)));
    EXPECT_TRUE(edit->isClearButtonEnabled());
    window.show();
    edit->setText(u"filter"_qs);
    QApplication::processEvents();
    QToolButton* button = shownClearButton(*edit);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(accessibleName(button), c.clear);
    EXPECT_EQ(button->toolTip(), c.clear);
    // The button still only draws its icon and still clears the field.
    button->click();
    EXPECT_EQ(edit->text(), QString());
  }
}

TEST(LineEditClearButton, ASecondCallRenamesTheOneButton) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  (new QVBoxLayout(&window))->addWidget(edit);
  enableClearButton(edit, lookupAppLocalizations(u"en"_qs));
  enableClearButton(edit, lookupAppLocalizations(u"ru"_qs));
  window.show();
  edit->setText(u"x"_qs);
  QApplication::processEvents();
  QToolButton* button = shownClearButton(*edit);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(accessibleName(button), lookupAppLocalizations(u"ru"_qs).commonClear());
  EXPECT_EQ(edit->findChildren<QToolButton*>().size(), 1);
  // Off, the field has no clear action left to name.
  edit->setClearButtonEnabled(false);
  EXPECT_EQ(clearButtonAction(edit), nullptr);
}

}  // namespace line_edit_clear_button_test
}  // namespace lw
