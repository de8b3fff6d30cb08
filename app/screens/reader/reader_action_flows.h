// The reader's commands that ask questions or lead elsewhere, as flows: each is given the view
// it runs for (its context) and the scope, reads providers as their current values (a value
// still loading counts as absent), checks after every wait that the context still exists and
// stops silently when it does not, and reports in the context's message area. A missing compose
// service, group or message ends a flow silently.
//
// Replies, composing, deleting and marking:
//   replyFlow, replyInGroupFlow, forwardFlow, composeNewFlow    open the composer on a draft
//   deleteMessageFlow, deleteMessagesFlow    "Delete message?" / "Delete 4 messages?", then the
//                                            delete (a failing delete shows "Error: …")
//   markAllReadFlow                          "Mark all read?", then "Marked read: 3" with Undo
//   settleUnreadNegativesFlow                marks unread negative-scored messages on leaving
// Saving, sharing, reporting and tools:
//   messageAsText, saveMessageAsFlow, shareMessageFlow, reportMessageFlow, blockSenderFlow,
//   lookupSenderFlow, createScoreRuleFlow, areafixPickerFlow, retossBadMailFlow
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/reader/reader_commands.h"

class QWidget;

namespace lw {

class ProviderContainer;

// Shows a plain text in the message area of `context` (the window's notice line without one).
void readerNotify(QWidget* context, ProviderContainer& scope, const QString& text);

QCoro::Task<> replyFlow(QWidget* context, ProviderContainer& scope, qint64 messageId,
                        bool toOriginalSender, bool toRecipient);
QCoro::Task<> replyInGroupFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                               qint64 messageId);
QCoro::Task<> forwardFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                          qint64 messageId);
QCoro::Task<> composeNewFlow(QWidget* context, ProviderContainer& scope, qint64 groupId);

// `onConfirmed` runs after the question was answered yes, before the delete.
QCoro::Task<> deleteMessageFlow(QWidget* context, ProviderContainer& scope, qint64 messageId,
                                std::function<void()> onConfirmed);
QCoro::Task<> deleteMessagesFlow(QWidget* context, ProviderContainer& scope, QList<qint64> ids,
                                 std::function<void()> onConfirmed);

// True when nothing was unread, or the user confirmed and the marking was done with the context
// still there; false otherwise. The store marks the messages a chunk at a time (one
// transaction and one change notice each), the list taking each chunk's rows as it lands:
// markAllChunk ids, or a tenth of them all when that is more (every chunk costs the list a
// rebuild, so a long list gets ten at most), though never more than markAllChunkMost (what the
// store marks in one transaction). `progress`, when given, is told (marked, total) before the
// first chunk and after each one.
inline constexpr qsizetype markAllChunk = 10000;
inline constexpr qsizetype markAllChunkMost = 100000;
qsizetype markAllChunkFor(qsizetype total);
QCoro::Task<bool> markAllReadFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                  std::function<void(qsizetype, qsizetype)> progress = {});

// Asks (or, under the setting markRead, decides) whether to mark the pending messages read;
// `onSettled` empties the caller's list whatever the answer. True: the caller may leave.
QCoro::Task<bool> settleUnreadNegativesFlow(QWidget* context, ProviderContainer& scope,
                                            QList<qint64> pending, std::function<void()> onSettled);
// The same, then closes the page that shows `context` when allowed.
QCoro::Task<> settleUnreadNegativesAndPopFlow(QWidget* context, ProviderContainer& scope,
                                              QList<qint64> pending,
                                              std::function<void()> onSettled);

// The plain-text form of a message read in the group `groupId`; none without the group or the
// message.
QCoro::Task<std::optional<MessageText>> messageAsText(QWidget* context, ProviderContainer& scope,
                                                      qint64 groupId, qint64 messageId);

QCoro::Task<> saveMessageAsFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId);
QCoro::Task<> shareMessageFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                               qint64 messageId);
QCoro::Task<> reportMessageFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId);
QCoro::Task<> blockSenderFlow(QWidget* context, ProviderContainer& scope, qint64 messageId);
QCoro::Task<> lookupSenderFlow(QWidget* context, ProviderContainer& scope, qint64 messageId);
QCoro::Task<> createScoreRuleFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                  qint64 messageId);
QCoro::Task<> areafixPickerFlow(QWidget* context, ProviderContainer& scope, qint64 groupId,
                                qint64 messageId);
QCoro::Task<> retossBadMailFlow(QWidget* context, ProviderContainer& scope, qint64 groupId);

}  // namespace lw
