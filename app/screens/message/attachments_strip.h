// The files recorded for the open message (received with it, or sent with the user's own copy),
// between the header's divider and the body: a wrapping row of the label "Attachments" and one
// chip per file (paper clip and "name · size" when present, a question mark and "not received"
// otherwise); a chip opens the file's actions. Without files the strip takes no space.
//
//   messageFilesProvider(messageId)   the message's files, live (the attachments repository's
//                                     watch); the received-files screens share it
#pragma once

#include <QList>
#include <QWidget>

#include "backend/providers/async_providers.h"
#include "core/model/message_types.h"
#include "core/model/records.h"

class QLabel;
class QToolButton;

namespace lw {

class AppLocalizations;
class WidgetWatch;

extern const NotifierFamily<StreamNotifier<QList<MessageFile>>, qint64> messageFilesProvider;

// A chip's label: the wire name, " · ", then the size in bytes or "not received".
QString attachmentChipLabel(const AppLocalizations& texts, const MessageFile& file);

class AttachmentsStrip : public QWidget {
  Q_OBJECT

 public:
  AttachmentsStrip(ProviderContainer& scope, const MessageSummary& summary,
                   QWidget* parent = nullptr);

  // Shows these files (what the provider's changes do).
  void setFiles(const QList<MessageFile>& files);
  const QList<QToolButton*>& chips() const { return _chips; }

 private:
  ProviderContainer& _scope;
  MessageSummary _summary;
  WidgetWatch* _watch;
  QLabel* _label;
  QList<QToolButton*> _chips;
  QList<MessageFile> _files;
};

}  // namespace lw
