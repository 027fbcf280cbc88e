// The board's HII drivers: Config Access of every formset and their installation.
#include "board/forms/FormDrivers.h"

#include <cstring>
#include <map>
#include <string>

#include "board/forms/DefaultsStores.h"
#include "board/forms/DriverSupport.h"
#include "board/forms/FormStrings.h"
#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/FormBrowser2.h"
#include "uefi/Protocol/HiiString.h"

namespace board::forms {
namespace {

using internal::DriverSlot;
using internal::Slot;
using internal::SlotOf;
using tools::IfrValue;

// Must spell the same name as the buffer store in BuildRecorderPackageList, because requests are
// matched against it by their NAME digits.
constexpr char16_t kRecorderStoreName[] = u"RecorderData";

bool gInstalled = false;
// The flag alone is not enough: it is still true after a new boot has begun, when the slots hold
// handles of the old one.
uint64_t gInstalledBoot = 0;  // the boot the drivers were installed in

const char* DriverName(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  const DriverSlot* slot = SlotOf(This);
  if (slot == nullptr) return "unknown";
  switch (slot->id) {
    case Driver::Setup: return "Setup";
    case Driver::NetworkStack: return "NetworkStack";
    case Driver::Lighting: return "Lighting";
    case Driver::Recorder: return "Recorder";
    case Driver::Dynamic: return "Dynamic";
    case Driver::Health: return "Health";
  }
  return "unknown";
}

// Every callback is a "board.callback" event, so that a run shows what each driver was told: the
// browser action's number, the question, and the value as the driver got it (Width bytes of it,
// as a little-endian number; longer ones as hex digits; none when the type does not tell a size).
void LogCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                 UINT8 Type, const EFI_IFR_TYPE_VALUE* Value, size_t Width) {
  hosted::LogEvent event("board.callback");
  event.Str("driver", DriverName(This)).Num("question", QuestionId).Num("action", Action).Num("type", Type);
  if (Value == nullptr || Width == 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Value);
  if (Width <= sizeof(uint64_t)) {
    uint64_t number = 0;
    // The first byte is the lowest: with Width 2 the bytes 2c 01 give 0x2c + 0x100 = 300.
    for (size_t i = 0; i < Width; ++i) number |= uint64_t(bytes[i]) << (8 * i);
    event.Num("value", static_cast<int64_t>(number));
    return;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Here the digits follow the order in memory, so bytes 01 02 03 come out as "010203" and are not
  // to be read as one number.
  for (size_t i = 0; i < Width; ++i) hex += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  event.Str("value", hex);
}

EFI_STATUS EFIAPI NoCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                             EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                             EFI_BROWSER_ACTION_REQUEST*) {
  hosted::ServiceEntry entry("ConfigAccess.Callback", hosted::kActs);
  // The call is logged before it is turned down, so a run shows it although the driver does
  // nothing with it.
  LogCallback(This, Action, QuestionId, Type, Value, internal::ValueWidth(Type));
  return EFI_UNSUPPORTED;
}

// Config Access of a driver without storage of its own.
EFI_STATUS EFIAPI NoExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, CONST EFI_STRING Request, EFI_STRING* Progress,
                            EFI_STRING* Results) {
  hosted::ServiceEntry entry("ConfigAccess.ExtractConfig", hosted::kActs);
  // Without both outputs nothing can be reported. Otherwise Progress is put at the start of the
  // request, which tells the caller that none of it was handled.
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  *Results = nullptr;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, CONST EFI_STRING Configuration, EFI_STRING* Progress) {
  hosted::ServiceEntry entry("ConfigAccess.RouteConfig", hosted::kActs);
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

// ---- buffer stores kept in UEFI variables ("Setup", "NetworkStackVar") -----------------------------

struct VariableBacked {
  const EFI_GUID* guid;
  const char16_t* name;
  // The size the forms work with. The stored variable may be shorter or longer; ReadStore fits it
  // to this size.
  uint16_t size;
  // Must be the attributes the variable already has, because SetVariable refuses to change those
  // of an existing variable.
  uint32_t attributes;
  // Called when the variable cannot be read, both to seed it and to answer a request.
  std::vector<uint8_t> (*defaults)();
};

// Laid out as the questions of BuildNetworkPackageList: byte 0 the stack and byte 1 IPv4 PXE are
// on, bytes 2 to 4 are off, byte 5 is a wait of 0, byte 6 a count of 1, and byte 7 has no
// question. The form states the same defaults, so change both together.
std::vector<uint8_t> NetworkDefaults() { return {1, 1, 0, 0, 0, 0, 1, 0}; }

const VariableBacked kSetupStore = {&gSetupVariableGuid, kSetupVariableName, kSetupVariableSize,
                                    kSetupVariableAttributes, SetupStandardDefaults};
const VariableBacked kNetworkStore = {&gNetworkStackVariableGuid, kNetworkVariableName, kNetworkVariableSize,
                                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, NetworkDefaults};
// The engine keeps the passwords in it; the board ships it with its quiet-boot mode.
const VariableBacked kPasswordStore = {&gPasswordVariableGuid, u"QAVKROSetup", kPasswordVariableSize,
                                       kSetupVariableAttributes, PasswordRecordDefaults};
std::vector<uint8_t> ExitItemsDefaults() { return {0}; }
// It is not non-volatile, so it lasts no longer than the boot and is seeded again by the next
// installation.
const VariableBacked kExitItemsStore = {&kExitItemsVariableGuid, kExitItemsVariableName, 1,
                                        EFI_VARIABLE_BOOTSERVICE_ACCESS, ExitItemsDefaults};

// The stored bytes at the storage's size; false when the variable cannot be read.
bool ReadStore(const VariableBacked& store, std::vector<uint8_t>* bytes) {
  // The zeros stand for what a shorter variable lacks: 6 stored bytes read into a store of 8 give
  // those 6 and two zeros.
  bytes->assign(store.size, 0);
  UINTN size = store.size;
  UINT32 attributes = 0;
  EFI_STATUS status = hosted::RuntimeServices()->GetVariable(
      const_cast<CHAR16*>(store.name), const_cast<EFI_GUID*>(store.guid), &attributes, &size, bytes->data());
  if (status == EFI_BUFFER_TOO_SMALL) {  // a longer variable: its first bytes are ours
    // The failed call has put the variable's real length into size, so the second read has room
    // for all of it. That length is above store.size, which is why the copy below can take
    // store.size bytes.
    std::vector<uint8_t> longer(size);
    status = hosted::RuntimeServices()->GetVariable(const_cast<CHAR16*>(store.name), const_cast<EFI_GUID*>(store.guid),
                                                    &attributes, &size, longer.data());
    if (!EFI_ERROR(status)) std::memcpy(bytes->data(), longer.data(), store.size);
  }
  // After a failure the bytes are no stored values; the callers put the defaults in their place.
  return !EFI_ERROR(status);
}

EFI_STATUS WriteStore(const VariableBacked& store, std::vector<uint8_t>& bytes) {
  return hosted::RuntimeServices()->SetVariable(const_cast<CHAR16*>(store.name), const_cast<EFI_GUID*>(store.guid),
                                                store.attributes, bytes.size(), bytes.data());
}

EFI_STATUS SeedStore(const VariableBacked& store) {
  std::vector<uint8_t> bytes;
  // A variable that can be read is left as it is, so settings saved in an earlier boot are not
  // overwritten by the defaults.
  if (ReadStore(store, &bytes)) return EFI_SUCCESS;
  bytes = store.defaults();
  return WriteStore(store, bytes);
}

EFI_STATUS ExtractStore(const VariableBacked& store, const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                        CONST EFI_STRING Request, EFI_STRING* Progress, EFI_STRING* Results) {
  DriverSlot* slot = SlotOf(This);
  if (!slot) return EFI_INVALID_PARAMETER;
  // Read anew for each request, so a change made to the variable by someone else shows up in the
  // next answer.
  std::vector<uint8_t> bytes;
  if (!ReadStore(store, &bytes)) bytes = store.defaults();  // not yet written: the defaults stand
  // Null Progress or Results are turned away in ExtractBlock, so there is no check for them here.
  return internal::ExtractBlock(*slot, *store.guid, store.name, bytes.data(), bytes.size(), Request, Progress, Results);
}

EFI_STATUS RouteStore(const VariableBacked& store, const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                      CONST EFI_STRING Configuration, EFI_STRING* Progress) {
  DriverSlot* slot = SlotOf(This);
  if (!slot) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> bytes;
  // The current bytes are the base of the change. A configuration that names one question must not
  // reset the others, and WriteStore writes the whole store.
  if (!ReadStore(store, &bytes)) bytes = store.defaults();
  EFI_STATUS status = internal::RouteBlock(*slot, *store.guid, store.name, &bytes, Configuration, Progress);
  if (EFI_ERROR(status)) return status;
  status = WriteStore(store, bytes);
  // RouteBlock has already moved Progress to the end of the string, so it must be taken back. It
  // cannot be null here, since RouteBlock fails on that.
  if (EFI_ERROR(status)) *Progress = Configuration;  // nothing was stored
  return status;
}

EFI_STATUS EFIAPI SetupExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                               EFI_STRING* Progress, EFI_STRING* Results) {
  hosted::ServiceEntry entry("Setup.ExtractConfig", hosted::kActs);
  return ExtractStore(kSetupStore, This, Request, Progress, Results);
}
EFI_STATUS EFIAPI SetupRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Configuration,
                             EFI_STRING* Progress) {
  hosted::ServiceEntry entry("Setup.RouteConfig", hosted::kActs);
  return RouteStore(kSetupStore, This, Configuration, Progress);
}
// The setup questions need nothing from the driver when they change.
EFI_STATUS EFIAPI SetupCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  hosted::ServiceEntry entry("Setup.Callback", hosted::kActs);
  LogCallback(This, Action, QuestionId, Type, Value, internal::ValueWidth(Type));
  // The browser may pass no ActionRequest, so it is checked before it is written.
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NetworkExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                 EFI_STRING* Progress, EFI_STRING* Results) {
  hosted::ServiceEntry entry("Network.ExtractConfig", hosted::kActs);
  return ExtractStore(kNetworkStore, This, Request, Progress, Results);
}
EFI_STATUS EFIAPI NetworkRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Configuration,
                               EFI_STRING* Progress) {
  hosted::ServiceEntry entry("Network.RouteConfig", hosted::kActs);
  return RouteStore(kNetworkStore, This, Configuration, Progress);
}

