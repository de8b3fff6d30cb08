// The span builders of a message body: hit painting, quote colours, links, stylecodes, pipe
// colours and inline images.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

#include "core/render/body/body_colours.h"
#include "core/render/body/hit_paint.h"
#include "core/render/body/quote_spans.h"
#include "core/tests/body_span_support.h"
#include "core/uue/uue_codec.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::body_span_support;

namespace {

StyledRun run(const QString& text, Argb colour, int linkId = 0, const QString& url = {}) {
  StyledRun r{text};
  r.style.colour = colour;
  r.linkId = linkId;
  r.url = url;
  return r;
}

StyledRuns quotes(const QString& text, const HitPaint* paint = nullptr,
                  const std::optional<QList<PipeLine>>& pipes = std::nullopt,
                  ColorizeOptions options = {}) {
  Links links;
  return colorizeQuotes(bodyStyle(), text, paint, linkStyle(), pipes, &kPipePaint, kCycle,
                        links.maker(), kBg, options);
}

}  // namespace

TEST(HitPaint, PaintRangesTable) {
  // "abc" in fg, an empty run, "def" a link, "gh" in q0.
  const StyledRuns runs = {run("abc", kFg), run("", kFg), run("def", kLink, 7, "http://x.y"),
                           run("gh", 0xFF0000CC)};
  const auto paint = [](const RunStyle& s) {
    RunStyle p = s;
    p.background = kHit;
    return p;
  };
  struct Case {
    const char* name;
    QList<HitRange> ranges;
    QStringList shapes;
  };
  const Case cases[] = {
      {"over two runs",
       {{1, 5}},
       {"a[fg]", "bc[fg,on:hit,*]", "[fg]", "de[link,on:hit,@http://x.y,*]", "f[link,@http://x.y]",
        "gh[q0]"}},
      {"ending at a run's end",
       {{0, 3}},
       {"abc[fg,on:hit,*]", "[fg]", "def[link,@http://x.y]", "gh[q0]"}},
      {"two in one run, one in the last",
       {{0, 1}, {2, 3}, {7, 8}},
       {"a[fg,on:hit,*]", "b[fg]", "c[fg,on:hit,*]", "[fg]", "def[link,@http://x.y]", "g[q0]",
        "h[q0,on:hit,*]"}},
      {"no ranges", {}, {"abc[fg]", "[fg]", "def[link,@http://x.y]", "gh[q0]"}},
  };
  for (const Case& c : cases) {
    const StyledRuns out = paintRanges(runs, c.ranges, paint, true);
    EXPECT_EQ(shapes(out), c.shapes) << c.name;
    for (const StyledRun& r : out) {
      if (r.text.startsWith(u'd') || r.text == "f") {
        EXPECT_EQ(r.linkId, 7) << c.name;
      }
    }
  }
  // Pieces not marked as hits.
  EXPECT_EQ(shapes(paintRanges(runs, {{0, 1}}, paint, false)).first(), "a[fg,on:hit]");
  // An untouched list comes back equal.
  EXPECT_EQ(paintRanges(runs, {}, paint, true), runs);
}

TEST(HitPaint, ThemedEqualityAndStyle) {
  const HitPaint a = HitPaint::themed("  word ", kHit, kOnHit);
  const HitPaint b = HitPaint::themed("word", kHit, kOnHit);
  EXPECT_EQ(a, b);  // the matcher's query is the trimmed text
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, HitPaint::themed("words", kHit, kOnHit));
  EXPECT_NE(a, HitPaint::themed("word", kHit, 0xFFFFFFFF));
  EXPECT_NE(a, HitPaint::themed("word", 0xFF202020, kOnHit));
  const RunStyle on = a.on(bodyStyle());
  EXPECT_EQ(on.background, kHit);
  EXPECT_EQ(on.colour, kOnHit);
  EXPECT_EQ(on.decorationColour, kOnHit);
  EXPECT_EQ(a.rangesIn("a word, wordy"), (QList<HitRange>{{2, 6}, {8, 13}}));
}

