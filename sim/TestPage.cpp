/*
 * Shows a page of widgets in place of the graphical setup, filled from the power management form,
 * and records what happens to them. RunTestPageSetup opens the session, loads the forms model,
 * lets TestPage::Build create and bind the widgets, and runs the message loop. Widget events come
 * back through OnTestPageEvent, which finds the page in gShown, tells the widgets apart by number
 * and calls the page's Take and Flip methods; these store the new value and bind a fresh pool
 * buffer to the widget. The page must be destroyed before its session closes, and its log is
 * copied out first.
 */
#include "sim/TestPage.h"

#include <cstring>

#include "SetupGuids.h"
#include "UiElementNode.h"
#include "ValueDescriptor.h"
#include "board/forms/FormDrivers.h"
#include "engine/base/BaseLib.h"
#include "engine/base/DriverState.h"
#include "engine/base/KeyMap.h"
#include "engine/hii/HiiStrings.h"
#include "engine/hii/LanguageTable.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/session/FormsUi.h"
#include "engine/values/DefaultOrders.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/EventManager.h"
#include "gui/runtime/RuntimeSeams.h"
#include "gui/tree/Control.h"
#include "gui/widget/LayoutAttributeIds.h"
#include "gui/widget/LayoutAttributes.h"
#include "gui/widget/TextLabel.h"
#include "platform/core/EventLog.h"
#include "setupapp/SetupSession.h"
#include "sim/GraphicalSession.h"
#include "uefi/Protocol/StatusCode.h"
#include "widgets/DropDownWidget.h"
#include "widgets/EditWidget.h"
#include "widgets/ElementEvent.h"
#include "widgets/GridContainer.h"
#include "widgets/LabelWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/ToggleWidget.h"
#include "widgets/TypedValue.h"
#include "widgets/VerticalListContainer.h"
#include "widgets/WidgetFactory.h"
#include "widgets/WidgetSeams.h"

namespace sim {

namespace {

// The page the event callback works on, since the callback gets no page pointer. Build sets it
// once the widgets exist and Destroy clears it; while it is null, events are dropped.
TestPage* gShown = nullptr;

// The log of the last run, kept here because the page itself is a local of RunTestPageSetup and is
// gone when a caller asks for it.
std::vector<std::string>& LastLog() {
  static std::vector<std::string> log;
  return log;
}

// A size of the design on the screen.
INT32 ScaleTo(INT32 Value, bool Horizontal) {
  // The product is taken in 64 bits before the division, so that it cannot overflow and just the
  // final fraction is cut: on a screen of half the design width, 101 gives 50.
  const INT64 screen = Horizontal ? gLayoutScale.ScreenWidth : gLayoutScale.ScreenHeight;
  const INT64 design = Horizontal ? kLayoutDesignWidth : kLayoutDesignHeight;
  return INT32(INT64(Value) * screen / design);
}

// Takes over a pool string: the text is copied and the buffer freed. The pointer is passed by
// value, so the caller's own variable is not cleared and must not be used afterwards. Null gives
// an empty text.
std::u16string Copy(CHAR16* text) {
  std::u16string out = text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
  FreePoolAndClear(&text);
  return out;
}

// For log lines, which are plain ASCII: each UTF-16 unit from 0x80 up becomes one '?', so a
// surrogate pair gives two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

std::u16string Utf16(size_t number) {
  std::u16string out;
  for (char c : std::to_string(number)) out.push_back(char16_t(c));
  return out;
}

// The opposite of Copy: a pool buffer for a widget to hold. The buffer is zeroed and one unit
// longer than the text, which gives the closing zero. Null when the pool has no room.
CHAR16* PoolText(const std::u16string& text) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((text.size() + 1) * sizeof(CHAR16)));
  if (copy != nullptr) std::memcpy(copy, text.data(), text.size() * sizeof(CHAR16));
  return copy;
}

// An option list descriptor of the texts (pool copies the list owns).
VOID* OptionDescriptor(const std::vector<std::u16string>& texts) {
  auto* list = static_cast<OptionListDescriptor*>(AllocateZeroedBuffer(sizeof(OptionListDescriptor)));
  if (list == nullptr) return nullptr;
  list->Kind = kDescOptionList;
  // The count is one byte wide, which is why ReadOneOfOptions stops at 255 options.
  list->Count = UINT8(texts.size());
  // Room for one entry is taken even without texts, so that no buffer of size zero is asked for.
  auto* entries =
      static_cast<OptionEntry*>(AllocateZeroedBuffer(sizeof(OptionEntry) * (texts.empty() ? 1 : texts.size())));
  for (size_t i = 0; entries != nullptr && i < texts.size(); ++i) {
    entries[i].Kind = kDescOptionEntry;
    entries[i].ValueType = kValueString;
    entries[i].Text = PoolText(texts[i]);
  }
  list->Entries = entries;
  return list;
}

// The chosen option's index in the 16-bit form bound to a drop-down. A new buffer is made for each
// binding; see TakeChoice.
VOID* PoolIndex(UINT16 Index) {
  auto* value = static_cast<UINT16*>(AllocateZeroedBuffer(sizeof(UINT16)));
  if (value != nullptr) *value = Index;
  return value;
}

// The one-byte value bound to the numeric field and the toggle, whose types in Build are kValueU8
// and kValueBool.
VOID* PoolU8(UINT8 Value) {
  auto* value = static_cast<UINT8*>(AllocateZeroedBuffer(sizeof(UINT8)));
  if (value != nullptr) *value = Value;
  return value;
}

// "Test Numeric": 0..255, step 1, decimal.
VOID* NumericRange() {
  // The descriptor's kind has to agree with the SetKind call in Build, which tells the widget how
  // to read this buffer.
  auto* range = static_cast<Range8Descriptor*>(AllocateZeroedBuffer(sizeof(Range8Descriptor)));
  if (range == nullptr) return nullptr;
  *range = {kDescRangeU8, 0, 255, 1, kDisplayUnsignedDecimal};
  return range;
}

// "Test Password": up to 16 characters.
VOID* PasswordLimits() {
  // Paired with SetKind(kDescTextLimits) in Build, as the range is for the numeric field.
  auto* limits = static_cast<TextLimitsDescriptor*>(AllocateZeroedBuffer(sizeof(TextLimitsDescriptor)));
  if (limits == nullptr) return nullptr;
  *limits = {kDescTextLimits, 0, 16};
  return limits;
}

// The page's password field is a password row of the setup.
UINT32 EFIAPI TestPageSubKind(UiElementNode* Node) {
  // Node is a number in a pointer's place, as for all widgets Build gives an element node, so it
  // is compared and not followed. Other elements get 0, no special role.
  return reinterpret_cast<UINTN>(Node) == kTestPagePasswordId ? kEditPasswordRole : 0;
}