std::vector<uint8_t> BuildNetworkPackageList() {
  FormStrings s;
  tools::IfrBuilder ifr;
  // At puts the title under string id 2, the number that the form below uses for its own title.
  ifr.FormSet(kNetworkFormSetGuid,
              s.At(2, {u"Network Stack", u"Pile réseau", u"Netzwerkstapel", u"Pila de red", u"Stack di rete",
                       u"Pilha de rede", u"Сетевой стек", u"网络堆栈", u"ネットワークスタック"}),
              s.Same(u"UEFI network boot support."), {gEfiHiiPlatformSetupFormsetGuid});
  // Attributes, size and name repeat those of kNetworkStore. The browser reads them from here and
  // the driver from there, so they must agree.
  ifr.VarStoreEfi(1, gNetworkStackVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  kNetworkVariableSize, "NetworkStackVar");
  ifr.Form(kNetworkForm, 2);
  EFI_STRING_ID help = s.Same(u"");
  // The question id follows from the byte: offset 3 gives 0x7004. The two numerics below keep the
  // rule by hand, with 0x7006 for byte 5 and 0x7007 for byte 6.
  auto box = [&](uint16_t offset, const Texts& prompt, bool def) {
    ifr.Checkbox({.prompt = s.Add(prompt),
                  .help = help,
                  .questionId = static_cast<EFI_QUESTION_ID>(0x7001 + offset),
                  .varStoreId = 1,
                  .varStoreInfo = offset},
                 def ? EFI_IFR_CHECKBOX_DEFAULT | EFI_IFR_CHECKBOX_DEFAULT_MFG : 0);
  };
  box(0,
      {u"Network Stack", u"Pile réseau", u"Netzwerkstapel", u"Pila de red", u"Stack di rete", u"Pilha de rede",
       u"Сетевой стек", u"网络堆栈", u"ネットワークスタック"},
      true);
  // While the first checkbox is 0, everything down to the matching End is hidden. That checkbox
  // stands before the condition, or it could not be switched on again.
  ifr.SuppressIf().EqIdVal(0x7001, 0);
  box(1,
      {u"IPv4 PXE Support", u"PXE IPv4", u"IPv4-PXE", u"PXE IPv4", u"PXE IPv4", u"PXE IPv4", u"PXE IPv4",
       u"IPv4 PXE 支持", u"IPv4 PXE サポート"},
      true);
  box(2,
      {u"IPv6 PXE Support", u"PXE IPv6", u"IPv6-PXE", u"PXE IPv6", u"PXE IPv6", u"PXE IPv6", u"PXE IPv6",
       u"IPv6 PXE 支持", u"IPv6 PXE サポート"},
      false);
  box(3,
      {u"IPv4 HTTP Support", u"HTTP IPv4", u"IPv4-HTTP", u"HTTP IPv4", u"HTTP IPv4", u"HTTP IPv4", u"HTTP IPv4",
       u"IPv4 HTTP 支持", u"IPv4 HTTP サポート"},
      false);
  box(4,
      {u"IPv6 HTTP Support", u"HTTP IPv6", u"IPv6-HTTP", u"HTTP IPv6", u"HTTP IPv6", u"HTTP IPv6", u"HTTP IPv6",
       u"IPv6 HTTP 支持", u"IPv6 HTTP サポート"},
      false);
  // The closing true goes with the Default and End that follow. The recorder's numerics pass no
  // true and have no End, so adding or removing one means changing the other.
  ifr.Numeric({.prompt = s.Add({u"PXE Boot Wait Time", u"Attente PXE", u"PXE-Wartezeit", u"Espera PXE", u"Attesa PXE",
                                u"Espera PXE", u"Ожидание PXE", u"PXE 等待时间", u"PXE 待機時間"}),
               .help = s.Same(u"Seconds to press Esc before a PXE boot."),
               .questionId = 0x7006,
               .varStoreId = 1,
               .varStoreInfo = 5},
              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 5, 1, true);
  ifr.Default(kDefaultStandard, IfrValue::U8(0)).End();
  ifr.Numeric({.prompt = s.Add({u"Media Detect Count", u"Détections du support", u"Medienerkennungen",
                                u"Detecciones de medio", u"Rilevamenti supporto", u"Detecções de mídia",
                                u"Попыток обнаружения", u"介质检测次数", u"メディア検出回数"}),
               .help = s.Same(u"How often the link is checked."),
               .questionId = 0x7007,
               .varStoreId = 1,
               .varStoreInfo = 6},
              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 1, 50, 1, true);
  ifr.Default(kDefaultStandard, IfrValue::U8(1)).End();
  ifr.End();  // SUPPRESS_IF
  ifr.End();  // FORM
  ifr.End();  // FORM_SET
  tools::PackageListBuilder list(kNetworkFormSetGuid);
  list.Add(ifr.FormsPackage());
  // Taken after the last opcode is made, because each prompt above adds its texts to s on the way.
  for (tools::Bytes& p : s.Packages()) list.Add(std::move(p));
  return list.Build();
}

