/*
 * Finds a Geek Code in a message, parses it into items and puts single ratings into words.
 * detectGeekCode looks in the kludges, then in the body, and hands candidate text to
 * parseGeekCode, which settles the flavour and splits a v3 code at blanks for
 * GeekCodeParser::parseToken. A token becomes a category plus a value tree: steps parted by ">",
 * ratings parted by "/", and a further value in parentheses inside a rating. geekRatingText stands
 * apart from the parse: it takes a category and one level and looks the wording up in the tables.
 */
#include "core/render/geek_code.h"

#include <QHash>

#include "core/compose/quote_chain.h"
#include "core/model/message_types.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace geek_code_detail {

using Table = QHash<QString, QString>;

struct CategoryInfo {
  const char16_t* id;
  GeekSection section;
};

// Indexed by the numeric value of GeekCategory, so an entry moved or inserted here without the
// same change to the enum gives categories the wrong letters and section. Letter case matters: "W"
// and "w" are different entries. "G" appears at index 0 and at index 29, and parseToken decides
// which one a token means.
constexpr CategoryInfo kCategories[34] = {
    {u"G", GeekSection::type},          {u"d", GeekSection::appearance},
    {u"s", GeekSection::appearance},    {u"a", GeekSection::appearance},
    {u"C", GeekSection::computers},     {u"U", GeekSection::computers},
    {u"P", GeekSection::computers},     {u"L", GeekSection::computers},
    {u"E", GeekSection::computers},     {u"W", GeekSection::computers},
    {u"N", GeekSection::computers},     {u"o", GeekSection::computers},
    {u"K", GeekSection::computers},     {u"w", GeekSection::computers},
    {u"O", GeekSection::computers},     {u"M", GeekSection::computers},
    {u"V", GeekSection::computers},     {u"PS", GeekSection::politics},
    {u"PE", GeekSection::politics},     {u"Y", GeekSection::politics},
    {u"PGP", GeekSection::politics},    {u"t", GeekSection::entertainment},
    {u"5", GeekSection::entertainment}, {u"X", GeekSection::entertainment},
    {u"R", GeekSection::entertainment}, {u"tv", GeekSection::entertainment},
    {u"b", GeekSection::entertainment}, {u"DI", GeekSection::entertainment},
    {u"D", GeekSection::entertainment}, {u"G", GeekSection::entertainment},
    {u"e", GeekSection::lifestyle},     {u"h", GeekSection::lifestyle},
    {u"r", GeekSection::lifestyle},     {u"x", GeekSection::lifestyle},
};

// Keys are the signs that follow the letter in a token; the empty key is the bare letter "a". An
// age written in digits does not need an entry, because specificText words it directly. The "!"
// entry also serves a refusal with an empty level.
const Table& ageTable() {
  static const Table t = {
      {"+++", "60 or older"},
      {"++", "50 to 59"},
      {"+", "40 to 49"},
      {"", "30 to 39"},
      {"-", "25 to 29"},
      {"--", "20 to 24"},
      {"---", "15 to 19"},
      {"----", "10 to 14"},
      {"-----", "9 or younger"},
      {"?", "immortal"},
      {"!", "none of your business"},
  };
  return t;
}

// Holds the part of a shape level before the colon. There is no "?" entry, so a level of "?" gets
// its text from the general answer in geekRatingText.
const Table& heightTable() {
  static const Table t = {
      {"+++", "ducks through doorways"},         {"++", "basketball height"},
      {"+", "a little taller than most"},        {"", "average height"},
      {"-", "looks up to most people"},          {"--", "looks up to nearly everyone"},
      {"---", "needs a booster seat at dinner"},
  };
  return t;
}

// Holds the part after the colon and is read only when there is one, so "s+" says nothing about
// build.
const Table& buildTable() {
  static const Table t = {
      {"+++", "takes three cinema seats"}, {"++", "built like a linebacker"},
      {"+", "a little rounder than most"}, {"", "average build"},
      {"-", "told to gain a few pounds"},  {"--", "blown about by a strong breeze"},
      {"---", "skin and bones"},
  };
  return t;
}

const Table& unixTable() {
  static const Table t = {
      {"++++", "the system administrator"},
      {"+++", "patched su to stop asking for a password"},
      {"++", "eats CPU time and pokes at /etc/passwd"},
      {"+", "has a Unix account and disparages VMS at every chance"},
      {"", "has a Unix account for getting things done"},
      {"-", "has a VMS account"},
      {"--", "saw Unix, did not like it"},
      {"---", "Unix people are nerds in disguise"},
  };
  return t;
}

// Each key is one character, since unixText looks the flavour letters up one by one. A letter
// missing here leaves the whole rating without text, not just the flavour.
const Table& unixFlavourTable() {
  static const Table t = {
      {"B", "BSD"},      {"L", "Linux"},    {"U", "Ultrix"},
      {"A", "AIX"},      {"V", "System V"}, {"H", "HP-UX"},
      {"I", "IRIX"},     {"O", "OSF/1"},    {"S", "SunOS / Solaris"},
      {"C", "SCO Unix"}, {"X", "NeXT"},     {"*", "another Unix"},
  };
  return t;
}

