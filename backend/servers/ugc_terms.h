// The one-time agreement to the terms for user content, asked before the first message the user
// sends or posts.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace lw {

class PrefsStore;

// Shows the terms with Cancel and Agree: true for Agree, false for Cancel, nothing when the
// dialog was dismissed in any other way.
using UgcTermsDialog = std::function<QCoro::Task<std::optional<bool>>()>;

// True without asking once "ugc_terms_accepted" is set; otherwise asks, and only an Agree stores
// the setting (not waited for) and gives true. Cancel and dismissal give false and store nothing.
QCoro::Task<bool> acceptUgcTermsIfNeeded(PrefsStore& prefs, UgcTermsDialog showDialog);

}  // namespace lw
