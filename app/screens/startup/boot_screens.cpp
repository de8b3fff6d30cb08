/*
 * Builds the plain windows that stand in for the main window during start-up. The views share
 * small helpers for icon, title, body text and window frame, and take their texts from
 * bootLocalizations(), which needs no opened settings. The error view runs the operation it was
 * given as a coroutine, with a busy flag that keeps a second one from starting. The notice of a
 * second process works out its own size just before it first shows.
 */
#include "app/screens/startup/boot_screens.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme/text_styles.h"
#include "app/widgets/window_placement.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace boot_screens_detail {

QLabel* iconLabel(QWidget* parent, QStyle::StandardPixmap which) {
  auto* label = new QLabel(parent);
  label->setPixmap(parent->style()->standardIcon(which).pixmap(48, 48));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* titleLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  // Scales the label's own font, so the title follows the system's text size: 10 points become 16.
  font.setPointSizeF(font.pointSizeF() * 1.6);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

QLabel* bodyLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// The notice of a second process: its texts in a column this wide.
constexpr int kNoticeColumnWidth = 480;

// The size is only a starting one: StartupLauncher gives a start-up window the bounds of the one
// it replaces, and AlreadyRunningView sizes itself when first shown.
void frame(QWidget* view) {
  view->setWindowTitle(bootLocalizations().appTitle());
  view->resize(640, 480);
}

}  // namespace boot_screens_detail
}  // namespace

using namespace boot_screens_detail;

// Keeps no result here: each call resolves the preferred locales against the supported ones again.
const AppLocalizations& bootLocalizations() {
  return lookupAppLocalizations(
      resolveAppLocale(platformPreferredLocales(), supportedAppLocales()));
}

BootLoadingView::BootLoadingView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("boot-loading"));
  frame(this);
  auto* layout = new QVBoxLayout(this);
  auto* busy = new QProgressBar(this);
  busy->setRange(0, 0);  // an indicator without a figure
  busy->setTextVisible(false);
  busy->setMaximumWidth(160);
  layout->addStretch();
  layout->addWidget(busy, 0, Qt::AlignCenter);
  layout->addStretch();
}

BootErrorView::BootErrorView(QString errorText, Retry retry, QWidget* parent)
    : QWidget(parent), _retryOperation(std::move(retry)) {
  setObjectName(QStringLiteral("boot-error"));
  frame(this);
  const AppLocalizations& texts = bootLocalizations();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(0);
  layout->addSpacing(24);
  layout->addWidget(iconLabel(this, QStyle::SP_MessageBoxCritical));
  layout->addSpacing(16);
  layout->addWidget(titleLabel(this, texts.bootErrorTitle()));
  layout->addSpacing(8);
  layout->addWidget(bodyLabel(this, texts.bootErrorHint()));
  layout->addSpacing(16);
  _error = new QPlainTextEdit(errorText, this);
  _error->setObjectName(QStringLiteral("boot-error-text"));
  _error->setAccessibleName(texts.bootErrorTitle());
  _error->setReadOnly(true);
  // Must follow setReadOnly(), which sets interaction flags of its own; set earlier, the keyboard
  // selection could be lost.
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _error->setFont(monospaceFont(12));
  _error->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _error->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(_error, 1);
  layout->addSpacing(16);
  _retry = new QPushButton(texts.bootErrorRetry(), this);
  _retry->setObjectName(QStringLiteral("boot-error-retry"));
  _retry->setDefault(true);
  layout->addWidget(_retry);
  connect(_retry, &QPushButton::clicked, this, [this] {
    if (_busy) return;  // the invariant: one retry at a time
    detach(runRetry(), QStringLiteral("startup retry"));
  });
}

QString BootErrorView::errorText() const {
  return _error->toPlainText();
}

// The button stays disabled until the awaited retry ends. With StartupLauncher the retry is
// launch(), which puts another root window in place and has this view deleted later, so no member
// may be touched after the await until self is checked.
QCoro::Task<> BootErrorView::runRetry() {
  _busy = true;
  _retry->setEnabled(false);
  QPointer<BootErrorView> self(this);
  // A copy in the coroutine's frame stays valid when the view, and _retryOperation with it, is
  // deleted while the retry runs.
  Retry retry = _retryOperation;
  auto running = retry();
  co_await running;
  if (!self) co_return;  // the retry replaced this view
  _busy = false;
  _retry->setEnabled(true);
}

AlreadyRunningView::AlreadyRunningView(std::function<void()> quit, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("already-running"));
  frame(this);
  const AppLocalizations& texts = bootLocalizations();
  auto* outer = new QVBoxLayout(this);
  auto* column = new QWidget(this);
  column->setMaximumWidth(kNoticeColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(0);
  layout->addWidget(iconLabel(column, QStyle::SP_MessageBoxInformation));
  layout->addSpacing(16);
  layout->addWidget(titleLabel(column, texts.alreadyRunningTitle()));
  layout->addSpacing(8);
  layout->addWidget(bodyLabel(column, texts.alreadyRunningBody()));
  layout->addSpacing(24);
  _quit = new QPushButton(texts.actionQuit(), column);
  _quit->setObjectName(QStringLiteral("already-running-quit"));
  _quit->setDefault(true);
  layout->addWidget(_quit);
  // At most 480 wide, centred; as tall as its wrapped texts need.
  auto* row = new QHBoxLayout;
  row->addStretch();
  // The column alone has a stretch factor, so it takes the width first, up to its maximum; the
  // stretches on both sides share what is left.
  row->addWidget(column, 1);
  row->addStretch();
  outer->addStretch();
  outer->addLayout(row);
  outer->addStretch();
  if (!quit) quit = [] { QCoreApplication::exit(0); };
  connect(_quit, &QPushButton::clicked, this, [quit] { quit(); });
}

// Overridden because show() passes through here, so size and place are settled before the window
// appears. _placed limits this to the first time, and a later hide and show keeps the bounds the
// user chose. As a child of another widget the view is left to its parent's layout.
void AlreadyRunningView::setVisible(bool visible) {
  if (visible && !_placed && isWindow()) {
    _placed = true;
    const QMargins around = layout()->contentsMargins();
    const int width = kNoticeColumnWidth + around.left() + around.right();
    // The outer margins are added so that the column itself gets its full width: with 9 on each
    // side the window is 480 + 9 + 9 = 498 wide. heightForWidth() gives -1 when the layout has no
    // height that depends on width, and the minimum hint then decides.
    resize(width, std::max(heightForWidth(width), minimumSizeHint().height()));
    placeWindow(this, nullptr, WindowPlacement::centre);
  }
  QWidget::setVisible(visible);
}

}  // namespace lw