// Plain ratings, runs of stars and levels that begin with "!" share this table. sexText builds the
// key for each kind, so a new key must fit the way it takes a level apart.
const Table& sexTable() {
  static const Table t = {
      {"+++++", "has stopped counting"},
      {"++++", "has children to prove it"},
      {"+++", "married, so in theory whenever"},
      {"++", "was once called \"easy\""},
      {"+", "has had real, live sex"},
      {"", "has had sex, if solo counts"},
      {"-", "celibate by choice"},
      {"--", "celibate for lack of takers"},
      {"---", "celibate by vows"},
      {"*", "a pervert"},
      {"**", "makes perverts look like angels"},
      {"?", "none of your business"},
      {"!", "no sexual experience at all"},
      {"!+", "no experience, willing to learn"},
  };
  return t;
}

// Maps the numeric value of a category to its table of levels. The nested hashes are built on the
// first call and shared from then on. The default case of specificText reads them; a category with
// neither an entry here nor a case of its own there has no text.
const QHash<int, Table>& generalTable() {
  static const QHash<int, Table> t = [] {
    QHash<int, Table> m;
    auto put = [&m](GeekCategory c, Table table) {
      m.insert(static_cast<int>(c), std::move(table));
    };
    // The keys "x" and "pu" can be reached from a token only because valueShaped lets these
    // letters through for dress. Both "d!" and "!d" lead to the "!" entry: the first has it as its
    // level, the second is a refusal with an empty level.
    put(GeekCategory::dress, {{"++", "a suit, even a tie"},
                              {"+", "neat and tidy, if not formal"},
                              {"", "the usual: T-shirt and jeans"},
                              {"-", "whatever is clean"},
                              {"--", "whatever is nearest"},
                              {"---", "the wardrobe is a heap on the floor"},
                              {"x", "cross-dresser"},
                              {"pu", "the same clothes every day, laundry forgotten"},
                              {"?", "no idea what they are wearing, today or yesterday"},
                              {"!", "no clothes at all"}});
    put(GeekCategory::age, ageTable());
    put(GeekCategory::computers, {{"++++", "first in line for a cybernetic skull implant"},
                                  {"+++", "lives at the keyboard and dreams in code"},
                                  {"++", "the one everybody asks for help"},
                                  {"+", "uses computers every day and likes it"},
                                  {"", "a computer is a tool, nothing more"},
                                  {"-", "uses one only when there is no way around it"},
                                  {"--", "where is the ON switch?"},
                                  {"---", "computers are the work of the devil"}});
    put(GeekCategory::unix, unixTable());
    // The "!" entry gives a refused Perl rating a text; a table without that key, such as the one
    // for computers, has none for a bare refusal.
    put(GeekCategory::perl, {{"+++++", "sends patches for the interpreter itself"},
                             {"++++", "writes Perl in their sleep"},
                             {"+++", "uses Perl for nearly everything"},
                             {"++", "writes useful Perl scripts"},
                             {"+", "knows enough Perl to get by"},
                             {"", "has used Perl, a little"},
                             {"-", "knows Perl exists and leaves it alone"},
                             {"--", "dislikes Perl"},
                             {"---", "hates Perl with a passion"},
                             {"!", "a paranoid admin will not install Perl"}});
    put(GeekCategory::linux, {{"+++++", "hacks on the kernel"},
                              {"++++", "patches and builds their own kernels"},
                              {"+++", "runs Linux and knows it inside out"},
                              {"++", "uses Linux every day"},
                              {"+", "has Linux installed and uses it now and then"},
                              {"", "has heard of Linux"},
                              {"-", "not interested in Linux"},
                              {"--", "thinks Linux is a toy"},
                              {"---", "Linux is the enemy"}});
    put(GeekCategory::emacs, {{"+++", "Emacs is the operating system, the rest are drivers"},
                              {"++", "reads mail and news inside Emacs"},
                              {"+", "Emacs is the editor of choice"},
                              {"", "uses Emacs when nothing else is at hand"},
                              {"-", "prefers another editor"},
                              {"--", "Emacs is far too big"},
                              {"---", "Emacs is bad, vi forever"},
                              {"----", "Emacs is a plot against good editing"}});
    put(GeekCategory::web, {{"+++", "wrote a web server or a browser"},
                            {"++", "runs a web site of their own"},
                            {"+", "has a home page"},
                            {"", "surfs the web now and then"},
                            {"-", "the web is mostly hype"},
                            {"--", "the web is a waste of everyone's time"}});
    put(GeekCategory::usenet, {{"++++", "runs a news server"},
                               {"+++", "reads and posts in many groups every day"},
                               {"++", "a regular in several groups"},
                               {"+", "reads news and posts now and then"},
                               {"", "reads news, rarely posts"},
                               {"-", "reads news only when bored"},
                               {"--", "tried news once and left"},
                               {"---", "news is a waste of time"},
                               {"----", "wants every news server switched off"},
                               {"*", "does nothing but read news"}});
    put(GeekCategory::oracle, {{"+++++", "a high priest of the oracle"},
                               {"++++", "a priest who has answered many supplicants"},
                               {"+++", "has been honoured by the oracle"},
                               {"++", "has had several answers accepted"},
                               {"+", "has had an answer accepted"},
                               {"", "has asked the oracle a question"},
                               {"-", "does not see the point of the oracle"},
                               {"--", "thinks the oracle is silly"}});
    // Levels are not clamped to the longest key: six plus signs find an entry here, seven find
    // nothing.
    put(GeekCategory::kibo, {{"++++++", "is the net legend in question"},
                             {"+++++", "has been answered by the legend in person"},
                             {"++++", "a name the legend greps for"},
                             {"+++", "greps the news for their own name"},
                             {"++", "has posted about the legend"},
                             {"+", "knows who the legend is"},
                             {"", "has heard of the legend"},
                             {"-", "does not care about the legend"},
                             {"--", "finds the whole thing silly"},
                             {"---", "wants the legend gone"},
                             {"----", "would flame the legend on sight"}});
    put(GeekCategory::windows, {{"+++++", "devoted to Windows beyond all reason"},
                                {"++++", "knows Windows inside out and loves it"},
                                {"+++", "uses Windows and likes it"},
                                {"++", "uses Windows without complaint"},
                                {"+", "uses Windows because they have to"},
                                {"", "uses Windows only when there is no choice"},
                                {"-", "does not like Windows"},
                                {"--", "avoids Windows wherever possible"},
                                {"---", "Windows is the root of all evil"}});
    put(GeekCategory::os2, {{"+++", "lives and breathes OS/2"},
                            {"++", "uses OS/2 every day"},
                            {"+", "uses OS/2 now and then"},
                            {"", "no opinion on OS/2"},
                            {"-", "does not care for OS/2"},
                            {"--", "OS/2 is a lost cause"},
                            {"---", "OS/2 is a bad joke"},
                            {"----", "wants OS/2 off every machine"}});
    put(GeekCategory::mac, {{"++", "a Macintosh zealot"},
                            {"+", "uses a Mac and likes it"},
                            {"", "a Mac is a computer like any other"},
                            {"-", "does not like Macs"},
                            {"--", "Macs are toys"}});
    put(GeekCategory::vms, {{"+++", "VMS is the only real operating system"},
                            {"++", "uses VMS and is happy with it"},
                            {"+", "uses VMS now and then"},
                            {"", "no opinion on VMS"},
                            {"-", "uses VMS only when forced to"},
                            {"--", "VMS is a dinosaur"}});
    put(GeekCategory::politicsSocial, {{"+++", "legalise everything"},
                                       {"++", "a strong social liberal"},
                                       {"+", "leans towards personal freedom"},
                                       {"", "a social moderate"},
                                       {"-", "leans towards tradition"},
                                       {"--", "a strong social conservative"},
                                       {"---", "ban everything new"}});
    put(GeekCategory::politicsEconomic, {{"+++", "abolish every economic rule"},
                                         {"++", "a firm believer in free markets"},
                                         {"+", "leans towards free markets"},
                                         {"", "an economic moderate"},
                                         {"-", "favours a strong welfare state"},
                                         {"--", "the state should run the economy"}});
    put(GeekCategory::cypherpunk, {{"+++", "writes cryptography code for freedom"},
                                   {"++", "an active cypherpunk"},
                                   {"+", "cares about privacy and uses cryptography"},
                                   {"", "thinks about privacy now and then"},
                                   {"-", "sees no need for strong cryptography"},
                                   {"--", "only criminals need encryption"},
                                   {"---", "wants all encryption banned"}});
    put(GeekCategory::pgp, {{"++++", "signs everything, even the shopping list"},
                            {"+++", "signs and encrypts all mail"},
                            {"++", "signs most mail"},
                            {"+", "has a PGP key and uses it"},
                            {"", "has a PGP key and rarely uses it"},
                            {"-", "has no PGP key"},
                            {"--", "sees no point in PGP"},
                            {"---", "dislikes PGP"},
                            {"----", "PGP users have something to hide"}});
    put(GeekCategory::startrek, {{"+++", "lives, eats and breathes Star Trek"},
                                 {"++", "a devoted Star Trek fan"},
                                 {"+", "watches Star Trek and likes it"},
                                 {"", "watches Star Trek now and then"},
                                 {"-", "does not care for Star Trek"},
                                 {"--", "Star Trek is silly"},
                                 {"---", "cannot stand Star Trek"},
                                 {"*", "likes the show, not its fans"}});
    put(GeekCategory::babylon5, {{"++++", "has seen every episode many times"},
                                 {"+++", "a devoted Babylon 5 fan"},
                                 {"++", "watches every episode"},
                                 {"+", "watches it when it is on"},
                                 {"", "has seen an episode or two"},
                                 {"-", "does not care for Babylon 5"},
                                 {"--", "cannot stand Babylon 5"}});
    put(GeekCategory::xfiles, {{"++++", "has every episode on tape"},
                               {"+++", "a devoted X-Files fan"},
                               {"++", "watches every episode"},
                               {"+", "watches it now and then"},
                               {"", "has seen it"},
                               {"-", "does not care for The X-Files"},
                               {"--", "The X-Files is rubbish"}});
    put(GeekCategory::roleplaying, {{"+++", "writes and runs their own games"},
                                    {"++", "plays every week"},
                                    {"+", "plays now and then"},
                                    {"", "has played once or twice"},
                                    {"-", "not interested in role-playing"},
                                    {"--", "role-playing is silly"},
                                    {"---", "role-playing is dangerous"},
                                    {"*", "plays only on the computer"}});
    put(GeekCategory::television, {{"+++", "watches television all day"},
                                   {"++", "watches a lot of television"},
                                   {"+", "watches some television"},
                                   {"", "watches now and then"},
                                   {"-", "rarely watches"},
                                   {"--", "hardly ever turns it on"},
                                   {"!", "does not own a television"}});
    put(GeekCategory::books, {{"++++", "reads everything, all the time"},
                              {"+++", "reads several books a month"},
                              {"++", "reads a book a month"},
                              {"+", "reads now and then"},
                              {"", "reads when there is nothing else to do"},
                              {"-", "rarely reads"},
                              {"--", "does not read books"}});
    put(GeekCategory::dilbert, {{"+++++", "is a character in the strip"},
                                {"++++", "sees the strip happen at work every day"},
                                {"+++", "has the strip pinned above the desk"},
                                {"++", "reads the strip every day"},
                                {"+", "reads it when it comes along"},
                                {"", "has seen the strip"},
                                {"-", "does not find it funny"},
                                {"--", "the strip is overrated"},
                                {"---", "is the pointy-haired boss"}});
    put(GeekCategory::doom, {{"++++", "builds their own levels and tools"},
                             {"+++", "plays every day"},
                             {"++", "plays often"},
                             {"+", "plays now and then"},
                             {"", "has played it"},
                             {"-", "not interested in the game"},
                             {"--", "the game is a waste of time"},
                             {"---", "the game is harmful"},
                             {"----", "wants the game banned"}});
    put(GeekCategory::geekCode, {{"+++++", "could have written the Geek Code"},
                                 {"++++", "knows the Geek Code by heart"},
                                 {"+++", "writes their code without looking anything up"},
                                 {"++", "knows the code well"},
                                 {"+", "needs the reference now and then"},
                                 {"", "had to look it all up"},
                                 {"-", "the Geek Code is silly"},
                                 {"--", "the Geek Code is for losers"}});
    put(GeekCategory::education, {{"+++++", "a professional student, degrees without end"},
                                  {"++++", "a doctorate"},
                                  {"+++", "a master's degree"},
                                  {"++", "a bachelor's degree"},
                                  {"+", "some college"},
                                  {"", "finished high school"},
                                  {"-", "left school early"},
                                  {"--", "still at school"},
                                  {"*", "learned it all the hard way, on the job"}});
    put(GeekCategory::housing, {{"++", "a cave with 47 computers and a net feed"},
                                {"+", "lives alone with the computers"},
                                {"", "shares a flat with friends"},
                                {"-", "lives with a partner"},
                                {"--", "lives with a partner and children"},
                                {"---", "lives with more cats than people"},
                                {"----", "lives in a cardboard box"},
                                {"!", "stuck living with the parents"},
                                {"*", "lives in a student dormitory"}});
    put(GeekCategory::relationships, {{"+++", "married, or as good as"},
                                      {"++", "in a steady relationship"},
                                      {"+", "dates now and then"},
                                      {"", "dates rarely"},
                                      {"-", "would like to date, nobody bites"},
                                      {"--", "has given up on dating"},
                                      {"---", "dating is something other people do"},
                                      {"!", "no relationships at all"},
                                      {"*", "relationships are too complicated"},
                                      {"%", "was seeing someone, got dumped"}});
    put(GeekCategory::sex, sexTable());
    return m;
  }();
  return t;
}

