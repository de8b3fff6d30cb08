// The message after marking messages read, with Undo: "Marked read: 12" in the message area of
// `context`, whose Undo marks the same messages unread again. It replaces the message shown.
#pragma once

#include <QList>
#include <memory>

class QWidget;

namespace lw {

class MessageRepository;
class ProviderContainer;

void showMarkedReadUndo(QWidget* context, ProviderContainer& scope, QList<qint64> ids,
                        std::shared_ptr<MessageRepository> messages);

}  // namespace lw
