// What the drag-reorder and the grid layouts share: every child they are told of becomes
// draggable (it takes the pointer, is pinned, and its widget's drag gesture is armed), and three
// delegates on it follow the child being dragged: its x, its y, and which child is on top. While
// a child is dragged it exchanges places with a sibling whenever its edge passes the sibling's
// middle; on the release it snaps into the place it reached and the items are ordered again.
// The delegates are the layout's own: it detaches them when a child leaves and when it dies.
#pragma once

#include "widgets/ChildLayout.h"
#include "widgets/WidgetDelegate.h"

class CDragLayout : public CChildLayout {
 public:
  CDragLayout() = default;

  // ---- the control's calls
  void OnChildAdded(CControl* Container, CControl* Child) override;
  // The child leaves the pointer, its pin and its drag; its delegates go.
  void OnChildRemoved(CControl* Container, CControl* Child) override;

  // ---- the delegates' work
  // Keeps the dragged child inside and exchanges it along x (the layout's rules).
  virtual void OnDragX() {}
  virtual void OnDragY() {}
  // The child on top is the one that moves; a new drag, or an exchange, records where it rests.
  void TrackDraggedChild();

  // ---- the release
  // The dragged child into the place it reached (the exchanged place, else its own).
  void SettleCurrent();
  // The visible children ordered by their place (by y then x for ReadingOrder; else along the
  // axis), each once, into a pool array the layout keeps until the next call; their count.
  UINT32 OrderChildren(BOOLEAN Vertical, BOOLEAN ReadingOrder);
  CControl* const* GetOrderedChildren() const { return Ordered; }
  UINT32 GetOrderedCount() const { return OrderedCount; }
  // The container's child chain in the ordered children's order (the others after them).
  void RelinkInOrder();

  // The child is its widget's drag in progress.
  static BOOLEAN IsBeingDragged(const CControl* Child);
  // The children the layout watches (each with its three delegates).
  UINT32 GetWatchedCount() const { return WatchedCount; }

  CControl* Current = nullptr;    // the child that moves
  CControl* Container = nullptr;  // the control whose children are laid out
  INT32 HomeX = 0, HomeY = 0;     // where the current child came from or last swapped into
  INT32 TargetX = 0, TargetY = 0;
  BOOLEAN RecordHome = 1;
  BOOLEAN Swapped = 0;
  INT32 ChildCount = 0;  // children added (not lowered on removal; the release counts its own)

 protected:
  ~CDragLayout() override;
  // Exchanges the current child with the first sibling before it on the axis (Forward: after it)
  // whose middle its edge has passed; SameLine: only siblings on the home's line (the same y).
  void Exchange(BOOLEAN Vertical, BOOLEAN Forward, INT32 Edge, BOOLEAN SameLine);
  BOOLEAN ResetsTag = 1;  // the drag-reorder marks its children through the tag; the grid's are ids

 private:
  struct Watched {
    CControl* Child;
    CWidgetDelegate<CDragLayout>* OnX;
    CWidgetDelegate<CDragLayout>* OnY;
    CWidgetDelegate<CDragLayout>* OnTop;
  };
  void Watch(CControl* Child);
  // Detaches the entry's delegates; a child still alive gives them back too.
  void Forget(UINT32 Index, BOOLEAN ChildAlive);
  Watched* Watches = nullptr;  // pool
  UINT32 WatchedCount = 0;
  UINT32 WatchedCapacity = 0;
  CControl** Ordered = nullptr;  // pool
  UINT32 OrderedCount = 0;
  BOOLEAN DragActive = 0;  // the current child was being dragged when last seen
};