// Matches the whole key. A level with a sign too many, a stray character or a different order of
// signs gives no value rather than the nearest entry.
std::optional<QString> lookUp(const Table& t, const QString& key) {
  const auto it = t.constFind(key);
  if (it == t.constEnd()) return std::nullopt;
  return *it;
}

// Counts ASCII letters only; QChar::isLetter would also accept Cyrillic and other scripts, and a
// "G" followed by such letters would then pass for a list of types.
bool isGeekLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Splits at `sep` outside parentheses.
QStringList splitOutside(const QString& text, QChar sep) {
  // For "++(+>+++)>-" split at ">" the parts are "++(+>+++)" and "-", because the first ">" lies
  // inside parentheses.
  QStringList parts;
  int depth = 0;
  qsizetype from = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      // A stray ")" must not take the depth below zero, or later separators would no longer be
      // seen at depth 0.
      if (depth > 0) --depth;
    } else if (c == sep && depth == 0) {
      parts << text.mid(from, i - from);
      from = i + 1;
    }
  }
  // Added even when empty, so the result has at least one part. An unclosed "(" keeps the whole
  // rest of the text together in this last part.
  parts << text.mid(from);
  return parts;
}

// Captures a refusing "!", the category letters and the rest. "d", "G", "U" and "5" stand alone,
// because letters after them belong to the value: "dpu" gives "d" and "pu", "ULS+" gives "U" and
// "LS+". Other letters are taken in one run, so "tv+" gives "tv" and not "t". A token that starts
// with, say, a digit other than 5 does not match.
const EcmaRegex& tokenPattern() {
  static const EcmaRegex re(QStringLiteral("^(!?)([dGU5]|[A-FH-TV-Za-ce-z][A-Za-z]*)(.*)$"));
  return re;
}

