/*
 * Computes list sizes for the two split layouts and turns divider drags back into fractions. Each
 * drag function applies the same bounds as its sizing function, so a dragged fraction gives the
 * same size when laid out again at unchanged dimensions.
 */
#include "backend/reader/reader_layout.h"

#include <algorithm>

namespace lw {

namespace {
namespace reader_layout_detail {

constexpr double kCounterBand = 24;

double twoLineRowEstimate(double textSize) {
  return 2 * textSize + 10;
}

// The clamp bounds of a stored band: the lower one never above the upper one.
std::pair<double, double> bandBounds(double row, double available) {
  // With a row of 50 and 60 available, both bounds become 40, which keeps the clamp's range valid.
  const double upper = 2 * available / 3;
  return {std::min(1.2 * row, upper), upper};
}

}  // namespace reader_layout_detail
}  // namespace

HorizontalSplitWidths horizontalSplitWidths(std::optional<double> fraction, double width) {
  // A width of 900 gives a minimum of 180, a maximum of 600 and, without a fraction, a list of
  // 420.
  const double min = std::min(width / 4, 180.0);
  const double max = width - std::min(width / 3, 320.0);
  const double wanted = fraction ? *fraction * width : std::min(2 * width / 3, 420.0);
  // max never falls below min for a non-negative width (a quarter plus a third stays below it).
  return {std::clamp(wanted, min, std::max(min, max)), max, min};
}

double draggedSplitFraction(std::optional<double> fraction, double delta, double listWidth,
                            double width) {
  if (width <= 0) return fraction.value_or(0);
  // Without a stored fraction the drag starts from the width on screen: 420 of 1000 dragged by 50
  // gives 0.47.
  const double start = fraction ? *fraction : listWidth / width;
  const HorizontalSplitWidths bounds = horizontalSplitWidths(fraction, width);
  const double list =
      std::clamp(start * width + delta, bounds.min, std::max(bounds.min, bounds.max));
  return list / width;
}

VerticalListBand verticalListBand(std::optional<double> fraction, int rowCount,
                                  std::optional<double> rowExtent, double height, double textSize) {
  const double estimate = reader_layout_detail::twoLineRowEstimate(textSize);
  const double row = rowExtent.value_or(estimate);
  const double available = std::max(0.0, height - reader_layout_detail::kCounterBand);
  if (!fraction) {
    // The cap uses the estimate, the fit test the measured row if there is one. With 600 available
    // and an estimate of 38 the band is 159.6, so four such rows fit and five do not.
    const double band = std::min(available / 3, 4.2 * estimate);
    return {band > rowCount * row, band};
  }
  const auto [lower, upper] = reader_layout_detail::bandBounds(row, available);
  return {false, std::clamp(*fraction * available, lower, upper)};
}

std::optional<double> draggedVerticalListFraction(std::optional<double> fraction,
                                                  std::optional<double> rowExtent, double delta,
                                                  double band, double height, double textSize) {
  const double available = std::max(0.0, height - reader_layout_detail::kCounterBand);
  // Leaves before the divisions by the available height.
  if (available == 0) return fraction;
  const double start = fraction ? *fraction : band / available;
  const double row = rowExtent.value_or(reader_layout_detail::twoLineRowEstimate(textSize));
  const auto [lower, upper] = reader_layout_detail::bandBounds(row, available);
  return std::clamp(start * available + delta, lower, upper) / available;
}

}  // namespace lw
