/*
 * Starts the demo board's driver and lets tests reach the recorder's forms, values and stores.
 * StartDemo comes first: it parses the form packages into the pages, controls and variable records
 * that the lookups search, then fills the variable cache. Cached and Cache work on that cache,
 * while StoredVariable reads the variable store, so a test can tell an edited value from a saved
 * one.
 */
#include "tests/support/RecorderHost.h"

#include <cstring>

#include "EngineServices.h"
#include "engine/hii/LanguageTable.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormValues.h"
#include "engine/model/FormsModel.h"
#include "engine/model/SetupData.h"
#include "engine/values/VariableCache.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"

namespace recorderhost {

using namespace board::forms;

namespace {

// Both GUID and name must match; UINT32_MAX means that no record does.
UINT32 IndexOf(const EFI_GUID& guid, const char16_t* name) {
  for (UINT32 i = 0; i < GetVariableCount(); i++) {
    const SetupVariableRecord* record = GetVariableRecord(i);
    if (record != nullptr && record->Guid == guid && std::u16string(record->Name) == name) return i;
  }
  return UINT32_MAX;
}

}  // namespace

EFI_STATUS StartDemo() {
  EFI_STATUS status = sim::StartDriver("demo").status;
  if (EFI_ERROR(status)) return status;
  status = ParseAllFormPackages();
  if (EFI_ERROR(status)) return status;
  // The boot manager builds it at boot; callbacks of texts need it for their temporary strings.
  BuildLanguageTable();
  status = BuildVariableCache(&VariableCache, nullptr);
  // Cleared after the parsing and caching, so that whatever these steps recorded does not show up
  // in a test's own log.
  RecorderLog().clear();
  RecorderRoutes().clear();
  RecorderFaults().clear();
  return status;
}

UINT32 Page(EFI_FORM_ID form) {
  const UINT64 handle = reinterpret_cast<UINT64>(HiiHandle(Driver::Recorder));
  for (UINT32 p = 0; p < GetPageCount(); p++) {
    SetupPageRecord* page = nullptr;
    // The package handle is compared as well, since form ids are unique only within a form set.
    if (!EFI_ERROR(GetPageRecord(p, &page)) && page->HiiHandle == handle && page->FormId == form) return p;
  }
  return UINT32_MAX;
}

SetupControlRecord* Question(EFI_QUESTION_ID id) {
  // The main form is searched first, so its control wins if both hold the id. A form without a
  // page is skipped, and the inner loop ends when GetPageControl fails. Controls without a
  // question opcode are passed over.
  for (EFI_FORM_ID form : {kRecorderForm, kRecorderDetailsForm}) {
    UINT32 page = Page(form);
    SetupControlRecord* control = nullptr;
    for (UINT32 i = 0; page != UINT32_MAX && !EFI_ERROR(GetPageControl(page, i, &control)); i++) {
      if (control->QuestionOp != nullptr && control->QuestionId == id) return control;
    }
  }
  return nullptr;
}

UINT32 DataIndex() { return IndexOf(gRecorderFormsetGuid, u"RecorderData"); }
UINT32 VarIndex() { return IndexOf(kRecorderVariableGuid, kRecorderVariableName); }

// A failed read gives an empty vector, which sets it apart from a value of zeros.
std::vector<UINT8> Cached(UINT32 index, UINTN offset, UINTN width) {
  std::vector<UINT8> bytes(width, 0);
  if (EFI_ERROR(GetCachedValue(index, offset, width, bytes.data(), FALSE))) return {};
  return bytes;
}

void Cache(UINT32 index, UINTN offset, const std::vector<UINT8>& bytes) {
  SetCachedValue(index, offset, bytes.size(), bytes.data());
}

// The id must belong to one of the two forms Question searches, as its result is passed on
// unchecked.
UINTN OffsetOf(EFI_QUESTION_ID id) { return GetQuestionValueOffset(Question(id)); }
UINTN WidthOf(EFI_QUESTION_ID id) { return GetQuestionValueWidth(Question(id)); }

// Empty both for a missing variable and for one without data.
std::vector<UINT8> StoredVariable() {
  auto variable = hosted::variables::Find(kRecorderVariableGuid, kRecorderVariableName);
  return variable ? variable->data : std::vector<UINT8>();
}

// The cache is rebuilt last, after both the recorder's store and its variable have been zeroed.
void ResetStores() {
  RecorderStore().assign(kRecorderStoreSize, 0);
  std::vector<UINT8> zeros(kRecorderVariableSize, 0);
  PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(kRecorderVariableName),
                                                const_cast<EFI_GUID*>(&kRecorderVariableGuid),
                                                kRecorderVariableAttributes, zeros.size(), zeros.data());
  BuildVariableCache(&VariableCache, nullptr);
}

// Text is padded with zeros or cut to width bytes: "AB" in 8 bytes is 41 00 42 00 and four zeros,
// while in 4 bytes it has no terminator.
std::vector<UINT8> TextField(const std::u16string& text, UINTN width) {
  std::vector<UINT8> bytes(width, 0);
  std::memcpy(bytes.data(), text.data(), std::min(width, text.size() * sizeof(char16_t)));
  return bytes;
}

}  // namespace recorderhost
