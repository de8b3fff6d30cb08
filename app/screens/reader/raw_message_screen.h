// A stored message as it arrived: the packed message's dump, the article's bytes, or the stored
// header lines, kludges, body and SEEN-BY lines; unwrapped, scrollable both ways, selectable.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace lw {

class AppLocalizations;
class AsyncStatePane;
class ProviderContainer;
class WidgetWatch;

class RawMessageScreen : public QWidget {
  Q_OBJECT

 public:
  RawMessageScreen(ProviderContainer& scope, qint64 messageId, QWidget* parent = nullptr);

  qint64 messageId() const { return _messageId; }
  // The message's subject, or "…" until the summary has loaded.
  QString title() const { return _title; }
  QPlainTextEdit* textView() const { return _text; }
  QLabel* heading() const { return _heading; }
  AsyncStatePane* pane() const { return _pane; }

 signals:
  void titleChanged(const QString& title);

 private:
  const qint64 _messageId;
  WidgetWatch* _watch;
  QPlainTextEdit* _text;
  QLabel* _heading;
  AsyncStatePane* _pane;
  QString _title;
};

}  // namespace lw
