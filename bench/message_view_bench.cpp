// The message view's body views, offscreen: opening a 1 MB body (built, laid out, painted once),
// as one quoted text run and through the whole body pipeline in a scroll area as the message view
// holds it, against a plain text edit given the same text; a resize drag of a reflowed run of
// 20,000 paragraphs in a scroll area (one width step: a layout pass at new columns and a paint)
// against the same drag of a wrapping text edit; and one frame of an 80 by 25 ANSI screen (render
// and paint) against painting the same characters as plain text. Each figure is the best of a
// few runs; one line per figure.
#include <QApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <cstdio>

#include "app/providers/ui_providers.h"
#include "app/screens/message/ansi_art_view.h"
#include "app/screens/message/quoted_text.h"
#include "app/screens/message/uue_message_body.h"
#include "backend/providers/provider_registry.h"
#include "bench/bench_support.h"
#include "core/model/message_types.h"
#include "core/render/body/body_plan.h"
#include "core/render/body/reflow.h"

using namespace lw;

namespace {

QString megabyteBody() {
  QString out;
  int i = 0;
  while (out.size() < 1000000) {
    const int kind = i % 7;
    if (kind == 0)
      out += QStringLiteral("AB> a quoted line of the earlier message, number %1\n").arg(i);
    else if (kind == 3)
      out += QStringLiteral("See https://example.org/page/%1 for the *details*.\n").arg(i);
    else
      out += QStringLiteral("Plain prose of line %1 with a few words to wrap around the view.\n")
                 .arg(i);
    ++i;
  }
  return out;
}

QString paragraphs(int n) {
  QString out;
  for (int i = 0; i < n; ++i)
    out += QStringLiteral(
               "Paragraph %1 holds a sentence that runs long enough to wrap at\n"
               "narrow widths and goes on to a second wire line.\n\n")
               .arg(i);
  return out;
}

BodyViewContext context(ProviderContainer& scope) {
  BodyViewContext c;
  c.scope = &scope;
  c.texts = &uiTexts(scope);
  c.font = QFont(QStringLiteral("DejaVu Sans Mono"));
  c.font.setPixelSize(15);
  c.fontSize = 15;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  ProviderContainer scope;
  const BodyViewContext c = context(scope);

  // Opening a 1 MB body.
  BodyTextRun run;
  run.text = megabyteBody();
  // In a scroll area that is given the run as the message view's column: a window as tall as the
  // whole text would measure the backing store, not the view.
  const double open = bench::bestSeconds(3, [&] {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(new QuotedText(c, run));
    area.resize(800, 600);
    area.show();
    QApplication::processEvents();
    (void)area.grab(QRect(0, 0, 800, 600));
  });
  const double openRef = bench::bestSeconds(3, [&] {
    QPlainTextEdit edit;
    edit.setFont(c.font);
    edit.setPlainText(run.text);
    edit.resize(800, 600);
    edit.show();
    QApplication::processEvents();
    (void)edit.grab(QRect(0, 0, 800, 600));
  });
  std::printf("message_view open 1MB body: %.1f ms (plain text edit %.1f ms, ratio %.2f)\n",
              open * 1e3, openRef * 1e3, open / openRef);
  // The same body through the body pipeline (footer split, UUE scan, pipe projection, runs), in a
  // scroll area that is given the view's column as the message view does.
  MessageSummary::Fields fields;
  fields.id = 1;
  fields.groupId = 1;
  const MessageSummary summary{fields};
  const MessageBody body(1, EncodedText(run.text, run.text.toUtf8(), QStringLiteral("UTF-8")),
                         std::nullopt);
  const double pipeline = bench::bestSeconds(3, [&] {
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(
        new UueMessageBody(c, summary, body, BodySettings{}, PipePolicy::auto_, [](PipePolicy) {}));
    area.resize(800, 600);
    area.show();
    QApplication::processEvents();
    (void)area.grab(QRect(0, 0, 800, 600));
  });
  std::printf(
      "message_view open 1MB body through the body pipeline: %.1f ms (plain text edit %.1f ms, "
      "ratio %.2f)\n",
      pipeline * 1e3, openRef * 1e3, pipeline / openRef);

  // A resize drag over 20,000 reflowed paragraphs: 10 width steps of 40 pixels.
  BodyTextRun reflow;
  reflow.text = paragraphs(20000);
  reflow.reflow = true;
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* reflowed = new ReflowedText(c, reflow);
  area.setWidget(reflowed);
  area.resize(900, 600);
  area.show();
  QApplication::processEvents();
  int width = 900;
  const double drag = bench::bestSeconds(3,
                                         [&] {
                                           for (int i = 0; i < 10; ++i) {
                                             width = width == 900 ? 500 : width + 40;
                                             area.resize(width, 600);
                                             QApplication::processEvents();
                                             (void)area.grab();
                                           }
                                         }) /
                      10;
  QPlainTextEdit wrapping;
  wrapping.setFont(c.font);
  wrapping.setPlainText(reflow.text);
  wrapping.resize(900, 600);
  wrapping.show();
  QApplication::processEvents();
  width = 900;
  const double dragRef = bench::bestSeconds(3,
                                            [&] {
                                              for (int i = 0; i < 10; ++i) {
                                                width = width == 900 ? 500 : width + 40;
                                                wrapping.resize(width, 600);
                                                QApplication::processEvents();
                                                (void)wrapping.grab();
                                              }
                                            }) /
                         10;
  // The share of a step that is the reflow pass itself (wrapping, links, stylecodes; no widget).
  const ReflowPlan plan = planReflow(reflow.text, std::nullopt);
  ReflowStyles styles;
  styles.base = c.colours.bodyStyle();
  styles.link = c.colours.linkStyle();
  styles.quoteCycle = c.colours.effectiveQuoteCycle();
  int columns = 50;
  const double pass =
      bench::bestSeconds(3,
                         [&] {
                           for (int i = 0; i < 10; ++i) {
                             LinkTable links;
                             columns = columns == 90 ? 50 : columns + 4;
                             (void)layoutReflowPass(plan, columns, styles, links.maker());
                           }
                         }) /
      10;
  std::printf("message_view reflow pass alone, 20000 paragraphs: %.1f ms\n", pass * 1e3);
  std::printf(
      "message_view resize step, 20000 reflowed paragraphs: %.1f ms (wrapping text edit %.1f ms, "
      "ratio %.2f, %d layout passes)\n",
      drag * 1e3, dragRef * 1e3, drag / dragRef, reflowed->layoutPasses());

  // One ANSI frame: an 80 by 25 screen of coloured blocks.
  QString art;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col)
      art += QStringLiteral("\x1b[%1;%2m\u2588")
                 .arg(QString::number(30 + (row + col) % 8), QString::number(40 + col % 8));
    art += u'\n';
  }
  const AppLocalizations& texts = uiTexts(scope);
  const double frame = bench::bestSeconds(5, [&] {
    AnsiArtView view(texts, art, 15, true, std::nullopt);
    view.resize(800, 500);
    (void)view.grab();
  });
  QString plain;
  for (int row = 0; row < 25; ++row) plain += QString(80, QChar(0x2588)) + u'\n';
  const double frameRef = bench::bestSeconds(5, [&] {
    QPlainTextEdit edit;
    edit.setFont(c.font);
    edit.setPlainText(plain);
    edit.resize(800, 500);
    (void)edit.grab();
  });
  std::printf("message_view one ANSI frame 80x25: %.2f ms (plain text %.2f ms, ratio %.2f)\n",
              frame * 1e3, frameRef * 1e3, frame / frameRef);
  return 0;
}
