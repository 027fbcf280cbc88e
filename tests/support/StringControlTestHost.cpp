/*
 * Builds the data that string and password controls work on: string packages in the HII database,
 * a variable table laid out by hand with its variables in the store, and question ops encoded into
 * buffers that stay put. A test installs strings and variables first, makes an op, and ties it to
 * a variable index with RecordFor. An edited value then goes through StoreFromCookie into the
 * value cache and through SaveCachedVariable into the store, where StoredBytes reads it back.
 * Records and SetupData point straight into this code's buffers, so those must outlive every use
 * by the driver.
 */
#include "tests/support/StringControlTestHost.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "EngineServices.h"
#include "engine/base/BaseLib.h"
#include "engine/hii/HiiStrings.h"
#include "engine/model/QuestionAccess.h"
#include "engine/model/SetupData.h"
#include "engine/values/PasswordEncoding.h"
#include "engine/values/VariableCache.h"
#include "textui/TextControl.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"
#include "uefi/Protocol/HiiString.h"

namespace stringhost {

namespace {

constexpr EFI_GUID kVariableGuid = {0x5EED0207, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormStringsGuid = {0x5EED0207, 0x0002, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};

// Elements of 8 bytes keep the table aligned for its records, although it is filled byte by byte.
std::vector<UINT64> gVariableTable;
// Each op has a heap buffer of its own, so growth of this list does not move the bytes that
// earlier callers of Keep point to.
std::vector<std::unique_ptr<std::vector<UINT8>>> gOps;

EFI_HII_DATABASE_PROTOCOL* Database() {
  VOID* found = nullptr;
  PlatformServices.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found);
  return static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
}

// Strings are read in en-US: the platform language, as set up.
void SetEnglish() {
  static const char kEnglish[] = "en-US";
  // Attributes 7 are non-volatile, boot service and runtime access; the size of 6 counts the
  // terminating zero. The caches are cleared after the write, so that no language cached earlier
  // stays in use.
  PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(u"PlatformLang"),
                                                const_cast<EFI_GUID*>(&gEfiGlobalVariableGuid), 7, sizeof(kEnglish),
                                                const_cast<char*>(kEnglish));
  SetCurrentLanguageCache(nullptr);
  FreePlatformLanguageCache();
}

// Gives null when the database refuses the list. The list bytes are needed just for the call, as
// NewPackageList copies the packages into the database.
EFI_HII_HANDLE Register(const std::vector<UINT8>& list, EFI_HANDLE driver = nullptr) {
  LocateHiiProtocols();
  SetEnglish();
  EFI_HII_HANDLE handle = nullptr;
  EFI_STATUS status = Database()->NewPackageList(
      Database(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), driver, &handle);
  return EFI_ERROR(status) ? nullptr : handle;
}

// These sizes go both into the table's records and into the zeroed variables in the store, so the
// two agree.
UINT16 VariableSize(UINT32 index) {
  if (index == kPasswordVariable) return kPasswordRecordSize;
  if (index == kDiskVariable) return 146;
  if (index == kFormVariable) return 96;
  return 16;
}

// One digit is appended, which suits indexes 0 to 9: index 9 gives TestVariable9, while an index
// of 10 would give a colon instead of a digit.
std::u16string VariableName(UINT32 index) {
  if (index == kPasswordVariable) return u"QAVKROSetup";
  return u"TestVariable" + std::u16string(1, static_cast<char16_t>(u'0' + index));
}

UINT8* Keep(const tools::Bytes& bytes) {
  gOps.push_back(std::make_unique<std::vector<UINT8>>(bytes.begin(), bytes.end()));
  return gOps.back()->data();
}

}  // namespace

