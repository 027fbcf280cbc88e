// The pack layout: places a container's children side by side, row after row, without overlap;
// each child keeps its size and only its place is chosen. A pinned child (one whose move does not
// relay its parent) keeps its place and is an obstacle. Packing runs from the top-left corner
// rightwards, or in mode 3 from the bottom-right corner leftwards. The pack container and the date
// and time editors use it.
#pragma once

#include "widgets/ChildLayout.h"

constexpr INT32 kPackBottomRight = 3;
// The bottom-right packing's fixed distances: from the right edge, and between neighbours.
constexpr INT32 kPackRightInset = 10;
constexpr float kPackBottomRightGap = 15.0f;

class CPackLayout : public CChildLayout {
 public:
  CPackLayout() = default;

  // Places every unpinned child and measures the content height.
  void Layout(CControl* Container) override;
  void SetLeftMargin(INT32 Value) override { LeftMargin = Value; }
  void SetTopMargin(INT32 Value) override { TopMargin = Value; }
  void SetHorizontalSpacing(INT32 Value) override { HorizontalGap = Value; }
  void SetVerticalSpacing(INT32 Value) override { VerticalGap = Value; }
  void SetPackingMode(INT32 Mode) { PackingMode = Mode; }

  // The height the children took at the last Layout: from the smallest top to the largest bottom
  // of the children up to the first hidden one, plus twice the top margin (0 when they take none);
  // -1 before the first Layout.
  INT32 GetContentHeight() const { return ContentHeight; }

  INT32 LeftMargin = 0;
  INT32 TopMargin = 0;
  INT32 HorizontalGap = 0;
  INT32 VerticalGap = 0;
  INT32 ContentHeight = -1;
  INT32 PackingMode = 0;

 private:
  void MeasureContent(CControl* Container);
  BOOLEAN Placing = 0;  // a child moved by the running Layout asks for no second one
};