// The text of a control's value: its option's for a one-of or a checkbox, the date, time or number.
std::u16string ValueText(SetupControlRecord* control) {
  // The type shares its field with flag bits, so it is masked before each comparison.
  const UINT16 type = control->ControlType & kControlTypeMask;
  // Date and time go first: they are read into an EFI_TIME by a call of their own and not as one
  // integer from the cache.
  if (type == kControlDate || type == kControlTime) {
    EFI_TIME time{};
    if (EFI_ERROR(ReadDateTimeValue(control, &time))) return u"";
    CHAR16* text = nullptr;
    FormatTypedValue(&time, &text, type == kControlDate ? kValueDate : kValueTime, kDisplaySignedDecimal);
    return Copy(text);
  }
  // The value must fit the 64 bits below. It starts at zero, so a narrower question leaves the
  // upper bytes zero: a one-byte 3 reads as 3 on this little-endian platform.
  const UINTN width = GetQuestionStorageWidth(control->QuestionOp);
  UINT64 value = 0;
  if (width == 0 || width > sizeof value ||
      EFI_ERROR(GetCachedValue(control->VariableIndex,
                               GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), width, &value,
                               FALSE)))
    return u"";
  // Because the value is already widened, one format as a 64-bit number serves each storage width.
  if (type == kControlNumeric) {
    CHAR16* text = nullptr;
    FormatTypedValue(&value, &text, kValueU64, kDisplayUnsignedDecimal);
    return Copy(text);
  }
  if (type != kControlOneOf && type != kControlCheckbox && type != kControlMarkedCheckbox) return u"";
  EFI_HII_HANDLE package = nullptr;
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  std::u16string text;
  // The option texts come as string ids beside their values, so the text is found by comparing
  // values: with values 0, 1, 2 and a stored 2, the third id is looked up. The first match ends
  // the search, and a value that matches no option leaves the text empty.
  if (!EFI_ERROR(GetControlOptions(control, &package, &ids, &values, &count, &callback, &question))) {
    for (UINTN i = 0; i < count; ++i) {
      if (values[i] != value) continue;
      text = Copy(GetStringInCurrentLanguage(package, ids[i], nullptr));
      break;
    }
  }
  // Freed on the failing path too; both start as null, so they hold either a list or nothing.
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
  return text;
}

// A one-of's option texts and the one its value chooses (-1 when none does).
void ReadOneOfOptions(SetupControlRecord* control, FormSetting* setting) {
  // For other controls the options stay empty, and that decides the look of the row: Build gives a
  // row with options a drop-down and a row without them a plain value label.
  if ((control->ControlType & kControlTypeMask) != kControlOneOf) return;
  const UINTN width = GetQuestionStorageWidth(control->QuestionOp);
  UINT64 value = 0;
  // When the value cannot be read, the options stay empty as well, and the row is shown with a
  // label.
  if (width == 0 || width > sizeof value ||
      EFI_ERROR(GetCachedValue(control->VariableIndex,
                               GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), width, &value,
                               FALSE)))
    return;
  EFI_HII_HANDLE package = nullptr;
  UINT16* ids = nullptr;
  UINT64* values = nullptr;
  UINTN count = 0;
  BOOLEAN callback = FALSE;
  EFI_QUESTION_ID question = 0;
  if (!EFI_ERROR(GetControlOptions(control, &package, &ids, &values, &count, &callback, &question))) {
    // The cap fits OptionDescriptor's one-byte count; options past it are neither shown nor
    // selectable.
    for (UINTN i = 0; i < count && i < 255; ++i) {
      setting->options.push_back(Copy(GetStringInCurrentLanguage(package, ids[i], nullptr)));
      // The test for a negative index keeps the first match when two options have the same value.
      if (values[i] == value && setting->selected < 0) setting->selected = int(i);
    }
  }
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
}

// A layout table's rows for one node, built into a list and applied.
struct Attribute {
  UINT32 id;
  UINT64 value;
};
// Sets a widget's attributes in code the way a layout table would: rows are built, turned into an
// attribute list, applied and the list freed again. If the list cannot be built, the widget keeps
// what it had. Positions and sizes are given in design units, not screen pixels.
void Apply(CWidgetBase* widget, std::initializer_list<Attribute> attributes) {
  std::vector<LayoutAttributeRow> rows;
  for (const Attribute& a : attributes) {
    LayoutAttributeRow row{1, a.id, {}};
    // The row holds its value as bytes, so the number is copied in rather than assigned.
    std::memcpy(row.Value, &a.value, sizeof a.value);
    rows.push_back(row);
  }
  // The list builder gets a bare pointer and no count, so a row with id 0 closes the table.
  rows.push_back({1, 0, {}});
  LayoutAttribute* list = nullptr;
  if (EFI_ERROR(BuildLayoutAttributeList(&list, rows.data()))) return;
  widget->ApplyAttributes(list);
  FreeLayoutAttributeList(&list);
}

// Every element event into the event log: the element's id (0 for the page), the event's kind and
// what its data points at (a key's consumed byte from the page, else 32 bits; a reorder's ids as
// the order).
void LogElement(TestPage* Shown, UINTN Id, UINT32 Kind, VOID* Data) {
  hosted::LogEvent event("test.element");
  event.Num("element", int64_t(Id)).Num("event", Kind);
  // The password's keys and text never reach the log: only that they happened.
  if (Data == nullptr || Id == kTestPagePasswordId) return;
  // The grid's data is an array with one id for each grid item, so it is handled before the plain
  // 32-bit read.
  if (Id == kTestPageGridId && Kind == kEventActivate) {
    const UINT16* ids = static_cast<const UINT16*>(Data);
    std::vector<int64_t> order;
    for (size_t i = 0; i < Shown->gridItems.size(); ++i) order.push_back(ids[i]);
    event.Nums("order", order);
    return;
  }
  // A key from the page points at a single byte; the 32-bit read below would run past it.
  if (Id == 0) {
    event.Num("data", *static_cast<UINT8*>(Data));
    return;
  }
  UINT32 value = 0;
  std::memcpy(&value, Data, sizeof value);
  event.Num("data", value);
}