TEST(QuoteSpans, QuoteColoursByAuthor) {
  const QString text = " AB> one\n CD> two\n AB> three\n> four\nEF> five\nGH> six\nplain";
  EXPECT_EQ(shapes(quotes(text)),
            (QStringList{" AB> one\\n[q0]", " CD> two\\n[q1]", " AB> three\\n[q0]", "> four\\n[q2]",
                         "EF> five\\n[q0]", "GH> six\\n[q1]", "plain[fg]"}));
  // Case and indentation play no part; depth neither.
  EXPECT_EQ(shapes(quotes("ab> x\n AB>> y\n\tAb> z")),
            (QStringList{"ab> x\\n[q0]", " AB>> y\\n[q0]", "\tAb> z[q0]"}));
  // One table shared by two calls keeps the authors' colours.
  QuoteColourTable table;
  ColorizeOptions shared;
  shared.identityColors = &table;
  quotes("AB> x\nCD> y", nullptr, std::nullopt, shared);
  EXPECT_EQ(shapes(quotes("CD> z", nullptr, std::nullopt, shared)), QStringList{"CD> z[q1]"});
  EXPECT_EQ(shapes(quotes("CD> z")), QStringList{"CD> z[q0]"});
}

TEST(QuoteSpans, FindUrls) {
  const QString pair = QString::fromUtf16(u"\U0001F600 http://a.b/x");
  struct Case {
    QString text;
    QList<UrlMatch> urls;
  };
  const Case cases[] = {
      {"see http://a.b/c.", {{4, 16, "http://a.b/c"}}},
      {"(see https://w.org/wiki/A_(b)).", {{5, 29, "https://w.org/wiki/A_(b)"}}},
      {"see http://a.b/c).", {{4, 16, "http://a.b/c"}}},
      {"xhttp://a.b 1http://c.d +ftp://e.f", {}},
      {"HTTP://A.B/C and Telnet://bbs.x", {{0, 12, "HTTP://A.B/C"}, {17, 31, "Telnet://bbs.x"}}},
      {"http://... and ftp://", {}},
      {"<http://a.b/c> \"ftp://x.y\"", {{1, 13, "http://a.b/c"}, {16, 25, "ftp://x.y"}}},
      {"end: http://a.b/?q=1;'\"!", {{5, 20, "http://a.b/?q=1"}}},
      {pair, {{3, 15, "http://a.b/x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(findUrls(c.text), c.urls) << c.text.toStdString();
  EXPECT_EQ(trimUrl("http://a/(b))"), "http://a/(b)");
  EXPECT_EQ(trimUrl("http://a/b])}"), "http://a/b");
  // A link followed by a long run of closing brackets: all of them go.
  EXPECT_EQ(findUrls("see http://a.b/c" + QString(100000, u')')),
            (QList<UrlMatch>{{4, 16, "http://a.b/c"}}));
}

TEST(QuoteSpans, TrimUrlCountsTheBracketsUpToEachCandidateEnd) {
  // The rule as written: a ")" stays when the text up to and including it holds at least as many
  // "(" as ")".
  auto byTheRule = [](const QString& candidate) {
    static const QString trailing = QStringLiteral(".,;:!?'\")]}");
    qsizetype end = candidate.size();
    while (end > 0 && trailing.contains(candidate[end - 1])) {
      const QStringView upTo = QStringView(candidate).left(end);
      if (candidate[end - 1] == u')' && upTo.count(u'(') >= upTo.count(u')')) break;
      --end;
    }
    return candidate.left(end);
  };
  const QString alphabet = QStringLiteral("()).x]");
  std::mt19937 rng(68);
  for (int i = 0; i < 5000; ++i) {
    QString candidate = QStringLiteral("http://h/");
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) candidate += alphabet[static_cast<int>(rng() % 6)];
    ASSERT_EQ(trimUrl(candidate), byTheRule(candidate)) << candidate.toStdString();
  }
}

TEST(QuoteSpans, AStylecodeIsDroppedExactlyWhenItOverlapsALink) {
  // Links given as overrides (in any order, touching or nested) and bold stylecodes: the bold
  // runs are the stylecodes that overlap no link, found one pair at a time.
  const QString line(40, u'x');
  std::mt19937 rng(7);
  auto range = [&] {
    const qsizetype a = static_cast<qsizetype>(rng() % 40);
    return std::pair<qsizetype, qsizetype>(a, a + static_cast<qsizetype>(rng() % 6));
  };
  for (int i = 0; i < 2000; ++i) {
    QList<UrlMatch> urls;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
      const auto [a, b] = range();
      urls.append({a, b, QStringLiteral("http://u/%1").arg(k)});
    }
    QList<StylecodeSpan> codes, kept;
    for (qsizetype at = static_cast<qsizetype>(rng() % 4); at + 2 < 40;
         at += 2 + static_cast<qsizetype>(rng() % 5)) {
      const StylecodeSpan sc{at, at + 1 + static_cast<qsizetype>(rng() % 2), 1};
      codes.append(sc);
      if (std::none_of(urls.begin(), urls.end(),
                       [&](const UrlMatch& u) { return sc.start < u.end && u.start < sc.end; }))
        kept.append(sc);
    }
    Links links;
    QList<StylecodeSpan> shown;
    qsizetype at = 0;
    for (const StyledRun& r :
         linkifyRuns(line, linkStyle(), links.maker(), kBg, bodyStyle(), codes, urls)) {
      if (r.style.weight == 700) shown.append({at, at + r.text.size(), 1});
      at += r.text.size();
    }
    ASSERT_EQ(shown, kept) << "case " << i;
  }
}

TEST(QuoteSpans, InlineImageUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"http://a.b/p.JPG?size=2", true}, {"https://a.b/x/y.webp#f", true},
      {"http://a.b/p.png/", false},      {"ftp://a.b/p.png", false},
      {"http://a.b/p.txt", false},       {"https://a.b/p.jpeg", true},
  };
  for (const auto& [url, image] : cases) EXPECT_EQ(isInlineImageUrl(url), image) << url;
}

