// The activation callback some widgets keep: a reference-counted object {owner, operation} whose
// Invoke calls one operation of its owner widget. Created with one reference, which the widget
// releases in its destructor.
#pragma once

#include "gui/tree/GuiObject.h"
#include "uefi/UefiBase.h"

class CWidgetCallback : public GuiObject {
 public:
  virtual void AddRef() { ++References; }
  // At 0 the callback is freed.
  virtual void Release() {
    if (References != 0 && --References == 0) delete this;
  }
  virtual void Invoke(VOID* Argument) { (void)Argument; }
  UINT32 ReferenceCount() const { return References; }
  virtual ~CWidgetCallback() = default;

 protected:
  UINT32 References = 1;
};

template <typename Owner>
class CWidgetMethodCallback final : public CWidgetCallback {
 public:
  typedef void (Owner::*Method)(VOID* Argument);
  CWidgetMethodCallback(Owner* Target, Method Call) : Target(Target), Call(Call) {}
  void Invoke(VOID* Argument) override {
    if (Target != nullptr && Call != nullptr) (Target->*Call)(Argument);
  }
  void Detach() { Target = nullptr; }

 private:
  Owner* Target;
  Method Call;
};