// The owner of the page's widgets: the events go to the event log and the rows' and items' to the
// page's own log, Escape ends the session.
VOID EFIAPI OnTestPageEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  // Null before Build has its widgets and after Destroy, so events sent while the page is put up
  // or taken down end here.
  TestPage* shown = gShown;
  if (shown == nullptr || Event == nullptr) return;
  // The record is the number Build passed to SetElementNode and not an address, so it must never
  // be followed.
  const UINTN index = reinterpret_cast<UINTN>(Record);
  LogElement(shown, index, Event->Kind, Data);
  // Rows are numbered from 1, which leaves 0 for the page: element 3 is rows[2].
  const bool row = index >= 1 && index <= shown->rows.size();
  const bool item = index > kTestPageListIds && index <= kTestPageListIds + shown->listItems.size();
  // Stays empty for whatever is not a row, a list item or a grid item. The code below uses that to
  // leave other widgets out of the notes.
  std::string name;
  if (row) name = Narrow(shown->rows[index - 1].setting.prompt);
  if (item) name = "Item " + std::to_string(index - kTestPageListIds);
  if (index > kTestPageGridId && index <= kTestPageGridId + shown->gridItems.size())
    name = "R" + std::to_string(index - kTestPageGridId);
  if (index > kTestPageChoiceIds && index <= kTestPageChoiceIds + shown->rows.size()) {
    // Drop-downs are numbered as the rows are, above their own base: kTestPageChoiceIds + 1
    // belongs to rows[0].
    const size_t at = index - kTestPageChoiceIds - 1;
    if (Event->Kind == kEventActivate && Data != nullptr) {
      UINT32 chosen = 0;
      std::memcpy(&chosen, Data, sizeof chosen);
      shown->TakeChoice(at, chosen);
    }
    // Returns for other kinds of event as well, so a drop-down's focus changes reach the event log
    // but not the page's own log.
    return;
  }
  if (index == kTestPageNumericId || index == kTestPagePasswordId || index == kTestPageToggleId) {
    // Of the editors' events just the activation carries a value to take; focus changes and keys
    // stop here.
    if (Event->Kind != kEventActivate) return;
    if (index == kTestPageNumericId && Data != nullptr) {
      // The numeric field hands over 64 bits, the toggle and the drop-down 32, hence the different
      // sizes copied here.
      UINT64 number = 0;
      std::memcpy(&number, Data, sizeof number);
      shown->TakeNumber(number);
    } else if (index == kTestPageToggleId && Data != nullptr) {
      UINT32 requested = 0;
      std::memcpy(&requested, Data, sizeof requested);
      shown->FlipToggle(requested);
    } else if (index == kTestPagePasswordId && Data != nullptr) {
      const auto* text = static_cast<const CHAR16*>(Data);
      size_t length = 0;
      while (text[length] != 0) ++length;
      // Just the length is kept and noted; the characters are counted up to the closing zero and
      // stored nowhere on the page.
      shown->passwordLength = length;
      shown->Note("password of " + std::to_string(length) + " characters");
    }
    return;
  }
  // The dials own the 99 numbers above kDialsIds and keep their own account of events.
  if (index > kDialsIds && index < kDialsIds + 100) {
    shown->dials.OnElementEvent(index, Event->Kind);
    return;
  }
  switch (Event->Kind) {
    case kEventFocusIn:
      if (!name.empty()) shown->Note("focus in " + name);
      return;
    case kEventFocusOut:
      if (!name.empty()) shown->Note("focus out " + name);
      return;
    case kEventActivate:
      // The grid as a whole activates when its items were reordered, with the new order as data. A
      // single item has its own number and goes on to the note below.
      if (index == kTestPageGridId && Data != nullptr) {
        shown->TakeOrder(static_cast<const UINT16*>(Data));
        return;
      }
      if (!name.empty()) shown->Note("activate " + name);
      // A one-of row opens its drop-down, which takes the keys until a choice or Esc.
      if (row && shown->rows[index - 1].choice != nullptr) {
        CDropDownWidget* choice = shown->rows[index - 1].choice;
        // The focus moves before the pop-up opens, so that the next key already goes to the
        // drop-down. TakeChoice gives the focus back to the row.
        SetKeyFocus(GetEventManager(), choice->GetControl());
        if (!choice->IsOpen()) choice->Open();
      }
      return;
    default: break;
  }
  // A key that no widget took, from the page (its data is the consumed byte).
  if (!name.empty() || Record != nullptr || Data == nullptr) return;
  // Setting bit 0x20 folds the case: 'D' (0x44) becomes 'd' (0x64), so either one switches between
  // settings and dials.
  if (Event->Kind == KeyActionLetter && (GetEventManager()->Key.UnicodeChar | 0x20) == u'd') {
    shown->ToggleDials();
    *static_cast<UINT8*>(Data) = 1;
    return;
  }
  if (Event->Kind == KeyActionAbort) {
    shown->Note("leave");
    // Stops the message loop, after which RunTestPageSetup goes on to save the log and take the
    // page down.
    if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
    *static_cast<UINT8*>(Data) = 1;
    return;
  }
  // Other keys are noted but not marked as consumed.
  shown->Note("key " + std::to_string(Event->Kind));
}

// A setting row of the list or the grid: its text, its colours, the focus and hover bars.
void ApplyItemLook(CSettingRowWidget* item, INT32 Width, INT32 Height, INT32 TextX, UINT32 Background) {
  // Shared by list and grid items so that both react alike. A row that is both focused and hovered
  // takes the focus colours, so the pointer does not hide where the keys go.
  Apply(item, {{kAttrWidth, UINT64(Width)},
               {kAttrHeight, UINT64(Height)},
               {kAttrRowWidth, UINT64(Width)},
               {kAttrRowTextX, UINT64(TextX)},
               {kAttrRowAlignY, kAlignCentre},
               {kAttrBackgroundColour, Background},
               {kAttrBackgroundColourFocused, kTestPageFocusBar},
               {kAttrBackgroundColourHover, kTestPageHoverBar},
               {kAttrBackgroundColourHoverFocused, kTestPageFocusBar},
               {kAttrTextColour, kTestPageText},
               {kAttrTextColourFocused, kTestPageFocusedText},
               {kAttrTextColourHoverFocused, kTestPageFocusedText},
               {kAttrTextColourHover, kTestPageText}});
}

}  // namespace

