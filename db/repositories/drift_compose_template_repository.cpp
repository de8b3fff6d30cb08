/*
 * Stores message templates and guards the rules around them: an upsert cannot take the name of
 * another template, and a template that is the default or in use cannot be deleted. Reads go to
 * the database worker as closures over a connection and the caller awaits the result; the watching
 * variant runs the same ordered query against compose_templates. Writes run in a transaction with
 * their checks in the same closure as the change, so no other write can slip in between. A failed
 * check throws StateError before a row has changed.
 */
#include "db/repositories/drift_compose_template_repository.h"

#include "core/runtime/errors.h"
#include "db/rows/template_rows.h"
#include "db/sql_connection.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_compose_template_repository_detail {

ComposeTemplate templateOf(const SqlRow& r) {
  return ComposeTemplate(int(r.at(u"id").toInteger()), r.at(u"name").toText(),
                         r.at(u"greeting").toText(), r.at(u"reply_greeting").toText(),
                         r.at(u"quote_header").toText(), r.at(u"signature").toText(),
                         r.at(u"origin").toText(), r.at(u"is_default").toInteger() != 0);
}

// Shared by getAll and watchAll so both give the same order. NOCASE folds ASCII letters only, and
// id settles the ties: "alpha" with id 2 comes before "Alpha" with id 5.
QList<ComposeTemplate> orderedTemplates(SqlConnection& c) {
  QList<ComposeTemplate> out;
  for (const SqlRow& r : c.select(QStringLiteral(
           "SELECT * FROM compose_templates ORDER BY name COLLATE NOCASE ASC, id ASC")))
    out.append(templateOf(r));
  return out;
}

// Runs on the worker: the users of the template.
ComposeTemplateUsers usersOn(SqlConnection& c, qint64 id) {
  // remove refuses to delete while this result is non-empty, so a new column that refers to
  // templates needs its own query here, or its rows would be left pointing at a deleted template.
  ComposeTemplateUsers users;
  for (const SqlRow& r : c.select(
           QStringLiteral("SELECT name FROM servers WHERE template_id = ? ORDER BY id ASC"), {id}))
    users.servers.append(r.at(0).toText());
  // A group is listed only when its own override names the template. The LEFT JOIN keeps a group
  // whose server row is gone, which an inner join would drop and so let the template look unused.
  for (const SqlRow& r :
       c.select(QStringLiteral("SELECT s.name AS server, g.name AS grp FROM groups g LEFT JOIN "
                               "servers s ON s.id = g.server_id WHERE g.template_id_override = ? "
                               "ORDER BY g.id"),
                {id})) {
    // Group "News" on server "Alpha" reads "Alpha › News"; without a server row it reads "? ›
    // News".
    const SqlValue& server = r.at(u"server");
    users.groups.append((server.isNull() ? QStringLiteral("?") : server.toText()) +
                        QStringLiteral(" \u203A ") + r.at(u"grp").toText());
  }
  const auto count = c.selectOne(
      QStringLiteral("SELECT COUNT(drafts.id) FROM drafts WHERE template_id = ?"), {id});
  users.drafts = count && !count->at(0).isNull() ? int(count->at(0).toInteger()) : 0;
  return users;
}

}  // namespace drift_compose_template_repository_detail
}  // namespace

QCoro::Task<QList<ComposeTemplate>> DriftComposeTemplateRepository::getAll() {
  auto task = _database.worker().run([](SqlConnection& c) {
    return drift_compose_template_repository_detail::orderedTemplates(c);
  });
  const QList<ComposeTemplate> all = co_await task;
  co_return all;
}

EventStream<QList<ComposeTemplate>> DriftComposeTemplateRepository::watchAll() {
  return _database.worker().watch({composeTemplatesTable()}, [](SqlConnection& c) {
    return drift_compose_template_repository_detail::orderedTemplates(c);
  });
}

// An unknown id gives an empty optional, not an error.
QCoro::Task<std::optional<ComposeTemplate>> DriftComposeTemplateRepository::getById(int id) {
  auto task = _database.worker().run([id](SqlConnection& c) {
    std::optional<ComposeTemplate> out;
    if (const auto r =
            c.selectOne(QStringLiteral("SELECT * FROM compose_templates WHERE id = ?"), {id}))
      out = drift_compose_template_repository_detail::templateOf(*r);
    return out;
  });
  const std::optional<ComposeTemplate> found = co_await task;
  co_return found;
}

