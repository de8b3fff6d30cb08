// A compose service that records the areafix requests it is given and spools nothing. A test
// can make the next requests fail, or look at the world at the moment a request is queued.
// The draft operations are not recorded: they fail with a StateError.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>
#include <optional>

#include "core/compose/compose_service.h"
#include "core/runtime/errors.h"

namespace lw::testing {

class RecordingComposeService : public ComposeService {
 public:
  struct AreafixCall {
    qint64 serverId = 0;
    AreafixRequest request;
  };

  // Every queueAreafix call, in order (also those that failed).
  QList<AreafixCall> areafixCalls;
  // When set, queueAreafix fails with an ArgumentError of this text.
  std::optional<QString> failAreafixWith;
  // Called with each request as it arrives, before it fails or succeeds.
  std::function<void(const AreafixCall&)> onAreafix;

  QCoro::Task<Draft> prepareNew(qint64) override { throw unrecorded(); }
  QCoro::Task<Draft> prepareReply(qint64, ReplyOptions) override { throw unrecorded(); }
  QCoro::Task<Draft> prepareForward(qint64, qint64) override { throw unrecorded(); }
  QCoro::Task<> queueForSend(Draft) override { throw unrecorded(); }

  QCoro::Task<> queueAreafix(qint64 serverId, AreafixRequest request) override {
    areafixCalls.append({serverId, std::move(request)});
    if (onAreafix) onAreafix(areafixCalls.last());
    if (failAreafixWith) throw ArgumentError(*failAreafixWith);
    co_return;
  }

 private:
  static StateError unrecorded() {
    return StateError(QStringLiteral("RecordingComposeService records areafix requests only"));
  }
};

}  // namespace lw::testing