// Needs the forms model that LoadFormsModel builds. Looks for the first page with the power form's
// id and reads its questions in order. Gives false when there is no such page or its controls
// cannot be counted; the settings are emptied first, so nothing from an earlier read stays.
bool ReadPowerManagementForm(std::u16string* title, std::vector<FormSetting>* settings) {
  settings->clear();
  for (UINT32 i = 0; i < GetPageCount(); ++i) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(i, &page)) || page == nullptr || page->FormId != board::forms::kFormPower) continue;
    const auto handle = reinterpret_cast<EFI_HII_HANDLE>(page->HiiHandle);
    *title = Copy(GetStringInCurrentLanguage(handle, page->TitleStringId, nullptr));
    UINT32 count = 0;
    if (EFI_ERROR(GetPageControlCount(i, &count))) return false;
    for (UINT32 j = 0; j < count; ++j) {
      // Statements that hold no value, such as subtitles and plain text, are passed over along
      // with records that cannot be read.
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(i, j, &control)) || control == nullptr || !IsIfrQuestionOp(control->QuestionOp))
        continue;
      const UINT8 level = GetControlConditionState(control);
      // A suppressed question gets no row at all, so row numbers count what is shown. A grayed one
      // stays and is marked, and Build disables its row.
      if (level == kConditionSuppressed) continue;
      FormSetting setting;
      setting.prompt = Copy(GetStringInCurrentLanguage(handle, GetIfrPromptStringId(control->QuestionOp), nullptr));
      setting.value = ValueText(control);
      setting.grayed = level == kConditionGrayedOut;
      ReadOneOfOptions(control, &setting);
      settings->push_back(setting);
    }
    return true;
  }
  return false;
}

