// Time-based authenticated variables and the secure-boot key databases through the runtime
// services of a running platform, with updates that efitools and openssl make from keys
// generated when the test program starts (no key is kept in the project).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"
#include "uefi/AuthenticatedVariables.h"
#include "uefi/Guids.h"

namespace {

namespace vars = hosted::variables;
using Bytes = std::vector<uint8_t>;

// The namespace of the test variable "Owned". It lies outside the two namespaces GuidOf returns,
// so "Owned" falls under the rules for ordinary authenticated variables instead of those for PK,
// KEK, db and dbx.
constexpr EFI_GUID kVendor = {0x6D3F0B21, 0x5A4C, 0x4E19, {0x8B, 0x07, 0x2C, 0x91, 0x44, 0xE0, 0x3A, 0x5D}};
constexpr EFI_GUID kCertSha256 = {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
// Has the same value as the owner that the Keys constructor hands to cert-to-efi-sig-list as text,
// so lists built here and lists built by the tool name one owner.
constexpr EFI_GUID kOwner = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

constexpr uint32_t NV = EFI_VARIABLE_NON_VOLATILE;
constexpr uint32_t BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t TBA = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr uint32_t APPEND = EFI_VARIABLE_APPEND_WRITE;
// The attributes a key database is written with: 1 + 2 + 4 + 32 = 39, the number the reboot test
// looks for in the store file. They are also part of what gets signed, so adding APPEND to a write
// needs a signature made over the larger value.
constexpr uint32_t kKeys = NV | BS | RT | TBA;

// A file that cannot be opened gives an empty result, not an error; callers notice a failed tool
// by its exit status or by the empty bytes.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the data is on file before the caller starts a
// tool that reads it.
void WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The first argument is taken by value and grown, so the caller's own bytes stay as they were and
// calls can be nested.
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Append(Bytes* out, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Time stamps of the updates: minutes after 2025-01-01 00:00 GMT.
EFI_TIME Stamp(int minutes) {
  // The value initialization matters: seconds, nanoseconds, time zone, daylight and both pad bytes
  // have to be zero, and DescriptorAndSignatureListsAreChecked shows updates refused for several
  // of these fields. Minutes must stay below 1440, because the day is fixed. Stamp(61) is 01:01.
  EFI_TIME t{};
  t.Year = 2025;
  t.Month = 1;
  t.Day = 1;
  t.Hour = static_cast<UINT8>(minutes / 60);
  t.Minute = static_cast<UINT8>(minutes % 60);
  return t;
}

// The same moment as Stamp(minutes), in the text form sign-efi-sig-list takes after -t. The two
// have to agree, since tests compare updates made by Efitools with others made by Openssl on one
// time line.
std::string StampText(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-01-01 %02d:%02d:00", minutes / 60, minutes % 60);
  return text;
}

// The contents octets of the DER element at data[*at] (its tag checked); *at moves past its header.
bool EnterDer(const Bytes& data, size_t* at, uint8_t tag, size_t* length) {
  // The tag and the first length octet take two bytes. On a wrong tag *at is left where it was.
  if (*at + 2 > data.size() || data[*at] != tag) return false;
  size_t first = data[*at + 1];
  *at += 2;
  // Below 0x80 the octet is the length itself.
  if (first < 0x80) {
    *length = first;
  } else {
    // Otherwise the low seven bits count the length octets that follow, most significant first: 82
    // 05 1A means two octets and a length of 0x051A = 1306.
    size_t n = first & 0x7F;
    *length = 0;
    for (size_t k = 0; k < n; ++k) *length = *length << 8 | data[(*at)++];
  }
  // The element has to end inside the data, so the caller may cut out *length bytes from *at.
  return *at + *length <= data.size();
}

// The SignedData inside a ContentInfo: SEQUENCE { OID, [0] { SignedData } }.
Bytes StripContentInfo(const Bytes& contentInfo) {
  // Walks the headers in order: into the outer SEQUENCE, over the OID's contents, then into [0].
  // What is returned still starts with the SignedData's own SEQUENCE header. Another structure
  // gives {}, which Openssl reports as a test failure.
  size_t at = 0, length = 0;
  if (!EnterDer(contentInfo, &at, 0x30, &length) || !EnterDer(contentInfo, &at, 0x06, &length)) return {};
  at += length;
  if (!EnterDer(contentInfo, &at, 0xA0, &length)) return {};
  return Bytes(contentInfo.begin() + static_cast<ptrdiff_t>(at),
               contentInfo.begin() + static_cast<ptrdiff_t>(at + length));
}

// An EFI_VARIABLE_AUTHENTICATION_2 with that certificate data, then the payload.
Bytes Descriptor(const EFI_TIME& stamp, const Bytes& certData, const Bytes& payload = {}) {
  Bytes out;
  Append(&out, &stamp, sizeof stamp);
  WIN_CERTIFICATE_UEFI_GUID cert{};
  // Counts this header and the certificate data, but neither the time stamp before it nor the
  // payload after it. With 64 bytes of certificate data it is 24 + 64 = 88, and the reader finds
  // the payload at 16 + 88 = 104.
  cert.Hdr.dwLength = static_cast<UINT32>(sizeof cert + certData.size());
  cert.Hdr.wRevision = WIN_CERT_REVISION;
  cert.Hdr.wCertificateType = WIN_CERT_TYPE_EFI_GUID;
  cert.CertType = gEfiCertPkcs7Guid;
  Append(&out, &cert, sizeof cert);
  return Join(Join(out, certData), payload);
}

// One signature list of type SHA-256 holding these 32-byte hashes (each filled with one byte).
Bytes Sha256List(std::initializer_list<uint8_t> fills) {
  EFI_SIGNATURE_LIST header{};
  header.SignatureType = kCertSha256;
  // A signature is the 16-byte owner GUID followed by the 32-byte hash.
  header.SignatureSize = 16 + 32;
  // Two hashes give 28 + 2 * 48 = 124 bytes. SignatureHeaderSize stays 0, so the first signature
  // follows the list header directly.
  header.SignatureListSize = static_cast<UINT32>(sizeof header + fills.size() * header.SignatureSize);
  Bytes out;
  Append(&out, &header, sizeof header);
  for (uint8_t fill : fills) {
    Append(&out, &kOwner, sizeof kOwner);
    out.insert(out.end(), 32, fill);
  }
  return out;
}

// The keys of one test program: self-signed PK, KEK, DB and WRONG (trusted by nobody), and CHILD,
// issued by KEK; each with its certificate as a signature list (NAME.esl).
class Keys {
 public:
  // Built on first use and kept until the program ends, so the slow key generation happens once
  // and the tests share one set of keys. The destructor then deletes the folder, private keys
  // included.
  static Keys& Get() {
    static Keys keys;
    return keys;
  }
  ~Keys() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& Dir() const { return dir_; }
  // False when the folder could not be made or a step of the key script failed; SetUp checks it
  // before a test touches the keys.
  bool Ready() const { return ready_; }
  Bytes Esl(const std::string& key) const { return ReadBytes(dir_ + "/" + key + ".esl"); }

  // An update of a key database made by efitools' sign-efi-sig-list.
  Bytes Efitools(const char* variable, const Bytes& lists, const std::string& signer, int stamp, bool append = false) {
    std::string in = Next("esl"), out = Next("auth");
    WriteBytes(in, lists);
    std::string command = std::string("sign-efi-sig-list ") + (append ? "-a " : "") + "-t '" + StampText(stamp) +
                          "' -k " + dir_ + "/" + signer + ".key -c " + dir_ + "/" + signer + ".crt " + variable + " " +
                          in + " " + out + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    return ReadBytes(out);
  }

  // An update of any variable signed by openssl over the digest input built here; the SignedData
  // goes in its ContentInfo or bare.
  Bytes Openssl(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes, int stamp, const Bytes& payload,
                const std::string& signer, bool bare = false) {
    // One EFI_TIME goes into both the digest input and the descriptor; two different values would
    // make the signature fail.
    EFI_TIME time = Stamp(stamp);
    Bytes input;
    // The signed bytes are, in this order, the name without its terminating zero, the GUID, the
    // attributes, the time stamp and the payload. For "db" the name gives 4 bytes. Another order,
    // or a counted terminator, would give a digest the platform does not arrive at.
    Append(&input, name.data(), name.size() * sizeof(char16_t));
    Append(&input, &guid, sizeof guid);
    Append(&input, &attributes, sizeof attributes);
    Append(&input, &time, sizeof time);
    // The payload is signed but the descriptor's certificate data is not, as the signature cannot
    // cover itself.
    input.insert(input.end(), payload.begin(), payload.end());
    std::string in = Next("bin"), out = Next("p7");
    WriteBytes(in, input);
    // With -binary openssl signs the bytes as they are, without turning line ends into CR LF. The
    // signature is detached: the SignedData does not carry the input, so the platform has to
    // rebuild it from the SetVariable arguments.
    std::string command = "openssl smime -sign -binary -md sha256 -outform DER -in " + in + " -signer " + dir_ + "/" +
                          signer + ".crt -inkey " + dir_ + "/" + signer + ".key -out " + out + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    Bytes signature = ReadBytes(out);
    if (bare) signature = StripContentInfo(signature);
    // Catches both a missing output file and a structure StripContentInfo did not recognize; an
    // empty signature would otherwise make tests that expect a refusal pass for the wrong reason.
    EXPECT_FALSE(signature.empty());
    return Descriptor(time, signature, payload);
  }

 private:
  Keys() {
    char pattern[] = "/tmp/fwsetup-keys-XXXXXX";
    // On failure dir_ stays empty and ready_ false, which the destructor and SetUp rely on.
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    // The RSA keys are made side by side: that is most of the time these tests take.
    std::string self = "openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 ";
    // The commands are chained with &&, so a failing step in the foreground ends the script with a
    // non-zero status, which becomes ready_.
    std::string script = "cd " + dir_ + " && ";
    // The braces around a command ending in & let the && chain go on at once while the key is made
    // in the background. The exit status of that job is lost to the chain; a failure shows up
    // later, when a step needs the certificate that was not written.
    for (const char* key : {"PK", "KEK", "DB", "WRONG"})
      script += "{ " + self + "-subj '/CN=fwsetup test " + key + "/' -keyout " + key + ".key -out " + key +
                ".crt >/dev/null 2>&1 & } && ";
    // CHILD's request needs no other key and runs alongside the background jobs. The wait has to
    // come before the x509 step, which reads KEK.crt and KEK.key.
    script +=
        "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=fwsetup test CHILD/' -keyout CHILD.key -out CHILD.csr "
        ">/dev/null 2>&1 && wait && "
        "openssl x509 -req -in CHILD.csr -CA KEK.crt -CAkey KEK.key -CAcreateserial -days 3650 -sha256 "
        "-out CHILD.crt >/dev/null 2>&1";
    // Comes after the wait as well, since it reads the certificates of all five keys.
    for (const char* key : {"PK", "KEK", "DB", "WRONG", "CHILD"})
      script += std::string(" && cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 ") + key + ".crt " + key +
                ".esl >/dev/null 2>&1";
    ready_ = std::system(script.c_str()) == 0;
  }
  // The counter gives each intermediate file a new name, so a tool that fails cannot leave an
  // earlier update to be read as its own result.
  std::string Next(const char* extension) { return dir_ + "/made-" + std::to_string(++made_) + "." + extension; }

  std::string dir_;
  bool ready_ = false;
  unsigned made_ = 0;
};

// Gives each test a platform of its own on a fresh, empty state folder, so a test starts in setup
// mode with no keys stored. A test makes updates through keys_, sends them with Write and checks
// the outcome with Read and Modes; Enrol takes it to user mode first where that is needed. The
// keys are shared between tests, the state folder is not.
class AuthenticatedVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys_.Ready()) << "openssl or efitools failed in " << keys_.Dir();
    char pattern[] = "/tmp/fwsetup-auth-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    Boot(1);
  }
  void TearDown() override {
    hosted::PlatformStop();
    std::filesystem::remove_all(stateDir_);
  }
  // Starts the platform on the test's state folder and fetches the runtime services anew. A second
  // call, after PlatformStop, finds what the first boot stored.
  void Boot(unsigned number) {
    hosted::PlatformOptions options;
    options.stateDir = stateDir_;
    options.boot = number;
    hosted::PlatformStart(options);
    rs_ = hosted::RuntimeServices();
  }