// ---- the lighting driver: a name/value store ------------------------------------------------------

struct NamedValue {
  uint64_t value;
  // In bytes: it sets how many hex digits are written (two per byte) and how many bits of a routed
  // value are kept.
  unsigned width;
};
std::map<std::u16string, NamedValue>& LightingValues() {
  static std::map<std::u16string, NamedValue> values;
  // An empty map is the sign to load the start values, so clearing it in InstallFormDrivers is a
  // full reset. LightingRoute changes values but removes no name, so a route cannot set off this
  // reload.
  if (values.empty()) values = {{u"Mode", {1, 1}}, {u"Brightness", {80, 1}}, {u"Color", {0x00FF8000, 4}}};
  return values;
}

std::u16string HexNumber(uint64_t value, unsigned width) {
  std::u16string out;
  // The highest digit comes first and leading zeros are kept: 80 with width 1 gives "50",
  // 0x00FF8000 with width 4 gives "00ff8000". The decrement inside the condition lets the unsigned
  // counter reach 0 and stop there.
  for (unsigned i = width * 2; i-- > 0;) out.push_back(u"0123456789abcdef"[(value >> (4 * i)) & 0xF]);
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // No digit has this value, so callers test for a negative result before they use it.
  return -1;
}

EFI_STATUS EFIAPI LightingExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                  EFI_STRING* Progress, EFI_STRING* Results) {
  hosted::ServiceEntry entry("Lighting.ExtractConfig", hosted::kActs);
  DriverSlot* slot = SlotOf(This);
  if (!slot || !Progress || !Results) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  *Results = nullptr;
  size_t pos = 0;
  // A name/value store has no name of its own, so the NAME digits are not compared.
  if (Request && !internal::HeaderMatches(Request, *slot, kLightingFormSetGuid, nullptr, false, &pos))
    return EFI_NOT_FOUND;
  // The answer starts with the caller's own header, letter case and NAME included; for a null
  // request the driver's header is built instead.
  std::u16string out =
      Request ? std::u16string(Request, pos) : internal::HeaderOf(*slot, kLightingFormSetGuid, nullptr);
  std::u16string_view rest = Request ? std::u16string_view(Request + pos) : std::u16string_view();
  auto& values = LightingValues();
  // A bare header asks for all values. The map sorts by name, so at the start the answer ends in
  // "&Brightness=50&Color=00ff8000&Mode=01".
  if (rest.empty() || rest == u"&") {
    for (auto& [name, v] : values) out += u"&" + name + u"=" + HexNumber(v.value, v.width);
  } else {
    while (!rest.empty()) {  // "&Name&Name..."
      size_t start = rest[0] == u'&' ? 1 : 0;
      size_t end = rest.find(u'&', start);
      // For "&Mode&Color" start is 1 and end is 5, so the name is "Mode" and rest becomes "&Color"
      // for the next round.
      std::u16string name(rest.substr(start, end == std::u16string_view::npos ? rest.npos : end - start));
      auto found = values.find(name);
      // One unknown name fails the whole request: Progress goes to the '&' or name where it
      // begins, and Results stays null even if earlier names were found.
      if (found == values.end()) {
        *Progress = Request + (rest.data() - Request);
        return EFI_NOT_FOUND;
      }
      out += u"&" + name + u"=" + HexNumber(found->second.value, found->second.width);
      rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end);
    }
  }
  *Results = internal::PoolString(out);
  // Progress is still at the start of the request here, as nothing was delivered.
  if (!*Results) return EFI_OUT_OF_RESOURCES;
  *Progress = Request ? Request + internal::StrLength(Request) : nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LightingRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Configuration,
                                EFI_STRING* Progress) {
  hosted::ServiceEntry entry("Lighting.RouteConfig", hosted::kActs);
  DriverSlot* slot = SlotOf(This);
  if (!slot || !Progress) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!Configuration) return EFI_INVALID_PARAMETER;
  size_t pos = 0;
  if (!internal::HeaderMatches(Configuration, *slot, kLightingFormSetGuid, nullptr, false, &pos)) return EFI_NOT_FOUND;
  std::u16string_view text(Configuration, internal::StrLength(Configuration));
  // All changes go into a copy that replaces the live values at the end, so an error in a later
  // element leaves the earlier ones unapplied too.
  std::map<std::u16string, NamedValue> changed = LightingValues();
  while (pos < text.size()) {
    if (text[pos] != u'&') break;
    size_t element = pos;
    size_t eq = text.find(u'=', pos);
    size_t end = text.find(u'&', pos + 1);
    if (end == text.npos) end = text.size();
    // The '=' is searched without regard to the next '&', so it may belong to a later element. In
    // "&Mode&Color=1", counted from pos, eq is 11 and end is 5: Mode has no value.
    if (eq == text.npos || eq > end) {
      if (end == pos + 1) break;  // a closing '&'
      *Progress = Configuration + element;
      return EFI_INVALID_PARAMETER;
    }
    std::u16string name(text.substr(pos + 1, eq - pos - 1));
    auto found = changed.find(name);
    // An unknown name gives EFI_NOT_FOUND, while a missing value or a bad digit gives
    // EFI_INVALID_PARAMETER. In each case Progress points to the '&' of the element concerned.
    if (found == changed.end()) {
      *Progress = Configuration + element;
      return EFI_NOT_FOUND;
    }
    uint64_t value = 0;
    size_t digits = end - eq - 1;
    if (digits == 0) {
      *Progress = Configuration + element;
      return EFI_INVALID_PARAMETER;
    }
    for (size_t i = eq + 1; i < end; ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) {
        *Progress = Configuration + element;
        return EFI_INVALID_PARAMETER;
      }
      // Each digit moves the earlier ones up by four bits: "1f4" becomes 1, then 0x1f, then 0x1f4.
      // Beyond 16 digits the first ones are shifted out.
      value = value << 4 | static_cast<uint64_t>(d);
    }
    unsigned bits = found->second.width * 8;
    // The value is cut to its width, so 1f4 routed to the one-byte Brightness is kept as f4.
    // Widths of 64 bits take the other branch because a shift by 64 is undefined.
    found->second.value = bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1);
    pos = end;
  }
  LightingValues() = std::move(changed);
  *Progress = Configuration + text.size();
  return EFI_SUCCESS;
}

