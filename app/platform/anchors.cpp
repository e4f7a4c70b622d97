/*
 * Keeps child controls in place while their parent changes size. Place records the design of a
 * child and sets its geometry at once; after that an event filter on the parent sees each resize
 * and has Apply recompute the recorded children. Compute always starts from the design rectangle,
 * never from the current geometry, so rounding does not add up over many resizes.
 */
#include "app/platform/anchors.h"

#include <QEvent>

#include <algorithm>

// The parent owns the layout as its QObject child, so the layout needs no delete of its own.
TAnchorLayout::TAnchorLayout(QWidget& parent, QSize designSize)
    : QObject(&parent), parent_(parent), designSize_(designSize) {
  parent_.installEventFilter(this);
}

void TAnchorLayout::Place(QWidget& child, QRect designRect, TAnchors anchors, std::function<int(int)> fitHeight) {
  placements_.push_back({&child, designRect, anchors, std::move(fitHeight)});
  child.setGeometry(Compute(placements_.back(), parent_.size()));
}

QRect TAnchorLayout::PlaceFor(const QWidget& child, QSize size) const {
  for (const TPlacement& placement : placements_)
    if (placement.child == &child) return Compute(placement, size);
  return child.geometry();
}

namespace {

// One axis: the start and length for a parent of `parentLength`, designed
// at `start`, `length` within `designLength`.
std::pair<int, int> Axis(int start, int length, int designLength, int parentLength, bool nearSide, bool farSide) {
  // Example: start 10, length 80, design 100 gives a far gap of 10. For a parent of 200, both
  // sides give start 10 and length 180, the far side alone start 110, neither side centre 100 and
  // start 60.
  const int farGap = designLength - (start + length);
  if (nearSide && farSide) return {start, std::max(0, parentLength - start - farGap)};
  if (farSide) return {parentLength - farGap - length, length};
  if (nearSide) return {start, length};
  // Neither side: the centre keeps its share of the parent.
  const int centre = designLength > 0 ? (start + length / 2) * parentLength / designLength : start;
  return {centre - length / 2, length};
}

}  // namespace

QRect TAnchorLayout::Compute(const TPlacement& placement, QSize size) const {
  const QRect& r = placement.designRect;
  auto [x, width] = Axis(r.x(), r.width(), designSize_.width(), size.width(), placement.anchors & akLeft,
                         placement.anchors & akRight);
  auto [y, height] = Axis(r.y(), r.height(), designSize_.height(), size.height(), placement.anchors & akTop,
                          placement.anchors & akBottom);
  // Runs after the anchoring and changes the height only: y stays, so any difference shows at the
  // bottom edge.
  if (placement.fitHeight) height = placement.fitHeight(height);
  return QRect(x, y, width, height);
}

void TAnchorLayout::Apply() {
  for (const TPlacement& placement : placements_)
    if (placement.child) placement.child->setGeometry(Compute(placement, parent_.size()));
}

bool TAnchorLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &parent_ && event->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(watched, event);
}
