/*
 * Acts as a driver's configuration access, with values held in a raw buffer or in a map from names
 * to bytes, and read or written through configuration strings. A protocol call finds its object,
 * logs the call, runs the test's hook and returns the fault the test has set, if there is one;
 * only then does the real work start. For buffer storage the platform's routing protocol
 * translates between text and bytes, while name/value strings are taken apart here.
 */
#include "tests/support/FakeConfigAccess.h"

#include <cstring>

#include "platform/Platform.h"
#include "platform/hii/ConfigRouting.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiConfigRouting.h"

namespace fakes {
namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Hex digits are compared by value and other characters exactly: "PATH=0A" equals "PATH=0a", but
// "path=0A" differs, since 'p' is no hex digit.
bool SameHexText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    int x = HexValue(a[i]), y = HexValue(b[i]);
    if (x >= 0 ? x != y : a[i] != b[i]) return false;
  }
  return true;
}

// The caller of ExtractConfig frees the result string, so it has to come from the pool. Null means
// that the allocation failed.
EFI_STRING PoolString(std::u16string_view text) {
  void* memory = nullptr;
  if (EFI_ERROR(hosted::BootServices()->AllocatePool(EfiBootServicesData, (text.size() + 1) * 2, &memory)))
    return nullptr;
  auto* out = static_cast<CHAR16*>(memory);
  std::memcpy(out, text.data(), text.size() * 2);
  out[text.size()] = 0;
  return out;
}

const EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() {
  void* routing = nullptr;
  if (EFI_ERROR(hosted::BootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &routing)))
    return nullptr;
  return static_cast<const EFI_HII_CONFIG_ROUTING_PROTOCOL*>(routing);
}

size_t Length(const CHAR16* s) { return std::char_traits<char16_t>::length(s); }

}  // namespace

FakeConfigAccess::FakeConfigAccess(const EFI_GUID& storageGuid, std::u16string storageName, Store kind,
                                   const EFI_GUID& vendorGuid)
    : storageGuid_(storageGuid), storageName_(std::move(storageName)), kind_(kind) {
  // A vendor node is its 4-byte header and a 16-byte GUID, 20 bytes in all. The resize makes room
  // for the GUID, and the end node brings the path to 24 bytes.
  path_ = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  path_.resize(20);
  std::memcpy(path_.data() + 4, &vendorGuid, sizeof vendorGuid);
  path_.insert(path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  instance_.protocol = {ExtractConfig, RouteConfig, Callback};
  instance_.self = this;
}

FakeConfigAccess::~FakeConfigAccess() { Uninstall(); }

const EFI_DEVICE_PATH_PROTOCOL* FakeConfigAccess::DevicePath() const {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data());
}

// Both interfaces go in with one call, so a failure does not leave a handle with only one of them.
// A null handle_ asks for a new handle.
EFI_STATUS FakeConfigAccess::Install() {
  return hosted::BootServices()->InstallMultipleProtocolInterfaces(&handle_, &gEfiDevicePathProtocolGuid, path_.data(),
                                                                   &gEfiHiiConfigAccessProtocolGuid,
                                                                   &instance_.protocol, nullptr);
}

void FakeConfigAccess::Uninstall() {
  // Once the boot has ended the handle means nothing and is just forgotten. This lets the
  // destructor run after the platform has stopped, and makes a second call harmless.
  if (!handle_ || !hosted::PlatformRunning()) {
    handle_ = nullptr;
    return;
  }
  hosted::BootServices()->UninstallMultipleProtocolInterfaces(handle_, &gEfiDevicePathProtocolGuid, path_.data(),
                                                              &gEfiHiiConfigAccessProtocolGuid, &instance_.protocol,
                                                              nullptr);
  handle_ = nullptr;
}

std::u16string FakeConfigAccess::Header() const {
  return hosted::config::ConfigHeader(storageGuid_, storageName_.c_str(), DevicePath());
}

// Up to 8 bytes are written as one number, highest byte first: 34 12 gives "1234". Longer values
// count as UTF-16 text, four digits per character up to the first zero: "AB" in a 10-byte value
// gives "00410042".
std::u16string FakeConfigAccess::ValueHex(const std::vector<uint8_t>& value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  if (value.size() <= 8) {
    for (size_t k = value.size(); k-- > 0;) {
      out += kDigits[value[k] >> 4];
      out += kDigits[value[k] & 15];
    }
    return out;
  }
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    uint16_t unit = static_cast<uint16_t>(value[i] | value[i + 1] << 8);
    if (!unit) break;
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[unit >> shift & 15];
  }
  return out;
}

