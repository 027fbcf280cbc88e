// What the dialog tests share: a dialog tree shown over the running session's current page, its
// widgets' events routed to the built-in items' handlers as the element event handler routes them
// (activation to OnCommit, a list's activation to OnData, a password field's keys to the password
// dialog), everything else to the handler the driver has; and the texts and places the screen
// shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/KeyMap.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "platform/console/DrawnTexts.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementEvents.h"
#include "setupapp/ElementTree.h"
#include "setupapp/PasswordDialog.h"
#include "setupapp/SessionState.h"
#include "widgets/ElementEvent.h"

namespace dialogtest {

// The password dialog the keys of a password field go to (the session's own when null).
inline UiElementNode*& PasswordTree() {
  static UiElementNode* tree = nullptr;
  return tree;
}

inline VOID EFIAPI RouteDialogEvent(UiElementNode* Node, ElementEvent* Event, VOID* Data) {
  auto* record = reinterpret_cast<UiDataRecord*>(Node);
  if (record != nullptr && Event != nullptr) {
    if (record->Kind == kRecordItem && Event->Kind == kEventActivate) {
      auto* payload = static_cast<ItemPayload*>(record->Payload);
      if (payload != nullptr) {
        if (record->SubKind == kRoleList) {
          if (payload->OnData != nullptr) payload->OnData(record, Data != nullptr ? *static_cast<UINT32*>(Data) : 0);
        } else if (payload->OnCommit != nullptr) {
          payload->OnCommit(record);
        }
      }
      return;
    }
    if (record->Kind == kRecordEngine && record->Payload != nullptr) {
      const auto* control = static_cast<const SetupControlRecord*>(record->Payload);
      if ((control->ControlType & kControlTypeMask) == kControlPassword && Data != nullptr) {
        auto* character = static_cast<CHAR16*>(Data);
        if ((*character >= 0x20 && *character <= 0x7E) || Event->Kind == KeyActionBackspace) {
          UiElementNode* tree = PasswordTree() != nullptr ? PasswordTree() : SetupSession.PasswordDialog.Nodes;
          OnPasswordFieldKey(tree, record, Data, Event->Kind);
        } else {
          *character = 0x2000;
        }
        return;
      }
    }
  }
  OnElementEvent(Node, Event, Data);
}

// Every widget of the tree that raises events raises them to RouteDialogEvent.
inline void RouteEvents(UiElementNode* Node) {
  if (Node == nullptr) return;
  CWidgetBase* widget = ElementWidget(Node);
  if (widget != nullptr && Node->HasHandler) widget->SetEventCallback(reinterpret_cast<VOID*>(&RouteDialogEvent));
  for (UiElementNode* child = Node->FirstChild; child != nullptr; child = child->Next) RouteEvents(child);
}

// Shows the tree with the focus on Focus's node (by element id; 0 for none) and routes its events.
inline void ShowDialog(UiElementNode* Root, UINT32 FocusId) {
  UiElementNode* focus = FocusId != 0 ? FindElementById(Root, FocusId) : nullptr;
  ShowElementTree(Root, focus != nullptr ? ElementData(focus) : nullptr);
  RouteEvents(Root);
}

// The node's place on the screen and its centre.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  int cx() const { return x + width / 2; }
  int cy() const { return y + height / 2; }
};
inline Place PlaceOf(UiElementNode* Root, UINT32 Id) {
  Place place;
  if (CControl* control = ElementControl(FindElementById(Root, Id))) {
    const FloatRect r = control->GetBounds();
    place = {int(r.Left), int(r.Top), int(r.Right - r.Left), int(r.Bottom - r.Top)};
  }
  return place;
}

inline std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The texts on the screen now, in reading order, and those inside a box.
inline std::vector<std::string> ScreenTexts(const Place* Inside = nullptr) {
  std::vector<std::string> texts;
  for (const auto& run : hosted::console::drawn::ScreenRuns()) {
    if (Inside != nullptr && (run.left < Inside->x || run.top < Inside->y || run.right > Inside->x + Inside->width ||
                              run.bottom > Inside->y + Inside->height))
      continue;
    texts.push_back(Utf8(run.text));
  }
  return texts;
}

inline bool OnScreen(const std::string& text) {
  for (const std::string& t : ScreenTexts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace dialogtest