std::vector<uint8_t> BuildLightingPackageList() {
  FormStrings s;
  tools::IfrBuilder ifr;
  ifr.FormSet(kLightingFormSetGuid,
              s.At(2, {u"Lighting", u"Éclairage", u"Beleuchtung", u"Iluminación", u"Illuminazione", u"Iluminação",
                       u"Подсветка", u"灯效", u"ライティング"}),
              s.Same(u"Board lighting controller."), {gEfiHiiPlatformSetupFormsetGuid});
  // The store is known by the formset's GUID, the same one that LightingExtract and LightingRoute
  // check in the header.
  ifr.VarStoreNameValue(1, kLightingFormSetGuid);
  ifr.Form(1, 2);
  EFI_STRING_ID help = s.Same(u"");
  // In a name/value store varStoreInfo is the string id of the value's name and not an offset.
  // These texts must equal the keys of LightingValues, so they are the same in all languages.
  EFI_STRING_ID mode = s.Same(u"Mode"), brightness = s.Same(u"Brightness"), color = s.Same(u"Color");
  ifr.OneOf({.prompt = s.Add({u"Lighting Mode", u"Mode d'éclairage", u"Beleuchtungsmodus", u"Modo de iluminación",
                              u"Modalità illuminazione", u"Modo de iluminação", u"Режим подсветки", u"灯效模式",
                              u"ライティングモード"}),
             .help = help,
             .questionId = 0x4001,
             .varStoreId = 1,
             .varStoreInfo = mode},
            EFI_IFR_NUMERIC_SIZE_1);
  ifr.OneOfOption(
      s.Add({u"Static", u"Fixe", u"Statisch", u"Estático", u"Statico", u"Estático", u"Статичный", u"静态", u"固定"}), 0,
      IfrValue::U8(0));
  // The default is the start value of LightingValues (Mode 1), as are the 80 and 0x00FF8000 of the
  // next two questions. Change each pair together.
  ifr.OneOfOption(s.Add({u"Breathing", u"Respiration", u"Atmen", u"Respiración", u"Respirazione", u"Respiração",
                         u"Дыхание", u"呼吸", u"ブリージング"}),
                  EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG, IfrValue::U8(1));
  ifr.OneOfOption(s.Add({u"Off", u"Arrêt", u"Aus", u"Apagado", u"Spento", u"Desligado", u"Выкл.", u"关", u"オフ"}), 0,
                  IfrValue::U8(2));
  ifr.End();
  ifr.Numeric({.prompt = s.Add({u"Brightness", u"Luminosité", u"Helligkeit", u"Brillo", u"Luminosità", u"Brilho",
                                u"Яркость", u"亮度", u"明るさ"}),
               .help = help,
               .questionId = 0x4002,
               .varStoreId = 1,
               .varStoreInfo = brightness},
              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 5, true);
  ifr.Default(kDefaultStandard, IfrValue::U8(80)).End();
  // The range needs three bytes, but numerics come in 1, 2, 4 or 8, so the value is stored in four
  // with the top one zero.
  ifr.Numeric({.prompt = s.Add({u"Color", u"Couleur", u"Farbe", u"Color", u"Colore", u"Cor", u"Цвет", u"颜色", u"色"}),
               .help = s.Same(u"0xRRGGBB"),
               .questionId = 0x4003,
               .varStoreId = 1,
               .varStoreInfo = color},
              EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFFFFFF, 1, true);
  ifr.Default(kDefaultStandard, IfrValue::U32(0x00FF8000)).End();
  ifr.End();
  ifr.End();
  tools::PackageListBuilder list(kLightingFormSetGuid);
  list.Add(ifr.FormsPackage());
  for (tools::Bytes& p : s.Packages()) list.Add(std::move(p));
  return list.Build();
}

