// What a transport makes of a queued post: the file to spool, the copy to file locally and the
// message id it carries, and the interface of the renderers that make it.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/compose/compose_template.h"
#include "core/compose/forward_provenance.h"
#include "core/model/message_types.h"
#include "core/model/record_enums.h"
#include "core/model/records.h"

namespace lw {

// One file for the outbound spool: its spool file name and its bytes.
class OutboundArtifact {
 public:
  OutboundArtifact(QString name, QByteArray bytes)
      : _name(std::move(name)), _bytes(std::move(bytes)) {}
  const QString& name() const { return _name; }
  const QByteArray& bytes() const { return _bytes; }

 private:
  QString _name;
  QByteArray _bytes;
};

// The copy of an outgoing message kept here: in the Sent group or in the group posted to.
class LocalCopy {
 public:
  LocalCopy(LocalCopyTarget target, IncomingMessage message)
      : _target(target), _message(std::move(message)) {}
  LocalCopyTarget target() const { return _target; }
  const IncomingMessage& message() const { return _message; }

 private:
  LocalCopyTarget _target;
  IncomingMessage _message;
};

class OutboundRendering {
 public:
  OutboundRendering(OutboundArtifact artifact, std::optional<LocalCopy> localCopy,
                    std::optional<FtnMsgId> msgId)
      : _artifact(std::move(artifact)),
        _localCopy(std::move(localCopy)),
        _msgId(std::move(msgId)) {}
  const OutboundArtifact& artifact() const { return _artifact; }
  const std::optional<LocalCopy>& localCopy() const { return _localCopy; }
  const std::optional<FtnMsgId>& msgId() const { return _msgId; }

 private:
  OutboundArtifact _artifact;
  std::optional<LocalCopy> _localCopy;
  std::optional<FtnMsgId> _msgId;
};

// What a post is rendered with besides the server, group and draft.
struct OutboundRenderOptions {
  std::optional<ForwardProvenance> forward;
  std::optional<MessageSummary> replyParent;
  // The charset of the answered message, when known.
  std::optional<QString> replyParentCharset;
  ComposeTemplate composeTemplate;
};

class OutboundRenderer {
 public:
  virtual ~OutboundRenderer() = default;
  virtual QCoro::Task<OutboundRendering> render(ServerConfig config, Group group, Draft draft,
                                                OutboundRenderOptions options) = 0;
};

}  // namespace lw