  // A name not listed here falls into the image security namespace, which suits db and dbx.
  // Variables of other vendors need the overloads of Write and Read that take a GUID.
  static const EFI_GUID& GuidOf(const char16_t* name) {
    std::u16string_view n(name);
    return n == u"PK" || n == u"KEK" || n == u"SetupMode" || n == u"SecureBoot" ? gEfiGlobalVariableGuid
                                                                                : gEfiImageSecurityDatabaseGuid;
  }
  EFI_STATUS Write(const char16_t* name, uint32_t attributes, const Bytes& data) {
    return Write(name, GuidOf(name), attributes, data);
  }
  EFI_STATUS Write(const char16_t* name, const EFI_GUID& guid, uint32_t attributes, const Bytes& data) {
    // Empty data is passed as size 0 with a null pointer, whatever data() of an empty vector may
    // return.
    return rs_->SetVariable(name, &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // The data of a variable, or {} when it does not exist.
  Bytes Read(const char16_t* name, const EFI_GUID& guid, uint32_t* attributes = nullptr) {
    // Asks for the size first, with a size of 0 and no buffer, then reads into a buffer of exactly
    // that size. A variable that exists has to answer the first call with EFI_BUFFER_TOO_SMALL, so
    // an empty result without a test failure means the variable does not exist.
    UINTN size = 0;
    EFI_STATUS status = rs_->GetVariable(name, &guid, attributes, &size, nullptr);
    if (status == EFI_NOT_FOUND) return {};
    EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
    Bytes data(size);
    EXPECT_EQ(rs_->GetVariable(name, &guid, attributes, &size, data.data()), EFI_SUCCESS);
    return data;
  }
  Bytes Read(const char16_t* name) { return Read(name, GuidOf(name)); }
  // SetupMode and SecureBoot as "SetupMode/SecureBoot", e.g. "1/0".
  std::string Modes() {
    Bytes setup = Read(u"SetupMode"), secure = Read(u"SecureBoot");
    // Both are one-byte variables; another size, or a variable that is not there, shows up as text
    // no test expects.
    if (setup.size() != 1 || secure.size() != 1) return "missing";
    return std::to_string(setup[0]) + "/" + std::to_string(secure[0]);
  }

  // PK (self-signed), KEK (signed by PK) and db holding DB (signed by KEK), all at minute 1; the
  // updates are made once.
  void Enrol() {
    // Static, so the tools run for these three updates once per program; that works because
    // Keys::Get() hands out the same keys in each test. As the stamps are fixed at minute 1, an
    // update that is to replace one of these values needs minute 2 or later.
    static const Bytes pk = keys_.Efitools("PK", keys_.Esl("PK"), "PK", 1);
    static const Bytes kek = keys_.Efitools("KEK", keys_.Esl("KEK"), "PK", 1);
    static const Bytes db = keys_.Efitools("db", keys_.Esl("DB"), "KEK", 1);
    // Writing PK switches to user mode, so the KEK and db writes after it are checked against
    // their signers. An ASSERT here returns from Enrol alone; the calling test goes on.
    ASSERT_EQ(Write(u"PK", kKeys, pk), EFI_SUCCESS);
    ASSERT_EQ(Write(u"KEK", kKeys, kek), EFI_SUCCESS);
    ASSERT_EQ(Write(u"db", kKeys, db), EFI_SUCCESS);
  }

  Keys& keys_ = Keys::Get();
  std::string stateDir_;
  EFI_RUNTIME_SERVICES* rs_ = nullptr;
};

// ---- setup mode and user mode -------------------------------------------------------------------

TEST_F(AuthenticatedVariablesTest, EnrollingPkKekAndDbEntersUserMode) {
  uint32_t attributes = 0;
  EXPECT_EQ(Read(u"SetupMode", gEfiGlobalVariableGuid, &attributes), Bytes{1});
  EXPECT_EQ(attributes, BS | RT);
  EXPECT_EQ(Modes(), "1/0");

  // Still in setup mode: lists without a descriptor, and a write without the time-based attribute,
  // are refused even though no signer would be checked yet.
  Bytes db = keys_.Esl("DB");
  EXPECT_EQ(Write(u"db", kKeys, db), EFI_SECURITY_VIOLATION) << "signature lists without a descriptor";
  EXPECT_EQ(Write(u"db", NV | BS | RT, db), EFI_SECURITY_VIOLATION) << "a plain write of a key database";
  EXPECT_EQ(Write(u"PK", kKeys, keys_.Efitools("PK", keys_.Esl("PK"), "KEK", 1)), EFI_SECURITY_VIOLATION)
      << "a PK that did not sign its own enrolment";
  // The refused writes must leave nothing behind, neither a variable nor a change of mode.
  EXPECT_TRUE(Read(u"db").empty());
  EXPECT_TRUE(Read(u"PK").empty());
  EXPECT_EQ(Modes(), "1/0");

  // The same lists as in the refused attempt above, now signed with the key they contain.
  ASSERT_EQ(Write(u"PK", kKeys, keys_.Efitools("PK", keys_.Esl("PK"), "PK", 1)), EFI_SUCCESS);
  EXPECT_EQ(Modes(), "0/1");
  ASSERT_EQ(Write(u"KEK", kKeys, keys_.Efitools("KEK", keys_.Esl("KEK"), "PK", 1)), EFI_SUCCESS);
  ASSERT_EQ(Write(u"db", kKeys, keys_.Efitools("db", db, "KEK", 1)), EFI_SUCCESS);

  // The stored values are the signature lists alone.
  EXPECT_EQ(Read(u"PK", gEfiGlobalVariableGuid, &attributes), keys_.Esl("PK"));
  EXPECT_EQ(attributes, kKeys);
  EXPECT_EQ(Read(u"KEK"), keys_.Esl("KEK"));
  EXPECT_EQ(Read(u"db"), db);
  EXPECT_EQ(Write(u"db", NV | BS | RT, keys_.Esl("WRONG")), EFI_SECURITY_VIOLATION) << "an unsigned write to db";
  EXPECT_EQ(Read(u"db"), db);
}

TEST_F(AuthenticatedVariablesTest, SetupModeAndSecureBootAreReadOnly) {
  // Covers a plain write, deletes by attributes 0 and by size 0, a non-volatile write and one with
  // a descriptor. All are refused alike, whichever form the request takes.
  const struct {
    const char16_t* name;
    uint32_t attributes;
    Bytes data;
  } cases[] = {
      {u"SetupMode", BS | RT, {0}},  {u"SetupMode", 0, {}},   {u"SetupMode", NV | BS | RT, {0}},
      {u"SecureBoot", BS | RT, {1}}, {u"SecureBoot", BS, {}}, {u"SecureBoot", kKeys, Descriptor(Stamp(1), {1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attributes));
    EXPECT_EQ(Write(c.name, c.attributes, c.data), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Modes(), "1/0");
  }
  Enrol();
  // Once more in user mode, where SecureBoot is 1 and the write tries to turn it to 0.
  EXPECT_EQ(Write(u"SecureBoot", BS | RT, {0}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Modes(), "0/1");
}

TEST_F(AuthenticatedVariablesTest, PkSignedEmptyPkReturnsToSetupMode) {
  Enrol();
  Bytes none;
  // Minute 2 is later than the enrolled PK, so the signer is the reason for the refusal: KEK may
  // not remove PK.
  EXPECT_EQ(Write(u"PK", kKeys, keys_.Efitools("PK", none, "KEK", 2)), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(u"PK", 0, none), EFI_SECURITY_VIOLATION) << "an unsigned delete";
  EXPECT_EQ(Modes(), "0/1");

  // A signed update whose payload is empty deletes the variable. The same stamp 2 works here
  // because the refused attempt did not change the stored one.
  ASSERT_EQ(Write(u"PK", kKeys, keys_.Efitools("PK", none, "PK", 2)), EFI_SUCCESS);
  EXPECT_TRUE(Read(u"PK").empty());
  EXPECT_EQ(Modes(), "1/0");
  // With PK gone there is nothing to delete, even for a well-made update with a later stamp.
  EXPECT_EQ(Write(u"PK", kKeys, keys_.Efitools("PK", none, "PK", 3)), EFI_NOT_FOUND);

  // In setup mode KEK and db change without a signature check, but still carry the descriptor.
  EXPECT_EQ(Write(u"KEK", kKeys, keys_.Efitools("KEK", keys_.Esl("WRONG"), "WRONG", 2)), EFI_SUCCESS);
  EXPECT_EQ(Read(u"KEK"), keys_.Esl("WRONG"));
  EXPECT_EQ(Write(u"db", kKeys, keys_.Efitools("db", keys_.Esl("CHILD"), "WRONG", 2)), EFI_SUCCESS);
  EXPECT_EQ(Read(u"db"), keys_.Esl("CHILD"));
  EXPECT_EQ(Write(u"db", NV | BS | RT, keys_.Esl("DB")), EFI_SECURITY_VIOLATION);
  // The KEK written above carries minute 2, and a replacement has to be later, not equal. The
  // signer cannot be the reason, as WRONG was accepted just before.
  EXPECT_EQ(Write(u"KEK", kKeys, keys_.Efitools("KEK", keys_.Esl("KEK"), "WRONG", 2)), EFI_SECURITY_VIOLATION)
      << "the time stamp rule holds in setup mode too";
}

// ---- signed updates in user mode ----------------------------------------------------------------

TEST_F(AuthenticatedVariablesTest, UpdatesInUserModeNeedTheRightSigner) {
  // kTampered is an efitools update with one bit changed afterwards; the two openssl makers differ
  // in whether the SignedData keeps its ContentInfo.
  enum Maker { kEfitools, kOpensslWrapped, kOpensslBare, kTampered };
  // The rows show who may sign what: PK for PK and KEK; PK, KEK or a key issued by KEK for db; KEK
  // for a new dbx. A key that is merely in db may not change db, and a new PK cannot vouch for
  // itself while the old one is in place. Except in the two rows about time, the stamp is 2, later
  // than Enrol's 1, so the signer, the changed byte or the wrapping decides.
  const struct {
    const char* what;
    const char16_t* variable;
    const char* key;     // whose signature list becomes the new value
    const char* signer;  // whose key signs
    int stamp;
    Maker maker;
    EFI_STATUS expected;
  } cases[] = {
      {"db signed by KEK", u"db", "WRONG", "KEK", 2, kEfitools, EFI_SUCCESS},
      {"db signed by PK", u"db", "WRONG", "PK", 2, kEfitools, EFI_SUCCESS},
      {"db signed by a key that KEK issued", u"db", "WRONG", "CHILD", 2, kEfitools, EFI_SUCCESS},
      {"db signed by a key in db", u"db", "WRONG", "DB", 2, kEfitools, EFI_SECURITY_VIOLATION},
      {"db signed by an unknown key", u"db", "WRONG", "WRONG", 2, kEfitools, EFI_SECURITY_VIOLATION},
      {"db replayed", u"db", "DB", "KEK", 1, kEfitools, EFI_SECURITY_VIOLATION},
      {"db with an older time stamp", u"db", "WRONG", "KEK", 0, kEfitools, EFI_SECURITY_VIOLATION},
      {"db changed after signing", u"db", "WRONG", "KEK", 2, kTampered, EFI_SECURITY_VIOLATION},
      {"db, SignedData in its ContentInfo", u"db", "WRONG", "KEK", 2, kOpensslWrapped, EFI_SUCCESS},
      {"db, bare SignedData", u"db", "WRONG", "KEK", 2, kOpensslBare, EFI_SUCCESS},
      {"dbx created, signed by KEK", u"dbx", "WRONG", "KEK", 2, kEfitools, EFI_SUCCESS},
      {"dbx created, signed by an unknown key", u"dbx", "WRONG", "WRONG", 2, kEfitools, EFI_SECURITY_VIOLATION},
      {"KEK signed by PK", u"KEK", "WRONG", "PK", 2, kEfitools, EFI_SUCCESS},
      {"KEK signed by KEK", u"KEK", "WRONG", "KEK", 2, kEfitools, EFI_SECURITY_VIOLATION},
      {"PK signed by PK", u"PK", "WRONG", "PK", 2, kEfitools, EFI_SUCCESS},
      {"PK signed by KEK", u"PK", "WRONG", "KEK", 2, kEfitools, EFI_SECURITY_VIOLATION},
      {"PK signed by the new PK", u"PK", "WRONG", "WRONG", 2, kEfitools, EFI_SECURITY_VIOLATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows must not build on each other. Enrol sends its minute 1 updates again, which would be
    // refused as replays if the old values and stamps were still stored.
    vars::Reset();
    Enrol();
    Bytes before = Read(c.variable), lists = keys_.Esl(c.key);
    // Copies the char16_t units one by one into chars, which suits these ASCII names.
    std::string name(c.variable, c.variable + std::char_traits<char16_t>::length(c.variable));
    Bytes update;
    if (c.maker == kEfitools || c.maker == kTampered)
      update = keys_.Efitools(name.c_str(), lists, c.signer, c.stamp);
    else
      update = keys_.Openssl(c.variable, GuidOf(c.variable), kKeys, c.stamp, lists, c.signer, c.maker == kOpensslBare);
    // The last byte belongs to the payload, inside the certificate of the signature list. The
    // descriptor and the list sizes stay well formed, so the digest is what no longer matches.
    if (c.maker == kTampered) update.back() ^= 1;
    // Drops the lines Enrol caused, so the count below belongs to the one write: a line for an
    // accepted update, none for a refused one.
    hosted::EventLog::Clear();
    EXPECT_EQ(Write(c.variable, kKeys, update), c.expected);
    EXPECT_EQ(Read(c.variable), c.expected == EFI_SUCCESS ? lists : before);
    EXPECT_EQ(hosted::EventLog::Lines().size(), c.expected == EFI_SUCCESS ? 1u : 0u);
  }
}

TEST_F(AuthenticatedVariablesTest, KeysChangeOnlyThroughSignedUpdates) {
  Enrol();
  Bytes db = Read(u"db"), lists = keys_.Esl("WRONG");
  // A valid update, sent below with wrong attributes in some rows and with the right ones at the
  // end.
  Bytes signedLists = keys_.Efitools("db", lists, "KEK", 2);
  const struct {
    const char* what;
    const char16_t* variable;
    uint32_t attributes;
    Bytes data;
    EFI_STATUS expected;
  } cases[] = {
      {"plain write", u"db", NV | BS | RT, lists, EFI_SECURITY_VIOLATION},
      {"plain write creating dbx", u"dbx", NV | BS | RT, lists, EFI_SECURITY_VIOLATION},
      {"plain append", u"db", NV | BS | RT | APPEND, lists, EFI_SECURITY_VIOLATION},
      {"delete by size 0", u"db", NV | BS | RT, {}, EFI_SECURITY_VIOLATION},
      {"delete by attributes 0", u"db", 0, {}, EFI_SECURITY_VIOLATION},
      {"delete by attributes without access", u"db", NV | TBA, signedLists, EFI_SECURITY_VIOLATION},
      {"time-based, no data", u"db", kKeys, {}, EFI_SECURITY_VIOLATION},
      {"time-based, lists without a descriptor", u"db", kKeys, lists, EFI_SECURITY_VIOLATION},
      {"signed, without runtime access", u"db", NV | BS | TBA, signedLists, EFI_INVALID_PARAMETER},
      {"signed, volatile", u"db", BS | RT | TBA, signedLists, EFI_INVALID_PARAMETER},
  };
  // There is no reset between rows, so db is compared after each one, and dbx must not come into
  // being.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.variable, c.attributes, c.data), c.expected);
    EXPECT_EQ(Read(u"db"), db);
    EXPECT_TRUE(Read(u"dbx").empty());
  }
  // Shows that the signed rows above failed because of their attributes and not their content, and
  // that the refusals did not use up time stamp 2.
  EXPECT_EQ(Write(u"db", kKeys, signedLists), EFI_SUCCESS) << "the same update as it should be";
}

// The descriptor and the signature lists are read from outside input; in setup mode nothing but
// their form is checked, so a KEK write shows each check on its own.
TEST_F(AuthenticatedVariablesTest, DescriptorAndSignatureListsAreChecked) {
  const Bytes junk(64, 0x30);  // certificate data, never looked at in setup mode
  Bytes good = Sha256List({1, 2});
  // Builds the well-formed update afresh and lets the callback damage it. Offsets into it: time
  // stamp 0 to 15, with nanoseconds at 8, time zone at 12 and daylight at 14; dwLength at 16,
  // revision at 20, certificate type at 22, CertType at 24, certificate data at 40.
  auto withHeader = [&](auto change) {
    Bytes data = Descriptor(Stamp(5), junk, good);
    change(&data);
    return data;
  };
  // Overwrites a 32-bit field of the first signature list, which starts at 40 + 64 = 104. Offset
  // 16 is the list size, 20 the header size and 24 the signature size.
  auto listField = [&](size_t offset, uint32_t value) {
    return withHeader([=](Bytes* d) { std::memcpy(d->data() + 40 + junk.size() + offset, &value, sizeof value); });
  };
  // Faults in the descriptor give EFI_SECURITY_VIOLATION, faults in the lists
  // EFI_INVALID_PARAMETER. Worked values: setting byte 17 to 0x40 turns dwLength from 88 into
  // 16472, far past the 228 bytes sent; a list size of 28 + 96 + 1 = 125 is one more than the 124
  // bytes there; signatures of 40 bytes leave 16 of the 96 bytes over.
  const struct {
    const char* what;
    Bytes data;
    EFI_STATUS expected;
  } cases[] = {
      {"well formed", Descriptor(Stamp(5), junk, good), EFI_SUCCESS},
      {"two lists", Descriptor(Stamp(5), junk, Join(good, Sha256List({3}))), EFI_SUCCESS},
      {"shorter than a descriptor", Bytes(39, 0), EFI_SECURITY_VIOLATION},
      {"revision 1.0", withHeader([](Bytes* d) { (*d)[20] = 0x00, (*d)[21] = 0x01; }), EFI_SECURITY_VIOLATION},
      {"certificate type PKCS_SIGNED_DATA", withHeader([](Bytes* d) { (*d)[22] = 0x02, (*d)[23] = 0x00; }),
       EFI_SECURITY_VIOLATION},
      {"CertType X.509", withHeader([](Bytes* d) { std::memcpy(d->data() + 24, &gEfiCertX509Guid, 16); }),
       EFI_SECURITY_VIOLATION},
      {"no certificate data", Descriptor(Stamp(5), {}, good), EFI_SECURITY_VIOLATION},
      {"certificate longer than the data", withHeader([](Bytes* d) { (*d)[17] = 0x40; }), EFI_SECURITY_VIOLATION},
      {"nanoseconds in the time stamp", withHeader([](Bytes* d) { (*d)[8] = 1; }), EFI_SECURITY_VIOLATION},
      {"a time zone in the time stamp", withHeader([](Bytes* d) { (*d)[12] = 60; }), EFI_SECURITY_VIOLATION},
      {"daylight in the time stamp", withHeader([](Bytes* d) { (*d)[14] = 1; }), EFI_SECURITY_VIOLATION},
      {"list size below a header", listField(16, 20), EFI_INVALID_PARAMETER},
      {"list size past the data", listField(16, 28 + 2 * 48 + 1), EFI_INVALID_PARAMETER},
      {"header size past the list", listField(20, 200), EFI_INVALID_PARAMETER},
      {"signature of an owner only", listField(24, 16), EFI_INVALID_PARAMETER},
      {"signatures that do not fill the list", listField(24, 40), EFI_INVALID_PARAMETER},
      {"a list without signatures", listField(16, 28), EFI_INVALID_PARAMETER},
      {"bytes after the last list", Descriptor(Stamp(5), junk, Join(good, {0, 0, 0})), EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the KEK of an accepted row; its minute 5 stamp would otherwise make the following
    // rows fail as replays.
    vars::Reset();
    EXPECT_EQ(Write(u"KEK", kKeys, c.data), c.expected);
    EXPECT_EQ(Read(u"KEK").empty(), c.expected != EFI_SUCCESS);
  }
}

// ---- APPEND_WRITE ---------------------------------------------------------------------------------

TEST_F(AuthenticatedVariablesTest, AppendWriteAddsOnlyNewSignatures) {
  Enrol();
  Bytes db = keys_.Esl("DB"), wrong = keys_.Esl("WRONG");
  // Reads the store directly, as GetVariable does not return the time stamp. The result of Find is
  // dereferenced unchecked, so db has to exist when this is called.
  auto storedStamp = [] { return vars::Find(gEfiImageSecurityDatabaseGuid, u"db")->timeStamp.Minute; };
  ASSERT_EQ(Write(u"db", kKeys | APPEND, keys_.Efitools("db", wrong, "KEK", 5, true)), EFI_SUCCESS);
  EXPECT_EQ(Read(u"db"), Join(db, wrong));
  EXPECT_EQ(storedStamp(), 5);

  // Signatures already there are skipped; an older time stamp is no reason to refuse an append.
  ASSERT_EQ(Write(u"db", kKeys | APPEND, keys_.Efitools("db", Join(wrong, db), "KEK", 3, true)), EFI_SUCCESS);
  EXPECT_EQ(Read(u"db"), Join(db, wrong));
  EXPECT_EQ(storedStamp(), 5) << "the later stamp stays";
  // Minute 4 is later than the first db but earlier than the append at 5, so an append moves the
  // limit for replacements too.
  EXPECT_EQ(Write(u"db", kKeys, keys_.Efitools("db", db, "KEK", 4)), EFI_SECURITY_VIOLATION)
      << "a replacement older than the append";

  // Within a list only the new signatures are added, in a list of their own.
  ASSERT_EQ(Write(u"db", kKeys | APPEND,
                  keys_.Openssl(u"db", gEfiImageSecurityDatabaseGuid, kKeys | APPEND, 6, Sha256List({1, 2}), "KEK")),
            EFI_SUCCESS);
  ASSERT_EQ(Write(u"db", kKeys | APPEND,
                  keys_.Openssl(u"db", gEfiImageSecurityDatabaseGuid, kKeys | APPEND, 7, Sha256List({2, 3}), "PK")),
            EFI_SUCCESS);
  EXPECT_EQ(Read(u"db"), Join(Join(Join(db, wrong), Sha256List({1, 2})), Sha256List({3})));

  Bytes before = Read(u"db");
  // An append needs an authorized signer just as a replacement does.
  EXPECT_EQ(Write(u"db", kKeys | APPEND, keys_.Efitools("db", keys_.Esl("CHILD"), "WRONG", 8, true)),
            EFI_SECURITY_VIOLATION);
  // Made without -a, so the signature covers attributes 39 while the write passes 39 + 64 = 103,
  // and the digests differ.
  EXPECT_EQ(Write(u"db", kKeys | APPEND, keys_.Efitools("db", keys_.Esl("CHILD"), "KEK", 8)), EFI_SECURITY_VIOLATION)
      << "signed without APPEND_WRITE, sent with it";
  EXPECT_EQ(Read(u"db"), before);
}

// ---- other authenticated variables --------------------------------------------------------------

TEST_F(AuthenticatedVariablesTest, OtherVariablesStayWithTheKeyThatMadeThem) {
  const uint32_t attributes = NV | BS | RT | TBA;
  // The extra attributes go into the signature alone; the Write call has to pass the same ones for
  // the update to verify.
  auto update = [&](int stamp, const Bytes& value, const char* signer, bool bare = false, uint32_t extra = 0) {
    return keys_.Openssl(u"Owned", kVendor, attributes | extra, stamp, value, signer, bare);
  };
  // No keys are enrolled in this test: the right to change "Owned" comes from having signed its
  // first value, not from PK, KEK or db.
  ASSERT_EQ(Write(u"Owned", kVendor, attributes, update(1, {'v', '1'}, "DB")), EFI_SUCCESS);
  EXPECT_EQ(Read(u"Owned", kVendor), (Bytes{'v', '1'}));

  EXPECT_EQ(Write(u"Owned", kVendor, attributes, update(2, {'x'}, "WRONG")), EFI_SECURITY_VIOLATION);
  // Stamp 2 is still free, because the refused update before it left the stored stamp at 1. The
  // bare SignedData form is accepted here as well.
  ASSERT_EQ(Write(u"Owned", kVendor, attributes, update(2, {'v', '2'}, "DB", true)), EFI_SUCCESS);
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, update(2, {'v', '3'}, "DB")), EFI_SECURITY_VIOLATION)
      << "the same time stamp again";
  // An append with stamp 1 passes although 2 is stored, and the stored 2 is not set back.
  ASSERT_EQ(Write(u"Owned", kVendor, attributes | APPEND, update(1, {'+'}, "DB", false, APPEND)), EFI_SUCCESS);
  EXPECT_EQ(Read(u"Owned", kVendor), (Bytes{'v', '2', '+'}));

  EXPECT_EQ(Write(u"Owned", kVendor, NV | BS | RT, {'p'}), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(u"Owned", kVendor, 0, {}), EFI_SECURITY_VIOLATION);
  // An empty payload asks for a delete, which takes the owner's signature like other changes.
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, update(3, {}, "WRONG")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Read(u"Owned", kVendor), (Bytes{'v', '2', '+'}));
  ASSERT_EQ(Write(u"Owned", kVendor, attributes, update(3, {}, "DB")), EFI_SUCCESS) << "a signed delete";
  EXPECT_TRUE(Read(u"Owned", kVendor).empty());
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, update(4, {}, "DB")), EFI_NOT_FOUND);