// ---- the recorder ------------------------------------------------------------------------------

std::vector<uint8_t> RecorderVariableDefaults() { return std::vector<uint8_t>(kRecorderVariableSize, 0); }
// Serves to seed the variable during installation. RecorderExtract and RecorderRoute work on the
// buffer store in memory and do not touch it.
const VariableBacked kRecorderVariable = {&kRecorderVariableGuid, kRecorderVariableName, kRecorderVariableSize,
                                          kRecorderVariableAttributes, RecorderVariableDefaults};

struct RecorderState {
  std::vector<CallbackRecord> log;
  // Searched from the front by RecorderCallback, where the first match decides.
  std::vector<CallbackFault> faults;
  // Kept in memory alone: a new installation starts it from zeros.
  std::vector<uint8_t> store = std::vector<uint8_t>(kRecorderStoreSize, 0);
  // The configuration strings as they came in, including those that were then refused.
  std::vector<std::u16string> routes;
};
RecorderState& Recorder() {
  static RecorderState state;
  return state;
}

const EFI_HII_STRING_PROTOCOL* Strings() {
  void* found = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &found))) return nullptr;
  return static_cast<const EFI_HII_STRING_PROTOCOL*>(found);
}

// The en-US text of a string of the recorder's package list; empty when it has none.
std::u16string RecorderText(EFI_STRING_ID id) {
  const EFI_HII_STRING_PROTOCOL* strings = Strings();
  EFI_HII_HANDLE hii = Slot(Driver::Recorder).hii;
  if (!strings || !hii) return {};
  // Room for 255 characters and the terminator. GetString fails on a longer text, which then
  // counts as empty. The size it is given is in bytes, 512.
  CHAR16 text[256] = {};
  UINTN size = sizeof text;
  if (EFI_ERROR(strings->GetString(strings, "en-US", hii, id, text, &size, nullptr))) return {};
  return text;
}

// Bytes of a value handed to the recorder: as its type says, the ordered list's as long as the
// list, the action's its config string id (whatever type it comes with).
size_t RecordedWidth(EFI_QUESTION_ID question, UINT8 type) {
  if (type == EFI_IFR_TYPE_BUFFER) return question == kRecorderOrder ? kRecorderOrderSize : 0;
  // Tested before the type, so a press of the action button is recorded with two bytes even if its
  // type has no width.
  if (question == kRecorderAction) return sizeof(EFI_STRING_ID);
  return internal::ValueWidth(type);
}

EFI_STATUS EFIAPI RecorderExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                  EFI_STRING* Progress, EFI_STRING* Results) {
  hosted::ServiceEntry entry("Recorder.ExtractConfig", hosted::kActs);
  DriverSlot* slot = SlotOf(This);
  if (!slot) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t>& store = Recorder().store;
  return internal::ExtractBlock(*slot, gRecorderFormsetGuid, kRecorderStoreName, store.data(), store.size(), Request,
                                Progress, Results);
}
EFI_STATUS EFIAPI RecorderRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Configuration,
                                EFI_STRING* Progress) {
  hosted::ServiceEntry entry("Recorder.RouteConfig", hosted::kActs);
  DriverSlot* slot = SlotOf(This);
  if (!slot) return EFI_INVALID_PARAMETER;
  // Stored before RouteBlock checks anything, so a test can also see a string that fails.
  if (Configuration) Recorder().routes.emplace_back(Configuration);
  return internal::RouteBlock(*slot, gRecorderFormsetGuid, kRecorderStoreName, &Recorder().store, Configuration,
                              Progress);
}
EFI_STATUS EFIAPI RecorderCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                   EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                   EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  hosted::ServiceEntry entry("Recorder.Callback", hosted::kActs);
  RecorderState& state = Recorder();
  CallbackRecord record{.action = Action, .question = QuestionId, .type = Type};
  // One width serves the log event, the record and a fault's change of the value, so none of them
  // goes past the bytes the caller gave.
  size_t width = RecordedWidth(QuestionId, Type);
  LogCallback(This, Action, QuestionId, Type, Value, width);
  if (Value) {
    record.hadValue = true;
    // Only the bytes of the value's type are there to read.
    std::memcpy(&record.value, Value, width < sizeof record.value ? width : sizeof record.value);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Value);
    record.bytes.assign(bytes, bytes + width);
    // Resolved now, while the id still stands for the text the user entered.
    if (Type == EFI_IFR_TYPE_STRING) record.text = RecorderText(Value->string);
  }
  // Recorded before the faults are looked at, so the log holds what the browser sent and not what
  // a fault made of it.
  state.log.push_back(record);
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  for (const CallbackFault& fault : state.faults) {
    // Question 0 and kAnyAction each match everything, so a fault with both answers every
    // callback. Put narrower faults before it in the list, since the ones behind it are not
    // reached.
    if ((fault.question != 0 && fault.question != QuestionId) || (fault.action != kAnyAction && fault.action != Action))
      continue;
    if (fault.changeValue && Value) {
      // A string fault without a text falls through to the last branch, which writes the id in
      // fault.value as it stands.
      if (Type == EFI_IFR_TYPE_STRING && !fault.text.empty()) {
        // A driver answers a text with a string of its own.
        const EFI_HII_STRING_PROTOCOL* strings = Strings();
        EFI_STRING_ID id = 0;
        // If no string can be made, the value keeps its old id, but the fault's request and status
        // are still given back.
        if (strings && !EFI_ERROR(strings->NewString(strings, Slot(Driver::Recorder).hii, &id, "en-US", nullptr,
                                                     fault.text.c_str(), nullptr)))
          Value->string = id;
      } else if (Type == EFI_IFR_TYPE_BUFFER) {
        // A shorter buffer changes just the first bytes of the list; a longer one is cut to the
        // list's width.
        std::memcpy(Value, fault.buffer.data(), fault.buffer.size() < width ? fault.buffer.size() : width);
      } else {
        // Copies just the type's bytes, since the caller's value may end there.
        std::memcpy(Value, &fault.value, width);
      }
    }
    if (ActionRequest) *ActionRequest = fault.request;
    return fault.status;
  }
  return EFI_SUCCESS;
}

