// The driver's teardown leaves nothing of a boot behind: every global and static of the driver's
// objects holds, byte for byte, what it held before the driver first ran in this process. The
// globals are found by name in the driver's library and by address in this program's own symbol
// table, so a global that a later change adds is checked without being listed here.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "boot/options/BootManager.h"
#include "boot/options/BootOptions.h"
#include "boot/options/KeyOptions.h"
#include "boot/post/PostKeys.h"
#include "boot/post/PostManager.h"
#include "boot/post/PostScreen.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "engine/values/VariableCache.h"
#include "gui/runtime/InputDispatcher.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/Services.h"
#include "platform/variables/VariableStore.h"
#include "sim/Machine.h"
#include "tests/support/BootTestHost.h"
#include "tests/support/FakeExternalUi.h"
#include "textui/TextMessageBox.h"
#include "tools/lib/LoadOptionBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/SimpleTextIn.h"

namespace {

constexpr uint64_t kMs = 10'000;  // clock ticks

struct Symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
};

std::string Run(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Data symbols (initialised or not, local or global) of nm's POSIX output: name type value size.
std::vector<Symbol> DataSymbols(const std::string& file) {
  std::vector<Symbol> symbols;
  std::string text = Run("nm --defined-only -S -f posix '" + file + "' 2>/dev/null");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    char name[4096], type;
    unsigned long long value = 0, size = 0;
    if (std::sscanf(line.c_str(), "%4095s %c %llx %llx", name, &type, &value, &size) != 4) continue;
    if (!std::strchr("bBdDsS", type) || size == 0) continue;
    // The sanitizers' own records are theirs, not the driver's.
    if (std::strncmp(name, "__odr_asan", 10) == 0 || std::strncmp(name, "__asan", 6) == 0 ||
        std::strncmp(name, "__ubsan", 7) == 0 || std::strncmp(name, "__sancov", 8) == 0 || name[0] == '.')
      continue;
    symbols.push_back({name, value, size});
  }
  return symbols;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

// The driver's globals at their addresses in this process, with a copy of their bytes.
class DriverGlobals {
 public:
  DriverGlobals() {
    std::multiset<std::string> driverNames;
    for (const Symbol& s : DataSymbols(FWSETUP_DRIVER_ARCHIVE)) driverNames.insert(s.name);
    // This program's file, named for nm (which would read itself through /proc/self).
    std::vector<Symbol> program = DataSymbols(std::filesystem::read_symlink("/proc/self/exe").string());
    std::multiset<std::string> programNames;
    for (const Symbol& s : program) programNames.insert(s.name);
    // The load address: one global whose address is known.
    for (const Symbol& s : program) {
      if (s.name == "EngineServices") base_ = reinterpret_cast<uintptr_t>(&EngineServices) - s.value;
    }
    for (const Symbol& s : program) {
      // A name that other libraries use too (a local of another file) cannot be told apart.
      if (!driverNames.count(s.name) || programNames.count(s.name) != driverNames.count(s.name)) continue;
      const uint8_t* at = reinterpret_cast<const uint8_t*>(base_ + s.value);
      globals_.push_back({s, std::vector<uint8_t>(at, at + s.size)});
    }
  }
  bool Found() const { return base_ != 0 && !globals_.empty(); }
  size_t Count() const { return globals_.size(); }
  bool Has(const std::string& demangled) const {
    for (const auto& g : globals_)
      if (Demangled(g.symbol.name) == demangled) return true;
    return false;
  }
  // The globals whose bytes differ from the copy.
  std::vector<std::string> Changed() const {
    std::vector<std::string> changed;
    for (const auto& g : globals_) {
      const uint8_t* at = reinterpret_cast<const uint8_t*>(base_ + g.symbol.value);
      if (std::memcmp(at, g.bytes.data(), g.bytes.size()) != 0) changed.push_back(Demangled(g.symbol.name));
    }
    return changed;
  }

 private:
  struct Global {
    Symbol symbol;
    std::vector<uint8_t> bytes;
  };
  uintptr_t base_ = 0;
  std::vector<Global> globals_;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += "\n  " + n;
  return text;
}

TEST(DriverGlobals, TheTeardownPutsEveryGlobalBackToItsLoadValue) {
  DriverGlobals globals;
  ASSERT_TRUE(globals.Found()) << "no driver globals found in this program's symbol table";
  // Names the check must see, from several layers: if the look-up lost them, it checks nothing.
  for (const char* name :
       {"VariableCache", "ActiveScreen", "BootOptionList", "HotKeyTable", "(anonymous namespace)::GlyphWidthCache",
        "ConsoleRecords", "PostKeyTimer", "BootFlowTable", "ExternalUi"})
    EXPECT_TRUE(globals.Has(name)) << name;

  char pattern[] = "/tmp/fwsetup-globals-XXXXXX";
  std::string state = mkdtemp(pattern);
  hosted::PlatformOptions options;
  options.stateDir = state;
  hosted::PlatformStart(options);
  sim::DriverStart start;
  hosted::RunBoot([&] {
    start = sim::StartDriver("demo");
    ASSERT_EQ(start.status, EFI_SUCCESS);
    // One boot option in place of the board's, in the order the cache below keeps (the boot-once
    // flow later boots its first entry).
    boothost::SeedBootOptions({{.number = 1}});
    boothost::SetVariable(gEfiGlobalVariableGuid, u"BootOrder",
                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                          boothost::U16s({1}));
    ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
    // A box answered by a key, so that the text layer's state moves too.
    hosted::console::input::Key enter;
    enter.unicodeChar = u'\r';
    hosted::console::input::PushKey(enter, hosted::clock::Now() + 50 * kMs);
    MessageRecord box = {};
    box.HiiHandle = ~0ULL;  // the driver's own strings
    box.TextStringId = 0x12;
    EXPECT_EQ(ShowModalMessageBox(&box, kMessageBoxOk), 0);
    // Package changes: one drained, a removal left pending, a new list left in the queue.
    ASSERT_EQ(board::forms::DynamicAddItem(), EFI_SUCCESS);
    DrainPackageNotifications();
    ASSERT_EQ(board::forms::DynamicRemoveList(), EFI_SUCCESS);
    DrainPackageNotifications();
    ASSERT_EQ(board::forms::DynamicAddList(), EFI_SUCCESS);
    ASSERT_TRUE(PackageRemovalPending);
    // A boot and a key option, so that the option lists and the hot-key table hold records.
    namespace dp = tools::dp;
    const uint32_t nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    tools::Bytes option = tools::LoadOption(1, u"Loader", dp::Path({dp::Pci(0x1F, 2), dp::File(u"\\A.EFI")}), {1});
    UINT32 crc = 0;
    hosted::BootServices()->CalculateCrc32(option.data(), option.size(), &crc);
    ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"Boot0001", nv, option), EFI_SUCCESS);
    ASSERT_EQ(hosted::variables::Seed(gEfiGlobalVariableGuid, u"Key0001", nv, tools::KeyOption(0, crc, 1, {{0x0C, 0}})),
              EFI_SUCCESS);
    ASSERT_EQ(ScanBootOptions(), EFI_SUCCESS);
    ASSERT_GE(BootOptionCount, 1u);
    ASSERT_GE(HotKeyTable.Count, 1u);

    // The boot manager's state: a console arrives, the POST screen and its key timer, a hot key and
    // F8, the board's external UI, and a boot-once flow through slot 0 that hands control back.
    EFI_HANDLE console = nullptr;
    PlatformServices.BootServices->InstallProtocolInterface(&console, &gEfiSimpleTextOutProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, PlatformServices.SystemTable->ConOut);
    InitPostScreen();
    HotKeyEntry hotKey{};
    hotKey.ScanCode = SCAN_F4;
    hotKey.BootOption = 1;
    HotKeyTable.Entries = driverboot::PoolCopy(std::vector<HotKeyEntry>{hotKey});
    HotKeyTable.Count = HotKeyTable.Capacity = 1;
    fakes::FakeExternalUi ui;
    ASSERT_EQ(ui.Install(), EFI_SUCCESS);
    EXPECT_EQ(PostManager.InitProgressBar(0, 0, 10, 2, 2), EFI_SUCCESS);
    boothost::SetVariable(gBootFlowGuid, u"BootFlow", EFI_VARIABLE_BOOTSERVICE_ACCESS, boothost::U32(7));
    boothost::FakeLauncher launcher;
    EXPECT_EQ(PostManager.RunBootManager(), EFI_LOAD_ERROR);
    EXPECT_EQ(launcher.Numbers(), std::vector<UINT16>{1});
    boothost::PressKey(SCAN_F8, 0, hosted::clock::Now());
    PollPostKeys(0, 0);
    EXPECT_EQ(BootFlowValue, 6u);
    // The graphical runtime's input dispatcher as a session's start leaves it.
    ASSERT_NE(GetInputDispatcher(), nullptr);
    ASSERT_EQ(PushInputRoot(nullptr), EFI_SUCCESS);
  });
  ASSERT_FALSE(globals.Changed().empty()) << "the boot changed no driver global: the check would see nothing";
  ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);

  std::vector<std::string> changed = globals.Changed();
  EXPECT_TRUE(changed.empty()) << changed.size() << " of " << globals.Count()
                               << " driver globals kept a value of the boot:" << Joined(changed);
  hosted::PlatformStop();
  std::filesystem::remove_all(state);
}

}  // namespace
