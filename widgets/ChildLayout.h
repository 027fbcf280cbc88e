// The child layout of the widget library's containers: the control tree's layout interface with
// the widget library's setters and an explicit order of the children, which an owner can put the
// control's child chain in (the rows of a stored order). The stack, pack and drag layouts derive
// from it. Reference counted: created with one reference, which its creator drops once the control
// holds its own.
#pragma once

#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CControl;

// Entries the order array holds at first, and by how many it grows.
constexpr UINT64 kChildOrderGrowth = 200;

// Makes Control's child chain the children Order names (each once, only those still its children),
// then the others in their old relative order.
VOID RelinkChildren(CControl* Control, CControl* const* Order, UINT32 Count);

class CChildLayout : public GuiObject, public CControlLayout {
 public:
  CChildLayout();
  CChildLayout(const CChildLayout&) = delete;
  CChildLayout& operator=(const CChildLayout&) = delete;

  // ---- the control's calls
  void Layout(CControl* Control) override { (void)Control; }
  // The child goes to the end of the order, then the children are laid out.
  void OnChildAdded(CControl* Control, CControl* Child) override;
  // The child leaves the order (it may already be freed: only its address is compared), then the
  // children are laid out.
  void OnChildRemoved(CControl* Control, CControl* Child) override;

  // ---- the four value setters (what each sets is the layout's own); they do not lay out
  virtual void SetLeftMargin(INT32 Value) { (void)Value; }
  virtual void SetTopMargin(INT32 Value) { (void)Value; }
  virtual void SetHorizontalSpacing(INT32 Value) { (void)Value; }
  virtual void SetVerticalSpacing(INT32 Value) { (void)Value; }
  virtual void Spare8() {}
  virtual void Spare9() {}
  virtual void Spare10() {}

  // ---- lifetime
  void AddRef() override { ++References; }
  // At 0 the order array and the layout are freed.
  void Release() override;
  UINT32 ReferenceCount() const { return References; }

  // ---- the order
  // Stores the child at the end of the order; a full array grows by 200 entries. False when
  // memory runs out or the order holds 65535 entries (the child is then not in the order).
  virtual BOOLEAN AppendToOrder(CControl* Child);
  // Puts the control's child chain in the order (entries that are not its children are passed
  // over, and children the order does not name follow in their old order), then lays out. With no
  // control it only returns the order array.
  void ApplyOrder(CControl* Control) override;
  CControl* const* GetOrder() const { return Order; }
  UINT16 GetOrderCount() const { return OrderCount; }
  UINT64 GetOrderCapacity() const { return OrderCapacity; }

 protected:
  virtual ~CChildLayout();

  // Children in the order the layout was told of them; a null entry always follows the last.
  CControl** Order = nullptr;
  UINT16 OrderCount = 0;
  UINT64 OrderCapacity = 0;
  UINT32 References = 1;
};
