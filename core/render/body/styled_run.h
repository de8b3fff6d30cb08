// The widget-free span model of a rendered message body: flat runs of text, each with its style,
// an optional link, a search-hit mark or an inline image placeholder. The views map a list of runs
// onto character-format ranges; everything that decides what a run looks like lives here.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

#include "core/render/argb.h"

namespace lw {

// What a run changes of the text style it inherits; an absent field inherits.
struct RunStyle {
  std::optional<Argb> colour;
  std::optional<Argb> background;
  std::optional<Argb> decorationColour;
  int weight = 0;  // 0 inherits; 700 is bold
  bool italic = false;
  bool underline = false;

  RunStyle withColour(Argb c) const;
  QString toString() const;
  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

// One run of a body's rich text.
struct StyledRun {
  QString text;
  RunStyle style;
  // The address the link opens; empty when the run is no link.
  QString url;
  // The tap target of the link (from a LinkMaker); 0 for none. Pieces of one link share it.
  int linkId = 0;
  // A painted search hit.
  bool hit = false;
  // When not empty the run is an inline image of this address (its text is then empty) and counts
  // as one character on screen.
  QString imageUrl;

  bool isLink() const { return linkId != 0; }
  bool isImage() const { return !imageUrl.isEmpty(); }
  // "text|style|url#id|hit|img".
  QString toString() const;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

using StyledRuns = QList<StyledRun>;

// The runs' texts joined (images count nothing).
QString runsText(const StyledRuns& runs);
// The first hit's start and end as shown on screen, counting every image as one character.
std::optional<std::pair<qsizetype, qsizetype>> firstRunHit(const StyledRuns& runs);

// Makes the tap target of one link run and returns its id (never 0).
using LinkMaker = std::function<int(const QString& url)>;

// The link targets of one build or layout pass, in the order they were made: the view makes one
// recognizer per entry and finds the address under the pointer by the run's id.
class LinkTable {
 public:
  // A new target for the address; ids count from 1.
  int add(const QString& url);
  // The address of a target; empty for an unknown id.
  QString urlOf(int id) const;
  qsizetype size() const { return _urls.size(); }
  // Drops every target (the next pass starts again at 1).
  void clear() { _urls.clear(); }
  // A maker that adds to this table.
  LinkMaker maker();

 private:
  QStringList _urls;
};

}  // namespace lw
