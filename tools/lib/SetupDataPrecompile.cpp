/*
 * Runs the engine's form package parser in a hosted process and turns its results into the
 * description that BuildSetupData lays out. The description's variables and formsets are first
 * loaded into the parser's tables; after the parse, variables, formsets and pages are copied back,
 * with op pointers turned into offsets. The parser keeps its state in globals, so the service
 * tables are swapped in around the run and runs must not overlap.
 */
#include "tools/lib/SetupDataPrecompile.h"

#include <cstring>
#include <vector>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/ifr/IfrParser.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "platform/Platform.h"

namespace tools {
namespace {

// The package list handle the parse sees; nothing looks it up in the HII database.
constexpr UINT64 kPrecompileHandle = 0x1000;

// The record starts zeroed and at most kVariableNameChars - 1 characters are copied, so the name
// stays NUL-terminated; a longer one is cut.
SetupVariableRecord ToRecord(const SetupVariable& variable) {
  SetupVariableRecord record = {};
  record.Guid = variable.guid;
  for (size_t i = 0; i < variable.name.size() && i + 1 < kVariableNameChars; i++) record.Name[i] = variable.name[i];
  record.Attributes = variable.attributes;
  record.VarStoreId = variable.varStoreId;
  record.Flags = variable.flags;
  record.NameStringId = variable.nameStringId;
  record.Size = variable.size;
  return record;
}

SetupVariable FromRecord(const SetupVariableRecord& record) {
  SetupVariable variable;
  variable.guid = record.Guid;
  for (size_t i = 0; i < kVariableNameChars && record.Name[i] != 0; i++) variable.name.push_back(record.Name[i]);
  variable.attributes = record.Attributes;
  variable.varStoreId = static_cast<uint16_t>(record.VarStoreId);
  variable.flags = record.Flags;
  variable.nameStringId = record.NameStringId;
  variable.size = record.Size;
  return variable;
}

SetupControl FromControl(const SetupControlRecord& control, const UINT8* package) {
  SetupControl out;
  out.variableIndex = control.VariableIndex;
  out.questionId = control.QuestionId;
  out.controlType = control.ControlType;
  out.pageId = control.PageId;
  out.destinationPageId = control.DestinationPageId;
  out.flags = control.Flags;
  out.helpStringId = control.HelpStringId;
  out.promptStringId = control.PromptStringId;
  out.staticKey = control.StaticKey;
  out.scopeOrdinal = control.ScopeOrdinal;
  int64_t question = control.QuestionOp != nullptr ? control.QuestionOp - package : 0;
  int64_t condition = control.ConditionOp != nullptr ? control.ConditionOp - package : 0;
  out.questionOpOffset = static_cast<uint64_t>(question);
  // The condition is relative to the question, and an op that encloses the question comes before
  // it. A condition at 0x80 with its question at 0xA0 gives -0x20, stored as 0xFFFFFFFFFFFFFFE0;
  // adding it to the question's offset modulo 2^64 gives 0x80 again.
  out.conditionOpOffset = static_cast<uint64_t>(condition - question);
  out.valueWidth = control.SlotWidth;
  const UINT8* slots = control.Slots;
  UINTN w = control.SlotWidth;
  if (w != 0) {
    out.manufacturingDefault.assign(slots, slots + w);
    out.standardDefault.assign(slots + w, slots + 2 * w);
    for (UINTN i = 0; i < control.DefaultCount; i++) {
      // Entries of an id and a value follow the two slots: with w = 1, entry 1 starts at 2 + 3 =
      // 5. The id can thus sit at an odd address, hence the memcpy.
      const UINT8* at = slots + 2 * w + i * (w + 2);
      SetupControl::Default entry;
      std::memcpy(&entry.id, at, sizeof(entry.id));
      entry.value.assign(at + 2, at + 2 + w);
      out.defaults.push_back(std::move(entry));
    }
  }
  return out;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Runs the parse and turns its buffers into the description's pages.
bool ParseInto(const Bytes& formsPackage, SetupDataDescription* description, std::string* error) {
  // The GUID is read at 6, behind the 4-byte package header and the 2-byte op header, and ends at
  // 22, inside the 26 bytes asked for here.
  if (formsPackage.size() < 4 + 22) {
    *error = "the form package is too short";
    return false;
  }
  EFI_GUID formsetGuid;
  std::memcpy(&formsetGuid, formsPackage.data() + 6, sizeof(formsetGuid));

  // The parse starts as the full parse leaves it: the static variables and formsets, an empty
  // page 0, and the package's formset counted as precompiled (so its top page is no external one).
  for (const SetupVariable& variable : description->variables) {
    SetupVariableRecord record = ToRecord(variable);
    if (EFI_ERROR(AppendVariableRecord(&record))) {
      *error = "out of memory";
      return false;
    }
  }
  if (description->formsets.empty()) description->formsets.push_back({.guid = description->formsetGuid});
  for (const SetupFormset& formset : description->formsets) {
    FormsetGuidEntry entry = {formset.guid, formset.classId, formset.subclass};
    AddFormsetGuid(&entry);
  }
  SetupPageRecord page0 = {};
  AppendToBuffer(&ParseTables.Page0, &ParseTables.Page0Capacity, &ParseTables.Page0Used, &page0, sizeof(page0));
  PrecompiledFormsetGuids = static_cast<EFI_GUID*>(AllocateZeroedBuffer(sizeof(EFI_GUID)));
  PrecompiledFormsetGuids[0] = formsetGuid;
  PrecompiledFormsetGuidCount = 1;

  FormsetPackageEntry entry = {};
  // The parser gets its own pool copy, and the control records point into it. It has to stay alive
  // until FromControl has subtracted its address from those pointers.
  entry.FormPackage = static_cast<UINT8*>(AllocateBuffer(formsPackage.size()));
  std::memcpy(entry.FormPackage, formsPackage.data(), formsPackage.size());
  entry.HiiHandle = kPrecompileHandle;
  GetFormsetClassSubclass(&entry);
  EFI_STATUS status = ParseFormPackage(&entry);
  bool ok = !EFI_ERROR(status);
  if (!ok) *error = std::string("the form package does not parse: ") + StatusToName(status);

  if (ok) {
    // Variables: those the parse bound keep their index; new ones follow.
    UINT32 variables = GetParseVariableCount();
    // Indices have to match the parser's, because controls refer to variables by variableIndex.
    // With two static variables and three parsed, 0 and 1 are overwritten and 2 is pushed.
    for (UINT32 i = 0; i < variables; i++) {
      SetupVariable variable = FromRecord(*GetParseVariableRecord(i));
      if (i < description->variables.size())
        description->variables[i] = variable;
      else
        description->variables.push_back(variable);
    }
    UINT32 formsets = GetParseFormsetCount();
    for (UINT32 k = 0; k < formsets; k++) {
      const FormsetGuidEntry* parsed = GetParseFormsetEntry(k);
      if (k >= description->formsets.size()) {
        description->formsets.push_back({.guid = parsed->Guid, .classId = parsed->Class, .subclass = parsed->Subclass});
      }
      // Index 0 is left out because BuildSetupData records package lengths only from formset 1 on.
      if (k != 0 && SameGuid(parsed->Guid, formsetGuid)) {
        description->formsets[k].packageLength = static_cast<uint32_t>(formsPackage.size());
      }
    }

    // Pages from 1 on as parsed; page 0 holds one REF per top-level page.
    description->pages.clear();
    description->pages.push_back({});
    UINT32 pages = GetParsePageCount();
    uint64_t rootOpOffset = kGeneratedRootHeaderSize;
    for (UINT32 j = 1; j < pages; j++) {
      const SetupPageRecord* record = GetParsePageRecord(j);
      // The handles of pages and controls stay 0, so kPrecompileHandle does not end up in the
      // built data.
      SetupPage page;
      page.formsetIndex = record->FormsetIndex;
      page.formId = record->FormId;
      page.titleStringId = record->TitleStringId;
      page.pageId = static_cast<uint16_t>(j);
      page.parentPageId = record->ParentPageId;
      page.flags = record->Flags;
      for (UINT32 c = 0; c < record->ControlCount; c++) {
        const auto* control = reinterpret_cast<const SetupControlRecord*>(ControlBlob + record->ControlOffsets[c]);
        page.controls.push_back(FromControl(*control, entry.FormPackage));
      }
      if (page.parentPageId == 0) {
        SetupControl link;
        link.controlType = kControlRef;
        link.destinationPageId = static_cast<uint16_t>(j);
        link.flags = kControlFlagParsed;
        link.promptStringId = page.titleStringId;
        link.questionOpOffset = rootOpOffset;
        // Each link's op follows the previous one, so the third link gets kGeneratedRootHeaderSize
        // + 2 * kRootRefOpSize. Pages with a parent use up no offset.
        rootOpOffset += kRootRefOpSize;
        description->pages[0].controls.push_back(std::move(link));
      }
      description->pages.push_back(std::move(page));
    }
  }

  // Runs after a failed parse as well. The description holds copies by now, so nothing in it
  // refers to the buffers released here.
  CloseRefreshEvents(nullptr);
  FreeParsedTables();
  FreePoolAndClear(&entry.FormPackage);
  FreePoolAndClear(&PrecompiledFormsetGuids);
  PrecompiledFormsetGuidCount = 0;
  return ok;
}

}  // namespace

// Both description and error must be non-null. The description supplies the static variables and
// formsets and is changed in place; its earlier pages are replaced on success. A platform that is
// already running is used and left running, and only one started here is stopped.
bool PrecompileFormPackage(const Bytes& formsPackage, SetupDataDescription* description, std::string* error) {
  bool started = !hosted::PlatformRunning();
  if (started) hosted::PlatformStart({});
  EngineServiceSet savedEngine = EngineServices;
  PlatformServiceSet savedPlatform = PlatformServices;
  EngineServices.SystemTable = hosted::SystemTable();
  EngineServices.BootServices = hosted::BootServices();
  EngineServices.RuntimeServices = hosted::RuntimeServices();
  PlatformServices.SystemTable = hosted::SystemTable();
  PlatformServices.BootServices = hosted::BootServices();
  PlatformServices.RuntimeServices = hosted::RuntimeServices();

  bool ok = ParseInto(formsPackage, description, error);

  EngineServices = savedEngine;
  PlatformServices = savedPlatform;
  if (started) hosted::PlatformStop();
  return ok;
}

}  // namespace tools