std::vector<uint8_t> BuildRecorderPackageList() {
  FormStrings s;
  tools::IfrBuilder ifr;
  ifr.FormSet(gRecorderFormsetGuid, s.Same(u"Callback Recorder"), s.Same(u"Logs every callback."),
              {gEfiHiiPlatformSetupFormsetGuid});
  // Store 1 is the driver's buffer, reached through its Config Access; store 2 is a UEFI variable.
  // The third argument of q picks one of them, and 0 means a question without storage.
  ifr.VarStore(gRecorderFormsetGuid, 1, kRecorderStoreSize, "RecorderData");
  ifr.VarStoreEfi(2, kRecorderVariableGuid, kRecorderVariableAttributes, kRecorderVariableSize, "RecorderVar");
  EFI_STRING_ID title = s.Same(u"Recorder"), details = s.Same(u"Recorder Details");
  EFI_STRING_ID help = s.Same(u"");
  Texts empty;
  empty.fill(u"");
  s.At(kRecorderActionConfig, empty);  // nothing to route when the action is pressed
  // Questions made without the last argument have the callback flag. The details form passes 0, so
  // its questions do not ask for callbacks.
  auto q = [&](const char16_t* prompt, EFI_QUESTION_ID id, EFI_VARSTORE_ID store, uint16_t offset,
               UINT8 flags = EFI_IFR_FLAG_CALLBACK) {
    return tools::IfrQuestion{.prompt = s.Same(prompt),
                              .help = help,
                              .questionId = id,
                              .varStoreId = store,
                              .varStoreInfo = offset,
                              .flags = flags};
  };
  ifr.Form(kRecorderForm, title);
  ifr.OneOf(q(u"Choice", kRecorderOneOf, 1, 0), EFI_IFR_NUMERIC_SIZE_1);
  ifr.OneOfOption(s.Same(u"First"), EFI_IFR_OPTION_DEFAULT, IfrValue::U8(0));
  ifr.OneOfOption(s.Same(u"Second"), 0, IfrValue::U8(1));
  ifr.OneOfOption(s.Same(u"Third"), 0, IfrValue::U8(2));
  ifr.End();
  ifr.Numeric(q(u"Number", kRecorderNumeric, 1, 2), EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 1000, 1);
  ifr.Checkbox(q(u"Switch", kRecorderCheckbox, 1, 4), 0);
  // Eight characters of two bytes take 16 bytes, so the next free offset is 22.
  ifr.String(q(u"Text", kRecorderString, 1, 6), 0, 8);                // bytes 6..21
  ifr.Date(q(u"Day", kRecorderDate, 1, 22), QF_DATE_STORAGE_NORMAL);  // bytes 22..25
  ifr.Action(q(u"Run", kRecorderAction, 0, 0), kRecorderActionConfig);
  ifr.Time(q(u"Hour", kRecorderTime, 2, 0), QF_TIME_STORAGE_NORMAL);  // RecorderVar 0..2
  // Six characters take 12 bytes, from 4 to 15; the ordered list starts right behind them at 16.
  ifr.Password(q(u"Secret", kRecorderPassword, 2, 4), 0, 6);          // RecorderVar 4..15
  // The list takes one byte per item from offset 16, and Limit on the details form sits at 24, so
  // kRecorderOrderSize must not go above 8.
  ifr.OrderedList(q(u"Order", kRecorderOrder, 2, 16), kRecorderOrderSize);
  // Items count from 1, because a zero byte in an ordered list stands for no item.
  for (uint8_t v = 1; v <= kRecorderOrderSize; ++v) {
    std::string name = "Item " + std::to_string(v);
    ifr.OneOfOption(s.Same(std::u16string(name.begin(), name.end())), 0, IfrValue::U8(v));
  }
  ifr.End();
  ifr.Ref(q(u"Details", kRecorderRef, 0, 0), kRecorderDetailsForm);
  ifr.End();
  ifr.Form(kRecorderDetailsForm, details);
  ifr.Numeric(q(u"Level", kRecorderLevel, 1, 29, 0), EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 200, 1);
  ifr.Numeric(q(u"Limit", kRecorderLimit, 2, 24, 0), EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 5000, 1);
  ifr.Ref(q(u"Back", kRecorderBack, 0, 0, 0), kRecorderForm);
  ifr.End();
  ifr.End();
  tools::PackageListBuilder list(gRecorderFormsetGuid);
  list.Add(ifr.FormsPackage());
  for (tools::Bytes& p : s.Packages()) list.Add(std::move(p));
  return list.Build();
}

// ---- the dynamic driver ------------------------------------------------------------------------

unsigned gDynamicItems = 1;

EFI_STATUS EFIAPI DynamicCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                  EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                  EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  hosted::ServiceEntry entry("Dynamic.Callback", hosted::kActs);
  LogCallback(This, Action, QuestionId, Type, Value, internal::ValueWidth(Type));
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  // One press can bring several callbacks, such as CHANGING before CHANGED. Acting on a single one
  // of them keeps a press from adding two devices.
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_SUCCESS;
  if (QuestionId == kDynamicAddItem) return DynamicAddItem();
  if (QuestionId == kDynamicRemoveList) return DynamicRemoveList();
  // The "Identify" buttons end here: their callbacks are logged and accepted, and nothing else
  // happens.
  return EFI_SUCCESS;
}