// Works in two passes: first the widgets are created and placed, then numbers, callbacks, values
// and states are bound in the order the focus should walk. An early return leaves a part-built
// page behind, so the caller has to call Destroy after a failure too, as RunTestPageSetup does.
EFI_STATUS TestPage::Build(GraphicalSession& Session) {
  std::u16string form;
  std::vector<FormSetting> settings;
  if (!ReadPowerManagementForm(&form, &settings)) return EFI_NOT_FOUND;
  CEventManager* manager = GetEventManager();
  // The page over the whole screen, its owner the page's event handler.
  page = static_cast<CPageContainer*>(CreateWidgetOfKind(kElementPage, Session.layer));
  if (page == nullptr) return EFI_OUT_OF_RESOURCES;
  Apply(page, {{kAttrX, 0},
               {kAttrY, 0},
               {kAttrWidth, kLayoutDesignWidth},
               {kAttrHeight, kLayoutDesignHeight},
               {kAttrBackgroundColour, kTestPageBackdrop}});
  // The page gets a callback but no element node, so its own events, such as keys that no widget
  // took, arrive as element 0.
  page->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
  page->SetState(kWidgetNormal);
  CControl* content = page->GetChildParentView();
  // The form's title in the board's bold font (its second interface font).
  titleText_ = PoolText(form);
  title = new CTextLabel(content);
  CControl* titleControl = title->GetControl();
  // The title and the logo are set up without Apply, so their design positions have to be scaled
  // to the screen here.
  titleControl->SetX(ScaleTo(kTestPageTitleX, true));
  titleControl->SetY(ScaleTo(kTestPageTitleY, false));
  titleControl->SetWidth(ScaleTo(kTestPageTitleW, true));
  titleControl->SetHeight(ScaleTo(kTestPageTitleH, false));
  titleControl->SetTextColour(kTestPageText);
  title->FontSize = ScaleTo(kTestPageTitleSize, false);
  title->FontFile = &gUiBoldFontFileGuid;
  title->SetText(titleText_);
  title->Release();
  // The POST logo from the firmware volume, at its own size.
  logo = new CControl(content);
  logo->SetImageFromFvFile(&gPostLogoFileGuid, 0);
  logo->SetX(ScaleTo(kTestPageLogoX, true));
  logo->SetY(ScaleTo(kTestPageLogoY, false));
  // The size comes from the loaded bitmap in screen pixels and is not scaled, so the image must be
  // set before this.
  logo->SetWidth(CachedBitmapWidth(logo->GetImageBitmap()));
  logo->SetHeight(CachedBitmapHeight(logo->GetImageBitmap()));
  logo->SetShowImage(1);
  // The rows under the logo.
  const INT32 logoBottom = kTestPageLogoY + CachedBitmapHeight(logo->GetImageBitmap()) * INT32(kLayoutDesignHeight) /
                                                (Session.height > 0 ? Session.height : INT32(kLayoutDesignHeight));
  // The bitmap's height is in screen pixels but rows are placed in design units, so it was
  // converted back above: on a screen of half the design height, a 100-pixel logo takes 200 units.
  // The rows start 24 units below it.
  const INT32 firstRow = logoBottom + 24;
  rows.clear();
  rows.reserve(settings.size());
  for (size_t i = 0; i < settings.size(); ++i) {
    Row row;
    row.setting = settings[i];
    row.pack = static_cast<CPackContainer*>(CreateWidgetOfKind(kElementPack, content));
    if (row.pack == nullptr) return EFI_OUT_OF_RESOURCES;
    Apply(row.pack, {{kAttrX, UINT64(kTestPageRowX)},
                     {kAttrY, UINT64(firstRow + kTestPageRowStep * INT32(i))},
                     {kAttrWidth, UINT64(kTestPageRowW)},
                     {kAttrHeight, UINT64(kTestPageRowH)},
                     {kAttrBackgroundColourFocused, kTestPageFocusBar},
                     {kAttrBackgroundColourHover, kTestPageHoverBar},
                     {kAttrPackingMode, 0}});
    row.pack->SetState(kWidgetNormal);
    row.prompt =
        static_cast<CSettingRowWidget*>(CreateWidgetOfKind(kElementSettingRow, row.pack->GetChildParentView()));
    if (row.prompt == nullptr) return EFI_OUT_OF_RESOURCES;
    Apply(row.prompt, {{kAttrWidth, UINT64(kTestPageRowW)},
                       {kAttrHeight, UINT64(kTestPageRowH)},
                       {kAttrRowWidth, UINT64(kTestPageRowW)},
                       {kAttrRowTextX, UINT64(kTestPagePromptX)},
                       {kAttrRowAlignY, kAlignCentre},
                       {kAttrTextColour, kTestPageText},
                       {kAttrTextColourFocused, kTestPageFocusedText},
                       {kAttrTextColourHoverFocused, kTestPageFocusedText},
                       {kAttrTextColourHover, kTestPageText},
                       {kAttrTextColourDisabled, 0xFF8090A0}});
    if (!row.setting.options.empty()) {
      // A one-of: its drop-down over the value column (made below, above the rows).
      rows.push_back(row);
      // Such a row has no label, so its value pointer stays null; the binding loop below steps
      // over it for that reason.
      continue;
    }
    row.value = static_cast<CLabelWidget*>(CreateWidgetOfKind(kElementLabel, row.prompt->GetChildParentView()));
    if (row.value == nullptr) return EFI_OUT_OF_RESOURCES;
    // Two pixels up: the prompt's text stands at the top of its own text box, whose height adds
    // four below the line, so that both share a baseline.
    Apply(row.value, {{kAttrX, UINT64(kTestPageValueX)},
                      {kAttrY, UINT64(UINT32(-2))},
                      {kAttrWidth, UINT64(kTestPageValueW)},
                      {kAttrHeight, UINT64(kTestPageRowH)},
                      {kAttrLabelVerticalAlign, 1},
                      {kAttrTextColour, kTestPageValueText}});
    // The value is shown, not pointed at: the pointer goes on to the row.
    row.value->GetControl()->SetAcceptsPointer(0);
    rows.push_back(row);
  }
  // The one-of rows' drop-downs: children of the page over their rows' value column, so that an
  // open pop-up is drawn over the rows below.
  for (size_t i = 0; i < rows.size(); ++i) {
    // The same sum as for the row's pack, because the drop-down hangs on the page and not on the
    // row it belongs to.
    if (!rows[i].setting.options.empty()) BuildChoice(rows[i], content, firstRow + kTestPageRowStep * INT32(i));
  }
  BuildEditors(content);
  // BuildEditors returns nothing; a creation that failed shows as a null member.
  if (numeric == nullptr || password == nullptr || toggle == nullptr) return EFI_OUT_OF_RESOURCES;
  // The list from below the last row down to the reorderable row, the board's readings beside it
  // under the order text.
  const INT32 listTop =
      firstRow + kTestPageRowStep * INT32(settings.size()) - (kTestPageRowStep - kTestPageRowH) + kTestPageListGap;
  // listTop is the last row's bottom plus a gap. Steps count from one row's top to the next, so
  // the space after the last row is taken off again: with a step of 50 and a height of 40, three
  // rows end 3 * 50 - 10 = 140 below firstRow.
  EFI_STATUS status = readings.Build(content, listTop + kTestPageOrderH + kReadingsGap);
  if (EFI_ERROR(status)) return status;
  const INT32 listBottom = kTestPageGridY - kTestPageListGap;
  // The list fills the space down to the grid, but is never less than 96 units high, however many
  // settings the form has.
  BuildList(content, listTop, listBottom - listTop > 96 ? listBottom - listTop : 96);
  BuildGrid(content);
  if (list == nullptr || grid == nullptr || orderText == nullptr) return EFI_OUT_OF_RESOURCES;
  // Set before anything is bound, so that events raised by the calls below, such as the first
  // focus, already find the page.
  gShown = this;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    // The number takes the place of a node address and comes back as the callback's record.
    // Counting from 1 keeps 0 for the page.
    auto* record = reinterpret_cast<UiElementNode*>(i + 1);
    row.prompt->SetElementNode(record);
    row.prompt->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
    row.prompt->SetAuxValue(kValueString);
    row.prompt->SetRowText(PoolText(row.setting.prompt));
    row.prompt->SetState(row.setting.grayed ? kWidgetDisabled : kWidgetNormal);
    // The order of these calls is the order in which the keys walk the page, so the rows are
    // registered first.
    row.prompt->RegisterFocusable();
    // The drop-down shows the value of a one-of, and the row has no label to bind.
    if (row.choice != nullptr) continue;
    row.value->SetAuxValue(kValueString);
    row.value->BindEngineData(PoolText(row.setting.value));
    row.value->SetState(kWidgetNormal);
  }
  // The drop-downs and the editors follow the rows, the list and the grid in the focus list.
  for (size_t i = 0; i < rows.size(); ++i) {
    CDropDownWidget* choice = rows[i].choice;
    if (choice == nullptr) continue;
    choice->SetElementNode(reinterpret_cast<UiElementNode*>(kTestPageChoiceIds + i + 1));
    choice->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
    choice->SetAuxValue(kValueOneOf);
    choice->SetKind(kDescOptionList);
    choice->BindOptionList(OptionDescriptor(rows[i].setting.options));
    // When the stored value matches no option, selected is negative and the first option is shown
    // instead.
    choice->BindEngineData(PoolIndex(UINT16(rows[i].setting.selected < 0 ? 0 : rows[i].setting.selected)));
    choice->SetState(rows[i].setting.grayed ? kWidgetDisabled : kWidgetNormal);
  }
  // What the three editors have in common. The type given here must fit the buffer bound
  // afterwards: one byte for the number and the toggle, a UTF-16 text for the password.
  auto bindEditor = [&](CWidgetBase* editor, UINTN id, UINT32 type) {
    editor->SetElementNode(reinterpret_cast<UiElementNode*>(id));
    editor->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
    editor->SetAuxValue(INT32(type));
  };
  bindEditor(numeric, kTestPageNumericId, kValueU8);
  numeric->SetKind(kDescRangeU8);
  numeric->BindOptionList(NumericRange());
  numeric->BindEngineData(PoolU8(UINT8(numericValue)));
  numeric->SetState(kWidgetNormal);
  bindEditor(password, kTestPagePasswordId, kValuePassword);
  password->SetKind(kDescTextLimits);
  password->BindOptionList(PasswordLimits());
  // An empty text still gives a buffer holding the closing zero, so the field starts with a valid
  // string.
  password->BindEngineData(PoolText(u""));
  password->SetState(kWidgetNormal);
  bindEditor(toggle, kTestPageToggleId, kValueBool);
  toggle->BindEngineData(PoolU8(toggleValue ? 1 : 0));
  toggle->SetState(kWidgetNormal);
  // The setup's password rows take their text on Enter: the page's field is one.
  previousSubKind_ = gWidgetSetupSeams.GetElementSubKind;
  gWidgetSetupSeams.GetElementSubKind = &TestPageSubKind;
  // The list's items and the grid's, in the focus list after the rows.
  auto bind = [&](CSettingRowWidget* item, UINTN id, const std::u16string& text) {
    item->SetElementNode(reinterpret_cast<UiElementNode*>(id));
    item->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
    item->SetAuxValue(kValueString);
    item->SetRowText(PoolText(text));
    item->SetState(kWidgetNormal);
    item->RegisterFocusable();
  };
  // Items are registered list first, then grid, each numbered from 1 above its base:
  // kTestPageListIds + 2 is "Item 2".
  for (size_t i = 0; i < listItems.size(); ++i) bind(listItems[i], kTestPageListIds + i + 1, u"Item " + Utf16(i + 1));
  for (size_t i = 0; i < gridItems.size(); ++i) bind(gridItems[i], kTestPageGridId + i + 1, u"R" + Utf16(i + 1));
  for (Row& row : rows) {
    if (row.choice != nullptr) row.choice->RegisterFocusable();
  }
  numeric->RegisterFocusable();
  password->RegisterFocusable();
  toggle->RegisterFocusable();
  list->SetState(kWidgetNormal);
  // The grid has the bare base number, below its first item's, so that a reorder can be told from
  // an item's activation.
  grid->SetElementNode(reinterpret_cast<UiElementNode*>(kTestPageGridId));
  grid->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
  grid->SetState(kWidgetNormal);
  ShowOrder();
  // The dials hang on the session's layer beside the page and not inside it, so hiding the page
  // leaves them visible.
  status = dials.Build(Session.layer, reinterpret_cast<VOID*>(&OnTestPageEvent));
  if (EFI_ERROR(status)) return status;
  // Comes last, because it picks from the focus list that the registrations above have filled.
  FocusFirstControl(manager);
  return EFI_SUCCESS;
}

