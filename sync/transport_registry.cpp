#include "sync/transport_registry.h"

namespace lw {

namespace {
namespace transport_registry_detail {

// The session of a kind without a transport: nothing to exchange, so an empty success that keeps
// the transport's memory as it was.
class EmptySessionTransport final : public MailTransport {
 public:
  EventStream<SyncEvent> sync(ServerConfig, SyncScope, SyncState state) override {
    Json data = state.transportData();
    return EventStream<SyncEvent>([data](StreamSink<SyncEvent> sink) {
      sink.add(SyncCompleted{SyncResult{true, 0, 0, {}, std::nullopt, data}, 0, std::nullopt});
      sink.close();
    });
  }
};

}  // namespace transport_registry_detail
}  // namespace

TransportRegistry& TransportRegistry::registerKind(ServerKind kind, TransportFactory factory) {
  _factories.insert(int(kind), std::move(factory));
  return *this;
}

std::shared_ptr<MailTransport> TransportRegistry::build(const ServerConfig& config) const {
  const auto it = _factories.constFind(int(config.kind()));
  if (it == _factories.constEnd() || !*it) {
    return std::make_shared<transport_registry_detail::EmptySessionTransport>();
  }
  return (*it)(config);
}

}  // namespace lw
