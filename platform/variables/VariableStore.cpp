// The variable store: runtime-services GetVariable, GetNextVariableName, SetVariable and
// QueryVariableInfo over an in-memory list kept in creation order, saved to the state folder.
#include "platform/variables/VariableStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/EventLog.h"
#include "platform/core/Text.h"

namespace hosted::variables {
namespace {

constexpr uint32_t kAuthenticated =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr uint32_t kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                      EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                      kAuthenticated | EFI_VARIABLE_APPEND_WRITE;
constexpr uint32_t kStoredAttributes = kKnownAttributes & ~EFI_VARIABLE_APPEND_WRITE;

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
size_t Footprint(size_t nameLength, size_t dataSize) {
  return (nameLength + 1) * sizeof(CHAR16) + dataSize;
}
size_t Footprint(const Variable& v) {
  return Footprint(v.name.size(), v.data.size());
}

bool IsNonVolatile(uint32_t attributes) {
  return (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
}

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

// ---- the runtime services -----------------------------------------------------------------------

EFI_STATUS EFIAPI GetVariable(IN const CHAR16* VariableName, IN const EFI_GUID* VendorGuid, OUT UINT32* Attributes,
                              IN OUT UINTN* DataSize, OUT VOID* Data) {
  ServiceEntry entry("GetVariable", Query(TextSubject(VariableName), VendorGuid));
  if (!VariableName || !VendorGuid || !DataSize) return EFI_INVALID_PARAMETER;
  if (*DataSize != 0 && !Data) return EFI_INVALID_PARAMETER;
  auto it = Locate(*VendorGuid, std::u16string_view(VariableName, NameLength(VariableName)));
  if (it == State().variables.end()) return EFI_NOT_FOUND;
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
    if (it == vars.end()) return EFI_INVALID_PARAMETER;
    next = static_cast<size_t>(it - vars.begin()) + 1;
  }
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
  if (Attributes & kAuthenticated) return EFI_UNSUPPORTED;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  constexpr uint32_t kErrorRecordNeeds =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) && (Attributes & kErrorRecordNeeds) != kErrorRecordNeeds)
    return EFI_INVALID_PARAMETER;

  bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  uint32_t stored = Attributes & kStoredAttributes;
  auto it = Locate(*VendorGuid, name);
  bool exists = it != s.variables.end();

  // Attributes 0, or size 0 without append, delete.
  if (stored == 0 || (DataSize == 0 && !append)) {
    if (!exists) return EFI_NOT_FOUND;
    if (stored != 0 && stored != it->attributes) return EFI_INVALID_PARAMETER;
    uint32_t was = it->attributes;
    s.variables.erase(it);
    LogSet(*VendorGuid, name, was, 0, false);
    return EFI_SUCCESS;
  }
  if (exists && it->attributes != stored) return EFI_INVALID_PARAMETER;
  // Appending nothing changes nothing.
  if (append && DataSize == 0) return EFI_SUCCESS;

  size_t oldData = exists ? it->data.size() : 0;
  size_t newData = append ? oldData + DataSize : DataSize;
  if (newData < DataSize) return EFI_OUT_OF_RESOURCES;
  size_t footprint = Footprint(name.size(), newData);
  if (footprint > s.limits.maxVariableSize) return EFI_OUT_OF_RESOURCES;
  size_t used = UsedBytes(IsNonVolatile(stored)) - (exists ? Footprint(*it) : 0);
  if (used + footprint > s.limits.maxStorageSize) return EFI_OUT_OF_RESOURCES;

  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  if (!exists) {
    Variable v;
    v.guid = *VendorGuid;
    v.name.assign(name);
    v.attributes = stored;
    v.data.assign(bytes, bytes + DataSize);
    s.variables.push_back(std::move(v));
  } else if (append) {
    it->data.insert(it->data.end(), bytes, bytes + DataSize);
  } else {
    it->data.assign(bytes, bytes + DataSize);
  }
  LogSet(*VendorGuid, name, stored, newData, append);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryVariableInfo(IN UINT32 Attributes, OUT UINT64* MaximumVariableStorageSize,
                                    OUT UINT64* RemainingVariableStorageSize, OUT UINT64* MaximumVariableSize) {
  ServiceEntry entry("QueryVariableInfo", Query(Attributes));
  if (!MaximumVariableStorageSize || !RemainingVariableStorageSize || !MaximumVariableSize)
    return EFI_INVALID_PARAMETER;
  if (Attributes == 0 || (Attributes & ~kKnownAttributes)) return EFI_INVALID_PARAMETER;
  if (Attributes & kAuthenticated) return EFI_UNSUPPORTED;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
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

std::string Serialise(const std::vector<Variable>& vars) {
  std::string out = "[\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    const Variable& v = vars[i];
    out += "  {\"guid\": \"" + GuidToString(v.guid) + "\", \"name\": \"" + JsonName(v.name) +
           "\", \"attributes\": " + std::to_string(v.attributes) + ", \"data\": \"" +
           HexBytes(v.data.data(), v.data.size()) + "\"}";
    out += i + 1 < vars.size() ? ",\n" : "\n";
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
          case '"':
            *out += u'"';
            break;
          case '\\':
            *out += u'\\';
            break;
          case '/':
            *out += u'/';
            break;
          case 'b':
            *out += u'\b';
            break;
          case 'f':
            *out += u'\f';
            break;
          case 'n':
            *out += u'\n';
            break;
          case 'r':
            *out += u'\r';
            break;
          case 't':
            *out += u'\t';
            break;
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
          default:
            return false;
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
}

std::string StorePath(const std::string& stateDir) {
  return stateDir + "/variables.json";
}

void Load(const std::string& stateDir) {
  StoreState& s = State();
  s.variables.clear();
  std::string path = StorePath(stateDir), text;
  if (!ReadFile(path, &text)) {
    if (errno != ENOENT) std::fprintf(stderr, "platform: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  std::vector<Variable> loaded;
  std::string error;
  if (!StoreParser(text).Parse(&loaded, &error)) {
    std::fprintf(stderr, "platform: %s is damaged (%s); starting with an empty variable store\n", path.c_str(),
                 error.c_str());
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
}

void Save(const std::string& stateDir) {
  StoreState& s = State();
  std::string text = Serialise(s.variables);
  size_t limit = s.saveFault ? s.saveFaultBytes : text.size();
  s.saveFault = false;
  WriteFileAtomically(stateDir, "variables.json", text, limit);
}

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

void SetLimits(const Limits& limits) {
  State().limits = limits;
}
Limits CurrentLimits() {
  return State().limits;
}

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

std::vector<Variable> List() {
  return State().variables;
}

bool Remove(const EFI_GUID& guid, std::u16string_view name) {
  auto it = Locate(guid, name);
  if (it == State().variables.end()) return false;
  State().variables.erase(it);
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
