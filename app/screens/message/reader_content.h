// The message view in the reader pane's content host: one MessageContent per pane, given the
// selected message, the pane's scroller registry, the go-to-parent action and the highlight
// (the search request for that message, else the quick filter).
#pragma once

namespace lw {

class ProviderContainer;

void installMessageContentInReader(ProviderContainer& scope);

}  // namespace lw
