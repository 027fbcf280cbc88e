// The storage module: its state across the files, the volumes folder and the drivers' install.
#include "platform/storage/Storage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/storage/StorageInternal.h"

namespace hosted::storage {
namespace {

struct ModuleState {
  bool driversInstalled = false;
  std::string volumesRoot;
  bool temporary = false;  // made for a boot without a state folder, removed with it
};

ModuleState& S() {
  static ModuleState state;
  return state;
}

}  // namespace

// Takes the layers down from the top: file systems before the partitions, block devices and
// controllers below them, and the folder only after the volumes using it. The fresh state lets the
// next boot install its drivers and choose its folder again.
void Reset() {
  ResetFileSystems();
  ResetPartitions();
  ResetBlockDevices();
  ResetControllers();
  ModuleState& s = S();
  // A folder under the state folder is kept, as its files outlast the boot.
  if (s.temporary && !s.volumesRoot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(s.volumesRoot, ignored);
  }
  s = ModuleState{};
}

std::string VolumesRoot() {
  ModuleState& s = S();
  if (!s.volumesRoot.empty()) return s.volumesRoot;
  const std::string& state = Options().stateDir;
  if (!state.empty()) {
    s.volumesRoot = state + "/volumes";
    std::error_code error;
    std::filesystem::create_directories(s.volumesRoot, error);
    // Only logged; the path is still remembered and returned.
    if (error) LogEvent("storage.volumes").Str("folder", s.volumesRoot).Str("error", error.message());
    return s.volumesRoot;
  }
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwsetup-volumes-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    LogEvent("storage.volumes").Str("folder", pattern).Str("error", "cannot make a temporary folder");
    // Still empty, so callers can get an empty path and the next call tries again.
    return s.volumesRoot;
  }
  s.volumesRoot = pattern;
  s.temporary = true;
  return s.volumesRoot;
}

void InstallDrivers() {
  ModuleState& s = S();
  if (s.driversInstalled) return;
  s.driversInstalled = true;
  InstallControllerDrivers();
  InstallDiskIoDriver();
  InstallPartitionDriver();
  InstallFileSystemDriver();
}

}  // namespace hosted::storage