// A knownSize other than 0 fixes the width of the result. With 0 the digits decide, an odd number
// rounded up: three digits make 2 bytes.
std::vector<uint8_t> FakeConfigAccess::ValueFromHex(std::u16string_view digits, size_t knownSize) {
  size_t size = knownSize ? knownSize : (digits.size() + 1) / 2;
  std::vector<uint8_t> value(size, 0);
  if (size <= 8) {
    size_t n = digits.size();
    // Digits are taken in pairs from the right, so "123" into 4 bytes gives 23 01 00 00. Leading
    // digits that do not fit are dropped.
    for (size_t k = 0; k < size && 2 * k < n; ++k) {
      int lo = HexValue(digits[n - 1 - 2 * k]);
      int hi = 2 * k + 1 < n ? HexValue(digits[n - 2 - 2 * k]) : 0;
      value[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return value;
  }
  // Each full group of four digits is one character, stored low byte first: "0041" becomes 41 00.
  // An incomplete last group is ignored, and the bytes after the text stay zero.
  for (size_t u = 0; 4 * u + 3 < digits.size() && 2 * u + 1 < size; ++u) {
    int unit = 0;
    for (int d = 0; d < 4; ++d) unit = unit << 4 | HexValue(digits[4 * u + d]);
    value[2 * u] = static_cast<uint8_t>(unit);
    value[2 * u + 1] = static_cast<uint8_t>(unit >> 8);
  }
  return value;
}

// Relies on the protocol being the first member of Instance. The platform holds the address of
// instance_, so the object must not move while it is installed.
FakeConfigAccess* FakeConfigAccess::Self(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return reinterpret_cast<const Instance*>(This)->self;
}

bool FakeConfigAccess::HeaderMatches(std::u16string_view text) const {
  std::u16string header = Header();
  // The header must be the whole text or be followed by '&'. Otherwise a longer path that merely
  // begins with the same digits would match.
  if (text.size() < header.size() || (text.size() > header.size() && text[header.size()] != u'&')) return false;
  return SameHexText(text.substr(0, header.size()), header);
}

EFI_STATUS EFIAPI FakeConfigAccess::ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, CONST EFI_STRING Request,
                                                  EFI_STRING* Progress, EFI_STRING* Results) {
  FakeConfigAccess* self = Self(This);
  LoggedCall entry{Call::Extract, Request == nullptr, Request ? std::u16string(Request) : std::u16string()};
  // Logged before the arguments are checked, so calls that are refused are recorded too.
  self->log.push_back(entry);
  // The hook runs before the fault is read, so a fault that it sets applies to this very call.
  if (self->hook) self->hook(*self, Call::Extract);
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  *Progress = Request;
  if (EFI_ERROR(self->extractFault.status)) {
    // The offset is held to the string's length: 100 on a request of 10 characters points at its
    // terminator.
    if (Request) *Progress = Request + std::min(self->extractFault.progressOffset, Length(Request));
    return self->extractFault.status;
  }
  return self->Extract(Request, Progress, Results);
}

EFI_STATUS FakeConfigAccess::Extract(EFI_STRING request, EFI_STRING* progress, EFI_STRING* results) {
  std::u16string header = Header();
  // A null request is answered like a bare header, which asks for everything. There is then no
  // string to point into, so progress stays null.
  std::u16string_view text = request ? std::u16string_view(request) : std::u16string_view(header);
  if (request && !HeaderMatches(text)) return EFI_NOT_FOUND;
  std::u16string_view elements = text.substr(header.size());
  const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
  if (!routing) return EFI_NOT_FOUND;

  if (kind_ == Store::Buffer) {
    std::u16string whole(text);
    // A bare header becomes one element that covers the whole buffer, its size in hex without
    // leading zeros: 26 bytes give WIDTH=1a.
    if (elements.empty() || elements == u"&") {
      static const char16_t kDigits[] = u"0123456789abcdef";
      std::u16string width;
      for (size_t size = buffer.size(); size; size >>= 4) width.insert(width.begin(), kDigits[size & 15]);
      whole = header + u"&OFFSET=0&WIDTH=" + (width.empty() ? u"0" : width);
    }
    EFI_STRING routingProgress = nullptr;
    EFI_STATUS status =
        routing->BlockToConfig(routing, whole.data(), buffer.data(), buffer.size(), results, &routingProgress);
    // The routing protocol reports a position inside whole, which is carried over to the same
    // offset in the request. That holds only while whole is the request's own text; an expanded
    // one differs in length.
    if (request && EFI_ERROR(status) && routingProgress >= whole.data() &&
        routingProgress <= whole.data() + whole.size() && whole.size() == text.size())
      *progress = request + (routingProgress - whole.data());
    if (request && !EFI_ERROR(status)) *progress = request + text.size();
    return status;
  }

  // Name/value: "&name" elements, each answered as "&name=digits".
  std::u16string answer(text.substr(0, header.size()));
  if (elements.empty() || elements == u"&") {
    for (const auto& [name, value] : values) answer += u"&" + name + u"=" + ValueHex(value);
  } else {
    size_t pos = 0;
    // At the top of each round pos is on the '&' that opens an element. Anything from '=' on is
    // ignored, so an earlier answer can serve as a request, and empty elements are skipped.
    while (pos < elements.size()) {
      size_t next = elements.find(u'&', pos + 1);
      if (next == std::u16string_view::npos) next = elements.size();
      std::u16string_view element = elements.substr(pos + 1, next - pos - 1);
      std::u16string name(element.substr(0, element.find(u'=')));
      auto found = values.find(name);
      if (!name.empty() && found == values.end()) {
        // Points at the '&' in front of the unknown name, so the caller can tell which element
        // failed.
        if (request) *progress = request + header.size() + pos;
        return EFI_NOT_FOUND;
      }
      if (!name.empty()) answer += u"&" + name + u"=" + ValueHex(found->second);
      pos = next;
    }
  }
  *results = PoolString(answer);
  if (!*results) return EFI_OUT_OF_RESOURCES;
  if (request) *progress = request + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeConfigAccess::RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                                CONST EFI_STRING Configuration, EFI_STRING* Progress) {
  FakeConfigAccess* self = Self(This);
  LoggedCall entry{Call::Route, Configuration == nullptr,
                   Configuration ? std::u16string(Configuration) : std::u16string()};
  self->log.push_back(entry);
  if (self->hook) self->hook(*self, Call::Route);
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!Configuration) return EFI_INVALID_PARAMETER;
  if (EFI_ERROR(self->routeFault.status)) {
    *Progress = Configuration + std::min(self->routeFault.progressOffset, Length(Configuration));
    return self->routeFault.status;
  }
  return self->Route(Configuration, Progress);
}

