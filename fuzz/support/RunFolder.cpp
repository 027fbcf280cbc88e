/*
 * Gives the process one working folder and remembers its path in gFolder. The first call picks the
 * root, clears leftovers under it, creates the folder and registers its removal at exit. Later
 * calls return the stored path whatever prefix they pass.
 */
#include "fuzz/support/RunFolder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzzboot {
namespace {

namespace fs = std::filesystem;

// A plain array: it outlives the exit handlers.
char gFolder[4096];

void RemoveStaleFolders(const fs::path& root, const std::string& prefix) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // Signal 0 is not delivered and just tests whether the process exists. EPERM would mean it
    // lives under another user, so only ESRCH lets the folder go. A name with text after the
    // number fails the *end test and stays.
    if (pid > 0 && *end == 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      fs::remove_all(entry.path(), error);
  }
}

}  // namespace

const char* RunFolder(const char* prefix) {
  if (gFolder[0] != 0) return gFolder;
  std::error_code error;
  const fs::path root = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
  RemoveStaleFolders(root, prefix);
  const fs::path folder = root / (std::string(prefix) + std::to_string(getpid()));
  fs::create_directories(folder, error);
  // With at most 4095 characters, strcpy has room for the terminating zero.
  if (error || folder.string().size() >= sizeof gFolder) std::abort();
  std::strcpy(gFolder, folder.c_str());
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(gFolder, ignored);
  });
  return gFolder;
}

}  // namespace fuzzboot
