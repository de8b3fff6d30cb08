/*
 * Shows one message's raw text read-only under its subject. The constructor builds the widgets and
 * then ties them to providers: theme and text size style the view, the summary supplies the title
 * and the body supplies the text. Title and body load independently, so either may appear first.
 * `_title` holds the last title shown, which keeps heading, window title, accessible name and
 * `titleChanged` in step.
 */
#include "app/screens/reader/raw_message_screen.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/async_state_pane.h"
#include "backend/l10n/app_localizations.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/raw_message_text.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/charset/charset_registry.h"

namespace lw {

RawMessageScreen::RawMessageScreen(ProviderContainer& scope, qint64 messageId, QWidget* parent)
    : QWidget(parent),
      _messageId(messageId),
      _watch(new WidgetWatch(this, scope)),
      _text(new QPlainTextEdit()),
      _title(QStringLiteral("…")) {
  setObjectName(QStringLiteral("raw-message-screen"));
  const AppLocalizations& texts = uiTexts(scope);
  _text->setObjectName(QStringLiteral("raw-message-text"));
  _text->setReadOnly(true);
  // Has to follow `setReadOnly`, which resets these flags to mouse selection alone; in the other
  // order keyboard selection would be lost.
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _text->setLineWrapMode(QPlainTextEdit::NoWrap);
  _text->setFrameShape(QFrame::NoFrame);
  _text->document()->setDocumentMargin(8);
  _text->setAccessibleName(_title);
  _pane = new AsyncStatePane(_text, texts, this);
  _pane->setEmpty(texts.messagesBodyNotFound());
  // The subject heads the page (and names its window).
  _heading = new QLabel(_title);
  _heading->setObjectName(QStringLiteral("raw-message-title"));
  // The subject is message content, so markup in it has to show as typed instead of being
  // rendered.
  _heading->setTextFormat(Qt::PlainText);
  _heading->setWordWrap(true);
  _heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _heading->setContentsMargins(8, 8, 8, 4);
  QFont bold = _heading->font();
  bold.setBold(true);
  _heading->setFont(bold);
  setWindowTitle(_title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_heading);
  column->addWidget(_pane, 1);

  _watch->follow<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme& theme) {
    QPalette p = _text->palette();
    p.setColor(QPalette::Base, toQColor(theme.fields().messageBackground));
    p.setColor(QPalette::Text, toQColor(theme.fields().messageForeground));
    _text->setPalette(p);
  });
  _watch->follow<double>(effectiveBodyTextSizeProvider, [this](const double& size) {
    // Three below the body size but at least 6: a size of 14 gives 11, a size of 8 gives 6 and not
    // 5.
    _text->setFont(bodyTextFont(_watch->read(bodyTypefaceProvider), std::max(6.0, size - 3)));
  });
  _watch->follow<AsyncValue<std::optional<MessageSummary>>>(
      messageSummaryProvider(messageId),
      [this](const AsyncValue<std::optional<MessageSummary>>& summary) {
        // The pointer is null while there is no value, the optional empty when there is no
        // summary; both give "…".
        const auto* s = summary.valueOrNull();
        const QString title = s && *s ? (*s)->subject() : QStringLiteral("…");
        if (title == _title) return;
        _title = title;
        _text->setAccessibleName(title);
        _heading->setText(title);
        setWindowTitle(title);
        emit titleChanged(title);
      });
  _pane->follow<std::optional<MessageBody>>(
      *_watch, messageBodyProvider(messageId), [this](const std::optional<MessageBody>& body) {
        if (!body) return false;
        // Built once, at the first body shown, and shared by later screens.
        static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
        _text->setPlainText(rawMessageText(*body, registry));
        return true;
      });
}

}  // namespace lw
