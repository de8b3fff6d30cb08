/*
 * Builds a row from a sentence and one link label per action of the note, with texts looked up by
 * key. A clicked link hands its action's index to trigger(), which passes that action's policy to
 * the callback given at construction. The view keeps its own copy of the note, so a later click
 * doesn't depend on the caller's.
 */
#include "app/screens/message/pipe_codes_note_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "app/widgets/flow_layout.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

// An unknown key comes back unchanged, so it would show on screen as it is.
QString pipeNoteText(const AppLocalizations& texts, const QString& key) {
  if (key == u"pipeCodesShownAsColour") return texts.pipeCodesShownAsColour();
  if (key == u"pipeCodesShownAsText") return texts.pipeCodesShownAsText();
  if (key == u"pipeCodesMaybe") return texts.pipeCodesMaybe();
  if (key == u"pipeCodesShowAsText") return texts.pipeCodesShowAsText();
  if (key == u"pipeCodesShowAsColour") return texts.pipeCodesShowAsColour();
  if (key == u"pipeCodesShowAll") return texts.pipeCodesShowAll();
  return key;
}

PipeCodesNoteView::PipeCodesNoteView(const BodyViewContext& context, const PipeCodesNote& note,
                                     std::function<void(PipePolicy)> choose, QWidget* parent)
    : QWidget(parent), _note(note), _choose(std::move(choose)) {
  setObjectName(QStringLiteral("pipeCodesNote"));
  auto* flow = new FlowLayout(this, 8, 2);
  flow->setContentsMargins(0, 10, 0, 0);
  QFont font = context.font;
  // Adding 0.5 before the cast rounds to the nearest pixel: a size of 15 gives 12.75, then 13. The
  // floor of 1 is there because Qt refuses a pixel size of zero or less.
  font.setPixelSize(std::max(1, int(context.fontSize * 0.85 + 0.5)));
  const auto colourOf = [](Argb c) { return toQColor(c).name(QColor::HexArgb); };
  _sentence = new QLabel(pipeNoteText(*context.texts, note.messageKey));
  _sentence->setFont(font);
  _sentence->setStyleSheet(
      QStringLiteral("color: %1;").arg(colourOf(context.colours.messageFooterForeground)));
  flow->addWidget(_sentence);
  for (int i = 0; i < note.actions.size(); ++i) {
    const QString label = pipeNoteText(*context.texts, note.actions[i].labelKey);
    // The href is the action's index, which linkActivated gives back as text.
    auto* link = new QLabel(
        QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
            .arg(QString::number(i), colourOf(context.colours.link), label.toHtmlEscaped()));
    link->setObjectName(QStringLiteral("pipeCodesAction"));
    link->setAccessibleName(label);
    link->setFont(font);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this,
            [this](const QString& index) { trigger(index.toInt()); });
    flow->addWidget(link);
    _actions.append(link);
  }
}

// An index out of range or an empty callback does nothing.
void PipeCodesNoteView::trigger(int index) {
  if (index < 0 || index >= _note.actions.size() || !_choose) return;
  _choose(_note.actions[index].policy);
}

}  // namespace lw