void TestPage::ToggleDials() {
  // The dials' own state decides the direction, so there is no second flag that could disagree
  // with it.
  const bool toDials = !dials.shown();
  if (page != nullptr) page->GetControl()->SetVisible(toDials ? 0 : 1);
  // The keys walk the focus list: the hidden view's widgets leave it for the time being.
  CEventManager* manager = GetEventManager();
  // One call serves both directions: going to the dials, the flag is false for each widget; coming
  // back, it is true for those in the normal state, so a disabled row stays out of the keys' way.
  auto enable = [&](CWidgetBase* widget) {
    if (widget != nullptr)
      AddFocusableControl(manager, widget->GetControl(), !toDials && widget->GetState() == kWidgetNormal);
  };
  for (Row& row : rows) {
    enable(row.prompt);
    enable(row.choice);
  }
  enable(numeric);
  enable(password);
  enable(toggle);
  for (CSettingRowWidget* item : listItems) enable(item);
  for (CSettingRowWidget* item : gridItems) enable(item);
  dials.Show(toDials);
  Note(toDials ? "dials" : "settings");
  // The focus was last in the dials, which are now hidden, so it is put on the first row. A form
  // without rows leaves it as it is.
  if (!toDials && !rows.empty()) SetKeyFocus(GetEventManager(), rows[0].prompt->GetControl());
}

// Returns nothing: on a failed creation it stops, and Build looks at the list and orderText
// pointers afterwards.
void TestPage::BuildList(CControl* Content, INT32 Top, INT32 Height) {
  list = static_cast<CVerticalListContainer*>(CreateWidgetOfKind(kElementVerticalList, Content));
  if (list == nullptr) return;
  Apply(list, {{kAttrX, UINT64(kTestPageListX)},
               {kAttrY, UINT64(Top)},
               {kAttrWidth, UINT64(kTestPageListW)},
               {kAttrHeight, UINT64(Height)},
               {kAttrBackgroundColour, 0xFF17212E}});
  listItems.clear();
  for (INT32 i = 0; i < kTestPageListItems; ++i) {
    auto* item = static_cast<CSettingRowWidget*>(CreateWidgetOfKind(kElementSettingRow, list->GetChildParentView()));
    if (item == nullptr) return;
    ApplyItemLook(item, kTestPageListItemW, kTestPageListItemH, 12, 0);
    listItems.push_back(item);
  }
  // Beside the list: the order the reorderable row reported last.
  orderText = static_cast<CLabelWidget*>(CreateWidgetOfKind(kElementLabel, Content));
  if (orderText == nullptr) return;
  Apply(orderText, {{kAttrX, UINT64(kTestPageOrderX)},
                    {kAttrY, UINT64(Top)},
                    {kAttrWidth, UINT64(kTestPageOrderW)},
                    {kAttrHeight, UINT64(kTestPageOrderH)},
                    {kAttrTextColour, kTestPageValueText}});
  orderText->GetControl()->SetAcceptsPointer(0);
}

// Creates the row of reorderable items and binds the order record, which has to come after the
// items because its size and ids follow from them.
void TestPage::BuildGrid(CControl* Content) {
  grid = static_cast<CGridContainer*>(CreateWidgetOfKind(kElementGrid, Content));
  if (grid == nullptr) return;
  Apply(grid, {{kAttrX, UINT64(kTestPageGridX)},
               {kAttrY, UINT64(kTestPageGridY)},
               {kAttrWidth, UINT64(kTestPageGridW)},
               {kAttrHeight, UINT64(kTestPageGridH)},
               {kAttrBackgroundColour, 0xFF17212E},
               {340, 1},  // horizontal
               {346, UINT64(kTestPageGridMargin)},
               {347, UINT64(kTestPageGridSpacing)}});
  gridItems.clear();
  for (INT32 i = 0; i < kTestPageGridItems; ++i) {
    auto* item = static_cast<CSettingRowWidget*>(CreateWidgetOfKind(kElementSettingRow, grid->GetChildParentView()));
    if (item == nullptr) return;
    ApplyItemLook(item, kTestPageGridItemW, kTestPageGridItemH, 18, kTestPageItemBackground);
    // Centres the item in the grid's height by halving the spare space: a grid 60 high with items
    // of 40 gives 10.
    Apply(item, {{kAttrY, UINT64((kTestPageGridH - kTestPageGridItemH) / 2)}});
    gridItems.push_back(item);
  }
  // The items' ids are their numbers: an order record with the ids in the same pool buffer.
  const UINTN size = sizeof(GridOrderRecord) + sizeof(UINT16) * gridItems.size();
  auto* record = static_cast<GridOrderRecord*>(AllocateZeroedBuffer(size));
  if (record == nullptr) return;
  record->Kind = kDescOptionList;
  record->Count = UINT8(gridItems.size());
  // The ids begin right behind the header in the same allocation, so the record and its ids are
  // released together.
  record->Ids = reinterpret_cast<UINT16*>(record + 1);
  order.clear();
  for (size_t i = 0; i < gridItems.size(); ++i) {
    // The record for the widget and the page's own copy start with the same order: 1, 2, 3 and so
    // on.
    record->Ids[i] = UINT16(i + 1);
    order.push_back(int(i + 1));
  }
  grid->BindEngineData(record);
}

// Writes the current order as one text, "Order: R2 R1 R3" for the order 2, 1, 3, and binds it in a
// new buffer. Build calls it for the first order and TakeOrder for each later one.
void TestPage::ShowOrder() {
  if (orderText == nullptr) return;
  std::u16string text = u"Order:";
  for (int n : order) text += u" R" + Utf16(size_t(n));
  orderText->SetAuxValue(kValueString);
  orderText->BindEngineData(PoolText(text));
  orderText->SetState(kWidgetNormal);
}

