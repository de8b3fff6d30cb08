/*
 * Registers the callback that keeps one message view in the pane's host in step with the selected
 * message. Each call hides the pane's own subject and body, then deletes the view if nothing is
 * selected, or gathers the inputs and creates or updates it. The view is not remembered between
 * calls but looked up among the host's children. The container is captured by pointer and has to
 * outlive the presenter.
 */
#include "app/screens/message/reader_content.h"

#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/screens/message/message_content.h"
#include "app/screens/reader/reader_pane.h"
#include "backend/groups/group_providers.h"
#include "backend/reader/search_highlight.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace reader_content_detail {

// What the view shows of a summary (the list re-emits it when the star changes).
bool sameShown(const MessageSummary& a, const MessageSummary& b) {
  // A field the view comes to show must be added here, or a change in it alone will not reach
  // setInputs.
  return a.id() == b.id() && a.state() == b.state() && a.subject() == b.subject() &&
         a.from() == b.from() && a.to() == b.to() && a.attrs() == b.attrs() &&
         a.groupId() == b.groupId();
}

}  // namespace reader_content_detail
}  // namespace

void installMessageContentInReader(ProviderContainer& scope) {
  ProviderContainer* container = &scope;
  ReaderPane::setContentPresenter(
      [container](QWidget* host, const std::optional<MessageSummary>& summary, ReaderPane& pane) {
        // MessageContent has no meta-object of its own: find it by its type, not by qobject_cast.
        MessageContent* view = nullptr;
        for (QObject* child : host->children())
          if (auto* v = dynamic_cast<MessageContent*>(child)) view = v;
        pane.contentSubject()->hide();
        pane.contentBody()->hide();
        if (!summary) {
          // Nothing open (or the pane going away): the view and its scroller go.
          delete view;
          return;
        }
        MessageContentInputs in{*summary};
        // The area name is filled in just for a message from another group than the pane's, and
        // stays unset while that group has no value.
        if (summary->groupId() != pane.inputs().groupId) {
          const AsyncValue<std::optional<Group>> g =
              container->read(groupProvider(summary->groupId()));
          if (const auto* v = g.valueOrNull(); v && *v) in.areaName = (*v)->name();
        }
        in.scrollers = &pane.scrollers();
        // The action is kept by the view beyond this call, so it holds a guarded pane pointer and
        // its own copy of the summary.
        QPointer<ReaderPane> owner(&pane);
        const MessageSummary child = *summary;
        in.onGoToParent = [owner, child] {
          if (owner) detach(owner->goToParent(child), QStringLiteral("go to parent"));
        };
        in.highlight = messageHighlightFor(container->read(searchHighlightProvider), summary->id(),
                                           pane.inputs().quickFilter);
        if (!view) {
          host->layout()->setContentsMargins(0, 0, 0, 0);
          view = new MessageContent(*container, std::move(in), host);
          host->layout()->addWidget(view);
          return;
        }
        const MessageContentInputs& old = view->inputs();
        // Unchanged inputs are dropped, sparing the view an update. The go-to-parent action is not
        // compared; the one kept was made from a summary equal in the fields above.
        if (!reader_content_detail::sameShown(old.summary, in.summary) ||
            old.highlight != in.highlight || old.areaName != in.areaName ||
            old.scrollers != in.scrollers)
          view->setInputs(std::move(in));
        view->show();
      });
}

}  // namespace lw