// Tells a rating from an ordinary word: the whole rest must consist of signs and digits. Dress
// also takes "pu" and "x", and unix takes capital letters for its flavours. An empty rest passes,
// as a bare letter is a valid rating.
bool valueShaped(GeekCategory category, const QString& rest) {
  static const EcmaRegex dress(QStringLiteral("^(?:[+\\-?!*%@$():/>0-9]|pu|x)*$"));
  static const EcmaRegex unix(QStringLiteral("^[+\\-?!*%@$():/>0-9A-Z]*$"));
  static const EcmaRegex other(QStringLiteral("^[+\\-?!*%@$():/>0-9]*$"));
  if (category == GeekCategory::dress) return dress.test(rest);
  if (category == GeekCategory::unix) return unix.test(rest);
  return other.test(rest);
}

// Letter pairs that speak for the Geek-R flavour, compared with their case. parseGeekCode only
// counts them; a code of that flavour is not parsed into items.
bool isGeekRLetters(const QString& letters) {
  static const QStringList pairs = {"hw", "pn", "cc", "sl", "sw", "ho", "sm", "sp", "mt",
                                    "ph", "UF", "ck", "eq", "ln", "pr", "hu", "he"};
  return pairs.contains(letters);
}

// Line breaks and tabs become single blanks too, so a code wrapped over several lines reads as
// one, and the split at blanks in parseGeekCode yields no empty tokens.
QString collapseWhiteSpace(const QString& text) {
  static const EcmaRegex space(QStringLiteral("\\s+"));
  return trimText(space.replaceAll(text, QStringLiteral(" ")));
}

