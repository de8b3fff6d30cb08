// The geometry of the reader's split layouts: the list's width beside the content and its band
// above it, and what a drag of the divider makes of the stored fraction.
#pragma once

#include <optional>

namespace lw {

// Which set of controls the reader pane draws.
enum class ReaderChrome { phone, desktop };
// The divider a fraction belongs to: the side-by-side split (horizontal) or the stacked one.
enum class SplitAxis { horizontal, vertical };

struct HorizontalSplitWidths {
  double list;
  double max;
  double min;
  bool operator==(const HorizontalSplitWidths&) const = default;
};

struct VerticalListBand {
  // Without a stored fraction: every row fits in the band, so the list may shrink to its rows.
  bool fits;
  double band;
  bool operator==(const VerticalListBand&) const = default;
};

// The list's width in the side-by-side layout: at least the smaller of a quarter and 180, the
// content keeping the smaller of a third and 320; without a fraction two thirds, at most 420.
HorizontalSplitWidths horizontalSplitWidths(std::optional<double> fraction, double width);
// The fraction after dragging the divider by `delta`, kept within the widths' bounds.
double draggedSplitFraction(std::optional<double> fraction, double delta, double listWidth,
                            double width);
// The list's band in the stacked layout (24 pixels go to the counter bar).
VerticalListBand verticalListBand(std::optional<double> fraction, int rowCount,
                                  std::optional<double> rowExtent, double height, double textSize);
// The fraction after dragging the divider by `delta`; unchanged while no height is available.
std::optional<double> draggedVerticalListFraction(std::optional<double> fraction,
                                                  std::optional<double> rowExtent, double delta,
                                                  double band, double height, double textSize);

}  // namespace lw
