// The variable store through the runtime services of a running platform, its file in the state
// folder, and its survival across a reset.
#include "platform/variables/VariableStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "uefi/Guids.h"

namespace {

namespace vars = hosted::variables;

// The same GUID appears as text in the expectations on the log and the file, and as the default of
// Entry, so the two forms have to change together. Text is compared with upper-case digits.
constexpr EFI_GUID kVendor = {0x3C1E8A52, 0x47D0, 0x4B7E, {0x9A, 0x11, 0x5E, 0x60, 0x21, 0x7F, 0xB4, 0x0D}};
// A second GUID for the same names. A variable is identified by name and GUID together, so u"A"
// under kOther and u"A" under kVendor are two variables.
constexpr EFI_GUID kOther = {0x0F6B2D94, 0x1C3A, 0x4E55, {0x8D, 0x72, 0xA1, 0x04, 0x66, 0x3B, 0xC9, 0xE8}};

// NV, BS and RT are 1, 2 and 4, so the log and the file show NV | BS as 3 and all three as 7.
// APPEND only asks for a kind of write: it is not among the attributes a variable is stored or
// logged with.
constexpr uint32_t NV = EFI_VARIABLE_NON_VOLATILE;
constexpr uint32_t BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t APPEND = EFI_VARIABLE_APPEND_WRITE;

// A file that does not exist reads as empty text, the same as an empty file. Tests that have to
// tell the two apart ask std::filesystem::exists instead.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole file. The stream closes on return, so a Boot that follows reads the complete
// text, and NUL bytes within the string are written too.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Takes the characters without a terminating NUL, so "old" becomes three bytes.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Every variable but the platform's own SetupMode and SecureBoot, in creation order.
std::vector<vars::Variable> CallerVariables() {
  std::vector<vars::Variable> out;
  // The filter compares GUID and name, so a variable called SetupMode under another GUID would
  // still be listed.
  for (vars::Variable& v : vars::List())
    if (!(v.guid == gEfiGlobalVariableGuid && (v.name == u"SetupMode" || v.name == u"SecureBoot")))
      out.push_back(std::move(v));
  return out;
}

// Searches the log lines as text. The closing quote is part of the pattern, so a longer kind with
// the same beginning is not counted; the spacing must match what the log writes.
int CountKind(const std::string& kind) {
  int n = 0;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) ++n;
  return n;
}

