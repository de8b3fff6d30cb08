/*
 * Keeps a row of chips in step with the stored files of one message. A stream family keyed by the
 * message id yields the list, the strip follows it, and each value goes to setFiles, which drops
 * the old chips and builds new ones. When the provider has no value to give, setFiles gets an
 * empty list and the strip hides itself.
 */
#include "app/screens/message/attachments_strip.h"

#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <climits>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/message/message_seams.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/flow_layout.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/errors.h"

namespace lw {

const NotifierFamily<StreamNotifier<QList<MessageFile>>, qint64> messageFilesProvider =
    streamFamily<QList<MessageFile>, qint64>(
        "messageFiles",
        [](Ref& ref, const qint64& messageId) -> EventStream<QList<MessageFile>> {
          auto storage = ref.watch(storageProvider);
          // Without a store the strip counts the list as empty (a failed list is empty too).
          if (!storage || !storage->attachments)
            throw StateError(QStringLiteral("no attachments repository"));
          return storage->attachments->watchByMessage(messageId);
        },
        Lifetime::autoDispose);

QString attachmentChipLabel(const AppLocalizations& texts, const MessageFile& file) {
  // The size is capped before the cast to int: a file of 3,000,000,000 bytes reads as
  // 2,147,483,647 instead of turning negative. Any state other than present gives the missing
  // text, whatever size is recorded.
  const QString tail = file.state() == MessageFileState::present
                           ? texts.outboxSizeBytes(int(std::min<qint64>(file.sizeBytes(), INT_MAX)))
                           : texts.attachmentMissing();
  return file.wireName() + QStringLiteral(" · ") + tail;
}

AttachmentsStrip::AttachmentsStrip(ProviderContainer& scope, const MessageSummary& summary,
                                   QWidget* parent)
    : QWidget(parent), _scope(scope), _summary(summary), _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("reader-attachments"));
  auto* flow = new FlowLayout(this, 8, 4);
  flow->setContentsMargins(8, 4, 8, 4);
  _label = new QLabel(uiTexts(scope).attachmentsSection());
  QFont medium = _label->font();
  medium.setWeight(QFont::Medium);
  _label->setFont(medium);
  flow->addWidget(_label);
  // Hidden before the watch starts, so that a list delivered while follow runs can still show the
  // strip. The layout and label must be ready by then too, because setFiles adds its chips through
  // layout().
  hide();
  _watch->follow<AsyncValue<QList<MessageFile>>>(messageFilesProvider(summary.id()),
                                                 [this](const AsyncValue<QList<MessageFile>>& v) {
                                                   const auto* files = v.valueOrNull();
                                                   setFiles(files ? *files : QList<MessageFile>{});
                                                 });
}

void AttachmentsStrip::setFiles(const QList<MessageFile>& files) {
  _files = files;
  // Deleted later rather than at once, since the list may change while a chip is still handling
  // its own click. Old chips can therefore outlive this call for a moment; _chips names the
  // current ones.
  for (QToolButton* chip : _chips) chip->deleteLater();
  _chips.clear();
  const AppLocalizations& texts = uiTexts(_scope);
  for (const MessageFile& file : files) {
    auto* chip = new QToolButton;
    chip->setObjectName(QStringLiteral("attachment-%1").arg(file.id()));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setAutoRaise(false);
    const bool present = file.state() == MessageFileState::present;
    chip->setIcon(present
                      ? appIcon(AppIcon::paperclip)
                      : themeIcon(QStringLiteral("dialog-question"), appIcon(AppIcon::warning)));
    chip->setIconSize(QSize(18, 18));
    chip->setText(attachmentChipLabel(texts, file));
    chip->setAccessibleName(chip->text());
    // The click handler needs a file of its own: the list that the loop reference points into may
    // be gone by the time of the click.
    const MessageFile copy = file;
    connect(chip, &QToolButton::clicked, this, [this, chip, copy] {
      // The hook is looked up at each click, so one set after the chips were built still works;
      // with none set the click does nothing.
      if (const auto& show = messageViewHooks().showAttachmentSheet) show(chip, _summary, copy);
    });
    layout()->addWidget(chip);
    _chips.append(chip);
  }
  setVisible(!files.isEmpty());
}

}  // namespace lw
