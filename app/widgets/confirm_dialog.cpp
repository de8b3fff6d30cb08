#include "app/widgets/confirm_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <qcoro/qcorosignal.h>

#include "app/widgets/app_icons.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/window_placement.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"

namespace lw {

QString withMnemonic(const QString& text) {
  if (text.contains(u'&')) return text;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isLetter()) return text.left(i) + u'&' + text.mid(i);
  }
  return text;
}

QString withMnemonicEscaped(const QString& text, QString* taken) {
  QString escaped = text;
  escaped.replace(u'&', QStringLiteral("&&"));
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const QChar c = escaped[i];
    if (!c.isLetter()) continue;
    if (taken) {
      if (taken->contains(c.toLower())) continue;
      taken->append(c.toLower());
    }
    return escaped.left(i) + u'&' + escaped.mid(i);
  }
  return escaped;
}

namespace {
namespace confirm_dialog_detail {

// The application's style, except that a dialog's buttons follow the dismissive-first order.
class QuestionButtonStyle : public QProxyStyle {
 public:
  QuestionButtonStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_DialogButtonLayout) return QDialogButtonBox::AndroidLayout;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace confirm_dialog_detail
}  // namespace

void orderQuestionButtons(QDialogButtonBox* box) {
#ifndef Q_OS_WIN
  // A desktop without an order of its own reports the Windows one (OK before Cancel).
  if (!box || box->style()->styleHint(QStyle::SH_DialogButtonLayout, nullptr, box) !=
                  QDialogButtonBox::WinLayout) {
    return;
  }
  // One style for the process; the box draws nothing of its own with it.
  static QPointer<QStyle> style;
  if (!style) {
    style = new confirm_dialog_detail::QuestionButtonStyle;
    style->setParent(QCoreApplication::instance());
  }
  box->setStyle(style);
#else
  (void)box;
#endif
}

QDialog* buildConfirmDialog(QWidget* parent, const QString& confirmLabel, const QString& title,
                            const ConfirmOptions& options) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("confirmDialog"));
  dialog->setWindowTitle(title);
  dialog->setModal(true);
  auto* layout = new QGridLayout(dialog);
  int column = 0;
  if (options.destructive) {
    auto* icon = new QLabel(dialog);
    icon->setObjectName(QStringLiteral("confirmIcon"));
    const int side = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    icon->setPixmap(
        appIcon(AppIcon::warning).pixmap(QSize(side, side), dialog->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, 0, 2, 1);
    column = 1;
  }
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName(QStringLiteral("confirmTitle"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setWordWrap(true);
  layout->addWidget(heading, 0, column);
  if (options.body) {
    auto* body = new QLabel(*options.body, dialog);
    body->setObjectName(QStringLiteral("confirmBody"));
    body->setWordWrap(true);
    layout->addWidget(body, 1, column);
  }
  auto* buttons = new QDialogButtonBox(dialog);
  // Looked up only when no label was given: a caller's own text needs no catalogue.
  // The view's language is the default locale; another one (such as "C" under LANG=C, before a
  // view set it) falls back to a supported one instead of failing the lookup.
  const QString cancelText = options.cancelLabel
                                 ? *options.cancelLabel
                                 : commonCancel(lookupAppLocalizations(resolveAppLocale(
                                       QStringList{QLocale().bcp47Name()}, supportedAppLocales())));
  auto* cancel = buttons->addButton(withMnemonic(cancelText), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* ok = buttons->addButton(withMnemonic(confirmLabel), options.destructive
                                                                ? QDialogButtonBox::DestructiveRole
                                                                : QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("confirmButton"));
  if (options.filledConfirm && !options.destructive) {
    QFont prominent = ok->font();
    prominent.setBold(true);
    ok->setFont(prominent);
  }
  // An explicit default: otherwise the dialog makes the first accepting button the default.
  ok->setDefault(false);
  ok->setAutoDefault(false);
  cancel->setDefault(true);
  cancel->setAutoDefault(true);
  cancel->setFocus();
  orderQuestionButtons(buttons);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  layout->addWidget(buttons, 2, 0, 1, column + 1);
  // With a body, wide enough for lines of a comfortable length; wide enough for the title in the
  // window's title bar; never wider than the screen.
  if (options.body) dialog->setMinimumWidth(46 * QFontMetrics(dialog->font()).averageCharWidth());
  fitWindowTitle(dialog);
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    dialog->setMinimumWidth(
        std::min(dialog->minimumWidth(), screen->availableGeometry().width() * 9 / 10));
  return dialog;
}

QCoro::Task<bool> confirm(QWidget* parent, QString confirmLabel, QString title,
                          ConfirmOptions options) {
  // The keyboard goes back where it was once the question is answered: the window manager
  // hands the activation back to the main window, but nothing there asks for the focus again.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  QPointer<QDialog> dialog = buildConfirmDialog(parent, confirmLabel, title, options);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  const int result = co_await dialogFinished(dialog.data());
  if (dialog) {
    dialog->hide();
    dialog->deleteLater();
  }
  if (focus && focus->isVisible() && focus->isEnabled()) {
    focus->activateWindow();
    focus->setFocus(Qt::OtherFocusReason);
  }
  co_return result == QDialog::Accepted;
}

}  // namespace lw
