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
#include "setupapp/SetupSession.h"
#include "sim/GraphicalSession.h"
#include "uefi/Protocol/StatusCode.h"
#include "widgets/ElementEvent.h"
#include "widgets/LabelWidget.h"
#include "widgets/PackContainer.h"
#include "widgets/PageContainer.h"
#include "widgets/SettingRowWidget.h"
#include "widgets/TypedValue.h"
#include "widgets/WidgetFactory.h"

namespace sim {

namespace {

TestPage* gShown = nullptr;

std::vector<std::string>& LastLog() {
  static std::vector<std::string> log;
  return log;
}

// A size of the design on the screen.
INT32 ScaleTo(INT32 Value, bool Horizontal) {
  const INT64 screen = Horizontal ? gLayoutScale.ScreenWidth : gLayoutScale.ScreenHeight;
  const INT64 design = Horizontal ? kLayoutDesignWidth : kLayoutDesignHeight;
  return INT32(INT64(Value) * screen / design);
}

std::u16string Copy(CHAR16* text) {
  std::u16string out = text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
  FreePoolAndClear(&text);
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

CHAR16* PoolText(const std::u16string& text) {
  auto* copy = static_cast<CHAR16*>(AllocateZeroedBuffer((text.size() + 1) * sizeof(CHAR16)));
  if (copy != nullptr) std::memcpy(copy, text.data(), text.size() * sizeof(CHAR16));
  return copy;
}

// The text of a control's value: its option's for a one-of or a checkbox, the date, time or number.
std::u16string ValueText(SetupControlRecord* control) {
  const UINT16 type = control->ControlType & kControlTypeMask;
  if (type == kControlDate || type == kControlTime) {
    EFI_TIME time{};
    if (EFI_ERROR(ReadDateTimeValue(control, &time))) return u"";
    CHAR16* text = nullptr;
    FormatTypedValue(&time, &text, type == kControlDate ? kValueDate : kValueTime, kDisplaySignedDecimal);
    return Copy(text);
  }
  const UINTN width = GetQuestionStorageWidth(control->QuestionOp);
  UINT64 value = 0;
  if (width == 0 || width > sizeof value ||
      EFI_ERROR(GetCachedValue(control->VariableIndex,
                               GetQuestionVarOffsetForHandle(control->QuestionOp, control->HiiHandle), width, &value,
                               FALSE)))
    return u"";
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
  if (!EFI_ERROR(GetControlOptions(control, &package, &ids, &values, &count, &callback, &question))) {
    for (UINTN i = 0; i < count; ++i) {
      if (values[i] != value) continue;
      text = Copy(GetStringInCurrentLanguage(package, ids[i], nullptr));
      break;
    }
  }
  FreePoolAndClear(&ids);
  FreePoolAndClear(&values);
  return text;
}

// A layout table's rows for one node, built into a list and applied.
struct Attribute {
  UINT32 id;
  UINT64 value;
};
void Apply(CWidgetBase* widget, std::initializer_list<Attribute> attributes) {
  std::vector<LayoutAttributeRow> rows;
  for (const Attribute& a : attributes) {
    LayoutAttributeRow row{1, a.id, {}};
    std::memcpy(row.Value, &a.value, sizeof a.value);
    rows.push_back(row);
  }
  rows.push_back({1, 0, {}});
  LayoutAttribute* list = nullptr;
  if (EFI_ERROR(BuildLayoutAttributeList(&list, rows.data()))) return;
  widget->ApplyAttributes(list);
  FreeLayoutAttributeList(&list);
}

// The owner of the page's widgets: the row events go to the log, Escape ends the session.
VOID EFIAPI OnTestPageEvent(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  TestPage* shown = gShown;
  if (shown == nullptr || Event == nullptr) return;
  const UINTN index = reinterpret_cast<UINTN>(Record);
  const bool row = index >= 1 && index <= shown->rows.size();
  const std::string prompt = row ? Narrow(shown->rows[index - 1].setting.prompt) : "";
  switch (Event->Kind) {
    case kEventFocusIn:
      if (row) shown->Note("focus in " + prompt);
      return;
    case kEventFocusOut:
      if (row) shown->Note("focus out " + prompt);
      return;
    case kEventActivate:
      if (row) shown->Note("activate " + prompt);
      return;
    default: break;
  }
  // A key that no widget took, from the page (its data is the consumed byte).
  if (row || Record != nullptr || Data == nullptr) return;
  if (Event->Kind == KeyActionAbort) {
    shown->Note("leave");
    if (CEventManager* manager = GetEventManager()) manager->MainStop = 1;
    *static_cast<UINT8*>(Data) = 1;
    return;
  }
  shown->Note("key " + std::to_string(Event->Kind));
}

}  // namespace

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
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(i, j, &control)) || control == nullptr || !IsIfrQuestionOp(control->QuestionOp))
        continue;
      const UINT8 level = GetControlConditionState(control);
      if (level == kConditionSuppressed) continue;
      FormSetting setting;
      setting.prompt = Copy(GetStringInCurrentLanguage(handle, GetIfrPromptStringId(control->QuestionOp), nullptr));
      setting.value = ValueText(control);
      setting.grayed = level == kConditionGrayedOut;
      settings->push_back(setting);
    }
    return true;
  }
  return false;
}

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
  page->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
  page->SetState(kWidgetNormal);
  CControl* content = page->GetChildParentView();
  // The form's title in the board's bold font (its second interface font).
  titleText_ = PoolText(form);
  title = new CTextLabel(content);
  CControl* titleControl = title->GetControl();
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
  logo->SetWidth(CachedBitmapWidth(logo->GetImageBitmap()));
  logo->SetHeight(CachedBitmapHeight(logo->GetImageBitmap()));
  logo->SetShowImage(1);
  // The rows under the logo.
  const INT32 logoBottom = kTestPageLogoY + CachedBitmapHeight(logo->GetImageBitmap()) * INT32(kLayoutDesignHeight) /
                                                (Session.height > 0 ? Session.height : INT32(kLayoutDesignHeight));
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
  gShown = this;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    auto* record = reinterpret_cast<UiElementNode*>(i + 1);
    row.prompt->SetElementNode(record);
    row.prompt->SetEventCallback(reinterpret_cast<VOID*>(&OnTestPageEvent));
    row.prompt->SetAuxValue(kValueString);
    row.prompt->SetRowText(PoolText(row.setting.prompt));
    row.prompt->SetState(row.setting.grayed ? kWidgetDisabled : kWidgetNormal);
    row.prompt->RegisterFocusable();
    row.value->SetAuxValue(kValueString);
    row.value->BindEngineData(PoolText(row.setting.value));
    row.value->SetState(kWidgetNormal);
  }
  FocusFirstControl(manager);
  return EFI_SUCCESS;
}

