// The widget library's deferred-call delegates: a reference-counted deferred call {owner, method}
// that a container registers on a control with a change mask; when a change of the mask marks it,
// it calls the owner's method once at the end of the loop pass. The owner holds one reference and
// detaches the delegate before it dies, so that a call still pending reaches nobody.
#pragma once

#include "gui/runtime/Clock.h"
#include "gui/tree/Control.h"

template <typename Owner>
class CWidgetDelegate final : public CDeferredCall {
 public:
  typedef void (Owner::*Method)();

  CWidgetDelegate(Owner* Target, Method Call) : Target(Target), Call(Call) {}

  // A delegate on Control for Mask, with the owner's reference (the control holds its own); null
  // when memory runs out.
  static CWidgetDelegate* Watch(CControl* Control, UINT64 Mask, Owner* Target, Method Call) {
    auto* delegate = new CWidgetDelegate(Target, Call);
    if (delegate != nullptr && Control != nullptr) Control->AddAttachment(delegate, Mask);
    return delegate;
  }

  void Invoke() override {
    if (Target != nullptr && Call != nullptr) (Target->*Call)();
  }
  // The owner is going: a later call does nothing.
  void Detach() { Target = nullptr; }
  Owner* GetOwner() const { return Target; }

 private:
  Owner* Target;
  Method Call;
};

// Detaches and releases the owner's delegate, clearing the pointer.
template <typename Owner>
inline void ReleaseWidgetDelegate(CWidgetDelegate<Owner>** Delegate) {
  if (Delegate == nullptr || *Delegate == nullptr) return;
  (*Delegate)->Detach();
  (*Delegate)->Release();
  *Delegate = nullptr;
}
