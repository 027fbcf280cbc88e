// The variable store: runtime-services GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo over an in-memory list kept in creation order, written through to the state
// folder; time-based authenticated variables and the secure-boot key databases as the standard
// has them.
#include "platform/variables/VariableStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Text.h"
#include "platform/crypto/Pkcs7.h"
#include "platform/variables/Authentication.h"
#include "uefi/Guids.h"

namespace hosted::variables {
namespace {

constexpr uint32_t kAuthenticated =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr uint32_t kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                      kAuthenticated | EFI_VARIABLE_APPEND_WRITE;
constexpr uint32_t kStoredAttributes = kKnownAttributes & ~EFI_VARIABLE_APPEND_WRITE;
constexpr uint32_t kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t kTimeBased = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
// The only attributes the key databases are kept with.
constexpr uint32_t kKeyDatabaseAttributes = EFI_VARIABLE_NON_VOLATILE | kAccess | kTimeBased;
// SetupMode and SecureBoot: the platform's, volatile, readable at boot and run time.
constexpr uint32_t kModeAttributes = kAccess;

struct Fault {
  bool armed = false;
  EFI_STATUS status = EFI_SUCCESS;
  std::u16string name;  // empty: any name
};

struct StoreState {
  std::vector<Variable> variables;
  Limits limits;
  Fault setFault;
  bool saveFault = false;
  size_t saveFaultBytes = 0;
  bool runtimeOnly = false;  // after ExitBootServices
};

StoreState& State() {
  static StoreState state;
  return state;
}

size_t NameLength(const CHAR16* name) {
  size_t n = 0;
  while (name[n]) ++n;
  return n;
}

// Bytes a variable takes against the limits: its name with the NUL, then its data.
size_t Footprint(size_t nameLength, size_t dataSize) { return (nameLength + 1) * sizeof(CHAR16) + dataSize; }
size_t Footprint(const Variable& v) { return Footprint(v.name.size(), v.data.size()); }

bool IsNonVolatile(uint32_t attributes) { return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0; }

// After ExitBootServices a variable without runtime access is gone for callers.
bool Hidden(const Variable& v) { return State().runtimeOnly && !(v.attributes & EFI_VARIABLE_RUNTIME_ACCESS); }

std::vector<Variable>::iterator Locate(const EFI_GUID& guid, std::u16string_view name) {
  std::vector<Variable>& vars = State().variables;
  for (auto it = vars.begin(); it != vars.end(); ++it)
    if (it->guid == guid && it->name == name) return it;
  return vars.end();
}

void LogSet(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, size_t size, bool append) {
  std::u16string text(name);
  LogEvent event("variable.set");
  event.Guid("guid", guid)
      .Str("name", Utf16ToUtf8(text.c_str()))
      .Num("attributes", attributes)
      .Num("size", static_cast<int64_t>(size));
  if (append) event.Bool("append", true);
  NoteProgress();
}

std::string Serialise(const std::vector<Variable>& vars);

// ---- secure-boot state --------------------------------------------------------------------------

// The variables whose writers the standard names: the platform key, the key-exchange keys and
// the signature databases.
enum class Database { None, Pk, Kek, Signatures };

Database DatabaseOf(const EFI_GUID& guid, std::u16string_view name) {
  if (guid == gEfiGlobalVariableGuid) {
    if (name == u"PK") return Database::Pk;
    if (name == u"KEK") return Database::Kek;
  }
  if (guid == gEfiImageSecurityDatabaseGuid && (name == u"db" || name == u"dbx" || name == u"dbt" || name == u"dbr"))
    return Database::Signatures;
  return Database::None;
}

bool IsModeVariable(const EFI_GUID& guid, std::u16string_view name) {
  return guid == gEfiGlobalVariableGuid && (name == u"SetupMode" || name == u"SecureBoot");
}

// User mode once a PK is enrolled; setup mode without one.
bool InUserMode() { return Locate(gEfiGlobalVariableGuid, u"PK") != State().variables.end(); }

void PutModeVariable(std::u16string_view name, uint8_t value) {
  auto it = Locate(gEfiGlobalVariableGuid, name);
  if (it == State().variables.end()) {
    Variable v;
    v.guid = gEfiGlobalVariableGuid;
    v.name.assign(name);
    State().variables.push_back(std::move(v));
    it = State().variables.end() - 1;
  }
  it->attributes = kModeAttributes;
  it->data.assign(1, value);
}

// SetupMode and SecureBoot follow PK; the platform enforces image checks whenever it is in user
// mode.
void FollowMode() {
  bool user = InUserMode();
  PutModeVariable(u"SetupMode", user ? 0 : 1);
  PutModeVariable(u"SecureBoot", user ? 1 : 0);
}

std::vector<crypto::Certificate> CertificatesOf(const EFI_GUID& guid, std::u16string_view name) {
  auto it = Locate(guid, name);
  if (it == State().variables.end()) return {};
  return auth::X509Certificates(it->data.data(), it->data.size());
}

// ---- changes ------------------------------------------------------------------------------------

// Writes the store to variables.json in dir; false (and a message on stderr) when it failed.
bool WriteStore(const std::string& dir) {
  StoreState& s = State();
  std::string text = Serialise(s.variables);
  size_t limit = s.saveFault ? s.saveFaultBytes : SIZE_MAX;
  s.saveFault = false;
  return WriteFileAtomically(dir, "variables.json", text, limit);
}

// Makes a change. A change to a non-volatile variable is on disk before this returns when there
// is a state folder; when that write fails the change is undone and the answer is
// EFI_DEVICE_ERROR.
template <typename Change>
EFI_STATUS Commit(bool nonVolatile, Change change) {
  StoreState& s = State();
  const std::string& dir = Options().stateDir;
  if (!nonVolatile || dir.empty()) {
    change();
    FollowMode();
    return EFI_SUCCESS;
  }
  std::vector<Variable> before = s.variables;
  change();
  FollowMode();
  if (WriteStore(dir)) return EFI_SUCCESS;
  s.variables = std::move(before);
  return EFI_DEVICE_ERROR;
}

EFI_STATUS Delete(size_t index) {
  StoreState& s = State();
  Variable& v = s.variables[index];
  EFI_GUID guid = v.guid;
  std::u16string name = v.name;
  uint32_t was = v.attributes;
  EFI_STATUS status = Commit(IsNonVolatile(was), [&] { s.variables.erase(s.variables.begin() + index); });
  if (!EFI_ERROR(status)) LogSet(guid, name, was, 0, false);
  return status;
}

// Whether a variable of that name holding size bytes would be over one variable's limit; checked
// before any copy is made of data a caller sized.
bool OverVariableLimit(std::u16string_view name, size_t size) {
  size_t limit = State().limits.maxVariableSize, nameBytes = Footprint(name.size(), 0);
  return nameBytes > limit || size > limit - nameBytes;
}

struct NewValue {
  std::vector<uint8_t> data;
  EFI_TIME timeStamp{};
  std::vector<uint8_t> signer;
};

// Creates or replaces a variable (its attributes already checked against the old ones).
EFI_STATUS Store(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, NewValue value, bool append) {
  StoreState& s = State();
  if (OverVariableLimit(name, value.data.size())) return EFI_INVALID_PARAMETER;
  size_t footprint = Footprint(name.size(), value.data.size());
  auto it = Locate(guid, name);
  size_t used = UsedBytes(IsNonVolatile(attributes)) - (it != s.variables.end() ? Footprint(*it) : 0);
  if (used + footprint > s.limits.maxStorageSize) return EFI_OUT_OF_RESOURCES;
  size_t size = value.data.size();
  EFI_STATUS status = Commit(IsNonVolatile(attributes), [&] {
    auto at = Locate(guid, name);
    if (at == s.variables.end()) {
      Variable v;
      v.guid = guid;
      v.name.assign(name);
      v.attributes = attributes;
      s.variables.push_back(std::move(v));
      at = s.variables.end() - 1;
    }
    at->data = std::move(value.data);
    at->timeStamp = value.timeStamp;
    at->signer = std::move(value.signer);
  });
  if (!EFI_ERROR(status)) LogSet(guid, name, attributes, size, append);
  return status;
}

// Whether the update is signed by the key of one of the anchors' certificates, or by a certificate
// they issued; with no anchors nobody can sign it.
bool SignedByAnchors(const auth::Update& update, const std::vector<uint8_t>& signedBytes,
                     const std::vector<crypto::Certificate>& anchors) {
  return !anchors.empty() &&
         crypto::VerifyPkcs7(update.signedData, update.signedDataSize, signedBytes.data(), signedBytes.size(), anchors);
}

// A write or delete of a time-based authenticated variable: data starts with the
// EFI_VARIABLE_AUTHENTICATION_2 descriptor, the new value follows it.
EFI_STATUS SetTimeBased(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, const uint8_t* data,
                        size_t size) {
  StoreState& s = State();
  uint32_t stored = attributes & kStoredAttributes;
  bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  auth::Update update;
  if (!auth::ParseUpdate(data, size, &update)) return EFI_SECURITY_VIOLATION;

  auto it = Locate(guid, name);
  bool exists = it != s.variables.end();
  if (exists && it->attributes != stored) return EFI_INVALID_PARAMETER;
  Database database = DatabaseOf(guid, name);
  if (database != Database::None && stored != kKeyDatabaseAttributes) return EFI_INVALID_PARAMETER;
  bool remove = update.payloadSize == 0 && !append;
  if (remove && !exists) return EFI_NOT_FOUND;
  std::vector<auth::SignatureList> lists;
  if (database != Database::None && !auth::ParseSignatureLists(update.payload, update.payloadSize, &lists))
    return EFI_INVALID_PARAMETER;
  size_t grown = append && exists ? it->data.size() : 0;
  if (update.payloadSize > SIZE_MAX - grown || OverVariableLimit(name, grown + update.payloadSize))
    return EFI_INVALID_PARAMETER;
  // A replay, or an older update, is refused; an append keeps the later of the two stamps.
  if (exists && !append && !auth::IsLater(update.timeStamp, it->timeStamp)) return EFI_SECURITY_VIOLATION;

  std::vector<uint8_t> signedBytes =
      auth::SignedBytes(name, guid, attributes, update.timeStamp, update.payload, update.payloadSize);
  crypto::Certificate signer;
  bool user = InUserMode();
  bool trusted = false;
  switch (database) {
    case Database::Pk:
      // Enrolled PK signs every change of itself; a new PK in setup mode signs its own enrolment.
      trusted = SignedByAnchors(update, signedBytes,
                                user ? CertificatesOf(gEfiGlobalVariableGuid, u"PK")
                                     : auth::X509Certificates(update.payload, update.payloadSize));
      break;
    case Database::Kek:
      trusted = !user || SignedByAnchors(update, signedBytes, CertificatesOf(gEfiGlobalVariableGuid, u"PK"));
      break;
    case Database::Signatures: {
      std::vector<crypto::Certificate> anchors = CertificatesOf(gEfiGlobalVariableGuid, u"KEK");
      std::vector<crypto::Certificate> pk = CertificatesOf(gEfiGlobalVariableGuid, u"PK");
      anchors.insert(anchors.end(), pk.begin(), pk.end());
      trusted = !user || SignedByAnchors(update, signedBytes, anchors);
      break;
    }
    case Database::None:
      // Any signer may create the variable; from then on only the same key may change it.
      trusted = crypto::VerifyPkcs7(update.signedData, update.signedDataSize, signedBytes.data(), signedBytes.size(),
                                    {}, &signer) &&
                (!exists || (!it->signer.empty() && crypto::SamePublicKey(signer, it->signer)));
      break;
  }
  if (!trusted) return EFI_SECURITY_VIOLATION;

  if (remove) return Delete(static_cast<size_t>(it - s.variables.begin()));
  NewValue value;
  value.timeStamp = update.timeStamp;
  if (exists) {
    value.signer = it->signer;
    if (append) {
      if (database != Database::None) {
        value.data = auth::AppendSignatureLists(it->data, update.payload, update.payloadSize);
      } else {
        value.data = it->data;
        value.data.insert(value.data.end(), update.payload, update.payload + update.payloadSize);
      }
      if (!auth::IsLater(update.timeStamp, it->timeStamp)) value.timeStamp = it->timeStamp;
    }
  } else if (database == Database::None) {
    value.signer = std::move(signer);
  }
  if (!exists || !append) value.data.assign(update.payload, update.payload + update.payloadSize);
  // Appending nothing to nothing creates nothing.
  if (value.data.empty()) return EFI_SUCCESS;
  return Store(guid, name, stored, std::move(value), append);
}

// ---- the runtime services -----------------------------------------------------------------------

EFI_STATUS EFIAPI GetVariable(IN const CHAR16* VariableName, IN const EFI_GUID* VendorGuid, OUT UINT32* Attributes,
                              IN OUT UINTN* DataSize, OUT VOID* Data) {
  ServiceEntry entry("GetVariable", Query(TextSubject(VariableName), VendorGuid));
  if (!VariableName || !VendorGuid || !DataSize) return EFI_INVALID_PARAMETER;
  if (*DataSize != 0 && !Data) return EFI_INVALID_PARAMETER;
  auto it = Locate(*VendorGuid, std::u16string_view(VariableName, NameLength(VariableName)));
  if (it == State().variables.end() || Hidden(*it)) return EFI_NOT_FOUND;
  // The attributes come back with BUFFER_TOO_SMALL too, so a size query tells the caller both.
  if (Attributes) *Attributes = it->attributes;
  if (*DataSize < it->data.size()) {
    *DataSize = it->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, it->data.data(), it->data.size());
  *DataSize = it->data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextVariableName(IN OUT UINTN* VariableNameSize, IN OUT CHAR16* VariableName,
                                      IN OUT EFI_GUID* VendorGuid) {
  ServiceEntry entry("GetNextVariableName", Query(TextSubject(VariableName), VendorGuid));
  if (!VariableNameSize || !VariableName || !VendorGuid) return EFI_INVALID_PARAMETER;
  // The name given must end within the buffer the caller says it has.
  size_t capacity = *VariableNameSize / sizeof(CHAR16);
  size_t length = 0;
  while (length < capacity && VariableName[length]) ++length;
  if (length == capacity) return EFI_INVALID_PARAMETER;

  std::vector<Variable>& vars = State().variables;
  size_t next = 0;
  if (length != 0) {
    auto it = Locate(*VendorGuid, std::u16string_view(VariableName, length));
    if (it == vars.end() || Hidden(*it)) return EFI_INVALID_PARAMETER;
    next = static_cast<size_t>(it - vars.begin()) + 1;
  }
  while (next < vars.size() && Hidden(vars[next])) ++next;
  if (next >= vars.size()) return EFI_NOT_FOUND;

  const Variable& v = vars[next];
  size_t needed = (v.name.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < needed) {
    *VariableNameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, v.name.c_str(), needed);
  *VendorGuid = v.guid;
  *VariableNameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(IN const CHAR16* VariableName, IN const EFI_GUID* VendorGuid, IN UINT32 Attributes,
                              IN UINTN DataSize, IN const VOID* Data) {
  ServiceEntry entry("SetVariable", kActs);
  StoreState& s = State();
  if (!VariableName || !VendorGuid) return EFI_INVALID_PARAMETER;
  std::u16string_view name(VariableName, NameLength(VariableName));

  if (s.setFault.armed && (s.setFault.name.empty() || s.setFault.name == name)) {
    s.setFault.armed = false;
    return s.setFault.status;
  }

  if (name.empty()) return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && !Data) return EFI_INVALID_PARAMETER;
  if (Attributes & ~kKnownAttributes) return EFI_INVALID_PARAMETER;
  // The count-based kind is deprecated; only the time-based kind is kept.
  if (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if (IsModeVariable(*VendorGuid, name)) return EFI_WRITE_PROTECTED;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (s.runtimeOnly) {
    // Only variables with runtime access can still be written; the others are gone.
    auto hidden = Locate(*VendorGuid, name);
    if (hidden != s.variables.end() && Hidden(*hidden))
      return (Attributes & kAccess) ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
    if ((Attributes & kAccess) && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  }

  bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  uint32_t stored = Attributes & kStoredAttributes;
  auto it = Locate(*VendorGuid, name);
  bool exists = it != s.variables.end();

  // Without boot-service or runtime access nobody could read the variable: a delete, as
  // attributes 0 are. An authenticated variable is deleted only by a signed update.
  if (!(stored & kAccess)) {
    if (!exists) return EFI_NOT_FOUND;
    if (it->attributes & kTimeBased) return EFI_SECURITY_VIOLATION;
    return Delete(static_cast<size_t>(it - s.variables.begin()));
  }
  constexpr uint32_t kErrorRecordNeeds =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && (Attributes & kErrorRecordNeeds) != kErrorRecordNeeds)
    return EFI_INVALID_PARAMETER;

  if (stored & kTimeBased)
    return SetTimeBased(*VendorGuid, name, Attributes, static_cast<const uint8_t*>(Data), DataSize);
  // Keys and authenticated variables change only through signed updates.
  if (DatabaseOf(*VendorGuid, name) != Database::None || (exists && (it->attributes & kTimeBased)))
    return EFI_SECURITY_VIOLATION;

  // Size 0 without append deletes.
  if (DataSize == 0 && !append) {
    if (!exists) return EFI_NOT_FOUND;
    if (stored != it->attributes) return EFI_INVALID_PARAMETER;
    return Delete(static_cast<size_t>(it - s.variables.begin()));
  }
  if (exists && it->attributes != stored) return EFI_INVALID_PARAMETER;
  // Appending nothing changes nothing.
  if (append && DataSize == 0) return EFI_SUCCESS;

  size_t kept = append && exists ? it->data.size() : 0;
  if (DataSize > SIZE_MAX - kept || OverVariableLimit(name, kept + DataSize)) return EFI_INVALID_PARAMETER;
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  NewValue value;
  if (kept) value.data = it->data;
  value.data.insert(value.data.end(), bytes, bytes + DataSize);
  return Store(*VendorGuid, name, stored, std::move(value), append);
}

EFI_STATUS EFIAPI QueryVariableInfo(IN UINT32 Attributes, OUT UINT64* MaximumVariableStorageSize,
                                    OUT UINT64* RemainingVariableStorageSize, OUT UINT64* MaximumVariableSize) {
  ServiceEntry entry("QueryVariableInfo", Query(Attributes));
  if (!MaximumVariableStorageSize || !RemainingVariableStorageSize || !MaximumVariableSize)
    return EFI_INVALID_PARAMETER;
  if (Attributes == 0 || (Attributes & ~kKnownAttributes)) return EFI_INVALID_PARAMETER;
  if (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (State().runtimeOnly && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  const Limits& limits = State().limits;
  size_t used = UsedBytes(IsNonVolatile(Attributes));
  *MaximumVariableStorageSize = limits.maxStorageSize;
  *RemainingVariableStorageSize = used < limits.maxStorageSize ? limits.maxStorageSize - used : 0;
  *MaximumVariableSize = limits.maxVariableSize;
  return EFI_SUCCESS;
}

// ---- variables.json -----------------------------------------------------------------------------

// Names are written as ASCII with \u escapes for everything else, so any UTF-16 survives.
std::string JsonName(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

// A time stamp as "YYYY-MM-DDTHH:MM:SS" (GMT; the other fields of a stored stamp are 0).
std::string TimeStampText(const EFI_TIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

bool ParseTimeStamp(std::string_view text, EFI_TIME* out) {
  static constexpr char kShape[] = "0000-00-00T00:00:00";
  if (text.size() != sizeof kShape - 1) return false;
  unsigned fields[6] = {};
  size_t field = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != '0') {
      if (text[i] != kShape[i]) return false;
      ++field;
    } else if (text[i] < '0' || text[i] > '9') {
      return false;
    } else {
      fields[field] = fields[field] * 10 + static_cast<unsigned>(text[i] - '0');
    }
  }
  *out = EFI_TIME{};
  out->Year = static_cast<UINT16>(fields[0]);
  out->Month = static_cast<UINT8>(fields[1]);
  out->Day = static_cast<UINT8>(fields[2]);
  out->Hour = static_cast<UINT8>(fields[3]);
  out->Minute = static_cast<UINT8>(fields[4]);
  out->Second = static_cast<UINT8>(fields[5]);
  return true;
}

std::string Serialise(const std::vector<Variable>& vars) {
  std::string out = "[\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    const Variable& v = vars[i];
    out += "  {\"guid\": \"" + GuidToString(v.guid) + "\", \"name\": \"" + JsonName(v.name) +
           "\", \"attributes\": " + std::to_string(v.attributes) + ", \"data\": \"" +
           HexBytes(v.data.data(), v.data.size()) + "\"";
    // What a later signed update is checked against.
    if (v.attributes & kTimeBased) out += ", \"timeStamp\": \"" + TimeStampText(v.timeStamp) + "\"";
    if (!v.signer.empty()) out += ", \"signer\": \"" + HexBytes(v.signer.data(), v.signer.size()) + "\"";
    out += i + 1 < vars.size() ? "},\n" : "}\n";
  }
  out += "]\n";
  return out;
}

// Reads the array of flat objects Serialise writes; any other shape is a damaged file.
class StoreParser {
 public:
  explicit StoreParser(std::string_view text) : text_(text) {}

  bool Parse(std::vector<Variable>* out, std::string* error) {
    Space();
    if (!Eat('[')) return Fail("no array", error);
    Space();
    if (!Eat(']')) {
      for (;;) {
        Variable v;
        if (!Object(&v)) return Fail(error_.empty() ? "bad entry" : error_, error);
        out->push_back(std::move(v));
        Space();
        if (Eat(']')) break;
        if (!Eat(',')) return Fail("expected ',' or ']'", error);
      }
    }
    Space();
    if (pos_ != text_.size()) return Fail("text after the array", error);
    return true;
  }

 private:
  bool Fail(const std::string& what, std::string* error) {
    *error = what + " near byte " + std::to_string(pos_);
    return false;
  }
  void Space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool Eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A JSON string as UTF-16 code units (\u escapes taken as they stand, UTF-8 decoded).
  bool String(std::u16string* out) {
    Space();
    if (!Eat('"')) return false;
    out->clear();
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        char e = text_[pos_++];
        switch (e) {
          case '"': *out += u'"'; break;
          case '\\': *out += u'\\'; break;
          case '/': *out += u'/'; break;
          case 'b': *out += u'\b'; break;
          case 'f': *out += u'\f'; break;
          case 'n': *out += u'\n'; break;
          case 'r': *out += u'\r'; break;
          case 't': *out += u'\t'; break;
          case 'u': {
            if (pos_ + 4 > text_.size()) return false;
            unsigned value = 0;
            for (int k = 0; k < 4; ++k) {
              int d = Hex(text_[pos_++]);
              if (d < 0) return false;
              value = value << 4 | static_cast<unsigned>(d);
            }
            *out += static_cast<char16_t>(value);
            break;
          }
          default: return false;
        }
      } else if (c < 0x80) {
        *out += static_cast<char16_t>(c);
      } else {
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || pos_ - 1 + n > text_.size()) return false;
        uint32_t cp = c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
          unsigned char t = static_cast<unsigned char>(text_[pos_++]);
          if ((t & 0xC0) != 0x80) return false;
          cp = cp << 6 | (t & 0x3F);
        }
        if (cp >= 0x10000) {
          cp -= 0x10000;
          *out += static_cast<char16_t>(0xD800 + (cp >> 10));
          *out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
          *out += static_cast<char16_t>(cp);
        }
      }
    }
    return false;
  }
  bool Number(uint64_t* out) {
    Space();
    size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      uint64_t digit = static_cast<uint64_t>(text_[pos_++] - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    *out = value;
    return pos_ > start;
  }
  static std::string Ascii(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  bool Object(Variable* v) {
    Space();
    if (!Eat('{')) return false;
    bool haveGuid = false, haveName = false, haveAttributes = false, haveData = false;
    Space();
    if (!Eat('}')) {
      for (;;) {
        std::u16string key;
        if (!String(&key)) return false;
        Space();
        if (!Eat(':')) return false;
        std::u16string text;
        if (key == u"attributes") {
          uint64_t value;
          if (!Number(&value) || value > UINT32_MAX) return false;
          v->attributes = static_cast<uint32_t>(value);
          haveAttributes = true;
        } else if (!String(&text)) {
          return false;
        } else if (key == u"guid") {
          haveGuid = StringToGuid(Ascii(text), &v->guid);
          if (!haveGuid) return false;
        } else if (key == u"name") {
          v->name = text;
          haveName = true;
        } else if (key == u"data") {
          haveData = ParseHexBytes(Ascii(text), &v->data);
          if (!haveData) return false;
        } else if (key == u"timeStamp") {
          if (!ParseTimeStamp(Ascii(text), &v->timeStamp)) return false;
        } else if (key == u"signer") {
          if (!ParseHexBytes(Ascii(text), &v->signer)) return false;
        }
        Space();
        if (Eat('}')) break;
        if (!Eat(',')) return false;
      }
    }
    if (!haveGuid || !haveName || !haveAttributes || !haveData) {
      error_ = "entry without guid, name, attributes or data";
      return false;
    }
    if (v->name.empty() || v->data.empty() || (v->attributes & ~kStoredAttributes)) {
      error_ = "entry with an empty name, empty data or unknown attributes";
      return false;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out->append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Writes the whole of text to fd; false on a short write.
bool WriteAll(int fd, const std::string& text, size_t limit) {
  size_t done = 0, total = text.size() < limit ? text.size() : limit;
  while (done < total) {
    ssize_t n = write(fd, text.data() + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (total == text.size()) return true;
  errno = ENOSPC;  // cut short on purpose: behave as a full disk
  return false;
}

}  // namespace

// ---- the module ---------------------------------------------------------------------------------

void Install(EFI_RUNTIME_SERVICES* rs) {
  rs->GetVariable = GetVariable;
  rs->GetNextVariableName = GetNextVariableName;
  rs->SetVariable = SetVariable;
  rs->QueryVariableInfo = QueryVariableInfo;
}

void Reset() {
  State() = StoreState();
  FollowMode();
}

void SetRuntimeOnly(bool runtimeOnly) { State().runtimeOnly = runtimeOnly; }

std::string StorePath(const std::string& stateDir) { return stateDir + "/variables.json"; }

void Load(const std::string& stateDir) {
  StoreState& s = State();
  s.variables.clear();
  std::string path = StorePath(stateDir), text;
  if (!ReadFile(path, &text)) {
    if (errno != ENOENT) std::fprintf(stderr, "platform: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    FollowMode();
    return;
  }
  std::vector<Variable> loaded;
  std::string error;
  if (!StoreParser(text).Parse(&loaded, &error)) {
    std::fprintf(stderr, "platform: %s is damaged (%s); starting with an empty variable store\n", path.c_str(),
                 error.c_str());
    FollowMode();
    return;
  }
  // Volatile variables ended with the boot that made them.
  for (Variable& v : loaded) {
    if (!IsNonVolatile(v.attributes)) continue;
    auto it = Locate(v.guid, v.name);
    if (it != s.variables.end())
      *it = std::move(v);
    else
      s.variables.push_back(std::move(v));
  }
  FollowMode();
}

void Save(const std::string& stateDir) { WriteStore(stateDir); }

bool WriteFileAtomically(const std::string& dir, const std::string& name, const std::string& text, size_t failAfter) {
  std::string path = dir + "/" + name, temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "platform: cannot write %s: %s\n", temp.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = WriteAll(fd, text, failAfter);
  int savedErrno = ok ? 0 : errno;
  if (ok && fsync(fd) != 0) ok = false, savedErrno = errno;
  if (close(fd) != 0 && ok) ok = false, savedErrno = errno;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
  if (!ok) {
    std::fprintf(stderr, "platform: cannot write %s: %s; the previous file stays\n", path.c_str(),
                 std::strerror(savedErrno));
    unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

void SetLimits(const Limits& limits) { State().limits = limits; }
Limits CurrentLimits() { return State().limits; }

size_t UsedBytes(bool nonVolatile) {
  size_t used = 0;
  for (const Variable& v : State().variables)
    if (IsNonVolatile(v.attributes) == nonVolatile) used += Footprint(v);
  return used;
}

EFI_STATUS Seed(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, const void* data, size_t size) {
  if (name.empty() || size == 0 || !data) return EFI_INVALID_PARAMETER;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Variable v;
  v.guid = guid;
  v.name.assign(name);
  v.attributes = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  v.data.assign(bytes, bytes + size);
  auto it = Locate(guid, name);
  if (it != State().variables.end())
    *it = std::move(v);
  else
    State().variables.push_back(std::move(v));
  FollowMode();
  return EFI_SUCCESS;
}

EFI_STATUS Seed(const EFI_GUID& guid, std::u16string_view name, uint32_t attributes, const std::vector<uint8_t>& data) {
  return Seed(guid, name, attributes, data.data(), data.size());
}

std::optional<Variable> Find(const EFI_GUID& guid, std::u16string_view name) {
  auto it = Locate(guid, name);
  if (it == State().variables.end()) return std::nullopt;
  return *it;
}

std::vector<Variable> List() { return State().variables; }

bool Remove(const EFI_GUID& guid, std::u16string_view name) {
  auto it = Locate(guid, name);
  if (it == State().variables.end()) return false;
  State().variables.erase(it);
  FollowMode();
  return true;
}

void FailNextSet(EFI_STATUS status, std::u16string_view name) {
  Fault& f = State().setFault;
  f.armed = true;
  f.status = status;
  f.name.assign(name);
}

void FailNextSave(size_t bytesWritten) {
  State().saveFault = true;
  State().saveFaultBytes = bytesWritten;
}

}  // namespace hosted::variables
