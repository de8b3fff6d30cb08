// The message a docked reply answers, shown above the docked composer on request: its subject in
// bold over its text, read-only; "dock-original-gone" in their place once the message is deleted
// or cannot be read. Follows the message's summary and body providers while it lives.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace lw {

class ProviderContainer;
class WidgetWatch;

class DockOriginalMessage final : public QWidget {
 public:
  // Object name "dock-original"; its parts "dock-original-subject", "dock-original-body" and
  // "dock-original-gone".
  DockOriginalMessage(ProviderContainer& scope, qint64 messageId, QWidget* parent = nullptr);

 private:
  WidgetWatch* _watch;
  QLabel* _subject;
  QLabel* _gone;
  QPlainTextEdit* _body;
};

}  // namespace lw
