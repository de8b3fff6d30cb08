// Which transport serves each kind of server.
#pragma once

#include <QHash>
#include <functional>
#include <memory>

#include "core/model/record_enums.h"
#include "core/model/records.h"
#include "core/ports/mail_transport.h"

namespace lw {

using TransportFactory = std::function<std::shared_ptr<MailTransport>(const ServerConfig& config)>;

class TransportRegistry {
 public:
  // Stores the factory of a kind (a later one replaces an earlier one); returns the registry so
  // registrations chain.
  TransportRegistry& registerKind(ServerKind kind, TransportFactory factory);
  // The transport of the config's kind. A kind without a factory gets a transport whose session
  // is one successful SyncCompleted carrying the given state's transport data; never fails.
  std::shared_ptr<MailTransport> build(const ServerConfig& config) const;

 private:
  QHash<int, TransportFactory> _factories;
};

}  // namespace lw