TEST(QuoteSpans, StylecodesAndLinks) {
  struct Case {
    QString text;
    QStringList shapes;
  };
  const Case cases[] = {
      {"a *bold* b", {"a [fg]", "*bold*[fg,b]", " b[fg]"}},
      {"/it/ _un_ #in#", {"/it/[fg,i]", " [fg]", "_un_[fg,u]", " [fg]", "#in#[bg,on:fg]"}},
      // A stylecode around a link: the link wins.
      {"*http://a.b/c*", {"*[fg]", "http://a.b/c*[link,u,@http://a.b/c*]"}},
      {"*go http://a.b/ now*", {"*go [fg]", "http://a.b/[link,u,@http://a.b/]", " now*[fg]"}},
      // The origin line at the end: no stylecode; a tagline and a tearline neither.
      {"text\n... a *tag*\n--- *tear*\n * Origin: *x* (1:2/3)",
       {"text\\n[fg]", "... a *tag*\\n[fg]", "--- *tear*\\n[fg]", " * Origin: *x* (1:2/3)[fg]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shapes(quotes(c.text)), c.shapes) << c.text.toStdString();
  // The link style's decoration colour is the link colour.
  EXPECT_EQ(quotes("http://a.b/")[0].style, linkStyle());
  // The underline of a stylecode takes the text colour.
  EXPECT_EQ(applyStylecodeStyles(bodyStyle().withColour(0xFF0000CC), 4, kBg).decorationColour,
            0xFF0000CC);

  // The same origin line marked as pipe-coloured shows its stylecode.
  const QString origin = " * Origin: *x* (1:2/3)";
  const QList<PipeLine> pipes = {PipeLine{origin, {}, true}};
  EXPECT_EQ(shapes(quotes(origin, nullptr, pipes)),
            (QStringList{" * Origin: [fg]", "*x*[fg,b]", " (1:2/3)[fg]"}));
  // Not the end of the message: the tagline is not looked for.
  ColorizeOptions notLast;
  notLast.endsMessage = false;
  EXPECT_EQ(shapes(quotes("... a *tag*", nullptr, std::nullopt, notLast)),
            (QStringList{"... a [fg]", "*tag*[fg,b]"}));
  // A quoted last line is no tagline.
  EXPECT_EQ(taglineIndex({"x", "... tag", "", "--- t"}), 1);
  EXPECT_EQ(taglineIndex({"MK> ... tag", "--- t"}), -1);
  EXPECT_EQ(taglineIndex({"plain", "--- t"}), -1);
}

TEST(QuoteSpans, NoStylecodesOnUueLines) {
  const QString uue = "M" + QString(" _AB_ /CD/ EFGHIJKLM").repeated(3);
  ASSERT_TRUE(isUueDataLine(uue));
  ASSERT_FALSE(scanStylecodes(uue).isEmpty());
  EXPECT_EQ(shapes(quotes(uue)), QStringList{uue + "[fg]"});
}

TEST(QuoteSpans, LayerOrder) {
  // Line colour, stylecode, link, pipe colour, hit: the hit sits on top of the pipe colour, which
  // sits on the stylecode; the link keeps its colour under a pipe run.
  const QString line = "AB> *word* http://w.x/word";
  const QList<PipeLine> pipes = {PipeLine{line, {{0, 26, 4, 0}}, true}};
  const HitPaint paint = HitPaint::themed("word", kHit, kOnHit);
  EXPECT_EQ(shapes(quotes(line, &paint, pipes)),
            (QStringList{"AB> [p4/0]", "*[p4/0,b]", "word[onhit,b,on:hit,*]", "*[p4/0,b]",
                         " [p4/0]", "http://w.x/[link,u,@http://w.x/word]",
                         "word[onhit,u,on:hit,@http://w.x/word,*]"}));
  // Pipe lines whose count is not the line count are ignored.
  const QList<PipeLine> short_ = {PipeLine{"a", {{0, 1, 4, 0}}, true}};
  EXPECT_EQ(shapes(quotes("a\nb", nullptr, short_)), (QStringList{"a\\n[fg]", "b[fg]"}));
  // A link piece split by a pipe run keeps its one link id.
  const StyledRuns linked = quotes(
      "http://a.b/cd", nullptr, QList<PipeLine>{PipeLine{"http://a.b/cd", {{0, 3, 15, 0}}, true}});
  ASSERT_EQ(linked.size(), 2);
  EXPECT_EQ(linked[0].linkId, linked[1].linkId);
  EXPECT_EQ(shape(linked[0]), "htt[link,b,u,@http://a.b/cd]");
}

TEST(QuoteSpans, HitRangesCutPerLine) {
  const HitPaint paint = HitPaint::themed("b", kHit, kOnHit);
  EXPECT_EQ(shapes(quotes("a b\r\nbe\rc", &paint)),
            (QStringList{"a [fg]", "b[onhit,on:hit,*]", "\\n[fg]", "be[onhit,on:hit,*]", "\\n[fg]",
                         "c[fg]"}));
}

TEST(QuoteSpans, InlineImages) {
  ColorizeOptions images;
  images.inlineImages = true;
  const QString text = "http://a.b/1.png http://a.b/2.gif\nlast http://a.b/3.jpg";
  EXPECT_EQ(shapes(quotes(text, nullptr, std::nullopt, images)),
            (QStringList{"http://a.b/1.png[link,u,@http://a.b/1.png]", " [fg]",
                         "http://a.b/2.gif[link,u,@http://a.b/2.gif]", "\\n[fg]",
                         "[img:http://a.b/1.png]", "\\n[fg]", "[img:http://a.b/2.gif]", "\\n[fg]",
                         "last [fg]", "http://a.b/3.jpg[link,u,@http://a.b/3.jpg]", "\\n[fg]",
                         "[img:http://a.b/3.jpg]"}));
  // An image counts one character when the first hit is looked for.
  const HitPaint paint = HitPaint::themed("last", kHit, kOnHit);
  const StyledRuns painted = quotes(text, &paint, std::nullopt, images);
  EXPECT_EQ(firstRunHit(painted), (std::pair<qsizetype, qsizetype>{38, 42}));
}

TEST(QuoteSpans, PaintPipeRunsAcrossRuns) {
  const StyledRuns runs = {run("ab", kFg), run("cd", kFg)};
  EXPECT_EQ(shapes(paintPipeRuns(runs, {{1, 3, 2, 1}}, kPipePaint, linkStyle())),
            (QStringList{"a[fg]", "b[p2/1]", "c[p2/1]", "d[fg]"}));
  EXPECT_EQ(paintPipeRuns(runs, {}, kPipePaint, linkStyle()), runs);
  // A hit piece stays a hit.
  StyledRuns hit = runs;
  hit[0].hit = true;
  EXPECT_TRUE(paintPipeRuns(hit, {{0, 1, 2, 0}}, kPipePaint, linkStyle())[1].hit);
}

TEST(BodyColours, StylesAndPaint) {
  BodyColours colours;
  colours.messageForeground = kFg;
  colours.link = kLink;
  colours.searchHit = kHit;
  colours.onSearchHit = kOnHit;
  EXPECT_EQ(colours.bodyStyle(), bodyStyle());
  EXPECT_EQ(colours.linkStyle(), linkStyle());
  EXPECT_EQ(colours.effectiveQuoteCycle(),
            (QList<Argb>{0xFF0000CC, 0xFF006633, 0xFFFF0000, 0xFFCC00CC}));
  colours.quoteCycle = kCycle;
  EXPECT_EQ(colours.effectiveQuoteCycle(), kCycle);
  EXPECT_EQ(colours.hitPaintFor(" word "), HitPaint::themed("word", kHit, kOnHit));
  EXPECT_FALSE(colours.hitPaintFor("   "));
  // An empty cycle given straight to the table still colours.
  QuoteColourTable table;
  EXPECT_EQ(table.colourFor("AB", {}), 0xFF0000CC);
}
