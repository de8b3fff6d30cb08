// The quick filter's token rule over a row of `messages` in SQL: whether every term of a query is
// a prefix of some token of the message's subject, sender or recipient, as SearchMatcher's
// matchesTokens decides it for the summary of the row. The function reads the columns in place
// where their texts are plain (ASCII and the Russian alphabet), and asks the matcher itself about
// every other row, so that judging many rows costs little more than reading them.
#pragma once

#include <QString>
#include <QStringView>

namespace lw {

class SqlConnection;

// "fido_quick_tokens(?, <alias>.subject, …, <alias>.to_raw)": the function over the seven text
// columns of the row as `alias` names it, the query bound to the one parameter.
QString messageQuickTokensSql(QStringView alias);

// Registers fido_quick_tokens(query, subject, from_name, from_ftn, from_raw, to_name, to_ftn,
// to_raw): 1 when SearchMatcher(query).matchesTokens holds for the message of those columns (its
// addressees built as addresseeFromColumns builds them), else 0 (also for a query without terms).
void registerQuickTokensFunction(SqlConnection& connection);

}  // namespace lw
