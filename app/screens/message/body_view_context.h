// What every view of one message body shares for a build: the theme's body colours, the body
// font, the search-hit paint in force, the pipe painter's ground and what a link or an origin
// address does when activated.
#pragma once

#include <QFont>
#include <QString>
#include <functional>
#include <optional>

#include "backend/settings/settings_enums.h"
#include "core/model/ftn_address.h"
#include "core/render/body/body_colours.h"
#include "core/render/body/hit_paint.h"

class QWidget;

namespace lw {

class AppLocalizations;
class ProviderContainer;

struct BodyViewContext {
  ProviderContainer* scope = nullptr;
  const AppLocalizations* texts = nullptr;
  BodyColours colours;
  // The window's own background, under the message background (pipe colours are made readable
  // on the two composited).
  Argb windowBackground = 0xFFFFFFFF;
  BodyTypeface typeface;
  double fontSize = 18;
  // The width the body's views will stand at (the body area's width as last laid out), 0 when not
  // known yet. The views lay their text out at it from the start instead of at a default width
  // first (a tall estimate, a scroll bar shown and hidden again, a second layout).
  int width = 0;
  // The body font for the typeface and size.
  QFont font;
  std::optional<HitPaint> hitPaint;
  // A link was activated in `from`.
  std::function<void(QWidget* from, const QString& url)> openLink;
  // The origin address of the footer band was activated.
  std::function<void(QWidget* from, const FtnAddress& address)> openAddress;

  const HitPaint* hits() const { return hitPaint ? &*hitPaint : nullptr; }
};

}  // namespace lw