// Takes the flavours first, then the rating. "LS++" has k = 2: "L" gives Linux, "S" gives SunOS /
// Solaris, and "++" gives the rating, put after the names and a colon. Without flavour letters the
// rating stands alone; an unknown letter or rating leaves the whole level without text.
std::optional<QString> unixText(const QString& level) {
  qsizetype k = 0;
  while (k < level.size() && (level[k] == u'*' || (level[k] >= u'A' && level[k] <= u'Z'))) ++k;
  const std::optional<QString> rating = lookUp(unixTable(), level.mid(k));
  if (!rating) return std::nullopt;
  if (k == 0) return rating;
  QStringList names;
  for (qsizetype i = 0; i < k; ++i) {
    const std::optional<QString> name = lookUp(unixFlavourTable(), QString(level[i]));
    if (!name) return std::nullopt;
    names << *name;
  }
  return names.join(QStringLiteral(", ")) + QStringLiteral(": ") + *rating;
}

// Strips the stars from the end first, since they are a remark on top of the rating: "+*" looks up
// "+" and "*" apart and joins both texts with a semicolon. `level` is taken by value because it is
// cut down here.
std::optional<QString> sexText(QString level, bool refuses) {
  int stars = 0;
  while (level.endsWith(u'*')) {
    level.chop(1);
    ++stars;
  }
  // The token pattern has split the "!" off, so it is put back to form the key: a refused "+"
  // looks for "!+". Stars are ignored in this case.
  if (refuses) return lookUp(sexTable(), u'!' + level);
  std::optional<QString> starText;
  if (stars > 0) {
    // One or two stars have an entry; three give no text at all, even if the rating before them is
    // known.
    starText = lookUp(sexTable(), QString(stars, u'*'));
    if (!starText) return std::nullopt;
    // Without this return, "*" alone would go on to find the empty key and add the text of a bare
    // letter.
    if (level.isEmpty()) return starText;
  }
  const std::optional<QString> text = lookUp(sexTable(), level);
  if (!text) return std::nullopt;
  return starText ? *text + QStringLiteral("; ") + *starText : *text;
}

// Picks the table for a category and shapes the key. Outside the sex category, a refusal changes
// the key only when the level is empty; signs after the letter are looked up as usual. No value
// means that no wording is known here, which geekRatingText may still fill for "?".
std::optional<QString> specificText(GeekCategory category, const QString& level, bool refuses) {
  const bool refusedEmpty = refuses && level.isEmpty();
  switch (category) {
    case GeekCategory::type:
      return std::nullopt;
    case GeekCategory::age: {
      static const EcmaRegex digits(QStringLiteral("^[0-9]+$"));
      if (digits.test(level)) return level + QStringLiteral(" years old");
      return lookUp(ageTable(), refusedEmpty ? QStringLiteral("!") : level);
    }
    case GeekCategory::shape: {
      // Without this check a refused shape would find the empty key and be called average.
      if (refusedEmpty) return std::nullopt;
      // Level "+:-" gives height "+" and build "-". Both parts must be known, otherwise neither is
      // shown.
      const qsizetype colon = level.indexOf(u':');
      const std::optional<QString> height =
          lookUp(heightTable(), colon < 0 ? level : level.left(colon));
      if (!height) return std::nullopt;
      if (colon < 0) return height;
      const std::optional<QString> build = lookUp(buildTable(), level.mid(colon + 1));
      if (!build) return std::nullopt;
      return *height + QStringLiteral(", ") + *build;
    }
    case GeekCategory::unix:
      if (refusedEmpty) return lookUp(unixTable(), QStringLiteral("!"));
      return unixText(level);
    case GeekCategory::sex:
      return sexText(level, refuses);
    default: {
      const auto it = generalTable().constFind(static_cast<int>(category));
      if (it == generalTable().constEnd()) return std::nullopt;
      // A bare refusal must not find the empty key, which describes the bare letter. It asks for
      // "!" instead, and a table without that key gives no text.
      return lookUp(*it, refusedEmpty ? QStringLiteral("!") : level);
    }
  }
}

}  // namespace geek_code_detail
}  // namespace