  // Anyone may make it anew, and then owns it.
  ASSERT_EQ(Write(u"Owned", kVendor, attributes, update(1, {'w'}, "WRONG")), EFI_SUCCESS);
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, update(2, {'d'}, "DB")), EFI_SECURITY_VIOLATION);
}

// ---- the state folder ---------------------------------------------------------------------------

TEST_F(AuthenticatedVariablesTest, KeysTimeStampsAndOwnersSurviveAReboot) {
  Enrol();
  const uint32_t attributes = NV | BS | RT | TBA;
  ASSERT_EQ(Write(u"Owned", kVendor, attributes, keys_.Openssl(u"Owned", kVendor, attributes, 1, {'1'}, "DB")),
            EFI_SUCCESS);
  // Read while the platform is still running, so the store file has to be up to date before
  // PlatformStop.
  std::ifstream file(vars::StorePath(stateDir_));
  std::stringstream text;
  text << file.rdbuf();
  // Matches the exact text, including spacing and the order of the members; a change in how the
  // store is written has to be followed here. 39 is kKeys.
  EXPECT_NE(text.str().find("\"name\": \"db\", \"attributes\": 39"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"timeStamp\": \"2025-01-01T00:01:00\""), std::string::npos) << text.str();

  hosted::PlatformStop();
  Boot(2);
  // User mode follows from the PK that was stored, with no new enrolment in this boot.
  EXPECT_EQ(Modes(), "0/1");
  EXPECT_EQ(Read(u"db"), keys_.Esl("DB"));
  // The signer is the right one, so the refusal shows that the stamp of minute 1 was loaded again.
  EXPECT_EQ(Write(u"db", kKeys, keys_.Efitools("db", keys_.Esl("WRONG"), "KEK", 1)), EFI_SECURITY_VIOLATION)
      << "a replay after the reboot";
  // The same stamp and value from two signers: WRONG is refused and DB accepted, so the owner of
  // "Owned" was stored along with its data.
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, keys_.Openssl(u"Owned", kVendor, attributes, 2, {'2'}, "WRONG")),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Write(u"Owned", kVendor, attributes, keys_.Openssl(u"Owned", kVendor, attributes, 2, {'2'}, "DB")),
            EFI_SUCCESS);
}

}  // namespace
