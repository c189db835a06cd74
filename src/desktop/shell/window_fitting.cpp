#include "desktop/shell/window_fitting.h"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {
namespace {

constexpr double kMarginFractionWidth = 0.04;
constexpr double kMarginFractionHeight = 0.08;
constexpr double kMarginMinWidth = 24, kMarginMaxWidth = 48;
constexpr double kMarginMinHeight = 32, kMarginMaxHeight = 72;
constexpr LogicalSize kMinSizeCap{800, 520};
constexpr LogicalSize kTargetCap{1320, 860};

// Per dimension: the work area less the decorations, at least 1.
std::uint32_t available(std::uint32_t area, std::uint32_t decoration) {
  return std::max<std::uint32_t>(area > decoration ? area - decoration : 0, 1);
}

// Rounded half away from zero, clamped to the 32-bit range.
std::uint32_t physicalFrom(double value) {
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, 4294967295.0));
}

// Centres `outer` in the area: a negative difference counts as 0.
std::int32_t centred(std::int32_t origin, std::uint32_t area, std::uint64_t outer) {
  const std::int64_t room = std::max<std::int64_t>(static_cast<std::int64_t>(area) - static_cast<std::int64_t>(outer), 0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(origin + room / 2, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<WindowFit> fitWindow(const MonitorGeometry& monitor, const WindowGeometry& window) {
  const double f = monitor.scaleFactor;
  if (!(f > 0) || !std::isfinite(f)) return std::nullopt;

  const PhysicalSize decorations{
      window.outer.width > window.inner.width ? window.outer.width - window.inner.width : 0,
      window.outer.height > window.inner.height ? window.outer.height - window.inner.height : 0,
  };
  const PhysicalSize physical{available(monitor.workArea.size.width, decorations.width),
                              available(monitor.workArea.size.height, decorations.height)};
  const LogicalSize logical{physical.width / f, physical.height / f};
  if (logical.width == 0 || logical.height == 0 || !std::isfinite(logical.width) || !std::isfinite(logical.height))
    return std::nullopt;

  const double marginWidth = std::min(kMarginMaxWidth, std::max(kMarginMinWidth, kMarginFractionWidth * logical.width));
  const double marginHeight =
      std::min(kMarginMaxHeight, std::max(kMarginMinHeight, kMarginFractionHeight * logical.height));
  const LogicalSize usable{std::max(logical.width - marginWidth, 1.0), std::max(logical.height - marginHeight, 1.0)};

  WindowFit fit;
  fit.minSize = {std::min(usable.width, kMinSizeCap.width), std::min(usable.height, kMinSizeCap.height)};
  fit.maxSize = physical;
  const PhysicalSize target{physicalFrom(f * std::min(usable.width, kTargetCap.width)),
                            physicalFrom(f * std::min(usable.height, kTargetCap.height))};
  if (target != window.inner) fit.innerSize = target;

  const WorkArea& area = monitor.workArea;
  const PhysicalPosition position{
      centred(area.position.x, area.size.width, std::uint64_t{target.width} + decorations.width),
      centred(area.position.y, area.size.height, std::uint64_t{target.height} + decorations.height),
  };
  if (position != window.outerPosition) fit.outerPosition = position;
  return fit;
}

void keepWindowOnMonitor(FittableWindow& window) {
  auto monitor = window.currentMonitor();
  if (!monitor) monitor = window.primaryMonitor();
  if (!monitor) return;
  const auto geometry = window.geometry();
  if (!geometry) return;
  const auto fit = fitWindow(*monitor, *geometry);
  if (!fit) return;
  window.setMinSize(fit->minSize);
  window.setMaxSize(fit->maxSize);
  if (fit->innerSize) window.setInnerSize(*fit->innerSize);
  if (fit->outerPosition) window.setOuterPosition(*fit->outerPosition);
}

}  // namespace orvane::desktop