using namespace geek_code_detail;

// The category serves as an index without a range check, so it must be one of the enumerators.
QString geekCategoryId(GeekCategory category) {
  return QString::fromUtf16(kCategories[static_cast<int>(category)].id);
}

GeekSection geekCategorySection(GeekCategory category) {
  return kCategories[static_cast<int>(category)].section;
}

// Turns letters into a category, as a whole and with their case. "G" is not found here, because it
// has two meanings and parseToken settles them before it would call this.
std::optional<GeekCategory> geekCategoryById(QStringView letters) {
  static const QHash<QString, GeekCategory> byId = [] {
    QHash<QString, GeekCategory> m;
    // The bound repeats the size of kCategories; a category added there must raise both, or its
    // letters will not be recognised.
    for (int i = 0; i < 34; ++i) {
      const auto c = static_cast<GeekCategory>(i);
      if (c == GeekCategory::type || c == GeekCategory::geekCode) continue;
      m.insert(geekCategoryId(c), c);
    }
    // Further letters for one category; parseToken keeps the letter that was written in sexLetter.
    m.insert(QStringLiteral("y"), GeekCategory::sex);
    m.insert(QStringLiteral("z"), GeekCategory::sex);
    return m;
  }();
  const auto it = byId.constFind(letters.toString());
  if (it == byId.constEnd()) return std::nullopt;
  return *it;
}

// Compares nested values by content, since each parse makes its own shared pointer for them. Two
// ratings without a nested value match on the plain fields; if only one has it, they differ.
bool operator==(const GeekRating& a, const GeekRating& b) {
  if (a.level != b.level || a.variable != b.variable || a.paid != b.paid) return false;
  if (!a.nested || !b.nested) return !a.nested && !b.nested;
  return *a.nested == *b.nested;
}

// The output does not read back as a token: "++(+++)@" prints as GeekRating(++(GeekRating(+++))@).
QString GeekRating::toString() const {
  QString s = QStringLiteral("GeekRating(") + level;
  if (nested) s += u'(' + nested->toString() + u')';
  if (variable) s += u'@';
  if (paid) s += u'$';
  return s + u')';
}

QString GeekStep::toString() const {
  QStringList parts;
  for (const GeekRating& r : ratings) parts << r.toString();
  return parts.join(u'/');
}

QString GeekValue::toString() const {
  QStringList parts;
  for (const GeekStep& s : steps) parts << s.toString();
  return parts.join(u'>');
}

// An item has no category when parseToken could not read it; its raw text is still there to be
// shown. parseGeekCode fills items only for v3 codes, so its results of other flavours give an
// empty list here.
QList<GeekCodeItem> GeekCode::unknownItems() const {
  QList<GeekCodeItem> out;
  for (const GeekCodeItem& item : items)
    if (!item.category) out << item;
  return out;
}

// Takes the parentheses out first, then the trailing flags, and what is left is the level.
// "++(+++)@" gives nested "+++", then "++@", then a variable rating with level "++". Flags just
// before the parentheses are seen too, if nothing else follows.
GeekRating GeekCodeParser::parseRating(const QString& text, int depth) {
  GeekRating rating;
  QString rest = text;
  const qsizetype open = text.indexOf(u'(');
  // The depth limit bounds the mutual recursion with parseValue on deeply nested input. Past it
  // the parentheses stay in the level, which then matches no table entry.
  if (depth <= 3 && open >= 0) {
    const qsizetype close = text.lastIndexOf(u')');
    const bool closed = close > open;
    // The first "(" pairs with the last ")", so inner pairs stay together for the next level.
    // Without a ")" the length of -1 takes everything up to the end, and only the text before the
    // "(" remains.
    const QString inner = text.mid(open + 1, closed ? close - open - 1 : -1);
    rating.nested = std::make_shared<const GeekValue>(parseValue(inner, depth + 1));
    rest = text.left(open) + (closed ? text.mid(close + 1) : QString());
  }
  // The flags may come in either order and may repeat. Only those at the very end count; one in
  // the middle stays part of the level.
  while (!rest.isEmpty() && (rest.endsWith(u'@') || rest.endsWith(u'$'))) {
    (rest.endsWith(u'@') ? rating.variable : rating.paid) = true;
    rest.chop(1);
  }
  rating.level = rest;
  return rating;
}

