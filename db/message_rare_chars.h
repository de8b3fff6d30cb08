// The rare characters of a message's texts: ASCII punctuation that neither lower-casing nor the
// display of an addressee (", ", " <", ">", and the digits and ":/.@" of a formatted FTN address)
// can produce. When the lower-cased subject, sender or recipient of a message (as the substring
// search reads them) holds a needle, each rare character of the needle stands as it is in one of
// the message's seven text columns. A bit mask of the rare characters the columns hold, kept in a
// partial index of the messages that hold any, lets that search pass over the other messages
// without reading their rows.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace lw {

class SqlConnection;

// The rare characters; bit i of a mask stands for the i-th. Those that texts hold least come
// first.
QStringView rareCharacters();

// The rare characters a UTF-8 text holds, as a mask. (A byte below 0x80 is never part of a longer
// UTF-8 sequence, so the bytes are read as they are.)
quint32 rareCharacterMask(QByteArrayView utf8);
// The rare characters a text holds, as a mask.
quint32 rareCharacterMask(QStringView text);

// The seven text columns of a row of `messages` the mask (and the quick filter's tokens) are
// computed over, comma-separated, as `alias` names the table ("" for the bare column names).
QString messageTextColumnsSql(QStringView alias = {});

// The mask of a row of `messages` as SQL computes it, over the columns of the table as `alias`
// names it ("" for the bare column names, as the index has them).
QString messageRareCharsSql(QStringView alias = {});

// Registers fido_rare_chars(subject, from_name, from_ftn, from_raw, to_name, to_ftn, to_raw), the
// mask of the rare characters the seven texts hold (NULL holds none; another value counts as its
// text). Deterministic and innocuous, so the index may call it. Every SqlConnection does this when
// it opens.
void registerRareCharsFunction(SqlConnection& connection);

}  // namespace lw
