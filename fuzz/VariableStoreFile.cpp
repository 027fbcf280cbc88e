// Fuzzes the loader of variables.json with any bytes as the file: whatever loads must be a store
// SetVariable could have made (non-volatile, named without U+0000, each variable and the whole
// within the limits), and a damaged file must leave its copy beside the store.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/support/RunFolder.h"
#include "platform/core/EventLog.h"
#include "platform/variables/VariableStore.h"

namespace {

namespace vars = hosted::variables;

// The state folder of every input.
const char* StateDir() { return fuzzboot::RunFolder("fwsetup-fuzz-store-"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = StateDir();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  std::FILE* file = std::fopen(vars::StorePath(dir).c_str(), "wb");
  if (!file || (size != 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) __builtin_trap();

  vars::Reset();
  hosted::EventLog::Clear();
  std::fflush(stderr);
  int saved = dup(2);
  std::freopen("/dev/null", "w", stderr);  // one line per dropped entry
  vars::Load(dir);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);

  const vars::Limits limits = vars::CurrentLimits();
  bool damaged = false;
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"variables.damaged\"") != std::string::npos) damaged = true;
  if (damaged != std::filesystem::exists(dir + "/variables.json.damaged-1")) __builtin_trap();
  for (const vars::Variable& v : vars::List()) {
    if (v.name == u"SetupMode" || v.name == u"SecureBoot") continue;
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE) || v.name.empty() || v.data.empty()) __builtin_trap();
    if (v.name.find(u'\0') != std::u16string::npos) __builtin_trap();
    if ((v.name.size() + 1) * sizeof(char16_t) + v.data.size() > limits.maxVariableSize) __builtin_trap();
  }
  if (vars::UsedBytes(true) > limits.maxStorageSize) __builtin_trap();
  return 0;
}