void TestPage::Destroy() {
  if (page != nullptr && page->GetControl() != nullptr && page->GetControl()->GetParent() != nullptr)
    page->GetControl()->GetParent()->RemoveChild(page->GetControl());
  page = nullptr;
  title = nullptr;
  logo = nullptr;
  rows.clear();
  if (gShown == this) gShown = nullptr;
  FreePoolAndClear(&titleText_);
}

EFI_STATUS LoadFormsModel() {
  EFI_STATUS status = ParseAllFormPackages();
  if (EFI_ERROR(status)) return status;
  LoadDefaultOrders();
  status = BuildVariableCache(&VariableCache, nullptr);
  BuildLanguageTable();
  return status;
}

EFI_STATUS EFIAPI RunTestPageSetup() {
  // As the setup's entry: the graphics prepared (its entry reported once), the request taken.
  PrepareGraphicsModeOnce();
  SetupRequested = 0;
  GraphicalSession session;
  EFI_STATUS status = session.Open();
  if (EFI_ERROR(status)) {
    session.Close();
    return status;
  }
  status = LoadFormsModel();
  TestPage page;
  if (!EFI_ERROR(status)) status = page.Build(session);
  if (!EFI_ERROR(status)) RunMessageLoop(GetEventManager());
  LastLog() = page.log();
  page.Destroy();
  session.Close();
  SendStatusCode(EFI_PROGRESS_CODE, kStatusCodeSetupLeft);
  return status;
}

void InstallTestPageSetup() { FormsUi.EnterGraphicalSetup = RunTestPageSetup; }

TestPage* ShownTestPage() { return gShown; }

std::vector<std::string> LastTestPageLog() { return LastLog(); }

}  // namespace sim
