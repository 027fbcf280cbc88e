// The firmware update's platform in the simulator, as a user runs it: fwsetup-capsule makes the
// flash driver's stand-in and the images, a signed loader on the board's disk loads the stand-in
// from its own volume and hands it an image, and what is left in the state folder says what
// happened: the simulated flash (flash.bin), the screen and the event log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lib/Bytes.h"
#include "tools/lib/ImageSigner.h"
#include "tools/lib/ScriptedImageBuilder.h"

namespace {

using tools::Bytes;

// The tools are run from here by full path, and the signing keys come from the board-keys folder
// beneath it, so the tools and the keys must be built before these tests run.
const std::string kBuild = FWSETUP_BINARY_DIR;

class FlashScenario : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on without the volumes it
  // writes to.
  void SetUp() override {
    // mkdtemp writes the folder's name over the six X's in place, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/fwsetup-flash-scenario-XXXXXX";
    dir_ = mkdtemp(pattern);
    state_ = dir_ + "/state";
    // The first boot makes the board's volumes.
    ASSERT_EQ(Run(), 0) << Read("out.txt");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call is a process of its own that runs to its end, so it is a fresh boot and only the
  // state folder carries over from one call to the next. The redirection starts out.txt anew each
  // time.
  int Run() {
    const std::string command = kBuild + "/fwsetup-sim --headless --state " + state_ + " > " + dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code: an exit code of 3 comes back as 0x300 on
    // Linux. Anything but a normal exit becomes -1, so it never passes for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The tool writes straight into the host folder behind the board's disk, so the next Run finds
  // the file on its volume. The arguments go to the shell as they stand, where spaces separate
  // them.
  int Capsule(const std::string& arguments, const std::string& file) {
    const std::string command =
        kBuild + "/fwsetup-capsule " + arguments + " --out " + Disk(file) + " > " + dir_ + "/capsule.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The host path of a file on the board's disk: Disk("IMAGE.ROM") is what a loader script calls
  // \IMAGE.ROM.
  std::string Disk(const std::string& file) const { return state_ + "/volumes/os-disk/" + file; }
  // The name is relative to the test's folder, not to the state folder. A file that is not there
  // reads as empty text.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Takes a full path, unlike Read. A missing file gives no bytes, which cannot equal an image
  // that has some.
  Bytes Bytes_(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Matches the text of the line, not parsed JSON, so the log must keep exactly one space after
  // the colon. The tests expect the counts of a single boot after several of them, so the log has
  // to start over with each run.
  std::vector<std::string> Events(const std::string& kind) const {
    std::vector<std::string> found;
    std::istringstream log(Read("state/events.jsonl"));
    for (std::string line; std::getline(log, line);)
      if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(line);
    return found;
  }
  // The disk's OS loader, the first boot option, becomes the test's loader, signed with the
  // board's key.
  void PutLoader(const std::string& script) {
    const std::string keys = kBuild + "/board-keys/";
    const Bytes image =
        tools::SignPeImage(tools::BuildScriptedImage(script), keys + "ImageSigning.key", keys + "ImageSigning.crt");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // Run can read the file. It opens no folders, so EFI/TESTOS must already be on the disk.
    std::ofstream(Disk("EFI/TESTOS/LOADER.EFI"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  std::string dir_, state_;
};

TEST_F(FlashScenario, ASignedLoaderHasTheTrustedStandInFromItsVolumeFillTheFlashWithTheImage) {
  ASSERT_EQ(Capsule("--driver trusted --driver-only", "FLASHDRV.EFI"), 0) << Read("capsule.txt");
  // The seven steps differ from the ten the screen must show below, so the count tells which
  // driver ran: the one loaded from the volume, not one that came with the image.
  ASSERT_EQ(Capsule("--flat --steps 7", "IMAGE.ROM"), 0) << Read("capsule.txt");
  ASSERT_EQ(Capsule("", "IMAGE.CAP"), 0) << Read("capsule.txt");
  const Bytes rom = Bytes_(Disk("IMAGE.ROM"));
  const Bytes capsule = Bytes_(Disk("IMAGE.CAP"));
  ASSERT_EQ(rom.size(), 1u << 20);
  // The capsule is 0x1000 bytes of header and then the ROM: 0x100000 + 0x1000 = 0x101000 bytes.
  ASSERT_EQ(capsule.size(), rom.size() + 0x1000);
  // The two images come from separate runs with different arguments, so the capsule's expected
  // bytes are cut from the capsule itself and not taken from rom.
  struct Case {
    const char* file;
    Bytes flashed;
  } cases[] = {{"IMAGE.ROM", rom}, {"IMAGE.CAP", Bytes(capsule.begin() + 0x1000, capsule.end())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without this the second case could pass on what the first one left in the file.
    std::filesystem::remove(state_ + "/flash.bin");
    PutLoader(std::string("load-driver \\FLASHDRV.EFI\nflash \\") + c.file + "\nboot-os\n");
    ASSERT_EQ(Run(), 0) << Read("out.txt");
    const std::string screen = Read("state/screen.txt");
    EXPECT_NE(screen.find("load-driver \\FLASHDRV.EFI: started"), std::string::npos) << screen;
    EXPECT_NE(screen.find(std::string("flash \\") + c.file + ": Flash answered 0 after 10 progress calls"),
              std::string::npos)
        << screen;
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(Bytes_(state_ + "/flash.bin") == c.flashed) << "flash.bin holds exactly the image handed";
    EXPECT_EQ(Events("flash.install").size(), 1u);
    EXPECT_EQ(Events("flash.progress").size(), 10u) << "the stand-in's own steps, not the image's";
    // Fatal, because the next line indexes the first event.
    ASSERT_EQ(Events("flash.write").size(), 1u);
    EXPECT_NE(Events("flash.write")[0].find("\"size\": " + std::to_string(c.flashed.size())), std::string::npos);
  }
}

// The image and the loader stay the same for both cases; only FLASHDRV.EFI is written over. The
// loader goes on after the refusal, which is why its flash line reports the missing protocol.
TEST_F(FlashScenario, UntrustedAndUnsignedStandInsAreRefusedByLoadImageAndNeverStart) {
  ASSERT_EQ(Capsule("--flat", "IMAGE.ROM"), 0) << Read("capsule.txt");
  PutLoader("load-driver \\FLASHDRV.EFI\nflash \\IMAGE.ROM\nboot-os\n");
  for (const char* driver : {"untrusted", "unsigned"}) {
    SCOPED_TRACE(driver);
    ASSERT_EQ(Capsule(std::string("--driver-only --driver ") + driver, "FLASHDRV.EFI"), 0) << Read("capsule.txt");
    ASSERT_EQ(Run(), 0) << Read("out.txt");
    const std::string screen = Read("state/screen.txt");
    EXPECT_NE(screen.find("load-driver \\FLASHDRV.EFI: LoadImage refused it: EFI_SECURITY_VIOLATION"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("flash \\IMAGE.ROM: no flash protocol: EFI_NOT_FOUND"), std::string::npos) << screen;
    const std::vector<std::string> loads = Events("image.load");
    bool refused = false;
    // The status is EFI_SECURITY_VIOLATION as a 64-bit value: the error bit 0x8000000000000000
    // with code 26, which is 0x1A. Both texts must be in the same line, so a refusal of another
    // image does not count.
    for (const std::string& load : loads)
      refused = refused || (load.find("FLASHDRV.EFI") != std::string::npos &&
                            load.find("0x800000000000001A") != std::string::npos);
    EXPECT_TRUE(refused) << "LoadImage logs the security violation";
    for (const std::string& start : Events("image.start"))
      EXPECT_EQ(start.find("FLASHDRV.EFI"), std::string::npos) << "never started: " << start;
    EXPECT_TRUE(Events("flash.install").empty());
    EXPECT_FALSE(std::filesystem::exists(state_ + "/flash.bin"));
  }
}

}  // namespace
