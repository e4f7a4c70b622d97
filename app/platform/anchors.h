// Controls placed at their designed places and sizes, and anchored to the
// sides of their parent: a control anchored left and right keeps its
// distances to both sides when the parent is resized (it grows with it),
// one anchored right only keeps its distance to the right side (it moves),
// and so on for top and bottom.  Places and sizes are in device-independent
// pixels, so the window keeps its design at any scale.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <vector>

enum TAnchor : unsigned {
  akLeft = 1,
  akTop = 2,
  akRight = 4,
  akBottom = 8,
};
using TAnchors = unsigned;
inline constexpr TAnchors akAll = akLeft | akTop | akRight | akBottom;

class TAnchorLayout : public QObject {
 public:
  // `designSize`: the parent's client size the places are given for.
  TAnchorLayout(QWidget& parent, QSize designSize);

  // Places `child` (a child of the parent) at `designRect` with its anchors.
  // `fitHeight`, when given, turns the height the anchors give into the one
  // the control takes (a list that shows whole items only).
  void Place(QWidget& child, QRect designRect, TAnchors anchors = akLeft | akTop,
             std::function<int(int)> fitHeight = {});

  // The place of a child for a parent of `size`.
  QRect PlaceFor(const QWidget& child, QSize size) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TPlacement {
    QPointer<QWidget> child;
    QRect designRect;
    TAnchors anchors;
    std::function<int(int)> fitHeight;
  };
  QRect Compute(const TPlacement& placement, QSize size) const;
  void Apply();

  QWidget& parent_;
  QSize designSize_;
  std::vector<TPlacement> placements_;
};
