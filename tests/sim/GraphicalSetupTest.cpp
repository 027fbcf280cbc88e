// The graphical setup as a user meets it in the simulator program: Del at POST opens the session in
// the graphics mode 1024 pixels wide (also when the machine starts in another), on the advanced
// page over the board's backdrop picture, with the arrow cursor at the screen's centre; the cursor follows the pointer;
// Escape ends the session and the boot goes on (setup.enter, setup.exit, then the hand-off). The
// screenshots are checked pixel for pixel against the pictures the build drew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SetupImageFiles.h"
#include "gui/widget/WidgetBase.h"
#include "tests/support/ScreenCheck.h"
#include "tools/lib/BoardResources.h"

namespace {

class GraphicalSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fwsetup-setup-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  int Run(const std::string& script, const std::string& extra = "") {
    std::ofstream(dir_ + "/script.txt") << script;
    const std::string command = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-sim --headless --state " + dir_ +
                                "/state --shots " + dir_ + "/shots --script " + dir_ + "/script.txt " + extra + " > " +
                                dir_ + "/out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Kinds(const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    std::istringstream log(Read("state/events.jsonl"));
    for (std::string line; std::getline(log, line);)
      for (const std::string& kind : wanted)
        if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) found.push_back(kind);
    return found;
  }

 public:
  struct Shot {
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels;  // red in the low byte
    uint32_t At(unsigned x, unsigned y) const {
      const uint32_t p = pixels[size_t(y) * width + x];
      return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    }
  };
  Shot ReadShot(const std::string& name) {
    Shot shot;
    EXPECT_TRUE(screencheck::ReadPng(dir_ + "/shots/" + name + ".png", &shot.width, &shot.height, &shot.pixels))
        << name;
    return shot;
  }

 protected:
  std::string dir_;
};

// The pictures the build drew: the backdrop and the resources file's arrow (straight RGBA).
struct Drawn {
  tools::GuidImage backdrop;
  tools::ResourceImage arrow;
  uint32_t Backdrop(unsigned x, unsigned y) const {
    const uint8_t* p = &backdrop.rgba[(size_t(y) * backdrop.width + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  // The arrow over the backdrop at (x0, y0): its pixel at (x, y) on the screen, or -1 where the
  // arrow's edge blends (neither wholly opaque nor clear).
  int64_t Expected(unsigned x, unsigned y, unsigned x0, unsigned y0) const {
    if (x >= x0 && y >= y0 && x < x0 + arrow.width && y < y0 + arrow.height) {
      const uint8_t* p = &arrow.rgba[(size_t(y - y0) * arrow.width + (x - x0)) * 4];
      if (p[3] == 255) return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (p[3] != 0) return -1;
    }
    return Backdrop(x, y);
  }
};

Drawn TheDrawnPictures() {
  Drawn drawn;
  drawn.backdrop = tools::BoardGuidImages()[0];
  for (const tools::ResourceImage& image : tools::BoardResourceImages())
    if (image.index == kCursorArrowImage) drawn.arrow = image;
  return drawn;
}

// The arrow's wholly opaque pixels at (x0, y0) that the screen does not show.
uint64_t ArrowUnlike(const GraphicalSetup::Shot& shot, const Drawn& drawn, unsigned x0, unsigned y0) {
  uint64_t unlike = 0;
  for (unsigned y = 0; y < drawn.arrow.height; ++y)
    for (unsigned x = 0; x < drawn.arrow.width; ++x) {
      const uint8_t* p = &drawn.arrow.rgba[(size_t(y) * drawn.arrow.width + x) * 4];
      if (p[3] != 255) continue;
      unlike += shot.At(x0 + x, y0 + y) != (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  return unlike;
}

TEST_F(GraphicalSetup, DelOpensTheSessionOnTheAdvancedPageTheCursorFollowsThePointerEscapeLeavesForTheBoot) {
  const Drawn drawn = TheDrawnPictures();
  ASSERT_EQ(drawn.backdrop.width, 1024u);
  ASSERT_GT(drawn.arrow.width, 0u);
  // The machine starts in 1280 x 1024; the session takes the mode 1024 pixels wide.
  ASSERT_EQ(Run("wait 1s\nkey DEL\nuntil event setup.enter timeout 20s\nwait 500ms\nshot setup\n"
                "mouse 300 200\nwait 300ms\nshot moved\nkey ESC\nkey TAB\nkey ENTER\nuntil event handoff timeout 30s\n",
                "--mode 1280x1024"),
            0)
      << Read("out.txt");
  EXPECT_EQ(Kinds({"setup.enter", "setup.exit", "handoff"}),
            (std::vector<std::string>{"setup.enter", "setup.exit", "handoff"}));
  EXPECT_NE(Read("state/events.jsonl")
                .find("\"kind\": \"pointer.area\", \"left\": 0, \"top\": 0, \"right\": 1024, "
                      "\"bottom\": 768"),
            std::string::npos)
      << "the pointer kept inside the session's screen";

  const Shot setup = ReadShot("setup");
  ASSERT_EQ(setup.width, 1024u);
  ASSERT_EQ(setup.height, 768u);
  // The advanced page stands over the backdrop (its ground picture, opaque, at the corner), the
  // arrow at the centre.
  uint32_t ground = 0;
  for (const tools::GuidImage& image : tools::BoardGuidImages()) {
    if (std::memcmp(&image.file, &gAdvancedPageImageFileGuid, sizeof(EFI_GUID)) != 0) continue;
    ground = uint32_t(image.rgba[0]) << 16 | uint32_t(image.rgba[1]) << 8 | image.rgba[2];
  }
  ASSERT_NE(ground, 0u) << "the advanced page's ground among the board's pictures";
  EXPECT_EQ(setup.At(0, 0), ground) << "the advanced page's ground";
  EXPECT_EQ(ArrowUnlike(setup, drawn, 512, 384), 0u) << "the arrow at the centre";
  const Shot moved = ReadShot("moved");
  ASSERT_EQ(moved.width, 1024u);
  EXPECT_EQ(ArrowUnlike(moved, drawn, 300, 200), 0u) << "the arrow where the pointer went";
  EXPECT_GT(ArrowUnlike(moved, drawn, 512, 384), 0u) << "no arrow where it was";
}

}  // namespace