// A package file that cannot be read gives an empty list and leaves DriverHiiHandle null; the call
// itself reports nothing.
void InstallDriverStrings() {
  std::ifstream file(FWSETUP_BINARY_DIR "/DriverStrings.hpk", std::ios::binary);
  std::vector<UINT8> list((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DriverHiiHandle = list.empty() ? nullptr : Register(list);
}

EFI_HII_HANDLE InstallFormStrings(const std::vector<std::pair<EFI_STRING_ID, std::u16string>>& strings,
                                  EFI_HANDLE Driver) {
  tools::StringPackageBuilder en("en-US");
  // Id 1 holds the language's name, so the caller's strings belong at 2 and above.
  en.LanguageName(1).Set(1, u"English");
  for (const auto& [id, text] : strings) en.Set(id, text);
  tools::Bytes list = tools::PackageListBuilder(kFormStringsGuid).Add(en.Package()).Build();
  return Register(std::vector<UINT8>(list.begin(), list.end()), Driver);
}

std::u16string StringText(EFI_HII_HANDLE handle, EFI_STRING_ID id) {
  VOID* found = nullptr;
  PlatformServices.BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found);
  auto* strings = static_cast<EFI_HII_STRING_PROTOCOL*>(found);
  // The buffer starts out as "?", which is what comes back when GetString fails without writing to
  // it. It has room for 127 characters and the terminator.
  CHAR16 text[128] = {u'?', 0};
  UINTN size = sizeof text;
  if (strings == nullptr) return u"?";
  strings->GetString(strings, "en-US", handle, id, text, &size, nullptr);
  return text;
}

// Lays out the table as a count, one 32-bit offset per variable, padding, then the records.
// Calling it again refills the same vector and may move it, so pointers into the old table must
// not be kept.
void InstallVariables() {
  // The head is rounded up to 8 bytes so that the records start aligned: 4 + 4 * 10 = 44 becomes
  // 48.
  const size_t head = (4 + 4 * kVariableCount + 7) / 8 * 8;
  const size_t record = sizeof(SetupVariableRecord);
  // The division drops a remainder, and the extra element makes room for it.
  gVariableTable.assign((head + record * kVariableCount) / 8 + 1, 0);
  UINT8* table = reinterpret_cast<UINT8*>(gVariableTable.data());
  const UINT32 count = kVariableCount;
  memcpy(table, &count, 4);
  for (UINT32 i = 0; i < kVariableCount; i++) {
    // Offsets count from the start of the table, not from the end of the head.
    const UINT32 offset = static_cast<UINT32>(head + record * i);
    memcpy(table + 4 + 4 * i, &offset, 4);
    SetupVariableRecord variable{};
    variable.Guid = kVariableGuid;
    std::u16string name = VariableName(i);
    memcpy(variable.Name, name.c_str(), (name.size() + 1) * sizeof(CHAR16));
    variable.Size = VariableSize(i);
    memcpy(table + offset, &variable, record);
    std::vector<UINT8> zeros(variable.Size, 0);
    PlatformServices.RuntimeServices->SetVariable(variable.Name, const_cast<EFI_GUID*>(&kVariableGuid), 7, zeros.size(),
                                                  zeros.data());
  }
  SetupData.VariableTable = table;
  VariableCache = AllocateVariableSet(kVariableCount);
}

// An empty result stands for any failure of GetVariable: a missing variable, or one larger than
// the 4096-byte buffer.
std::vector<UINT8> StoredBytes(UINT32 index) {
  std::u16string name = VariableName(index);
  std::vector<UINT8> bytes(4096);
  UINTN size = bytes.size();
  UINT32 attributes = 0;
  if (EFI_ERROR(PlatformServices.RuntimeServices->GetVariable(
          const_cast<CHAR16*>(name.c_str()), const_cast<EFI_GUID*>(&kVariableGuid), &attributes, &size, bytes.data())))
    return {};
  bytes.resize(size);
  return bytes;
}

// Reads the whole variable, patches it and writes it back, since the store has no partial write.
// Bytes past the end make it grow: 4 bytes at offset 14 of a 16-byte variable leave 18 bytes.
void StoreBytes(UINT32 index, UINTN offset, const std::vector<UINT8>& bytes) {
  std::vector<UINT8> value = StoredBytes(index);
  if (value.size() < offset + bytes.size()) value.resize(offset + bytes.size(), 0);
  memcpy(value.data() + offset, bytes.data(), bytes.size());
  std::u16string name = VariableName(index);
  PlatformServices.RuntimeServices->SetVariable(const_cast<CHAR16*>(name.c_str()),
                                                const_cast<EFI_GUID*>(&kVariableGuid), 7, value.size(), value.data());
  // Dropping the entry also discards edits that were cached but not yet saved.
  if (VariableCache != nullptr) {
    FreePoolAndClear(&VariableCache[index].Buffer);
    VariableCache[index].Size = 0;
  }
}

// The cache entry is passed as it stands and is not loaded first, so a value must have been cached
// before.
void SaveCachedVariable(UINT32 index) {
  WriteVariableByIndex(index, VariableCache[index].Buffer, VariableCache[index].Size);
}

// InstallVariables must have run, because the cache pointer is used unchecked; an entry that holds
// no buffer gives an empty result.
std::vector<UINT8> CachedBytes(UINT32 index) {
  const VariableCacheEntry& entry = VariableCache[index];
  if (entry.Buffer == nullptr) return {};
  return std::vector<UINT8>(entry.Buffer, entry.Buffer + entry.Size);
}

VOID EFIAPI StoreFromCookie(VOID* Context, VOID* Object, VOID* Cookie) {
  const auto* data = static_cast<const ControlCallbackData*>(Cookie);
  const auto* control = static_cast<const TextControl*>(Object);
  const auto* record = reinterpret_cast<const SetupControlRecord*>(&control->Record);
  CHAR16* value = static_cast<CHAR16*>(data->ValuePointer);
  if (IsEncodedPasswordControl(record)) {
    CHAR16* encoded = EncodePasswordCopy(value, data->ValueWidth);
    SetCachedValue(data->FirstValue, data->ValueOffset, data->ValueWidth, encoded);
    // EncodePasswordCopy may hand back the value itself, which belongs to the caller. A separate
    // copy is wiped before it is freed, so that no encoded password stays behind in pool memory.
    if (encoded != value) {
      SecureZeroMem(encoded, data->ValueWidth);
      FreePoolAndClear(&encoded);
    }
  } else {
    SetCachedValue(data->FirstValue, data->ValueOffset, data->ValueWidth, value);
  }
}

SetupControlRecord RecordFor(UINT8* op, UINT16 type, UINT32 variable, UINT64 handle, UINT32 flags) {
  SetupControlRecord record{};
  record.HiiHandle = handle;
  record.VariableIndex = variable;
  // An IFR question op holds its id little-endian in bytes 6 and 7, after the op header, prompt
  // and help: 01 20 gives 0x2001. Other ops keep id 0.
  if (IsIfrQuestionOp(op)) record.QuestionId = static_cast<UINT16>(op[6] | (op[7] << 8));
  record.ControlType = type;
  record.Flags = kControlFlagParsed | flags;
  record.QuestionOp = op;
  return record;
}

// The question id is fixed, so two string ops on one page share 0x2001 and differ by prompt,
// sizes, offset and flags.
UINT8* StringOp(EFI_STRING_ID prompt, UINT8 minSize, UINT8 maxSize, UINT16 offset, UINT8 flags) {
  tools::IfrBuilder ifr;
  ifr.String(
      {.prompt = prompt, .help = 0, .questionId = 0x2001, .varStoreId = 1, .varStoreInfo = offset, .flags = flags},
      minSize, maxSize);
  return Keep(ifr.Ops());
}

UINT8* PasswordOp(EFI_STRING_ID prompt, UINT16 minSize, UINT16 maxSize, UINT16 offset) {
  tools::IfrBuilder ifr;
  ifr.Password({.prompt = prompt, .help = 0, .questionId = 0x2002, .varStoreId = 1, .varStoreInfo = offset}, minSize,
               maxSize);
  return Keep(ifr.Ops());
}

UINT8* SubtitleOp(EFI_STRING_ID prompt) {
  tools::IfrBuilder ifr;
  ifr.Subtitle(prompt, 0);
  return Keep(ifr.Ops());
}

// Pointers returned by the op makers, and the QuestionOp of records made from them, dangle after
// this.
void FreeOps() { gOps.clear(); }

// SetupData.VariableTable is not reset here, so nothing may read through it until InstallVariables
// has run again.
void Cleanup() {
  FreeOps();
  gVariableTable.clear();
}

}  // namespace stringhost