EFI_STATUS FakeConfigAccess::Route(EFI_STRING configuration, EFI_STRING* progress) {
  std::u16string_view text(configuration);
  if (!HeaderMatches(text)) return EFI_NOT_FOUND;
  std::u16string header = Header();
  if (kind_ == Store::Buffer) {
    const EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = Routing();
    if (!routing) return EFI_NOT_FOUND;
    // ConfigToBlock may write to its size argument, so it gets a copy, and the buffer keeps its
    // length.
    UINTN size = buffer.size();
    return routing->ConfigToBlock(routing, configuration, buffer.data(), &size, progress);
  }
  std::u16string_view elements = text.substr(header.size());
  size_t pos = 0;
  // Elements are stored one by one, so those ahead of a bad element keep their new values when the
  // call fails.
  while (pos < elements.size()) {
    size_t next = elements.find(u'&', pos + 1);
    if (next == std::u16string_view::npos) next = elements.size();
    std::u16string_view element = elements.substr(pos + 1, next - pos - 1);
    size_t equals = element.find(u'=');
    if (!element.empty()) {
      if (equals == std::u16string_view::npos) {
        *progress = configuration + header.size() + pos;
        return EFI_INVALID_PARAMETER;
      }
      std::u16string name(element.substr(0, equals));
      auto found = values.find(name);
      if (found == values.end()) {
        *progress = configuration + header.size() + pos;
        return EFI_NOT_FOUND;
      }
      // Passing the old size keeps the value's width: "5" for a 4-byte value is stored as 05 00 00
      // 00.
      found->second = ValueFromHex(element.substr(equals + 1), found->second.size());
    }
    pos = next;
  }
  *progress = configuration + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeConfigAccess::Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                                             EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                             EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  FakeConfigAccess* self = Self(This);
  LoggedCall entry{Call::Callback, false, {}, Action, QuestionId};
  self->log.push_back(entry);
  if (self->hook) self->hook(*self, Call::Callback);
  // Set before the fault and the handler, so a failing call still leaves a defined request and
  // onCallback can replace it.
  if (ActionRequest) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (EFI_ERROR(self->callbackFault.status)) return self->callbackFault.status;
  if (self->onCallback) return self->onCallback(Action, QuestionId, Type, Value, ActionRequest);
  // Without a handler the action is reported as unsupported, not as done.
  return EFI_UNSUPPORTED;
}

}  // namespace fakes