// Id 0 means a new template and returns the id of the inserted row; another id must already exist
// and is returned as it came.
QCoro::Task<int> DriftComposeTemplateRepository::upsert(ComposeTemplate t) {
  auto task = _database.worker().transaction([t](Transaction& tx) -> QCoro::Task<int> {
    auto step =
        tx.write({{composeTemplatesTable(), UpdateKind::any}}, [t](SqlConnection& c) -> int {
          // The row's own id is left out of the search, so saving a template under its unchanged
          // name passes while taking another's name throws.
          if (c.selectOne(QStringLiteral("SELECT id FROM compose_templates WHERE name = ? AND "
                                         "NOT (id = ?)"),
                          {t.name(), t.id()}))
            throw StateError(
                QStringLiteral("A message template named \"%1\" exists").arg(t.name()));
          ComposeTemplatesCompanion row;
          row.name = t.name();
          row.greeting = t.greeting();
          row.replyGreeting = t.replyGreeting();
          row.quoteHeader = t.quoteHeader();
          row.signature = t.signature();
          row.origin = t.origin();
          if (t.id() == 0) {
            // The first template becomes the default; the mark moves only through setDefault.
            const auto count =
                c.selectOne(QStringLiteral("SELECT COUNT(*) FROM compose_templates"));
            row.isDefault = count->at(0).toInteger() == 0;
            return int(composeTemplatesTable().insert(c, row.toChangeSet()));
          }
          // No row matched, so the template was deleted since the caller read it or never existed.
          // isDefault is not assigned on this path.
          if (composeTemplatesTable().update(c, row.toChangeSet(), QStringLiteral("id = ?"),
                                             {t.id()}) == 0)
            throw StateError(
                QStringLiteral("Cannot update missing compose template %1").arg(t.id()));
          return t.id();
        });
    const int id = co_await step;
    co_return int(id);
  });
  const int id = co_await task;
  co_return int(id);
}

// The existence check comes before both updates: with an unknown id the old default keeps its
// mark.
QCoro::Task<> DriftComposeTemplateRepository::setDefault(int id) {
  auto task = _database.worker().transaction([id](Transaction& tx) -> QCoro::Task<> {
    auto step = tx.write({{composeTemplatesTable(), UpdateKind::update}}, [id](SqlConnection& c) {
      if (!c.selectOne(QStringLiteral("SELECT id FROM compose_templates WHERE id = ?"), {id}))
        throw StateError(
            QStringLiteral("Cannot make missing compose template %1 the default").arg(id));
      ComposeTemplatesCompanion mark;
      // The old mark is cleared before the new one is set. The other way round, this condition
      // would also match the new default and clear it again. Choosing the current default clears
      // and sets the same row.
      composeTemplatesTable().update(c, mark.copyWith(false).toChangeSet(),
                                     QStringLiteral("is_default = 1"), {});
      composeTemplatesTable().update(c, mark.copyWith(true).toChangeSet(), QStringLiteral("id = ?"),
                                     {id});
    });
    co_await step;
  });
  co_await task;
}

QCoro::Task<> DriftComposeTemplateRepository::remove(int id) {
  auto task = _database.worker().transaction([id](Transaction& tx) -> QCoro::Task<> {
    auto step = tx.write({{composeTemplatesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
      const auto row =
          c.selectOne(QStringLiteral("SELECT * FROM compose_templates WHERE id = ?"), {id});
      // Deleting a template that is already gone succeeds quietly, unlike upsert and setDefault,
      // which throw for a missing id.
      if (!row) return;
      if (row->at(u"is_default").toInteger() != 0)
        throw StateError(QStringLiteral("The default message template cannot be deleted"));
      // The users are looked up in the same closure as the delete, so an answer the caller got
      // earlier from usersOf is not relied on.
      if (!drift_compose_template_repository_detail::usersOn(c, id).isEmpty())
        throw StateError(
            QStringLiteral("Message template \"%1\" is in use").arg(row->at(u"name").toText()));
      c.execute(QStringLiteral("DELETE FROM compose_templates WHERE id = ?"), {id});
    });
    co_await step;
  });
  co_await task;
}

QCoro::Task<ComposeTemplateUsers> DriftComposeTemplateRepository::usersOf(int id) {
  auto task = _database.worker().run(
      [id](SqlConnection& c) { return drift_compose_template_repository_detail::usersOn(c, id); });
  const ComposeTemplateUsers users = co_await task;
  co_return users;
}

}  // namespace lw
