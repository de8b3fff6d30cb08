/*
 * Shows a message's subject and text, or a notice in their place, driven by two provider watches
 * set up at the end of the constructor. The summary watch alone decides which widgets are visible;
 * the body watch only fills in the text, which stays unseen until a summary has arrived. The
 * callbacks use the widgets, so these must exist before the watches start.
 */
#include "app/desktop/dock_original_message.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <optional>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/theme_metrics.h"
#include "backend/l10n/app_localizations.h"
#include "backend/reader/message_providers.h"

namespace lw {

DockOriginalMessage::DockOriginalMessage(ProviderContainer& scope, qint64 messageId,
                                         QWidget* parent)
    : QWidget(parent), _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("dock-original"));
  auto* column = new QVBoxLayout(this);
  const int inset = themeMetrics().dockOriginalInset;
  column->setContentsMargins(inset, inset, inset, inset);
  _subject = new QLabel;
  _subject->setObjectName(QStringLiteral("dock-original-subject"));
  _subject->setWordWrap(true);
  QFont bold = _subject->font();
  bold.setBold(true);
  _subject->setFont(bold);
  _gone = new QLabel(uiTexts(scope).desktopDockOriginalGone());
  _gone->setObjectName(QStringLiteral("dock-original-gone"));
  _gone->setAlignment(Qt::AlignCenter);
  _body = new QPlainTextEdit;
  _body->setObjectName(QStringLiteral("dock-original-body"));
  _body->setReadOnly(true);
  _body->setFrameShape(QFrame::NoFrame);
  column->addWidget(_subject);
  column->addWidget(_body, 1);
  column->addWidget(_gone, 1);
  // All three start hidden, so the widget is blank while the summary loads.
  _subject->hide();
  _body->hide();
  _gone->hide();
  _watch->follow<AsyncValue<std::optional<MessageSummary>>>(
      messageSummaryProvider(messageId),
      [this](const AsyncValue<std::optional<MessageSummary>>& v) {
        const auto* s = v.valueOrNull();
        // A null `s` means no value yet, which is not "gone"; a non-null `s` holding an empty
        // optional means the lookup finished without a message.
        const bool gone = v.hasError() || (s && !*s);
        _gone->setVisible(gone);
        _subject->setVisible(s && *s);
        _body->setVisible(s && *s);
        if (s && *s) _subject->setText((*s)->subject());
      });
  _watch->follow<AsyncValue<std::optional<MessageBody>>>(
      messageBodyProvider(messageId), [this](const AsyncValue<std::optional<MessageBody>>& v) {
        const auto* b = v.valueOrNull();
        // With no body at hand, the text already shown is left alone.
        if (b && *b) _body->setPlainText((*b)->body().text());
      });
}

}  // namespace lw