// Ids has to hold as many entries as the grid has items. They are copied, so the page does not
// depend on the event's data after the call.
void TestPage::TakeOrder(const UINT16* Ids) {
  order.clear();
  std::string line = "order";
  for (size_t i = 0; i < gridItems.size(); ++i) {
    order.push_back(Ids[i]);
    line += " " + std::to_string(Ids[i]);
  }
  Note(line);
  ShowOrder();
}

void TestPage::BuildChoice(Row& row, CControl* Content, INT32 RowY) {
  row.choice = static_cast<CDropDownWidget*>(CreateWidgetOfKind(kElementDropDown, Content));
  if (row.choice == nullptr) return;
  // The page is the parent, so the row's position is added in. The field starts kTestPageChoicePad
  // to the left of the value column and its text is set in by the same pad, so the text begins
  // where a value label does. Vertically the field is centred in the row.
  Apply(row.choice, {{kAttrX, UINT64(kTestPageRowX + kTestPageValueX - kTestPageChoicePad)},
                     {kAttrY, UINT64(RowY + (kTestPageRowH - kTestPageChoiceH) / 2)},
                     {kAttrWidth, UINT64(kTestPageValueW)},
                     {kAttrHeight, UINT64(kTestPageChoiceH)},
                     {kAttrRowTextX, UINT64(kTestPageChoicePad)},
                     {kAttrTextColour, kTestPageValueText},
                     {kAttrTextColourFocused, kTestPageFocusedText},
                     {kAttrTextColourHover, kTestPageValueText},
                     {kAttrTextColourDisabled, 0xFF8090A0},
                     {kAttrFillColourFirst + kLookNormal, kTestPageFieldFill},
                     {kAttrFillColourFirst + kLookFocused, kTestPageFieldFill},
                     {kAttrFillColourFirst + kLookHover, kTestPageFieldFill},
                     {kAttrFillColourFirst + kLookHoverFocused, kTestPageFieldFill},
                     {kAttrOutlineColourFirst + kLookNormal, kTestPageFieldOutline},
                     {kAttrOutlineColourFirst + kLookFocused, kTestPageFocusedText},
                     {kAttrOutlineColourFirst + kLookHover, kTestPageText},
                     {kAttrOutlineColourFirst + kLookHoverFocused, kTestPageFocusedText},
                     {kAttrFocusable, 1},
                     {kAttrDropDownButtonWidth, UINT64(kTestPageChoiceH - 12)},
                     {kAttrDropDownButtonHeight, UINT64(kTestPageChoiceH - 12)},
                     {kAttrListColourFirst, kTestPageText},
                     {kAttrListColourFirst + 1, kTestPageFieldFill},
                     {kAttrListColourFirst + 2, kTestPageFocusedText},
                     {kAttrListColourFirst + 3, kTestPageFocusBar},
                     {kAttrListColourFirst + 4, kTestPageText},
                     {kAttrListColourFirst + 5, kTestPageHoverBar}});
  // The text on the prompt's baseline.
  if (CControl* text = row.choice->GetTextObject()->GetControl()) text->SetY(kTestPageChoiceTextY);
  // The pop-up's frame in the field's colours, its button a small bar at the right end.
  if (COptionListWidget* list = row.choice->PopupList) {
    // The general colours and those by state are both set, so that the frame looks the same with
    // and without focus.
    list->FillColour = kTestPageFieldFill;
    list->BorderColour = kTestPageFieldOutline;
    list->FillByState[kLookNormal] = list->FillByState[kLookFocused] = kTestPageFieldFill;
    list->BorderByState[kLookNormal] = list->BorderByState[kLookFocused] = kTestPageFieldOutline;
  }
  if (CSettingRowWidget* button = row.choice->ButtonRow) {
    button->BackgroundColour[kLookNormal] = kTestPageFieldOutline;
    button->BackgroundColour[kLookHover] = kTestPageHoverBar;
    // The colours were written straight into the fields, so the button has to refresh its look to
    // take them up.
    button->UpdateStateLook();
  }
}

// Creates and places the editors without numbers or values; Build binds those. The name labels are
// finished here, as they take neither focus nor events.
void TestPage::BuildEditors(CControl* Content) {
  const char16_t* names[] = {u"Test Numeric", u"Test Password", u"Test Toggle"};
  for (int k = 0; k < 3; ++k) {
    const INT32 x = kTestPageEditorX + kTestPageEditorStep * k;
    editorNames[k] = static_cast<CLabelWidget*>(CreateWidgetOfKind(kElementLabel, Content));
    if (editorNames[k] == nullptr) return;
    Apply(editorNames[k], {{kAttrX, UINT64(x)},
                           {kAttrY, UINT64(kTestPageEditorNameY)},
                           {kAttrWidth, UINT64(kTestPageEditorW)},
                           {kAttrHeight, 28},
                           {kAttrTextColour, kTestPageText}});
    editorNames[k]->GetControl()->SetAcceptsPointer(0);
    editorNames[k]->SetAuxValue(kValueString);
    editorNames[k]->BindEngineData(PoolText(names[k]));
    editorNames[k]->SetState(kWidgetNormal);
  }
  // Makes the field for column k; the numeric and the password field differ just in what Build
  // binds to them. Null when the widget cannot be created.
  auto field = [&](int k) {
    auto* edit = static_cast<CEditWidget*>(CreateWidgetOfKind(kElementEdit, Content));
    if (edit == nullptr) return edit;
    Apply(edit, {{kAttrX, UINT64(kTestPageEditorX + kTestPageEditorStep * k)},
                 {kAttrY, UINT64(kTestPageEditorY)},
                 {kAttrWidth, UINT64(kTestPageEditorW)},
                 {kAttrHeight, UINT64(kTestPageEditorH)},
                 {kAttrEditTextX, 10},
                 {kAttrTextColour, kTestPageValueText},
                 {kAttrTextColourFocused, kTestPageFocusedText},
                 {kAttrTextColourHover, kTestPageValueText},
                 {kAttrFillColourFirst + kLookNormal, kTestPageFieldFill},
                 {kAttrFillColourFirst + kLookFocused, kTestPageFieldFill},
                 {kAttrFillColourFirst + kLookHover, kTestPageFieldFill},
                 {kAttrFillColourFirst + kLookHoverFocused, kTestPageFieldFill},
                 {kAttrOutlineColourFirst + kLookNormal, kTestPageFieldOutline},
                 {kAttrOutlineColourFirst + kLookFocused, kTestPageFocusedText},
                 {kAttrOutlineColourFirst + kLookHover, kTestPageText},
                 {kAttrOutlineColourFirst + kLookHoverFocused, kTestPageFocusedText}});
    // The text one line high, in the middle of the field.
    if (CControl* text = edit->GetTextObject()->GetControl()) text->SetY((kTestPageEditorH - 24) / 2);
    return edit;
  };
  numeric = field(0);
  password = field(1);
  // The toggle takes the third column, after the two fields.
  toggle = static_cast<CToggleWidget*>(CreateWidgetOfKind(kElementToggle, Content));
  if (toggle == nullptr) return;
  // Two of the board's icons as the switch, on and off, in every look.
  Apply(toggle, {{kAttrX, UINT64(kTestPageEditorX + kTestPageEditorStep * 2)},
                 {kAttrY, UINT64(kTestPageEditorY)},
                 {kAttrWidth, UINT64(kTestPageToggleW)},
                 {kAttrHeight, UINT64(kTestPageEditorH)},
                 {kAttrTextColour, kTestPageText},
                 {kAttrTextColourFocused, kTestPageFocusedText},
                 {kAttrTextColourHover, kTestPageText},
                 {kAttrTextColourHoverFocused, kTestPageFocusedText},
                 {kAttrFocusable, 1},
                 {549, kTestPageToggleOnImage},
                 {550, kTestPageToggleOffImage},
                 {553, kTestPageToggleOnImage},
                 {554, kTestPageToggleOffImage},
                 {555, kTestPageToggleOnImage},
                 {556, kTestPageToggleOffImage},
                 {557, kTestPageToggleOnImage},
                 {558, kTestPageToggleOffImage}});
}

