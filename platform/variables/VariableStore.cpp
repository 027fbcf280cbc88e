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
  // A damaged variables.json loaded whose copy could not be made yet: made before the next write.
  bool damagedCopyOwed = false;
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
std::string KeepDamagedCopy(const std::string& dir);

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
  if (s.damagedCopyOwed) {
    if (KeepDamagedCopy(dir).empty()) return false;
    s.damagedCopyOwed = false;
  }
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

// What the loader found in one entry of variables.json: the variable, and what is wrong with the
// entry (empty: nothing).
struct Entry {
  Variable v;
  bool haveGuid = false, haveName = false, haveAttributes = false, haveData = false;
  std::string problem;
};

// Reads the array of flat objects Serialise writes. A value that is wrong (a GUID or hex that does
// not parse, a bad escape, attributes that are no number) spoils its entry only, which is read
// past; where the JSON itself breaks, the file holds the entries before the break.
class StoreParser {
 public:
  explicit StoreParser(std::string_view text) : text_(text) {}

  // The entries to the end of the array, or to a break in the JSON: then false, *error says where,
  // and the entry the break is in comes last (with its problem set).
  bool Parse(std::vector<Entry>* out, std::string* error) {
    Space();
    if (!Eat('[')) return Fail("no array", error);
    Space();
    if (!Eat(']')) {
      for (;;) {
        Entry e;
        bool whole = Object(&e);
        if (!whole && pos_ == start_) return Fail("expected an entry", error);
        if (!whole) e.problem = "the file breaks in this entry";
        out->push_back(std::move(e));
        if (!whole) return Fail("a broken entry", error);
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
  enum class Kind { String, Number, Literal };
  struct Value {
    Kind kind = Kind::Literal;
    std::u16string text;     // a string's
    bool valid = true;       // a string holds nothing JSON forbids
    std::string_view token;  // a number's
  };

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
  bool Digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  static bool Plain(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && u != '"' && u != '\\';
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // A JSON string as UTF-16 code units (\u escapes taken as they stand, UTF-8 decoded). False only
  // where the string never ends; *valid is false when it holds what JSON does not allow (a control
  // character, an unknown escape, broken UTF-8), which is passed over.
  bool String(std::u16string* out, bool* valid) {
    Space();
    if (!Eat('"')) return false;
    out->clear();
    *valid = true;
    while (pos_ < text_.size()) {
      // A run of plain ASCII at once: most of a name and the whole of a data field.
      size_t run = pos_;
      while (run < text_.size() && Plain(text_[run])) ++run;
      if (run != pos_) {
        out->append(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    text_.begin() + static_cast<std::ptrdiff_t>(run));
        pos_ = run;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) {
        *valid = false;
      } else if (c == '\\') {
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
            unsigned value = 0;
            int k = 0;
            for (; k < 4 && pos_ < text_.size() && Hex(text_[pos_]) >= 0; ++k)
              value = value << 4 | static_cast<unsigned>(Hex(text_[pos_++]));
            if (k < 4) *valid = false;
            *out += static_cast<char16_t>(value);
            break;
          }
          default: *valid = false;
        }
      } else if (c < 0x80) {
        *out += static_cast<char16_t>(c);
      } else {
        size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t cp = c & (0x7F >> n);
        size_t k = 1;
        for (; n != 0 && k < n && pos_ < text_.size() && (text_[pos_] & 0xC0) == 0x80; ++k)
          cp = cp << 6 | (static_cast<unsigned char>(text_[pos_++]) & 0x3F);
        if (n == 0 || k < n || cp > 0x10FFFF) {
          *valid = false;
        } else if (cp >= 0x10000) {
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
  // A string, a number or a literal; false where the JSON breaks (an array or an object is no
  // value an entry holds).
  bool Scalar(Value* v) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      v->kind = Kind::String;
      return String(&v->text, &v->valid);
    }
    size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9'))) {
      Eat('-');
      if (!Digits()) return false;
      if (Eat('.') && !Digits()) return false;
      if (Eat('e') || Eat('E')) {
        if (!Eat('+')) Eat('-');
        if (!Digits()) return false;
      }
      v->kind = Kind::Number;
      v->token = text_.substr(start, pos_ - start);
      return true;
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }
  static std::string Ascii(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  // Takes one field's value into the entry; a value of the wrong kind or shape is the entry's
  // problem (the first one found is kept).
  static void Field(const std::u16string& key, const Value& value, Entry* e) {
    auto problem = [&](const char* what) {
      if (e->problem.empty()) e->problem = what;
    };
    bool text = value.kind == Kind::String && value.valid;
    if (key == u"attributes") {
      uint64_t n = 0;
      bool ok = value.kind == Kind::Number && value.token.size() <= 10;
      for (char c : value.token) {
        if (c < '0' || c > '9') ok = false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || n > UINT32_MAX) return problem("attributes that are no number of 32 bits");
      e->v.attributes = static_cast<uint32_t>(n);
      e->haveAttributes = true;
    } else if (key == u"guid") {
      e->haveGuid = text && StringToGuid(Ascii(value.text), &e->v.guid);
      if (!e->haveGuid) problem("a guid that is no GUID");
    } else if (key == u"name") {
      if (!text) return problem("a name that is no valid JSON string");
      e->v.name = value.text;
      e->haveName = true;
    } else if (key == u"data") {
      e->haveData = text && ParseHexBytes(Ascii(value.text), &e->v.data);
      if (!e->haveData) problem("data that is not hex");
    } else if (key == u"timeStamp") {
      if (!text || !ParseTimeStamp(Ascii(value.text), &e->v.timeStamp))
        problem("a timeStamp not of the shape YYYY-MM-DDTHH:MM:SS");
    } else if (key == u"signer") {
      if (!text || !ParseHexBytes(Ascii(value.text), &e->v.signer)) problem("a signer that is not hex");
    }
  }
  // One entry; false where the JSON breaks in it.
  bool Object(Entry* e) {
    Space();
    start_ = pos_;
    if (!Eat('{')) return false;
    Space();
    if (!Eat('}')) {
      for (;;) {
        std::u16string key;
        bool keyValid = true;
        if (!String(&key, &keyValid)) return false;
        Space();
        if (!Eat(':')) return false;
        Value value;
        if (!Scalar(&value)) return false;
        if (keyValid) Field(key, value, e);
        Space();
        if (Eat('}')) break;
        if (!Eat(',')) return false;
      }
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t start_ = 0;  // where the last entry started
};

// What is wrong with an entry that parsed, before the store's limits: empty when nothing.
std::string EntryProblem(const Entry& e) {
  if (!e.problem.empty()) return e.problem;
  if (!e.haveGuid) return "no \"guid\"";
  if (!e.haveName) return "no \"name\"";
  if (!e.haveAttributes) return "no \"attributes\"";
  if (!e.haveData) return "no \"data\"";
  if (e.v.name.empty()) return "an empty name";
  // GetNextVariableName hands names out up to their first U+0000: the walk would end here.
  if (e.v.name.find(u'\0') != std::u16string::npos) return "a name holding U+0000";
  if (e.v.data.empty()) return "empty data";
  if (e.v.attributes & ~kStoredAttributes) return "unknown attributes";
  return {};
}

// The most of variables.json that is read. The store holds at most maxStorageSize bytes of each
// class (non-volatile, volatile) as the limits count them; in the file a byte of data takes 2
// characters, a character of a name at most 6 (\uXXXX), and the smallest variable (a name of one
// character, one byte of data: 5 bytes) comes with about 140 characters of fixed text and time
// stamp. 32 characters for each byte of the two classes is more than a store within its limits
// writes, signers included; a longer file is damaged, and is not read into memory whole.
size_t MaxFileBytes(const Limits& limits) {
  constexpr size_t kFactor = 2 * 32;
  return limits.maxStorageSize > SIZE_MAX / kFactor ? SIZE_MAX : limits.maxStorageSize * kFactor;
}

// Reads at most cap bytes of the file; *whole is false when there was more.
bool ReadFile(const std::string& path, size_t cap, std::string* out, bool* whole) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t n;
  *whole = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (n > cap - out->size()) {
      out->append(buffer, cap - out->size());
      *whole = false;
      break;
    }
    out->append(buffer, n);
  }
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// A name as UTF-8 for the event log, U+0000 included.
std::string NameText(const std::u16string& name) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = name.find(u'\0', start)) != std::u16string::npos; start = at + 1)
    out += Utf16ToUtf8(name.substr(start, at - start).c_str()) + '\0';
  return out + Utf16ToUtf8(name.substr(start).c_str());
}

// Copies dir/variables.json, as it stands, to dir/variables.json.damaged-N, N the first free
// number, flushed to disk; the copy's name, or empty (and a message on stderr) when it failed.
std::string KeepDamagedCopy(const std::string& dir) {
  std::string path = StorePath(dir);
  for (unsigned n = 1; n <= 100000; ++n) {
    std::string name = "variables.json.damaged-" + std::to_string(n), copy = dir + "/" + name;
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno == EEXIST) continue;
    int in = out < 0 ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buffer[65536];
    while (ok) {
      ssize_t got = read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      ok = WriteAll(out, std::string(buffer, static_cast<size_t>(got)), SIZE_MAX);
    }
    int savedErrno = errno;
    if (ok && fsync(out) != 0) ok = false, savedErrno = errno;
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0 && ok) ok = false, savedErrno = errno;
    if (!ok) {
      std::fprintf(stderr, "platform: cannot keep the damaged %s as %s: %s\n", path.c_str(), copy.c_str(),
                   std::strerror(savedErrno));
      if (out >= 0) unlink(copy.c_str());
      return {};
    }
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
    return name;
  }
  std::fprintf(stderr, "platform: no free name to keep the damaged %s\n", path.c_str());
  return {};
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
  const size_t cap = MaxFileBytes(s.limits);
  bool whole = true;
  if (!ReadFile(path, cap, &text, &whole)) {
    if (errno != ENOENT) std::fprintf(stderr, "platform: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    FollowMode();
    return;
  }
  std::vector<Entry> entries;
  std::string broken;
  StoreParser(text).Parse(&entries, &broken);
  if (!whole)
    broken = "larger than the " + std::to_string(cap) + " bytes a store within its limits writes; read that far" +
             (broken.empty() ? std::string() : ": " + broken);

  // Each entry is held to what SetVariable would have made of it; one that fails is dropped alone.
  size_t used = 0, kept = 0, dropped = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::string problem = EntryProblem(e);
    // Volatile variables ended with the boot that made them.
    if (problem.empty() && !IsNonVolatile(e.v.attributes)) continue;
    auto it = Locate(e.v.guid, e.v.name);
    size_t replaced = problem.empty() && it != s.variables.end() ? Footprint(*it) : 0;
    if (problem.empty() && OverVariableLimit(e.v.name, e.v.data.size()))
      problem = "over the limit of " + std::to_string(s.limits.maxVariableSize) + " bytes for one variable";
    else if (problem.empty() && used - replaced + Footprint(e.v) > s.limits.maxStorageSize)
      problem = "over the store's limit of " + std::to_string(s.limits.maxStorageSize) + " bytes";
    if (!problem.empty()) {
      ++dropped;
      std::string name = e.haveName ? " \"" + JsonName(e.v.name) + "\"" : "";
      std::fprintf(stderr, "platform: %s: entry %zu%s dropped: %s\n", path.c_str(), i + 1, name.c_str(),
                   problem.c_str());
      LogEvent event("variable.dropped");
      event.Num("entry", static_cast<int64_t>(i + 1));
      if (e.haveGuid) event.Guid("guid", e.v.guid);
      if (e.haveName) event.Str("name", NameText(e.v.name));
      event.Str("reason", problem);
      continue;
    }
    used = used - replaced + Footprint(e.v);
    ++kept;
    if (it != s.variables.end())
      *it = std::move(e.v);
    else
      s.variables.push_back(std::move(e.v));
  }
  if (dropped != 0 || !broken.empty()) {
    // The file as it was stays beside the store before anything rewrites it; until that copy
    // exists the store writes nothing.
    std::string copy = KeepDamagedCopy(stateDir);
    s.damagedCopyOwed = copy.empty();
    std::fprintf(stderr, "platform: %s is damaged (%s): entries kept %zu, dropped %zu; the file as it was %s\n",
                 path.c_str(), broken.empty() ? "entries that cannot be kept" : broken.c_str(), kept, dropped,
                 copy.empty() ? "could not be copied" : ("is kept as " + copy).c_str());
    LogEvent event("variables.damaged");
    event.Str("file", "variables.json").Str("copy", copy);
    event.Num("kept", static_cast<int64_t>(kept)).Num("dropped", static_cast<int64_t>(dropped));
    if (!broken.empty()) event.Str("break", broken);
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
  if (name.empty() || name.find(u'\0') != std::u16string_view::npos || size == 0 || !data) return EFI_INVALID_PARAMETER;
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
