// The texts of a graphical screen as scripts read them: what the labels draw follows its pixels
// through the compositor onto the frame buffer, rows of texts read left to right, and a text that
// opaque pixels, a hidden control or the text console cover is gone. A script's `until text` and
// `expect text` wait for and check those texts while the screen is graphical.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "EngineServices.h"
#include "Hal.h"
#include "gfx/DrawObserver.h"
#include "gui/media/FontTable.h"
#include "gui/tree/Compositor.h"
#include "gui/tree/Control.h"
#include "gui/widget/TextLabel.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/console/DrawnTexts.h"
#include "platform/core/Services.h"
#include "sim/Script.h"
#include "tests/support/DriverBoot.h"
#include "uefi/Guids.h"

namespace {

namespace drawn = hosted::console::drawn;
constexpr uint64_t kMs = 10'000;  // clock ticks

class GraphicalText : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    driverboot::DriverTest::SetUp();
    Begin();
  }
  // The boot's screen: the texts followed, the fallback face, a dark root on the compositor.
  void Begin() {
    hosted::console::input::Install(PlatformServices.BootServices, PlatformServices.SystemTable);
    gfx::SetDrawObserver(drawn::Observer());
    ASSERT_EQ(InstallFallbackTypeface(), EFI_SUCCESS);
    gop = hosted::console::GraphicsOutput();
    AttachScreenBuffer(gop);
    root = new CControl(nullptr);
    root->SetWidth(INT32(gop->Mode->Info->HorizontalResolution));
    root->SetHeight(INT32(gop->Mode->Info->VerticalResolution));
    root->SetBackgroundColour(0xFF203040);
    ASSERT_TRUE(AttachCompositorRoot(root, nullptr, nullptr));
  }
  void TearDown() override {
    if (root != nullptr) root->Release();
    driverboot::DriverTest::TearDown();
  }
  void NextBoot() {
    root->Release();
    root = nullptr;
    driverboot::Stop();
    ASSERT_NE(driverboot::Start(), nullptr);
    Begin();
  }
  CTextLabel* Label(CControl* parent, INT32 x, INT32 y, INT32 w, INT32 h, const char16_t* text) {
    CTextLabel* label = new CTextLabel(parent);
    CControl* c = label->GetControl();
    c->SetX(x);
    c->SetY(y);
    c->SetWidth(w);
    c->SetHeight(h);
    c->SetTextColour(0xFFFFFFFF);
    label->VerticalAlign = 0;
    SetLabelText(label, text);
    label->Release();
    return label;
  }
  // Paint and compose, as a pass of the main loop does.
  void Frame() {
    GetCompositor()->OnFrame(kFramePhasePaint, 0);
    GetCompositor()->OnFrame(kFramePhaseCompose, 0);
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  CControl* root = nullptr;
};

TEST_F(GraphicalText, TheScreenReadsAsTheTextsTheFrameBufferShows) {
  Frame();
  EXPECT_EQ(drawn::ScreenString(), "");
  CTextLabel* title = Label(root, 40, 20, 300, 30, u"Main");
  Label(root, 200, 20, 300, 30, u"Advanced");
  // A panel with its own bitmap: its label's text is composed through both.
  CControl* panel = new CControl(root);
  panel->SetX(100);
  panel->SetY(300);
  panel->SetWidth(400);
  panel->SetHeight(200);
  panel->SetBackgroundColour(0xFF404040);
  CTextLabel* item = Label(panel, 10, 10, 380, 60, u"Boot Option #1\nBoot Option #2");
  Frame();
  EXPECT_EQ(drawn::ScreenString(), "Main Advanced\nBoot Option #1 \nBoot Option #2\n");
  // Each text lies where its pixels are.
  bool found = false;
  for (const drawn::DrawnText& t : drawn::OnScreen()) {
    if (t.text != U"B") continue;
    found = true;
    EXPECT_GE(t.left, 110);
    EXPECT_LE(t.left, 112);
    EXPECT_GE(t.top, 310);
    break;
  }
  EXPECT_TRUE(found);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string expected;
  } steps[] = {
      {"a new text replaces the old", [&] { SetLabelText(title, u"Exit"); }, "Exit Advanced\nBoot Option #1 \n"},
      {"a moved panel takes its texts along",
       [&] {
         panel->SetY(500);
         SetLabelText(item, u"Boot Option #1");
       },
       "Exit Advanced\nBoot Option #1\n"},
      {"an opaque control over a text covers it",
       [&] {
         CControl* cover = new CControl(root);
         cover->SetX(180);
         cover->SetY(0);
         cover->SetWidth(400);
         cover->SetHeight(100);
         cover->SetBackgroundColour(0xFF000000);
         cover->SetHasContent(1);
       },
       "Exit\nBoot Option #1\n"},
      {"a hidden control's text goes", [&] { panel->SetVisible(0); }, "Exit\n"},
  };
  for (Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    Frame();
    EXPECT_EQ(drawn::ScreenString().substr(0, s.expected.size()), s.expected);
    if (s.expected == "Exit\n") {
      EXPECT_EQ(hosted::console::PixelAt(105, 505) & 0xFFFFFF, 0x203040u) << "the hidden panel's pixels";
      EXPECT_EQ(drawn::ScreenString(), s.expected);
    }
  }
  // A graphics fill over the screen and a new mode leave no text behind.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL black = {};
  gop->Blt(gop, &black, EfiBltVideoFill, 0, 0, 0, 0, 200, 200, 0);
  EXPECT_EQ(drawn::ScreenString(), "");
}

TEST_F(GraphicalText, AScriptWaitsForTextOnTheGraphicalScreen) {
  struct Case {
    const char* what;
    const char* script;
    bool fails;
    const char* message;  // part of the failure
  } cases[] = {
      {"until text sees the page that F2 shows",
       "wait 300ms\nkey F2\nuntil text \"Advanced\" timeout 2s\nexpect text \"Main  Advanced\"\nquit\n", false, ""},
      {"the replaced text is gone", "key F2\nuntil text \"Advanced\" timeout 2s\nexpect text \"Loading\"\nquit\n", true,
       "expect text \"Loading\": not on the screen"},
      {"a text that never comes times out", "until text \"Advanced\" timeout 1s\nquit\n", true,
       "until text \"Advanced\""},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) NextBoot();
    first = false;
    CTextLabel* page = Label(root, 40, 20, 600, 30, u"Loading");
    std::vector<sim::ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(sim::ParseScript(c.script, &commands, &error)) << error;
    sim::ScriptRunner runner(std::move(commands), sim::PlatformWorld(""));
    ASSERT_EQ(runner.BeginBoot(), EFI_SUCCESS);
    EFI_SYSTEM_TABLE* st = PlatformServices.SystemTable;
    const uint64_t end = hosted::clock::Now() + 30'000 * kMs;
    hosted::RunBoot([&] {
      while (hosted::clock::Now() < end) {
        EFI_INPUT_KEY key{};
        if (st->ConIn->ReadKeyStroke(st->ConIn, &key) == EFI_SUCCESS && key.ScanCode == SCAN_F2) {
          SetLabelText(page, u"Main  Advanced  Boot");
        }
        Frame();
        CpuPause();
      }
    });
    EXPECT_TRUE(runner.Stopped());
    EXPECT_EQ(runner.Failed(), c.fails) << runner.Message();
    EXPECT_NE(runner.Message().find(c.message), std::string::npos) << runner.Message();
  }
}

}  // namespace