void TestPage::TakeChoice(size_t Row, UINT32 Index) {
  // The row and index come from an event, so both are checked against the page before use; a
  // choice outside the options changes nothing.
  if (Row >= rows.size() || rows[Row].choice == nullptr || Index >= rows[Row].setting.options.size()) return;
  FormSetting& setting = rows[Row].setting;
  setting.selected = int(Index);
  setting.value = setting.options[Index];
  // The drop-down shows what is bound to it, so the new index has to be bound for the choice to
  // appear. It changes this page alone: the setting's stored variable is not written here.
  rows[Row].choice->BindEngineData(PoolIndex(UINT16(Index)));
  Note("choose " + Narrow(setting.prompt) + " " + Narrow(setting.value));
  // The keys go back to the row.
  SetKeyFocus(GetEventManager(), rows[Row].prompt->GetControl());
}

void TestPage::TakeNumber(UINT64 Value) {
  numericValue = int(Value);
  // The buffer holds one byte, in keeping with the field's range of 0 to 255.
  numeric->BindEngineData(PoolU8(UINT8(Value)));
  Note("number " + std::to_string(Value));
}

// Takes the state the widget asks for instead of inverting the present one, so the same event
// twice leaves the same state. Each value but 0 counts as on and is bound as 1.
void TestPage::FlipToggle(UINT32 Value) {
  toggleValue = Value != 0;
  toggle->BindEngineData(PoolU8(toggleValue ? 1 : 0));
  Note(std::string("toggle ") + (toggleValue ? "on" : "off"));
}

// Also called after a Build that stopped early, so each part is checked or merely set to null. The
// widget pointers are not deleted one by one; the page's control is taken out of its parent
// instead.
void TestPage::Destroy() {
  // The hook is restored just when it is still the page's. After a Build that failed before
  // installing it, previousSubKind_ holds nothing worth restoring and would overwrite the real
  // hook.
  if (gWidgetSetupSeams.GetElementSubKind == &TestPageSubKind) {
    gWidgetSetupSeams.GetElementSubKind = previousSubKind_;
  }
  previousSubKind_ = nullptr;
  numeric = nullptr;
  password = nullptr;
  toggle = nullptr;
  for (CLabelWidget*& name : editorNames) name = nullptr;
  // The readings and the dials drop their widgets themselves, before the page they share the layer
  // or the content with is removed.
  readings.Destroy();
  dials.Destroy();
  if (page != nullptr && page->GetControl() != nullptr && page->GetControl()->GetParent() != nullptr)
    page->GetControl()->GetParent()->RemoveChild(page->GetControl());
  page = nullptr;
  title = nullptr;
  logo = nullptr;
  rows.clear();
  list = nullptr;
  listItems.clear();
  grid = nullptr;
  gridItems.clear();
  orderText = nullptr;
  // Another page may have been put up since, so the pointer is cleared just when it is this
  // page's.
  if (gShown == this) gShown = nullptr;
  FreePoolAndClear(&titleText_);
}

// The forms are parsed first because the later steps work on what the parse found, and a failed
// parse ends the load. The language table is built even when the variable cache fails; the status
// returned is then the cache's.
EFI_STATUS LoadFormsModel() {
  EFI_STATUS status = ParseAllFormPackages();
  if (EFI_ERROR(status)) return status;
  LoadDefaultOrders();
  status = BuildVariableCache(&VariableCache, nullptr);
  BuildLanguageTable();
  return status;
}

// The function the setup hook calls. It blocks in the message loop until the user leaves, and
// takes the page and session down on the failing paths as well.
EFI_STATUS EFIAPI RunTestPageSetup() {
  // As the setup's entry: the graphics prepared (its entry reported once), the request taken.
  PrepareGraphicsModeOnce();
  SetupRequested = 0;
  GraphicalSession session;
  EFI_STATUS status = session.Open();
  if (EFI_ERROR(status)) {
    // Close follows a failed Open too, to undo whatever part of it was done.
    session.Close();
    return status;
  }
  status = LoadFormsModel();
  TestPage page;
  // Each step runs only when the one before it succeeded; the clean-up below runs in either case.
  if (!EFI_ERROR(status)) status = page.Build(session);
  if (!EFI_ERROR(status)) RunMessageLoop(GetEventManager());
  // Copied before Destroy and the end of this function, so that LastTestPageLog can give it out
  // after the run. A failed build also replaces the earlier log.
  LastLog() = page.log();
  // The page hangs on the session's layer, so it has to go while the session is still open.
  page.Destroy();
  session.Close();
  // Sent after the session closes, also when the load or the build failed, but not when the
  // session never opened.
  SendStatusCode(EFI_PROGRESS_CODE, kStatusCodeSetupLeft);
  return status;
}

// Has to run before the setup is entered; from then on the forms engine's graphical entry leads to
// this page.
void InstallTestPageSetup() { FormsUi.EnterGraphicalSetup = RunTestPageSetup; }

// Null when no page is up. The page is a local of the running setup, so the pointer must not be
// kept beyond that run.
TestPage* ShownTestPage() { return gShown; }

// A copy, so a later run does not change it under the caller; empty until a first run has got past
// opening its session.
std::vector<std::string> LastTestPageLog() { return LastLog(); }

}  // namespace sim
