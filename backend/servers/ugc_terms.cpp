#include "backend/servers/ugc_terms.h"

#include "backend/settings/prefs_store.h"

namespace lw {

QCoro::Task<bool> acceptUgcTermsIfNeeded(PrefsStore& prefs, UgcTermsDialog showDialog) {
  if (prefs.ugcTermsAccepted()) co_return true;
  const std::optional<bool> answer = co_await showDialog();
  if (answer != true) co_return false;
  (void)prefs.setUgcTermsAccepted();  // a failed write is reported by the settings file
  co_return true;
}

}  // namespace lw
