// Splits a hard-wrapped message body into reflowable paragraphs, preformatted blocks and blank
// lines. The wire lines of all blocks, in order, are the body's lines.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/compose/quote_chain.h"

namespace lw {

// One block of a laid-out body.
class BodyBlock {
 public:
  virtual ~BodyBlock() = default;
  // The body lines the block covers, exactly as they stand (prefixes and trailing spaces kept).
  const QStringList& wireLines() const { return _wireLines; }
  // The block as one of its kinds, or null.
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }

 protected:
  explicit BodyBlock(QStringList wireLines) : _wireLines(std::move(wireLines)) {}

 private:
  QStringList _wireLines;
};

// Reflowable prose; all its lines have the same quote chain key, or none has a chain.
class ParagraphBlock : public BodyBlock {
 public:
  ParagraphBlock(std::optional<QuoteChain> chain, QStringList wireLines, QStringList texts)
      : BodyBlock(std::move(wireLines)), _chain(std::move(chain)), _texts(std::move(texts)) {}
  const std::optional<QuoteChain>& chain() const { return _chain; }
  // Each line's text without the chain and the space after it.
  const QStringList& texts() const { return _texts; }
  // The paragraph as one line of prose.
  QString text() const { return _texts.join(u' '); }
  // The chain's rendered prefix, or "".
  QString renderPrefix() const { return _chain ? _chain->rendered() : QString(); }

 private:
  std::optional<QuoteChain> _chain;
  QStringList _texts;
};

// Lines shown verbatim.
class PreformattedBlock : public BodyBlock {
 public:
  explicit PreformattedBlock(QStringList wireLines) : BodyBlock(std::move(wireLines)) {}
};

// One blank line as it stood (it may hold spaces or tabs).
class BlankBlock : public BodyBlock {
 public:
  explicit BlankBlock(QString line) : BodyBlock(QStringList{line}) {}
  const QString& line() const { return wireLines().first(); }
};

using BodyLayout = std::vector<std::shared_ptr<const BodyBlock>>;

// Lines are separated by "\n". `isVerbatimLine` marks line indexes that must be preformatted
// whatever they look like (blank ones included). The writer's unquoted lines are judged against
// the wrap column of those lines alone when at least three of them are 40 or more wide, so that
// a few wider quoted lines do not break a paragraph of the writer's into single lines.
BodyLayout layoutBody(const QString& body, const std::function<bool(int)>& isVerbatimLine = {});
// The column at which the lines were hard-wrapped: the most frequent right-trimmed width of at
// least 40 code points (ties to the wider), 72 when there is none.
int estimateWrapColumn(const QStringList& lines);

}  // namespace lw
