// The one-line descriptions of areas that catalogues carry (a %LIST reply, a newsgroup list),
// stored on the server's local echo groups. The user's own description (descriptionOverride) is
// never touched.
//
//   learnGroupDescriptions   stores a catalogue's descriptions, gives how many groups changed
//   catalogueDescription     the description of one name in such a map, or ""
#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

namespace lw {

class GroupRepository;

// For each (name, text) of the map in its order: the trimmed text, when not empty, goes to the
// server's echo group of that name ignoring case, unless the group already has exactly that text
// or (with `replace` false) already has a non-empty description. Groups of other kinds are never
// changed. Later names of another spelling compare against the text written for an earlier one.
QCoro::Task<int> learnGroupDescriptions(GroupRepository& groups, qint64 serverId,
                                        QMap<QString, QString> descriptions, bool replace);

// The text of the first name equal to `name` when both are trimmed and upper-cased; "" for none.
QString catalogueDescription(const QMap<QString, QString>& descriptions, const QString& name);

}  // namespace lw