// ---- driver health ------------------------------------------------------------------------------

std::vector<uint8_t> BuildHealthPackageList() {
  FormStrings s;
  tools::IfrBuilder ifr;
  // The class GUID is that of driver health, while the other formsets built here use the platform
  // setup class. A browser that picks formsets by class therefore lists this one apart from them.
  ifr.FormSet(kHealthFormSetGuid,
              s.At(2, {u"Driver Health", u"État des pilotes", u"Treiberzustand", u"Estado de controladores",
                       u"Stato dei driver", u"Integridade dos drivers", u"Состояние драйверов", u"驱动程序运行状况",
                       u"ドライバーの状態"}),
              s.Same(u""), {gEfiHiiDriverHealthFormsetGuid});
  ifr.Form(1, 2);
  // Plain text without a question needs no store, which is why this driver is installed with the
  // functions that refuse everything.
  ifr.Text(s.Add({u"Storage Controller", u"Contrôleur de stockage", u"Speicher-Controller",
                  u"Controlador de almacenamiento", u"Controller di archiviazione", u"Controlador de armazenamento",
                  u"Контроллер накопителей", u"存储控制器", u"ストレージコントローラー"}),
           s.Same(u""),
           s.Add({u"Healthy", u"Fonctionnel", u"Funktionsfähig", u"Correcto", u"Integro", u"Íntegro", u"Исправен",
                  u"正常", u"正常"}));
  ifr.End();
  ifr.End();
  tools::PackageListBuilder list(kHealthFormSetGuid);
  list.Add(ifr.FormsPackage());
  for (tools::Bytes& p : s.Packages()) list.Add(std::move(p));
  return list.Build();
}

struct DriverEntry {
  Driver driver;
  EFI_HII_CONFIG_ACCESS_PROTOCOL access;
  // A function and not a finished list, so the packages are built when the driver is installed.
  std::vector<uint8_t> (*packages)();
};

// Fits the builder to the table's argument-free pointer. InstallFormDrivers sets the count to 1
// before this runs, so an installation starts with one device.
std::vector<uint8_t> DynamicPackagesNow() { return BuildDynamicPackageList(gDynamicItems); }

// Drivers are installed in this order. Each access lists extract, route and callback, and
// InstallSlot copies it into the slot, so the table is not what a caller's This points to.
const DriverEntry kDrivers[] = {
    {Driver::Setup, {SetupExtract, SetupRoute, SetupCallback}, BuildSetupPackageList},
    {Driver::NetworkStack, {NetworkExtract, NetworkRoute, NoCallback}, BuildNetworkPackageList},
    {Driver::Lighting, {LightingExtract, LightingRoute, NoCallback}, BuildLightingPackageList},
    {Driver::Recorder, {RecorderExtract, RecorderRoute, RecorderCallback}, BuildRecorderPackageList},
    {Driver::Dynamic, {NoExtract, NoRoute, DynamicCallback}, DynamicPackagesNow},
    {Driver::Health, {NoExtract, NoRoute, NoCallback}, BuildHealthPackageList},
};

}  // namespace

EFI_GUID VendorGuid(Driver driver) {
  // One VenHw node per driver; the last byte tells them apart.
  EFI_GUID guid = {0x5E1C0A00, 0x4B7D, 0x4E2A, {0x9C, 0x3F, 0x81, 0x6D, 0x2B, 0x40, 0xF1, 0x00}};
  // The enum's number plus one: number 0 ends in 01, number 5 in 06. Reordering the enum changes
  // the device paths, and with them the PATH part of each configuration header.
  guid.Data4[7] = static_cast<UINT8>(static_cast<unsigned>(driver) + 1);
  return guid;
}

std::vector<uint8_t> BuildDynamicPackageList(unsigned items) {
  FormStrings s;
  tools::IfrBuilder ifr;
  ifr.FormSet(kDynamicFormSetGuid, s.Same(u"Add-on Devices"), s.Same(u"Devices that come and go."),
              {gEfiHiiPlatformSetupFormsetGuid});
  ifr.Form(1, s.Same(u"Add-on Devices"));
  EFI_STRING_ID help = s.Same(u"");
  // No configuration string is given, so a press has nothing to route and works through the
  // callback alone.
  ifr.Action(
      {.prompt = s.Same(u"Add a Device"), .help = help, .questionId = kDynamicAddItem, .flags = EFI_IFR_FLAG_CALLBACK},
      std::nullopt);
  ifr.Action({.prompt = s.Same(u"Remove All Devices"),
              .help = help,
              .questionId = kDynamicRemoveList,
              .flags = EFI_IFR_FLAG_CALLBACK},
             std::nullopt);
  std::vector<EFI_STRING_ID> titles;
  for (unsigned i = 0; i < items; ++i) {
    std::string name = "Device " + std::to_string(i + 1);
    // The id is kept because it serves twice, as the prompt of the link and as the title of the
    // form it leads to.
    titles.push_back(s.Same(std::u16string(name.begin(), name.end())));
    // For i = 2 this is "Device 3" with question 0x3202 and form 4. Form 1 is the list itself, so
    // the devices' forms start at 2.
    ifr.Ref({.prompt = titles.back(), .help = help, .questionId = static_cast<EFI_QUESTION_ID>(0x3200 + i)},
            static_cast<EFI_FORM_ID>(2 + i));
  }
  ifr.End();
  // A second loop, because forms cannot be nested: form 1 has to be closed before the first
  // device's form is opened. With no items both loops are skipped and the two buttons remain.
  for (unsigned i = 0; i < items; ++i) {
    ifr.Form(static_cast<EFI_FORM_ID>(2 + i), titles[i]);
    ifr.Action({.prompt = s.Same(u"Identify"),
                .help = help,
                .questionId = static_cast<EFI_QUESTION_ID>(kDynamicFirstItem + i),
                .flags = EFI_IFR_FLAG_CALLBACK},
               std::nullopt);
    ifr.End();
  }
  ifr.End();
  tools::PackageListBuilder list(kDynamicFormSetGuid);
  list.Add(ifr.FormsPackage());
  for (tools::Bytes& p : s.Packages()) list.Add(std::move(p));
  return list.Build();
}