// Gives each test a new state folder and a platform started on it as boot 1. Tests act as a driver
// through rs_ and as the host through the functions in vars, and can stop and start the platform
// on the same folder to see what lasts.
class VariableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/fwsetup-variables-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    Boot(1);
  }
  void TearDown() override {
    // The platform stops before its folder is deleted, so nothing is saved into a folder that is
    // gone. One test has already stopped it by then, so PlatformStop has to accept a platform that
    // is not running.
    hosted::PlatformStop();
    std::filesystem::remove_all(stateDir_);
  }
  // An empty stateDir starts a platform without a folder. The runtime services pointer is fetched
  // again after every start; a test that stops the platform itself must call Boot before it uses
  // rs_, Set or Get again.
  void Boot(unsigned number, const std::string& stateDir) {
    hosted::PlatformOptions options;
    options.stateDir = stateDir;
    options.boot = number;
    hosted::PlatformStart(options);
    rs_ = hosted::RuntimeServices();
  }
  void Boot(unsigned number) { Boot(number, stateDir_); }
  // Stops first so that the end of the old boot, with its save, is over before the new one reads
  // the file. Tests that edit the file between two boots call PlatformStop and Boot separately.
  void Reboot(unsigned number) {
    hosted::PlatformStop();
    Boot(number);
  }
  std::string StorePath() const { return vars::StorePath(stateDir_); }

  // Passes the text without a NUL, so "en-US" has size 5. Empty text becomes a null pointer with
  // size 0, which deletes unless APPEND is set.
  EFI_STATUS Set(const char16_t* name, uint32_t attributes, const std::string& data, const EFI_GUID& guid = kVendor) {
    return rs_->SetVariable(name, &guid, attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // The data of a variable as text, or "<absent>".
  std::string Get(const char16_t* name, const EFI_GUID& guid = kVendor, uint32_t* attributes = nullptr) {
    // The longest value read through this helper is the 90 bytes of StorageLimits, so one fixed
    // buffer is enough. A test with larger data should go through vars::Find or vars::List.
    char buffer[256];
    UINTN size = sizeof buffer;
    EFI_STATUS status = rs_->GetVariable(name, &guid, attributes, &size, buffer);
    if (status == EFI_NOT_FOUND) return "<absent>";
    // A non-fatal check, because the ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(status, EFI_SUCCESS);
    return std::string(buffer, size);
  }

  std::string stateDir_;
  // Belongs to the platform started last; Boot sets it.
  EFI_RUNTIME_SERVICES* rs_ = nullptr;
};

// ---- SetVariable --------------------------------------------------------------------------------

TEST_F(VariableStoreTest, SetVariableRules) {
  struct Case {
    const char* what;
    bool seeded;  // u"Var" exists first as NV|BS "old"
    const char16_t* name;
    uint32_t attributes;
    const char* data;  // nullptr: a null data pointer with size 4
    EFI_STATUS expected;
    const char* dataAfter;  // of u"Var"; nullptr: absent
    uint32_t attributesAfter;
  };
  // The rows also fix which rule wins. RT without BS is refused even over an existing variable,
  // while attributes with neither BS nor RT delete it whatever the other bits and the data are.
  // Empty data deletes only when the attributes match the stored ones, and with APPEND it changes
  // nothing.
  const Case cases[] = {
      {"create", false, u"Var", NV | BS, "new", EFI_SUCCESS, "new", NV | BS},
      {"replace with the same attributes", true, u"Var", NV | BS, "newer", EFI_SUCCESS, "newer", NV | BS},
      {"delete by size 0", true, u"Var", NV | BS, "", EFI_SUCCESS, nullptr, 0},
      {"delete by attributes 0", true, u"Var", 0, "xyz", EFI_SUCCESS, nullptr, 0},
      {"delete what is absent", false, u"Var", NV | BS, "", EFI_NOT_FOUND, nullptr, 0},
      {"delete with attributes 0 what is absent", false, u"Var", 0, "", EFI_NOT_FOUND, nullptr, 0},
      {"delete with other attributes", true, u"Var", BS, "", EFI_INVALID_PARAMETER, "old", NV | BS},
      {"write with other attributes keeps the old", true, u"Var", NV | BS | RT, "new", EFI_INVALID_PARAMETER, "old",
       NV | BS},
      {"volatile over non-volatile", true, u"Var", BS, "new", EFI_INVALID_PARAMETER, "old", NV | BS},
      {"runtime without boot-service access", false, u"Var", NV | RT, "new", EFI_INVALID_PARAMETER, nullptr, 0},
      {"runtime without boot-service access is no delete", true, u"Var", RT, "new", EFI_INVALID_PARAMETER, "old",
       NV | BS},
      {"no access at all deletes", true, u"Var", NV, "new", EFI_SUCCESS, nullptr, 0},
      {"no access at all, whatever other attributes", true, u"Var", EFI_VARIABLE_HARDWARE_ERROR_RECORD, "x",
       EFI_SUCCESS, nullptr, 0},
      {"no access at all on what is absent", false, u"Var", NV, "new", EFI_NOT_FOUND, nullptr, 0},
      {"append to an existing variable", true, u"Var", NV | BS | APPEND, "+more", EFI_SUCCESS, "old+more", NV | BS},
      {"append creates", false, u"Var", NV | BS | APPEND, "first", EFI_SUCCESS, "first", NV | BS},
      {"append of nothing changes nothing", true, u"Var", NV | BS | APPEND, "", EFI_SUCCESS, "old", NV | BS},
      {"append with other attributes", true, u"Var", BS | APPEND, "x", EFI_INVALID_PARAMETER, "old", NV | BS},
      {"authenticated write", false, u"Var", NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "x", EFI_UNSUPPORTED,
       nullptr, 0},
      {"time-based authenticated write without a descriptor", false, u"Var",
       NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "x", EFI_SECURITY_VIOLATION, nullptr, 0},
      {"time-based authenticated write over a plain variable", true, u"Var",
       NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "x", EFI_SECURITY_VIOLATION, "old", NV | BS},
      {"unknown attribute bit", false, u"Var", NV | BS | 0x100, "x", EFI_INVALID_PARAMETER, nullptr, 0},
      {"error record without runtime access", false, u"Var", NV | BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "x",
       EFI_INVALID_PARAMETER, nullptr, 0},
      {"empty name", false, u"", NV | BS, "x", EFI_INVALID_PARAMETER, nullptr, 0},
      {"null data with a size", false, u"Var", NV | BS, nullptr, EFI_INVALID_PARAMETER, nullptr, 0},
      {"other name leaves Var alone", true, u"Var2", BS, "v", EFI_SUCCESS, "old", NV | BS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from an emptied store and log, so the rows do not depend on their order.
    // The seed made below does not count as a "variable.set" event, which lets the check at the
    // end of the loop expect exactly one for the write itself.
    vars::Reset();
    hosted::EventLog::Clear();
    if (c.seeded) { ASSERT_EQ(vars::Seed(kVendor, u"Var", NV | BS, Bytes("old")), EFI_SUCCESS); }
    // Set turns empty text into a null pointer with size 0, so it cannot express a null pointer
    // with a size. That row calls the service directly and claims 4 bytes.
    EFI_STATUS status =
        c.data ? Set(c.name, c.attributes, c.data) : rs_->SetVariable(c.name, &kVendor, c.attributes, 4, nullptr);
    EXPECT_EQ(status, c.expected);
    auto after = vars::Find(kVendor, u"Var");
    // A null dataAfter means that u"Var" must not exist afterwards, which differs from a variable
    // with empty data.
    if (c.dataAfter) {
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(std::string(after->data.begin(), after->data.end()), c.dataAfter);
      EXPECT_EQ(after->attributes, c.attributesAfter);
    } else {
      EXPECT_FALSE(after.has_value());
    }
    // Every successful write that changed something is in the event log, and nothing else is.
    bool changed = status == EFI_SUCCESS && std::strcmp(c.what, "append of nothing changes nothing") != 0;
    EXPECT_EQ(CountKind("variable.set"), changed ? 1 : 0);
  }
}

TEST_F(VariableStoreTest, NullNameOrGuidIsInvalid) {
  // Everything but the null pointer would make a valid create, so the refusal can only come from
  // that pointer. The next call does the same for the GUID.
  EXPECT_EQ(rs_->SetVariable(nullptr, &kVendor, NV | BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->SetVariable(u"Var", nullptr, NV | BS, 1, "x"), EFI_INVALID_PARAMETER);
}

// Each event describes the variable and not the call. Appending "!" to "en-US" logs size 6 and not
// 1, APPEND is missing from the logged attributes, and the delete, called with attributes 0, logs
// size 0 with the 7 the variable had.
TEST_F(VariableStoreTest, EventLogRecordsWritesAndDeletes) {
  ASSERT_EQ(Set(u"Lang", NV | BS | RT, "en-US"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Lang", NV | BS | RT | APPEND, "!"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Lang", 0, ""), EFI_SUCCESS);
  std::vector<std::string> sets;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"variable.set\"") != std::string::npos) sets.push_back(line);
  // The exact count must hold before sets is indexed below, so this is an ASSERT.
  ASSERT_EQ(sets.size(), 3u);
  for (const std::string& line : sets) {
    EXPECT_NE(line.find("\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"name\": \"Lang\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"attributes\": 7"), std::string::npos) << line;
  }
  EXPECT_NE(sets[0].find("\"size\": 5"), std::string::npos) << sets[0];
  EXPECT_NE(sets[1].find("\"size\": 6"), std::string::npos) << sets[1];
  EXPECT_NE(sets[2].find("\"size\": 0"), std::string::npos) << sets[2];
}

TEST_F(VariableStoreTest, StorageLimits) {
  // Footprint = name with NUL (u"VarN": 10 bytes) + data.
  vars::SetLimits({/*maxVariableSize=*/100, /*maxStorageSize=*/250});
  std::string ninety(90, 'a');
  // 10 bytes of name and 90 of data make exactly 100, which is still allowed. With 91 bytes of
  // data, as in the next call, the footprint is 101 and the write is refused.
  EXPECT_EQ(Set(u"Var1", NV | BS, ninety), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Var2", NV | BS, std::string(91, 'b')), EFI_INVALID_PARAMETER) << "over one variable's limit";
  EXPECT_EQ(Get(u"Var2"), "<absent>");
  EXPECT_EQ(Set(u"Var2", NV | BS, ninety), EFI_SUCCESS);
  // By itself this variable is within its limit, but 200 bytes are in use and 300 would pass the
  // total of 250. That is why the answer is EFI_OUT_OF_RESOURCES here and EFI_INVALID_PARAMETER
  // for a single variable that is too large.
  EXPECT_EQ(Set(u"Var3", NV | BS, ninety), EFI_OUT_OF_RESOURCES) << "over the store's limit";
  EXPECT_EQ(Get(u"Var3"), "<absent>");
  // The limit applies to the data after the append: 10 + 90 + 1 is 101, although the call itself
  // brings only one byte. The refused append leaves the old 90 bytes, as the next line checks.
  EXPECT_EQ(Set(u"Var1", NV | BS | APPEND, "c"), EFI_INVALID_PARAMETER) << "an append over one variable's limit";
  EXPECT_EQ(Get(u"Var1"), ninety);
  // The old copy's 100 bytes are given back in the sum, so the total stays at 200. Counting old
  // and new together would give 300 and refuse every rewrite in a store this full.
  EXPECT_EQ(Set(u"Var2", NV | BS, std::string(90, 'z')), EFI_SUCCESS) << "a rewrite reuses its own room";
  // Read before the volatile u"Var3" is added, since the platform's own variables already take
  // some of the volatile room. The expected remainder at the end of the test subtracts both.
  size_t platformVolatile = vars::UsedBytes(false);  // SetupMode and SecureBoot
  EXPECT_EQ(Set(u"Var3", BS, ninety), EFI_SUCCESS) << "volatile variables have their own room";

  UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
  // The attributes choose which room is reported. For NV it is 250 less the 200 of u"Var1" and
  // u"Var2"; the volatile u"Var3" does not count here, and only the query with BS alone shows it.
  ASSERT_EQ(rs_->QueryVariableInfo(NV | BS, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(maxStorage, 250u);
  EXPECT_EQ(remaining, 250u - 200u);
  EXPECT_EQ(maxVariable, 100u);
  ASSERT_EQ(rs_->QueryVariableInfo(BS, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(remaining, 250u - platformVolatile - 100u);
}

TEST_F(VariableStoreTest, QueryVariableInfoChecksItsArguments) {
  // Left unset because only the returned status is checked.
  UINT64 a, b, c;
  EXPECT_EQ(rs_->QueryVariableInfo(0, &a, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->QueryVariableInfo(NV | RT, &a, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->QueryVariableInfo(NV | BS, nullptr, &b, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->QueryVariableInfo(NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, &a, &b, &c), EFI_UNSUPPORTED);
  EXPECT_EQ(rs_->QueryVariableInfo(NV | BS | RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, &a, &b, &c),
            EFI_SUCCESS);
}

// A fault armed for a name waits until that name is written, and other names pass in the meantime.
// It fires once, and the call it hits changes nothing.
TEST_F(VariableStoreTest, FailNextSetInjectsOneFailure) {
  vars::FailNextSet(EFI_DEVICE_ERROR, u"Setup");
  EXPECT_EQ(Set(u"Other", NV | BS, "1"), EFI_SUCCESS) << "another name is not affected";
  EXPECT_EQ(Set(u"Setup", NV | BS, "1"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Get(u"Setup"), "<absent>");
  EXPECT_EQ(Set(u"Setup", NV | BS, "1"), EFI_SUCCESS) << "the fault is used up";
  // Without a name the fault hits the next SetVariable, whichever variable it is for. Here that is
  // a delete, so the variable has to be there afterwards.
  vars::FailNextSet(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"Setup", 0, ""), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"Setup"), "1");
}

// ---- GetVariable --------------------------------------------------------------------------------

TEST_F(VariableStoreTest, GetVariableRules) {
  ASSERT_EQ(Set(u"Var", NV | BS | RT, "12345"), EFI_SUCCESS);
  // withSize, withData and withAttributes choose between a real pointer and null for that
  // argument. sizeAfter is checked only where a size was passed.
  struct Case {
    const char* what;
    const char16_t* name;
    const EFI_GUID* guid;
    bool withSize;
    UINTN size;
    bool withData;
    bool withAttributes;
    EFI_STATUS expected;
    UINTN sizeAfter;
  };
  // The size is replaced by the real 5 on success and on EFI_BUFFER_TOO_SMALL, and stays as the
  // caller gave it on every other answer. Null data is a size query when the size is 0 but an
  // error when it is 16. An empty name is simply not found here, whereas SetVariable refuses it.
  const Case cases[] = {
      {"read", u"Var", &kVendor, true, 16, true, true, EFI_SUCCESS, 5},
      {"exact size", u"Var", &kVendor, true, 5, true, true, EFI_SUCCESS, 5},
      {"attributes are optional", u"Var", &kVendor, true, 16, true, false, EFI_SUCCESS, 5},
      {"too small", u"Var", &kVendor, true, 4, true, true, EFI_BUFFER_TOO_SMALL, 5},
      {"size query", u"Var", &kVendor, true, 0, false, true, EFI_BUFFER_TOO_SMALL, 5},
      {"other GUID", u"Var", &kOther, true, 16, true, true, EFI_NOT_FOUND, 16},
      {"names are case-sensitive", u"var", &kVendor, true, 16, true, true, EFI_NOT_FOUND, 16},
      {"empty name", u"", &kVendor, true, 16, true, true, EFI_NOT_FOUND, 16},
      {"null name", nullptr, &kVendor, true, 16, true, true, EFI_INVALID_PARAMETER, 16},
      {"null GUID", u"Var", nullptr, true, 16, true, true, EFI_INVALID_PARAMETER, 16},
      {"null size", u"Var", &kVendor, false, 0, true, true, EFI_INVALID_PARAMETER, 0},
      {"null data with a size", u"Var", &kVendor, true, 16, false, true, EFI_INVALID_PARAMETER, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char data[16] = {};
    UINTN size = c.size;
    // A marker value that shows whether the call wrote the attributes. They are expected even when
    // the buffer was too small, and must be untouched for every other failure.
    UINT32 attributes = 0xDEAD;
    EFI_STATUS status = rs_->GetVariable(c.name, c.guid, c.withAttributes ? &attributes : nullptr,
                                         c.withSize ? &size : nullptr, c.withData ? data : nullptr);
    EXPECT_EQ(status, c.expected);
    if (c.withSize) { EXPECT_EQ(size, c.sizeAfter); }
    if (status == EFI_SUCCESS) { EXPECT_EQ(std::string(data, size), "12345"); }
    // The buffer starts as zeros, so any of the characters "12345" copied too early would show up.
    if (status == EFI_BUFFER_TOO_SMALL) { EXPECT_EQ(std::string(data, 5), std::string(5, '\0')) << "nothing copied"; }
    bool found = status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL;
    if (c.withAttributes) { EXPECT_EQ(attributes, found ? (NV | BS | RT) : 0xDEADu); }
  }
}

// ---- GetNextVariableName ------------------------------------------------------------------------

struct Listed {
  std::u16string name;
  EFI_GUID guid;
};

// Walks the store the way a caller who does not know the sizes does: grow on BUFFER_TOO_SMALL.
std::vector<Listed> Walk(EFI_RUNTIME_SERVICES* rs) {
  std::vector<Listed> out;
  // A single NUL is the empty name that asks for the first variable. Two bytes hold no real name,
  // so a store that is not empty answers EFI_BUFFER_TOO_SMALL first and the growing step is
  // exercised.
  std::vector<CHAR16> buffer(1, u'\0');
  EFI_GUID guid{};
  for (;;) {
    // Set again for each call, because the call overwrites it with the size of the name it
    // returned or needs.
    UINTN size = buffer.size() * sizeof(CHAR16);
    EFI_STATUS status = rs->GetNextVariableName(&size, buffer.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      EXPECT_GT(size, buffer.size() * sizeof(CHAR16));
      EXPECT_EQ(size % sizeof(CHAR16), 0u);
      // resize keeps the characters already there. They are the previous name, which the repeated
      // call needs as its starting point along with the unchanged guid.
      buffer.resize(size / sizeof(CHAR16), u'\0');
      continue;
    }
    if (status == EFI_NOT_FOUND) break;
    EXPECT_EQ(status, EFI_SUCCESS);
    // The cap ends a walk that would go round in circles; no test here keeps nearly as many
    // variables.
    if (status != EFI_SUCCESS || out.size() > 100) break;
    // The buffer can be longer than the name, so the name is read only up to its NUL. The reported
    // size counts that NUL: u"A" has size 4.
    std::u16string name(buffer.data());
    EXPECT_EQ(size, (name.size() + 1) * sizeof(CHAR16));
    out.push_back({name, guid});
  }
  return out;
}

TEST_F(VariableStoreTest, GetNextVariableNameWalksInCreationOrder) {
  // On a first boot these two are created before a test can add anything, so they lead the walk.
  // After a reboot with loaded variables they come last.
  const Listed platform[] = {{u"SetupMode", gEfiGlobalVariableGuid}, {u"SecureBoot", gEfiGlobalVariableGuid}};
  std::vector<Listed> first = Walk(rs_);
  ASSERT_EQ(first.size(), std::size(platform)) << "only the platform's own variables";
  ASSERT_EQ(Set(u"Zeta", NV | BS, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"A", BS, "2", kOther), EFI_SUCCESS);
  ASSERT_EQ(Set(u"LongerVariableName", NV | BS | RT, "3"), EFI_SUCCESS);
  // Same name as the variable under kOther, but a new variable with a place of its own. It does
  // not replace the other.
  ASSERT_EQ(Set(u"A", NV | BS, "4"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Zeta", NV | BS, "5"), EFI_SUCCESS) << "a rewrite keeps its place";
  // Deleting gives up the place. Before this the variable stood ahead of u"A" under kVendor;
  // created again, it is expected behind it.
  ASSERT_EQ(Set(u"LongerVariableName", 0, ""), EFI_SUCCESS);
  ASSERT_EQ(Set(u"LongerVariableName", BS, "6"), EFI_SUCCESS) << "a new variable goes last";

  std::vector<Listed> walked = Walk(rs_);
  const Listed expected[] = {platform[0],    platform[1],     {u"Zeta", kVendor},
                             {u"A", kOther}, {u"A", kVendor}, {u"LongerVariableName", kVendor}};
  ASSERT_EQ(walked.size(), std::size(expected));
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_TRUE(walked[i].name == expected[i].name) << i;
    EXPECT_TRUE(walked[i].guid == expected[i].guid) << i;
  }
}

TEST_F(VariableStoreTest, GetNextVariableNameRefusesBadArguments) {
  // The last variable in the walk, so asking for the one after it gives EFI_NOT_FOUND.
  ASSERT_EQ(Set(u"Boot0001", NV | BS | RT, "x"), EFI_SUCCESS);
  struct Case {
    const char* what;
    // The rows pass explicit lengths to the constructor, since a plain literal would stop at its
    // first NUL. u"Boot0001\0" with length 9 is the eight characters and the NUL.
    std::u16string start;  // the caller's buffer; may lack a NUL
    // Eight characters and a NUL take 18 bytes. With 16 the NUL lies outside the size the caller
    // states, so the name is refused although the buffer itself does contain one.
    UINTN size;            // what the caller says the buffer holds, in bytes
    // For an empty start name the GUID plays no part: the row "start" passes kOther and still gets
    // the first variable, with the GUID replaced.
    const EFI_GUID* guid;
    EFI_STATUS expected;
    const char16_t* next;  // the name handed back (or whose size is asked for)
    const EFI_GUID* nextGuid;
  };
  // The walk starts at the platform's SetupMode and ends at the caller's Boot0001.
  const Case cases[] = {
      {"not a variable", std::u16string(u"Boot0002\0", 9), 18, &kVendor, EFI_INVALID_PARAMETER, nullptr, nullptr},
      {"right name, other GUID", std::u16string(u"Boot0001\0", 9), 18, &kOther, EFI_INVALID_PARAMETER, nullptr,
       nullptr},
      {"no NUL within the size", std::u16string(u"Boot0001\0", 9), 16, &kVendor, EFI_INVALID_PARAMETER, nullptr,
       nullptr},
      {"size 0", std::u16string(u"\0", 1), 0, &kVendor, EFI_INVALID_PARAMETER, nullptr, nullptr},
      {"after the last", std::u16string(u"Boot0001\0", 9), 18, &kVendor, EFI_NOT_FOUND, nullptr, nullptr},
      {"start, buffer too small", std::u16string(u"\0", 1), 2, &kVendor, EFI_BUFFER_TOO_SMALL, u"SetupMode", nullptr},
      {"start", std::u16string(10, u'\0'), 20, &kOther, EFI_SUCCESS, u"SetupMode", &gEfiGlobalVariableGuid},
      {"next", std::u16string(u"SecureBoot\0", 11), 22, &gEfiGlobalVariableGuid, EFI_SUCCESS, u"Boot0001", &kVendor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Name and GUID are both input and output, so each row works on copies.
    std::u16string buffer = c.start;
    EFI_GUID guid = *c.guid;
    UINTN size = c.size;
    EXPECT_EQ(rs_->GetNextVariableName(&size, buffer.data(), &guid), c.expected);
    if (c.expected == EFI_BUFFER_TOO_SMALL || c.expected == EFI_SUCCESS) {
      // The size includes the NUL. For u"SetupMode" it is (9 + 1) * 2 = 20, which the row with 2
      // bytes is told it needs and the row with 20 bytes just fits.
      EXPECT_EQ(size, (std::char_traits<char16_t>::length(c.next) + 1) * sizeof(CHAR16));
    }
    if (c.expected == EFI_SUCCESS) {
      // c_str() cuts at the first NUL, because the string keeps the full length of the buffer
      // whatever name was written into it.
      EXPECT_TRUE(std::u16string(buffer.c_str()) == c.next);
      EXPECT_TRUE(guid == *c.nextGuid);
    }
  }
  // A valid request for the first variable, so that in each call below only the null pointer is
  // wrong.
  UINTN size = 16;
  CHAR16 name[8] = {};
  EFI_GUID guid{};
  EXPECT_EQ(rs_->GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs_->GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
}

// ---- the state folder ---------------------------------------------------------------------------

TEST_F(VariableStoreTest, NonVolatileVariablesSurviveAReset) {
  // RunBoot runs the body as a boot and hands back how it ended. ResetSystem must leave the body
  // without returning, so the line after it is reached only on failure. An ASSERT in the lambda
  // leaves just the lambda, and the checks on end then fail too.
  hosted::BootEnd end = hosted::RunBoot([&] {
    ASSERT_EQ(Set(u"Kept", NV | BS | RT, "nv"), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Gone", BS, "volatile"), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Kept", NV | BS | RT, "other", kOther), EFI_SUCCESS);
    rs_->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
    ADD_FAILURE() << "ResetSystem returned";
  });
  EXPECT_EQ(end.kind, hosted::BootEnd::Reset);
  EXPECT_EQ(end.resetType, EfiResetWarm);

  // The reset wrote every variable, one per line: the platform's SetupMode and SecureBoot too.
  std::string file = ReadText(StorePath());
  // A save at the boot's end includes volatile variables. Attributes 2 is BS alone, and the data
  // is the text "volatile" in hex.
  EXPECT_NE(file.find("\"name\": \"Gone\", \"attributes\": 2, \"data\": \"766f6c6174696c65\"}"), std::string::npos)
      << file;
  EXPECT_NE(file.find("\"name\": \"SetupMode\", \"attributes\": 6, \"data\": \"01\"}"), std::string::npos) << file;
  // One line for each bracket and one for each of the five variables: two named Kept, Gone,
  // SetupMode and SecureBoot.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 7) << file;

  Reboot(2);
  EXPECT_EQ(Get(u"Kept"), "nv");
  EXPECT_EQ(Get(u"Kept", kOther), "other");
  // It was in the file, as seen above, so it is the load that leaves volatile variables out.
  EXPECT_EQ(Get(u"Gone"), "<absent>");
  std::vector<Listed> walked = Walk(rs_);
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_TRUE(walked[0].guid == kVendor && walked[1].guid == kOther) << "creation order kept";
  EXPECT_TRUE(walked[2].name == u"SetupMode" && walked[3].name == u"SecureBoot") << "made again for this boot";

  // The event file carries on over reboots, so one read shows both the reset of boot 1 and the
  // start of boot 2.
  std::string events = ReadText(stateDir_ + "/events.jsonl");
  EXPECT_NE(events.find("\"boot\": 1, \"kind\": \"reset\", \"type\": \"warm\""), std::string::npos) << events;
  EXPECT_NE(events.find("\"boot\": 2, \"kind\": \"boot.start\""), std::string::npos) << events;
}

TEST_F(VariableStoreTest, FileRoundTripKeepsOddNamesAndBytes) {
  // Names that a careless writer or reader would spoil: JSON's own quote and backslash, a
  // character outside ASCII, a surrogate without its partner, which is not valid UTF-16, and
  // control characters including a newline in a format with one entry per line.
  const std::u16string names[] = {u"Plain", u"Quote\"Back\\slash", u"Caf\u00e9", std::u16string(u"Lone\xD800"),
                                  u"Tab\tNew\nLine"};
  std::vector<uint8_t> data;
  // Every byte value once, from 0 to 255, so no value can be lost or changed in the hex form
  // unnoticed.
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
  for (const std::u16string& name : names) ASSERT_EQ(vars::Seed(kVendor, name, NV | BS, data), EFI_SUCCESS);
  // Saved explicitly so that the text can be examined while the platform still runs; the reboot
  // below then tests the reading side.
  vars::Save(stateDir_);

  std::string file = ReadText(StorePath());
  EXPECT_NE(file.find("\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\""), std::string::npos) << file;
  EXPECT_NE(file.find("000102030405060708090a0b0c0d0e0f"), std::string::npos) << "lower-case hex";
  EXPECT_NE(file.find("\"name\": \"Caf\\u00e9\""), std::string::npos) << file;

  Reboot(2);
  std::vector<vars::Variable> listed = CallerVariables();
  ASSERT_EQ(listed.size(), std::size(names));
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_TRUE(listed[i].name == names[i]) << i;
    EXPECT_EQ(listed[i].data, data) << i;
    EXPECT_EQ(listed[i].attributes, NV | BS);
  }
}

// Finds files that a failed save left in the folder. It reports the first name it does not know
// and stops there. A new kind of state file has to be added to this list.
bool OnlyTheStateFilesAreThere(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name != "variables.json" && name != "events.jsonl" && name != "rtc.json") {
      ADD_FAILURE() << "left behind: " << entry.path();
      return false;
    }
  }
  return true;
}

TEST_F(VariableStoreTest, AFailedSaveLeavesTheOldFileWhole) {
  ASSERT_EQ(Set(u"First", NV | BS, "one"), EFI_SUCCESS);
  vars::Save(stateDir_);
  std::string before = ReadText(StorePath());
  ASSERT_NE(before.find("First"), std::string::npos);

  // A volatile change waits for the boot's end, whose save fails here.
  ASSERT_EQ(Set(u"Second", BS, "two"), EFI_SUCCESS);
  // Arms a fault for the next save only. The test relies on that when it saves once more at the
  // end without disarming it.
  vars::FailNextSave(20);
  // This test learns of the failed save from stderr, where the message must name the file.
  testing::internal::CaptureStderr();
  vars::Save(stateDir_);
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_NE(stderrText.find("variables.json"), std::string::npos) << stderrText;
  // The old text has to be there byte for byte, neither cut short nor mixed with the new entries.
  EXPECT_EQ(ReadText(StorePath()), before);
  EXPECT_TRUE(OnlyTheStateFilesAreThere(stateDir_));

  vars::Save(stateDir_);
  EXPECT_NE(ReadText(StorePath()).find("Second"), std::string::npos) << "the next save goes through";
}

// Every completed non-volatile change is in the file when SetVariable returns, before any reset
// or end of the boot; a volatile one alone writes nothing.
TEST_F(VariableStoreTest, NonVolatileChangesAreWrittenThrough) {
  // The rows form a sequence and cannot be reordered: "en" is replaced by "fr", the append makes
  // it "fr-CA", which is 66722d4341 in hex, and the last row deletes it.
  const struct {
    const char* what;
    const char16_t* name;
    uint32_t attributes;
    const char* data;
    const char* inFile;  // nullptr: the file is not written
  } cases[] = {
      {"create", u"Lang", NV | BS | RT, "en", "\"name\": \"Lang\", \"attributes\": 7, \"data\": \"656e\"}"},
      {"replace", u"Lang", NV | BS | RT, "fr", "\"data\": \"6672\"}"},
      {"append", u"Lang", NV | BS | RT | APPEND, "-CA", "\"data\": \"66722d4341\"}"},
      {"a volatile variable", u"Temp", BS, "t", nullptr},
      {"delete", u"Lang", NV | BS | RT, "", "[\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With the file gone, its presence after the call proves that this call wrote it, and the text
    // searched below cannot be left over from an earlier row.
    std::filesystem::remove(StorePath());
    ASSERT_EQ(Set(c.name, c.attributes, c.data), EFI_SUCCESS);
    std::string file = ReadText(StorePath());
    if (c.inFile) {
      EXPECT_NE(file.find(c.inFile), std::string::npos) << file;
    } else {
      EXPECT_FALSE(std::filesystem::exists(StorePath()));
    }
  }
  // The "[\n" expected for the delete only shows that a file was written, so the absence of the
  // name is checked here, on the file from that last row.
  EXPECT_EQ(ReadText(StorePath()).find("\"Lang\""), std::string::npos) << "the delete reached the file";
}

// A write that cannot reach the disk answers EFI_DEVICE_ERROR and leaves the variable as it was,
// in memory and in the file.
TEST_F(VariableStoreTest, AFailedWriteLeavesTheVariableAsItWas) {
  const struct {
    const char* what;
    uint32_t attributes;
    const char* data;
  } cases[] = {
      {"create", NV | BS, "new"},
      {"replace", NV | BS | RT, "newer"},
      {"append", NV | BS | RT | APPEND, "+more"},
      {"delete by size 0", NV | BS | RT, ""},
      {"delete by attributes 0", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the create row has exactly these attributes, so they identify it. The other rows need
    // u"Var" to exist as NV | BS | RT first.
    bool creating = c.attributes == (NV | BS);
    if (creating) {
      vars::Remove(kVendor, u"Var");
    } else {
      // Also brings the variable back to "old" when an earlier row used other data, and writes it
      // to the file that is then taken as the state before the failure.
      ASSERT_EQ(Set(u"Var", NV | BS | RT, "old"), EFI_SUCCESS);
    }
    // If nothing has been saved yet this is empty text, and the comparison after the failed write
    // still holds.
    std::string before = ReadText(StorePath());
    // Clearing the log and arming the fault come after the preparation. Otherwise the event of the
    // preparing Set would be counted, or that Set would meet the fault.
    hosted::EventLog::Clear();
    vars::FailNextSave(10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Set(u"Var", c.attributes, c.data), EFI_DEVICE_ERROR);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("variables.json"), std::string::npos) << stderrText;
    // Checked through the running store, and the file in the next line, because a failed write
    // must not leave the two different.
    EXPECT_EQ(Get(u"Var"), creating ? "<absent>" : "old");
    EXPECT_EQ(ReadText(StorePath()), before);
    EXPECT_TRUE(OnlyTheStateFilesAreThere(stateDir_));
    EXPECT_EQ(CountKind("variable.set"), 0) << "nothing was set";
  }
  EXPECT_EQ(Set(u"Var", NV | BS | RT, "at last"), EFI_SUCCESS) << "the fault is used up";
  EXPECT_NE(ReadText(StorePath()).find("\"Var\""), std::string::npos);
}

// A child process boots on the state folder, changes variables and dies at once, without the
// boot's end; the next boot on that folder has every change it completed.
TEST_F(VariableStoreTest, ChangesSurviveAProcessThatDies) {
  const struct {
    const char* what;
    bool killed;  // SIGKILL; otherwise _exit
  } cases[] = {{"_exit", false}, {"SIGKILL", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Set(u"Old", NV | BS, "old"), EFI_SUCCESS);
    // The second round starts with what the first left behind: New is there and Old is gone. Both
    // are put back to the starting state. The test for presence is needed because deleting an
    // absent variable answers EFI_NOT_FOUND.
    if (Get(u"New") != "<absent>") { ASSERT_EQ(Set(u"New", 0, ""), EFI_SUCCESS); }
    // Stopped before the fork, so the child does not inherit a running platform and the parent has
    // no later save that could overwrite the child's changes.
    hosted::PlatformStop();

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Boot(2);
      // Expectations that fail in the child would not reach the parent's test result, so the
      // outcomes are gathered into one flag and returned as the exit code.
      bool ok = Set(u"New", NV | BS | RT, "kept") == EFI_SUCCESS && Set(u"Old", 0, "") == EFI_SUCCESS &&
                Set(u"Temp", BS, "gone") == EFI_SUCCESS;
      // SIGKILL leaves no exit code, so in that round only the checks after Boot(3) show whether
      // the writes succeeded.
      if (c.killed) kill(getpid(), SIGKILL);
      // _exit skips destructors and exit handlers, and the child never returns to the test
      // framework, whose TearDown would delete the folder the parent still needs.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waits for the child to be gone, so that two processes never use the folder at the same time.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Loads what the child left, and also leaves a platform running for the next round and for
    // TearDown.
    Boot(3);
    EXPECT_EQ(Get(u"New"), "kept");
    EXPECT_EQ(Get(u"Old"), "<absent>");
    EXPECT_EQ(Get(u"Temp"), "<absent>");
  }
}

TEST_F(VariableStoreTest, WithoutAStateFolderNothingIsWritten) {
  hosted::PlatformStop();
  // The fixture has already booted on the folder, so a file from that boot is removed; otherwise
  // the final check could find it.
  std::filesystem::remove(StorePath());
  Boot(1, "");
  // An armed disk fault would fail the first write; none is made.
  vars::FailNextSave(0);
  EXPECT_EQ(Set(u"Var", NV | BS, "x"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Var", NV | BS | APPEND, "y"), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Var", 0, ""), EFI_SUCCESS);
  hosted::PlatformStop();
  EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

TEST_F(VariableStoreTest, ADamagedFileIsReportedAndIgnored) {
  // The sound form of the entry the rows below damage. Attributes 3 is NV | BS. It is loaded at
  // the end to show that the rows fail because of their damage and not because of the layout.
  const std::string good =
      "[\n  {\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"Var\", \"attributes\": 3, "
      "\"data\": \"0102\"}\n]\n";
  const struct {
    const char* what;
    // A std::string and not a pointer, because the "binary" row begins with a NUL byte and needs
    // its explicit length of 5.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "garbage\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"an object instead of an array", "{}"},
      {"bad GUID", "[{\"guid\": \"3C1E8A52-47D0\", \"name\": \"V\", \"attributes\": 3, \"data\": \"01\"}]"},
      {"odd hex",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", \"attributes\": 3, "
       "\"data\": \"012\"}]"},
      {"no data", "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", \"attributes\": 3}]"},
      {"empty name",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"\", \"attributes\": 3, "
       "\"data\": \"01\"}]"},
      {"attributes as text",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", "
       "\"attributes\": \"3\", \"data\": \"01\"}]"},
      {"huge attributes",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", "
       "\"attributes\": 99999999999999999999999, \"data\": \"01\"}]"},
      {"bad escape",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\\q\", \"attributes\": 3, "
       "\"data\": \"01\"}]"},
      {"binary", std::string("\x00\xff\x5b\x7b\x22", 5)},
      {"a time stamp of another shape",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", \"attributes\": 39, "
       "\"data\": \"01\", \"timeStamp\": \"2025-01-01 00:00:00\"}]"},
      {"a signer not in hex",
       "[{\"guid\": \"3C1E8A52-47D0-4B7E-9A11-5E60217FB40D\", \"name\": \"V\", \"attributes\": 39, "
       "\"data\": \"01\", \"timeStamp\": \"2025-01-01T00:00:00\", \"signer\": \"3g\"}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStop();
    // Written only while the platform is stopped, since its own save could replace the prepared
    // text. This also discards the u"After" that the previous row stored.
    WriteText(StorePath(), c.text);
    testing::internal::CaptureStderr();
    Boot(2);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(stderrText.find("damaged"), std::string::npos) << stderrText;
    EXPECT_TRUE(CallerVariables().empty());
    EXPECT_EQ(Set(u"After", NV | BS, "ok"), EFI_SUCCESS) << "the store works on";
  }

  hosted::PlatformStop();
  WriteText(StorePath(), good);
  Boot(2);
  EXPECT_EQ(Get(u"Var"), "\x01\x02") << "the same shape undamaged loads";
}

// ---- damaged entries ----------------------------------------------------------------------------

// One entry of variables.json as the store writes it.
std::string Entry(const std::string& name, unsigned attributes, const std::string& hex,
                  const std::string& guid = "3C1E8A52-47D0-4B7E-9A11-5E60217FB40D", const std::string& more = "") {
  // The parts are inserted as they are, without escaping, so a test can put an invalid escape into
  // a name. Further fields in more bring their own leading comma and go before the closing brace.
  // Attributes are written in decimal: 0x80003 becomes 524291.
  return "  {\"guid\": \"" + guid + "\", \"name\": \"" + name + "\", \"attributes\": " + std::to_string(attributes) +
         ", \"data\": \"" + hex + "\"" + more + "}";
}

// Puts a comma after every entry but the last, as JSON requires. What is given as after follows
// the closing bracket and so lies outside the array.
std::string StoreText(const std::vector<std::string>& entries, const std::string& after = "") {
  std::string text = "[\n";
  for (size_t i = 0; i < entries.size(); ++i) text += entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
  return text + "]\n" + after;
}

// Matches the same text as CountKind but returns the lines, so a test can look at their other
// fields.
std::vector<std::string> EventsOf(const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(line);
  return out;
}

// Names in store order without their GUIDs, which is enough where a test uses each name once.
std::vector<std::u16string> CallerNames() {
  std::vector<std::u16string> out;
  for (const vars::Variable& v : CallerVariables()) out.push_back(v.name);
  return out;
}

// A damaged entry costs that entry only: the others load (PK too, so secure boot stays on), the
// drop is reported on stderr and in the event log, and the file as it was is kept beside the
// store, under the first free number, before anything rewrites variables.json.
TEST_F(VariableStoreTest, ADamagedEntryIsDroppedAndTheOthersLoad) {
  // PK counts only under the global variable GUID, which is spelled out here. Attributes 39 is 7
  // for NV, BS and RT plus 32 for the time-based authenticated write, hence the time stamp.
  const std::string pk =
      Entry("PK", 39, "0102", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", ", \"timeStamp\": \"2025-01-01T00:00:00\"");
  // The entry under test stands second, with sound ones before and after it, so PK and Last show
  // whether reading went on past the damage.
  auto store = [&](const std::string& second, const std::string& after = "") {
    return StoreText({Entry("First", 3, "0102"), second, pk, Entry("Last", 7, "0304")}, after);
  };
  const std::vector<std::u16string> allButSecond = {u"First", u"PK", u"Last"};
  // Where the name itself cannot be decoded, reason is null and only the number of drops is
  // checked. Where the structure breaks in the second entry, PK behind it is lost as well, so that
  // row expects SecureBoot to be 0.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::u16string> kept;
    const char* reason;  // of the drop of "Second"; nullptr: no entry is dropped by name
    bool brokenFile;     // the file's structure breaks, so nothing after the break is read
  } cases[] = {
      {"a non-hex digit in the data", store(Entry("Second", 3, "01g2")), allButSecond, "data", false},
      {"a GUID cut short", store(Entry("Second", 3, "0102", "3C1E8A52-47D0")), allButSecond, "guid", false},
      {"a GUID of the right length with dashes in the place of digits",
       store(Entry("Second", 3, "0102", "3C1E8A52-47D0-4B7E-9A11-5E605-01-40D")), allButSecond, "guid", false},
      {"attributes as text",
       store(R"(  {"guid": "3C1E8A52-47D0-4B7E-9A11-5E60217FB40D", "name": "Second", )"
             R"("attributes": "3", "data": "0102"})"),
       allButSecond, "attributes", false},
      {"unknown attributes", store(Entry("Second", 0x80003, "0102")), allButSecond, "attributes", false},
      {"no data", store(R"(  {"guid": "3C1E8A52-47D0-4B7E-9A11-5E60217FB40D", "name": "Second", "attributes": 3})"),
       allButSecond, "data", false},
      {"empty data", store(Entry("Second", 3, "")), allButSecond, "data", false},
      {"a bad escape in the name", store(Entry("Sec\\qond", 3, "0102")), {u"First", u"PK", u"Last"}, nullptr, false},
      {"a time stamp of another shape",
       store(Entry("Second", 39, "0102", "3C1E8A52-47D0-4B7E-9A11-5E60217FB40D",
                   ", \"timeStamp\": \"2025-01-01 00:00:00\"")),
       allButSecond, "timeStamp", false},
      {"the structure breaks in the second entry",
       store(R"(  {"guid": "3C1E8A52-47D0-4B7E-9A11-5E60217FB40D", "name": "Second", "attributes" 3})"),
       {u"First"},
       nullptr,
       true},
      {"text after the array",
       store(Entry("Second", 3, "0506"), "x"),
       {u"First", u"Second", u"PK", u"Last"},
       nullptr,
       true},
  };
  // The folder stays the same for all rows, so the copies add up: the first row makes damaged-1,
  // the second damaged-2. Every row must therefore produce exactly one copy.
  int copies = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStop();
    WriteText(StorePath(), c.text);
    testing::internal::CaptureStderr();
    Boot(2);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CallerNames(), c.kept);
    bool pkKept = std::find(c.kept.begin(), c.kept.end(), u"PK") != c.kept.end();
    // SecureBoot holds one byte. The string is built with a length because the literal "\x00"
    // would compare as empty text.
    EXPECT_EQ(Get(u"SecureBoot", gEfiGlobalVariableGuid), std::string(1, pkKept ? '\x01' : '\x00'))
        << "PK is still enrolled";

    std::vector<std::string> dropped = EventsOf("variable.dropped");
    if (c.reason) {
      // Expecting exactly one drop in every row relies on Lines() not returning the events of
      // earlier boots.
      ASSERT_EQ(dropped.size(), 1u) << stderrText;
      EXPECT_NE(dropped[0].find("\"name\": \"Second\""), std::string::npos) << dropped[0];
      EXPECT_NE(dropped[0].find("\"reason\": \""), std::string::npos) << dropped[0];
      EXPECT_NE(dropped[0].find(c.reason), std::string::npos) << dropped[0];
      EXPECT_NE(stderrText.find("Second"), std::string::npos) << stderrText;
    } else if (!c.brokenFile) {
      EXPECT_EQ(dropped.size(), 1u) << stderrText;
    }
    std::string copy = "variables.json.damaged-" + std::to_string(++copies);
    EXPECT_NE(stderrText.find("damaged"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find(copy), std::string::npos) << stderrText;
    std::vector<std::string> damaged = EventsOf("variables.damaged");
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_NE(damaged[0].find("\"copy\": \"" + copy + "\""), std::string::npos) << damaged[0];
    // The field "break" must be present when the structure breaks and absent when only an entry is
    // bad, so the comparison works in both directions.
    EXPECT_EQ(damaged[0].find("\"break\"") != std::string::npos, c.brokenFile) << damaged[0];

    // The first write keeps what loaded and leaves the copy as the file was.
    ASSERT_EQ(Set(u"After", NV | BS, "ok"), EFI_SUCCESS);
    EXPECT_EQ(ReadText(stateDir_ + "/" + copy), c.text);
    EXPECT_EQ(ReadText(StorePath()).find("\"PK\"") != std::string::npos, pkKept);
    ASSERT_EQ(Set(u"After", 0, ""), EFI_SUCCESS);
  }

  // An undamaged file leaves no copy.
  hosted::PlatformStop();
  // The same four entries with a sound second one. This shows that the drops above come from the
  // damage alone.
  WriteText(StorePath(), store(Entry("Second", 3, "0506")));
  Boot(3);
  EXPECT_EQ(CallerNames(), (std::vector<std::u16string>{u"First", u"Second", u"PK", u"Last"}));
  EXPECT_TRUE(EventsOf("variables.damaged").empty());
  // The number the next copy would get, since all lower ones are taken by the rows above.
  EXPECT_FALSE(std::filesystem::exists(stateDir_ + "/variables.json.damaged-" + std::to_string(copies + 1)));
}

// A name holding U+0000 would end GetNextVariableName's walk at that entry, hiding every later
// variable: such an entry is dropped at load.
TEST_F(VariableStoreTest, ANameHoldingUPlus0000IsDropped) {
  hosted::PlatformStop();
  WriteText(StorePath(), StoreText({Entry("First", 3, "01"), Entry("Hid\\u0000den", 3, "02"), Entry("Last", 3, "03")}));
  testing::internal::CaptureStderr();
  Boot(2);
  std::string stderrText = testing::internal::GetCapturedStderr();
  // Walks through the service itself, because the point is that Last, which follows the bad entry,
  // is still reached.
  std::vector<Listed> walked = Walk(rs_);
  std::vector<std::u16string> names;
  for (const Listed& l : walked) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"First", u"Last", u"SetupMode", u"SecureBoot"}));
  std::vector<std::string> dropped = EventsOf("variable.dropped");
  ASSERT_EQ(dropped.size(), 1u) << stderrText;
  EXPECT_NE(dropped[0].find("U+0000"), std::string::npos) << dropped[0];
  EXPECT_TRUE(std::filesystem::exists(stateDir_ + "/variables.json.damaged-1"));
  // Seed refuses such a name too. The length of 3 is needed, as the literal alone would give just
  // u"A".
  EXPECT_EQ(vars::Seed(kVendor, std::u16string(u"A\0B", 3), NV | BS, Bytes("x")), EFI_INVALID_PARAMETER);
}

// The loaded store is held to SetVariable's limits, so that what loads leaves SetVariable
// working: a variable over one variable's limit, and the variables past the store's total, are
// dropped (and kept in the damaged copy).
TEST_F(VariableStoreTest, TheLoadedStoreIsHeldToSetVariablesLimits) {
  const vars::Limits limits = vars::CurrentLimits();
  // Two hex digits make a byte, so this text is 62 KiB of data.
  const std::string kib62(2 * 62 * 1024, 'a');
  std::vector<std::string> full;
  // Starting at 10 keeps all names five characters long, so each variable takes 12 + 63488 = 63500
  // bytes. Sixteen make 1016000, below the 1048576 of 1 MiB, and the seventeenth, Big26, goes
  // over.
  for (int i = 0; i < 17; ++i) full.push_back(Entry("Big" + std::to_string(i + 10), 3, kib62));  // 17 x 62 KiB > 1 MiB
  // In the second row u"Huge" with its NUL takes 10 bytes and the data is the limit less 9, so the
  // footprint is one byte too large. The limits come from the store, so that row follows a change
  // to them.
  const struct {
    const char* what;
    std::string text;
    size_t kept;
    const char* dropped;  // the name of the dropped entry
  } cases[] = {
      {"a variable of 1 MiB",
       StoreText(
           {Entry("First", 3, "01"), Entry("Huge", 3, std::string(2 * 1024 * 1024, '0')), Entry("Last", 3, "03")}),
       2, "Huge"},
      {"one variable just over its limit",
       StoreText({Entry("First", 3, "01"), Entry("Huge", 3, std::string(2 * (limits.maxVariableSize - 9), '0')),
                  Entry("Last", 3, "03")}),
       2, "Huge"},
      {"more than the store holds", StoreText(full), 16, "Big26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::PlatformStop();
    WriteText(StorePath(), c.text);
    testing::internal::CaptureStderr();
    Boot(2);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CallerVariables().size(), c.kept);
    EXPECT_LE(vars::UsedBytes(true), limits.maxStorageSize);
    std::vector<std::string> dropped = EventsOf("variable.dropped");
    ASSERT_EQ(dropped.size(), 1u) << stderrText;
    EXPECT_NE(dropped[0].find(std::string("\"name\": \"") + c.dropped + "\""), std::string::npos) << dropped[0];
    EXPECT_NE(dropped[0].find("limit"), std::string::npos) << dropped[0];
    // Even after the row that fills the store there is room for this small variable: 16 large ones
    // leave 32576 bytes.
    EXPECT_EQ(Set(u"After", NV | BS, "ok"), EFI_SUCCESS) << "SetVariable works on";
    EXPECT_EQ(Get(u"After"), "ok");
    EXPECT_FALSE(EventsOf("variables.damaged").empty());
    ASSERT_EQ(Set(u"After", 0, ""), EFI_SUCCESS);
  }
}

// A file larger than the store could ever write is read only as far as that size: the entries
// within it load, and the whole file is kept as the damaged copy.
TEST_F(VariableStoreTest, AFileLargerThanTheStoreCouldWriteIsReadOnlyInPart) {
  hosted::PlatformStop();
  // Ends with a comma, so the array is still open where the zero bytes begin and First is the only
  // complete entry before them.
  const std::string start = "[\n" + Entry("First", 3, "01") + ",\n";
  WriteText(StorePath(), start);
  // Zero bytes (a hole) up to past the 64-fold of the store's total, then the last entry.
  const uintmax_t size = 65 * vars::CurrentLimits().maxStorageSize;
  std::filesystem::resize_file(StorePath(), size);
  {
    // Opened for input as well as output, because an output stream alone would empty the file. The
    // block closes the stream so that the last entry is on disk before the boot.
    std::ofstream out(StorePath(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out << Entry("Last", 3, "03") << "\n]\n";
  }
  testing::internal::CaptureStderr();
  Boot(2);
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CallerNames(), (std::vector<std::u16string>{u"First"}));
  std::vector<std::string> damaged = EventsOf("variables.damaged");
  ASSERT_EQ(damaged.size(), 1u) << stderrText;
  EXPECT_NE(damaged[0].find("larger than"), std::string::npos) << damaged[0];
  // Equal sizes show that the copy is complete, beyond the part that was read, and also that the
  // boot itself has not rewritten variables.json.
  EXPECT_EQ(std::filesystem::file_size(stateDir_ + "/variables.json.damaged-1"),
            std::filesystem::file_size(StorePath()));
}

// A platform without a folder neither reads the variables of the earlier boot nor touches their
// file, so the next boot on the folder finds them again.
TEST_F(VariableStoreTest, WithoutAStateFolderNothingIsKept) {
  ASSERT_EQ(Set(u"Var", NV | BS, "x"), EFI_SUCCESS);
  hosted::PlatformStop();
  Boot(1, "");
  EXPECT_EQ(Get(u"Var"), "<absent>");
  hosted::PlatformStop();
  Boot(2);
  EXPECT_EQ(Get(u"Var"), "x") << "the state folder still has it";
}

TEST_F(VariableStoreTest, SeedAndFindForTheHost) {
  EXPECT_EQ(vars::Seed(kVendor, u"", NV | BS, Bytes("x")), EFI_INVALID_PARAMETER);
  // Size 0 is an error here, whereas SetVariable treats it as a delete. The host deletes with
  // Remove.
  EXPECT_EQ(vars::Seed(kVendor, u"Var", NV | BS, nullptr, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ(vars::Seed(kVendor, u"PlatformLang", NV | BS | RT, Bytes("en-US")), EFI_SUCCESS);
  ASSERT_EQ(vars::Seed(kVendor, u"Later", BS, Bytes("1")), EFI_SUCCESS);
  // Unlike SetVariable, Seed may replace a variable with other attributes: RT is dropped here.
  // u"Later" was added in between so that a replacement moved to the end would be noticed.
  ASSERT_EQ(vars::Seed(kVendor, u"PlatformLang", NV | BS, Bytes("de-DE")), EFI_SUCCESS);
  EXPECT_EQ(CountKind("variable.set"), 0) << "seeding is not a driver's write";

  uint32_t attributes = 0;
  EXPECT_EQ(Get(u"PlatformLang", kVendor, &attributes), "de-DE");
  EXPECT_EQ(attributes, NV | BS);
  std::vector<vars::Variable> listed = CallerVariables();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].name == u"PlatformLang") << "replaced in its place";
  // Remove reports whether there was something to remove, so the second call returns false.
  EXPECT_TRUE(vars::Remove(kVendor, u"Later"));
  EXPECT_FALSE(vars::Remove(kVendor, u"Later"));
  EXPECT_FALSE(vars::Find(kVendor, u"Later").has_value());
}

}  // namespace
