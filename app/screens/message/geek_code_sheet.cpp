/*
 * Lays out an explanation of a geek code and shows it in a dialog. The sheet's constructor does
 * all the filling: title, raw code, then either a single note for two of the flavours or a heading
 * and a two-column grid for each section that has items, followed by the tokens without a meaning.
 * showGeekCodeSheet() puts the sheet in a scroll area, opens the dialog without blocking and
 * resumes when it finishes. The labels take their texts during construction and are not updated
 * later.
 */
#include "app/screens/message/geek_code_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/providers/ui_providers.h"
#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/message/geek_code_describe.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/render/geek_code.h"

namespace lw {

namespace {
namespace geek_code_sheet_detail {

QFont monospaced(double pixels) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(int(pixels));
  return f;
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("geekHeading"));
  QFont f = label->font();
  f.setBold(true);
  // Scaled from the label's own font, so a 10 point interface gets an 11 point heading. This
  // counts on a font sized in points, as pointSizeF() is -1 for one sized in pixels.
  f.setPointSizeF(f.pointSizeF() * 1.1);
  label->setFont(f);
  label->setContentsMargins(0, 12, 0, 4);
  return label;
}

// The raw token in its column, and "Category: description" beside it.
void addRow(QGridLayout* grid, const QString& token, const QString& category,
            const QString& description, QWidget* parent) {
  auto* raw = new QLabel(token, parent);
  raw->setObjectName(QStringLiteral("geekToken"));
  raw->setFont(monospaced(13));
  raw->setWordWrap(true);
  // Each section has its own grid, so the minimum gives short tokens the same column width in all
  // of them; the maximum leaves room for the words.
  raw->setMinimumWidth(88);
  raw->setMaximumWidth(160);
  raw->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  raw->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* words = new QLabel(parent);
  words->setObjectName(QStringLiteral("geekDescription"));
  words->setWordWrap(true);
  words->setTextFormat(Qt::RichText);
  // The label reads its text as rich text, so both parts are escaped; a "<" in a description would
  // otherwise be taken for markup. An empty category leaves the cell blank.
  words->setText(category.isEmpty()
                     ? QString()
                     : QStringLiteral("<b>%1: </b>%2")
                           .arg(category.toHtmlEscaped(), description.toHtmlEscaped()));
  // Assistive tools get the same words without tags, and therefore unescaped.
  words->setAccessibleName(category.isEmpty() ? QString()
                                              : category + QStringLiteral(": ") + description);
  words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Read once before either label is added, so that both land in the same new row.
  const int row = grid->rowCount();
  grid->addWidget(raw, row, 0);
  grid->addWidget(words, row, 1);
}

}  // namespace geek_code_sheet_detail
}  // namespace

GeekCodeSheet::GeekCodeSheet(const AppLocalizations& texts, const WendrickTheme& theme,
                             const GeekCode& code, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("geekCodeSheet"));
  auto* column = new QVBoxLayout(this);
  _title = new QLabel(geekCodeTitle(texts, code), this);
  _title->setObjectName(QStringLiteral("geekTitle"));
  QFont big = _title->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.3);
  _title->setFont(big);
  column->addWidget(_title);
  _code = new QLabel(code.text, this);
  _code->setObjectName(QStringLiteral("geekCodeText"));
  _code->setFont(geek_code_sheet_detail::monospaced(12));
  _code->setWordWrap(true);
  _code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette p = _code->palette();
  p.setColor(QPalette::WindowText, toQColor(theme.fields().messageForeground));
  _code->setPalette(p);
  column->addWidget(_code);

  // Adds a wrapped paragraph at the current end of the column, so the order of the calls is the
  // order on the sheet.
  auto note = [&](const QString& text, bool small) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("geekNote"));
    label->setWordWrap(true);
    if (small) {
      QFont f = label->font();
      f.setPointSizeF(f.pointSizeF() * 0.9);
      label->setFont(atLeastReadable(f));
    }
    label->setContentsMargins(0, 12, 0, 0);
    column->addWidget(label);
  };
  if (code.flavour == GeekCodeFlavour::phaino) {
    note(texts.geekCodeFlavourPhaino(), false);
  } else if (code.flavour == GeekCodeFlavour::geekR) {
    note(texts.geekCodeFlavourGeekR(), false);
  } else {
    // Walks the sections by number, which needs enum values running from 0 without gaps, in step
    // with the names. Their order is the order shown.
    for (int s = 0; s < int(EnumInfo<GeekSection>::names.size()); ++s) {
      const auto section = GeekSection(s);
      // Pointers into code.items, valid because the list is not changed while the sheet is built.
      QList<const GeekCodeItem*> items;
      for (const GeekCodeItem& item : code.items) {
        // An item without a category matches no section, which is also why the category can be
        // read without a check when the rows are added.
        if (item.category && geekCategorySection(*item.category) == section) items << &item;
      }
      if (items.isEmpty()) continue;
      column->addWidget(geek_code_sheet_detail::heading(geekSectionName(texts, section), this));
      auto* grid = new QGridLayout;
      grid->setHorizontalSpacing(12);
      // The spare width goes to the descriptions, not to the tokens.
      grid->setColumnStretch(1, 1);
      for (const GeekCodeItem* item : items) {
        geek_code_sheet_detail::addRow(grid, item->raw, geekCategoryName(texts, *item->category),
                                       describeGeekItem(texts, *item), this);
      }
      column->addLayout(grid);
    }
    const QList<GeekCodeItem> unknown = code.unknownItems();
    if (!unknown.isEmpty()) {
      column->addWidget(geek_code_sheet_detail::heading(texts.geekNotDecoded(), this));
      auto* grid = new QGridLayout;
      grid->setHorizontalSpacing(12);
      grid->setColumnStretch(1, 1);
      // With the category empty, addRow() shows the token alone.
      for (const GeekCodeItem& item : unknown)
        geek_code_sheet_detail::addRow(grid, item.raw, QString(), QString(), this);
      column->addLayout(grid);
    }
    note(texts.geekCodeRatingsEnglish(), true);
  }
  // Takes up the spare height when the scroll area is taller than the sheet, so the rows stay
  // together at the top.
  column->addStretch(1);
}

QCoro::Task<> showGeekCodeSheet(QWidget* from, ProviderContainer& scope, const GeekCode& given) {
  if (!from) co_return;
  // The caller's code may be gone once this waits.
  GeekCode code = given;
  const AppLocalizations& texts = uiTexts(scope);
  // The dialog deletes itself on closing and may also go with its parent; the guarded pointer then
  // turns null instead of dangling.
  QPointer<QDialog> dialog = new QDialog(from);
  dialog->setObjectName(QStringLiteral("geekCodeDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(texts.geekCodeSheetTitle());
  dialog->setAccessibleName(texts.geekCodeSheetTitle());
  dialog->setFixedSize(560, 600);
  auto* layout = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  // The sheet follows the viewport's width, so its labels wrap and only the height needs
  // scrolling.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(new GeekCodeSheet(texts, scope.read(wendrickThemeProvider), code));
  layout->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  buttons->button(QDialogButtonBox::Close)->setText(withMnemonic(texts.commonClose()));
  // The Close button has the reject role, so this connection is what lets it end the dialog and
  // the wait below.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
  layout->addWidget(buttons);
  // open() returns at once, so the wait is done by the coroutine and not by a nested event loop.
  dialog->open();
  co_await dialogFinished(dialog.data());
}

}  // namespace lw