EFI_STATUS InstallFormDrivers() {
  // Installed in this very boot: nothing is reset, so the recorder's log and the dynamic items
  // stay as they are.
  if (gInstalled && gInstalledBoot == hosted::BootGeneration()) return EFI_SUCCESS;
  // The drivers of an earlier boot went with it; so did drivers uninstalled before: the ones
  // installed now start with their load values.
  if (gInstalled) internal::ForgetSlots();
  // This also drops faults entered before the installation, so they have to be added after it.
  Recorder() = RecorderState{};
  LightingValues().clear();
  // Cleared before the first step that can fail, so that after an error the next call tries
  // everything again.
  gInstalled = false;
  // Checked before the variables are seeded, so a call that comes too early writes nothing.
  if (!internal::Database() || !internal::Routing()) return EFI_NOT_READY;
  gDynamicItems = 1;
  // The variable is there before anyone can ask for it.
  EFI_STATUS status = SeedStore(kSetupStore);
  if (EFI_ERROR(status)) return status;
  status = SeedStore(kNetworkStore);
  if (EFI_ERROR(status)) return status;
  status = SeedStore(kPasswordStore);
  if (EFI_ERROR(status)) return status;
  status = SeedStore(kRecorderVariable);
  if (EFI_ERROR(status)) return status;
  status = SeedStore(kExitItemsStore);
  if (EFI_ERROR(status)) return status;
  for (const DriverEntry& entry : kDrivers) {
    status = internal::InstallSlot(Slot(entry.driver), entry.access, entry.packages());
    if (EFI_ERROR(status)) {
      // Takes back the drivers installed earlier in this loop; slots not yet reached have no
      // handle and are passed over. The seeded variables stay.
      UninstallFormDrivers();
      return status;
    }
  }
  // Set when all drivers are in place, so a true flag means a complete set.
  gInstalled = true;
  gInstalledBoot = hosted::BootGeneration();
  return EFI_SUCCESS;
}

void UninstallFormDrivers() {
  // Slots with nothing installed are left alone. The recorder's log and store are not cleared here
  // and can still be read until the next installation.
  for (Driver driver : kAllDrivers) internal::UninstallSlot(Slot(driver));
  gInstalled = false;
}

EFI_HANDLE DriverHandle(Driver driver) { return Slot(driver).handle; }
// Can be null while DriverHandle is not: DynamicRemoveList takes away the package list but leaves
// the handle.
EFI_HII_HANDLE HiiHandle(Driver driver) { return Slot(driver).hii; }
const EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess(Driver driver) {
  // The slot keeps its function pointers after it is uninstalled, so the handle decides whether
  // there is an access to give out.
  return Slot(driver).handle ? &Slot(driver).access.protocol : nullptr;
}

// These four return the live members, so a caller can clear or fill them in place. The references
// outlast a new installation, but their contents do not.
std::vector<CallbackRecord>& RecorderLog() { return Recorder().log; }
std::vector<CallbackFault>& RecorderFaults() { return Recorder().faults; }
std::vector<uint8_t>& RecorderStore() { return Recorder().store; }
std::vector<std::u16string>& RecorderRoutes() { return Recorder().routes; }

unsigned DynamicItemCount() { return gDynamicItems; }

EFI_STATUS DynamicAddItem() {
  DriverSlot& slot = Slot(Driver::Dynamic);
  const EFI_HII_DATABASE_PROTOCOL* db = internal::Database();
  if (!db || !slot.hii) return EFI_NOT_READY;
  // The whole list is built again with one more device: from 1 to 2 items it gains form 3, and the
  // link to it on form 1.
  std::vector<uint8_t> list = BuildDynamicPackageList(gDynamicItems + 1);
  EFI_STATUS status =
      db->UpdatePackageList(db, slot.hii, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()));
  // Counted after the update has succeeded, so the number matches the list that the database
  // holds.
  if (!EFI_ERROR(status)) ++gDynamicItems;
  return status;
}

EFI_STATUS DynamicRemoveList() {
  DriverSlot& slot = Slot(Driver::Dynamic);
  const EFI_HII_DATABASE_PROTOCOL* db = internal::Database();
  if (!db || !slot.hii) return EFI_NOT_READY;
  EFI_HII_HANDLE handle = slot.hii;
  // Cleared before the removal, so code that runs during it finds no list, and a second call
  // returns EFI_NOT_READY. The item count stays until DynamicAddList sets it.
  slot.hii = nullptr;
  return db->RemovePackageList(db, handle);
}

EFI_STATUS DynamicAddList() {
  DriverSlot& slot = Slot(Driver::Dynamic);
  const EFI_HII_DATABASE_PROTOCOL* db = internal::Database();
  // Needs the driver's handle, which DynamicRemoveList leaves installed, and registers the new
  // list for that same handle.
  if (!db || !slot.handle) return EFI_NOT_READY;
  if (slot.hii) return EFI_ALREADY_STARTED;
  // A list that comes back starts with one device, however many the removed one had.
  gDynamicItems = 1;
  std::vector<uint8_t> list = BuildDynamicPackageList(gDynamicItems);
  return db->NewPackageList(db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(list.data()), slot.handle,
                            &slot.hii);
}

EFI_STATUS DynamicSendForm(EFI_BROWSER_ACTION_REQUEST* request) {
  DriverSlot& slot = Slot(Driver::Dynamic);
  // After DynamicRemoveList there is no list to show, and the browser is not called.
  if (!slot.hii) return EFI_NOT_READY;
  void* found = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &found)) || !found)
    return EFI_NOT_FOUND;
  auto* browser = static_cast<EFI_FORM_BROWSER2_PROTOCOL*>(found);
  EFI_HII_HANDLE handles[] = {slot.hii};
  EFI_GUID formset = kDynamicFormSetGuid;
  // Form id 0 lets the browser open the formset's first form, and the null screen dimensions leave
  // it the whole screen. The call returns when the user leaves the form, with the action the
  // browser asks for in request.
  return browser->SendForm(browser, handles, 1, &formset, 0, nullptr, request);
}

}  // namespace board::forms