// Splits at ">" first and at "/" inside each step, so "+>+++/-" has the step "+" and a step with
// the ratings "+++" and "-". The depth is passed on unchanged, since only parentheses nest. Empty
// text gives one step with one empty rating, the level of a bare letter.
GeekValue GeekCodeParser::parseValue(const QString& text, int depth) {
  GeekValue value;
  for (const QString& step : splitOutside(text, u'>')) {
    GeekStep s;
    for (const QString& rating : splitOutside(step, u'/')) s.ratings << parseRating(rating, depth);
    value.steps << s;
  }
  return value;
}

// A token that cannot be read comes back with only `raw` set, so its text is kept as an unknown
// item. `first` means that no token before this one was recognised, not that it is the first in
// the text.
GeekCodeItem GeekCodeParser::parseToken(const QString& token, bool first) {
  GeekCodeItem item;
  item.raw = token;
  if (token.size() > 120) return item;
  const EcmaMatch m = tokenPattern().match(token);
  if (!m) return item;
  const bool refuses = m.captured(1) == u"!";
  const QString letters = m.captured(2);
  QString rest = m.captured(3);
  // "G" either lists types or rates the code itself. "GCS/S" has letters and becomes the types
  // "CS" and "S"; "G++" has rating signs and no letters and becomes geekCode. "GCS+" fits neither
  // and stays unknown.
  if (letters == u"G") {
    bool typeLike = false;
    for (QChar c : rest)
      if (isGeekLetter(c) || c == u'/' || c == u'*' || c == u'!') typeLike = true;
    // A bare "G" or "G?" holds nothing that tells the two apart, so its place decides: before the
    // first recognised token it is a type, afterwards a rating.
    if (first && (rest.isEmpty() || rest == u"?")) typeLike = true;
    // Comes last so that a rating sign overrules the slash or letters found above: "G++/-" is a
    // rating with two alternatives.
    if (rest.contains(u'+') || rest.contains(u'-') || rest.contains(u'(')) typeLike = false;
    if (typeLike) {
      if (rest.endsWith(u'$')) rest.chop(1);
      item.category = GeekCategory::type;
      item.refuses = refuses;
      item.types = rest.split(u'/');
      return item;
    }
    if (valueShaped(GeekCategory::geekCode, rest)) {
      item.category = GeekCategory::geekCode;
      item.refuses = refuses;
      item.value = parseValue(rest);
    }
    return item;
  }
  const std::optional<GeekCategory> category = geekCategoryById(letters);
  // Known letters are not enough: "C.txt" has the letter "C", but the rest fails the shape test
  // and the item stays unknown.
  if (!category || !valueShaped(*category, rest)) return item;
  item.category = category;
  item.refuses = refuses;
  item.value = parseValue(rest);
  if (*category == GeekCategory::sex) item.sexLetter = letters;
  return item;
}

// Tries the named flavours first, then strips a version and reads the tokens. Phaino and Geek-R
// codes are returned as text with an empty item list; only v3 keeps its items. No value means that
// too little of the text looks like a Geek Code.
std::optional<GeekCode> parseGeekCode(const QString& input, GeekCodeSource source) {
  static const EcmaRegex phaino(QStringLiteral("^Phaino(?:code)?\\s*(\\d+(?:\\.\\d+)*)?\\s*"),
                                {.caseInsensitive = true});
  static const EcmaRegex geekR(QStringLiteral("^(Geek-?R|GEEK-?R)\\s*(\\d+(?:\\.\\d+)*)?:?\\s*"),
                               {.caseInsensitive = true});
  static const EcmaRegex versionWord(QStringLiteral("^Version:?\\s*(\\d+(?:\\.\\d+)*)\\s*"));
  // The bare form needs a dot and a blank after the number, so a leading token such as "5" or "5+"
  // is not taken for a version.
  static const EcmaRegex bareVersion(QStringLiteral("^(\\d+\\.\\d+)\\s+"));
  const QString text = collapseWhiteSpace(input);
  if (text.isEmpty()) return std::nullopt;
  auto versionOf = [](const EcmaMatch& m, int group) -> std::optional<QString> {
    if (!m.hasCaptured(group)) return std::nullopt;
    return m.captured(group);
  };
  if (const EcmaMatch m = phaino.match(text))
    return GeekCode{source, GeekCodeFlavour::phaino, text, versionOf(m, 1), {}};
  if (const EcmaMatch m = geekR.match(text))
    return GeekCode{source, GeekCodeFlavour::geekR, text, versionOf(m, 2), {}};
  std::optional<QString> version;
  QString rest = text;
  if (const EcmaMatch m = versionWord.match(text)) {
    version = m.captured(1);
    rest = trimText(QStringView(text).mid(m.end()));
  } else if (const EcmaMatch b = bareVersion.match(text)) {
    version = b.captured(1);
    rest = trimText(QStringView(text).mid(b.end()));
    // A bare number such as "1.2" marks Geek-R; after the word "Version" the same number does not
    // decide the flavour.
    if (version->startsWith(QStringLiteral("1.")) && !rest.isEmpty())
      return GeekCode{source, GeekCodeFlavour::geekR, rest, version, {}};
  }
  if (rest.isEmpty()) return std::nullopt;
  QList<GeekCodeItem> items;
  int recognised = 0, geekRTokens = 0;
  for (const QString& token : rest.split(u' ')) {
    GeekCodeItem item = GeekCodeParser::parseToken(token, recognised == 0);
    if (item.category) ++recognised;
    if (const EcmaMatch m = tokenPattern().match(token); m && isGeekRLetters(m.captured(2)))
      ++geekRTokens;
    items << std::move(item);
  }
  // Comes before the v3 test, since a text with these letter pairs may also hold two tokens that
  // v3 would accept.
  if (geekRTokens >= 2) return GeekCode{source, GeekCodeFlavour::geekR, rest, version, {}};
  // One recognised token proves little: the word "a" alone already passes as an age rating.
  if (recognised < 2) return std::nullopt;
  return GeekCode{source, GeekCodeFlavour::v3, rest, version, std::move(items)};
}

