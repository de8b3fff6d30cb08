// Finding or creating a server's Sent group, where the robots file copies of their replies.
#pragma once

#include <QCoro/QCoroTask>

namespace lw {

class GroupRepository;

// The id of the server's group named "Sent" in any letter case and of any kind; without one, a
// new subscribed, visible group "Sent" of kind `sent` is stored and its id returned. When another
// caller stores that group between the look-up and the insert, the insert's failure is answered
// with the group the other caller stored.
QCoro::Task<qint64> ensureSentGroup(GroupRepository& groups, qint64 serverId);

}  // namespace lw