// Returns the first candidate that parses, in the order kludges, framed block, @GC lines. A
// candidate that does not parse does not end the search. `extras` may be null, and then only the
// body is read.
std::optional<GeekCode> detectGeekCode(const QString& body, const FtnMessageExtras* extras) {
  if (extras) {
    QStringList gc, geekR;
    for (const FtnKludge& k : extras->kludges()) {
      if (k.first == u"GC") {
        // Blank GC values are skipped so that they do not hide the GEEK-R values, which are used
        // only if no GC value is left.
        for (const QString& v : k.second)
          if (!isBlank(v)) gc << v;
      } else if (k.first == u"GEEK-R") {
        geekR << k.second;
      }
    }
    const QStringList& chosen = gc.isEmpty() ? geekR : gc;
    if (!chosen.isEmpty())
      if (auto code = parseGeekCode(chosen.join(u' '), GeekCodeSource::kludge)) return code;
  }

  QString text = body;
  // CR LF goes first; replacing the lone CR before it would make two line ends out of one, and the
  // blank lines would use up the limit of 12 lines below.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  const QStringList lines = text.split(u'\n');

  static const EcmaRegex begin(QStringLiteral("^-{3,}\\s*BEGIN GEEK CODE BLOCK\\s*-*(.*)$"),
                               {.caseInsensitive = true});
  // Not anchored at the line start, so that code text before the END marker on the same line is
  // found and kept.
  static const EcmaRegex end(QStringLiteral("-{3,}\\s*END GEEK CODE BLOCK\\s*-*\\s*$"),
                             {.caseInsensitive = true});
  for (qsizetype k = 0; k < lines.size(); ++k) {
    const EcmaMatch m = begin.match(trimLeft(lines[k]));
    // A quoted BEGIN line is passed over, as a code inside a quote is not the writer's own.
    if (!m || parseQuotePrefix(lines[k])) continue;
    QStringList pieces;
    const QString head = trimText(m.captured(1));
    if (!head.isEmpty()) pieces << head;
    bool ended = false;
    // Looks at no more than 12 lines after BEGIN. A quoted line or the limit leaves `ended` false;
    // the pieces are then thrown away and the search goes on at the line after this BEGIN.
    for (qsizetype j = k + 1; j < lines.size() && j <= k + 12; ++j) {
      if (parseQuotePrefix(lines[j])) break;
      if (const EcmaMatch e = end.match(lines[j])) {
        const QString before = trimText(QStringView(lines[j]).left(e.start()));
        if (!before.isEmpty()) pieces << before;
        ended = true;
        break;
      }
      pieces << trimText(lines[j]);
    }
    if (!ended) continue;
    if (auto code = parseGeekCode(pieces.join(u' '), GeekCodeSource::bodyBlock)) return code;
  }

  static const EcmaRegex lineCode(QStringLiteral("^(?:\\.\\.\\. )?@GC:?\\s*(.*)$"));
  for (qsizetype k = 0; k < lines.size(); ++k) {
    if (parseQuotePrefix(lines[k])) continue;
    const EcmaMatch m = lineCode.match(lines[k]);
    if (!m) continue;
    QStringList pieces{m.captured(1)};
    qsizetype j = k + 1;
    for (; j < lines.size(); ++j) {
      // A line with the tagline mark starts a code of its own and is not joined to the one before.
      if (lines[j].startsWith(QStringLiteral("... "))) break;
      const EcmaMatch next = lineCode.match(lines[j]);
      if (!next) break;
      pieces << next.captured(1);
    }
    if (auto code = parseGeekCode(pieces.join(u' '), GeekCodeSource::bodyLine)) return code;
    // The lines up to j - 1 have been used. The loop's own step then goes on at j, so a run that
    // did not parse is not tried again from its middle.
    k = j - 1;
  }
  return std::nullopt;
}

// The wording of the category comes first, because some tables have their own text for "?", such
// as "immortal" for age. Only then does the general answer apply, and not to a refusal.
std::optional<QString> geekRatingText(GeekCategory category, const QString& level, bool refuses) {
  if (std::optional<QString> text = specificText(category, level, refuses)) return text;
  if (level == u"?" && !refuses) return QStringLiteral("knows nothing about it");
  return std::nullopt;
}

}  // namespace lw
