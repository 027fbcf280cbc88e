// The driver started again and again in one process, as the simulator does at every reset: each
// start sees exactly what the first saw, and each teardown gives back all the memory it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EngineServices.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/Conditions.h"
#include "engine/model/FormsModel.h"
#include "engine/session/FormsUi.h"
#include "engine/values/VariableCache.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "setupapp/AdvancedPage.h"
#include "setupapp/SessionState.h"
#include "sim/Machine.h"
#include "sim/SimOptions.h"

namespace {

std::string TempDir() {
  char pattern[] = "/tmp/fwsetup-restart-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

// What a start of the driver shows of itself: every page with its controls and their states,
// every cached value, and the screen.
std::string Describe() {
  std::string text;
  char line[160];
  for (UINT32 p = 0; p < GetPageCount(); p++) {
    SetupPageRecord* page = nullptr;
    if (EFI_ERROR(GetPageRecord(p, &page))) continue;
    std::snprintf(line, sizeof line, "page %u form %04x title %04x parent %u controls %u\n", p, page->FormId,
                  page->TitleStringId, page->ParentPageId, page->ControlCount);
    text += line;
    for (UINT32 c = 0; c < page->ControlCount; c++) {
      SetupControlRecord* control = nullptr;
      if (EFI_ERROR(GetPageControl(p, c, &control))) continue;
      std::snprintf(line, sizeof line, "  type %u question %04x variable %u flags %08x state %u\n",
                    control->ControlType, control->QuestionId, control->VariableIndex, control->Flags,
                    GetControlConditionState(control));
      text += line;
    }
  }
  for (UINT32 i = 0; VariableCache != nullptr && i < VariableSetCount(VariableCache); i++) {
    std::snprintf(line, sizeof line, "variable %u:", i);
    text += line;
    for (UINT64 b = 0; b < VariableCache[i].Size; b++) {
      std::snprintf(line, sizeof line, " %02x", VariableCache[i].Buffer[b]);
      text += line;
    }
    text += "\n";
  }
  return text + hosted::console::TextGridString();
}

bool LogHas(const std::string& kind) {
  for (const std::string& line : hosted::EventLog::Lines())
    if (line.find("\"kind\": \"" + kind + "\"") != std::string::npos) return true;
  return false;
}

TEST(DriverRestart, EveryStartSeesWhatTheFirstSawAndEveryTeardownGivesBackItsMemory) {
  std::string state = TempDir();
  std::string first;
  for (unsigned boot = 1; boot <= 3; boot++) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    hosted::PlatformOptions options;
    options.stateDir = state;
    options.boot = boot;
    hosted::PlatformStart(options);

    sim::DriverStart start;
    std::string seen;
    hosted::RunBoot([&] {
      start = sim::StartDriver("demo");
      ASSERT_EQ(start.status, EFI_SUCCESS);
      // What a setup session does first: every form package parsed, the cache rebuilt.
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
      ASSERT_EQ(BuildVariableCache(&VariableCache, nullptr), EFI_SUCCESS);
      seen = Describe();
    });
    ASSERT_EQ(sim::StopDriver(start), EFI_SUCCESS);

    EXPECT_EQ(hosted::pool::LeakReport(), start.poolBeforeEntry);
    EXPECT_FALSE(LogHas("driver.leak"));
    EXPECT_EQ(EngineServices.SystemTable, nullptr);
    EXPECT_EQ(VariableCache, nullptr);
    EXPECT_EQ(GetPageCount(), 0u);
    if (boot == 1) {
      first = seen;
      EXPECT_NE(first.find("page 1 "), std::string::npos) << "the board's pages were parsed";
    } else {
      EXPECT_EQ(seen, first);
    }
    hosted::PlatformStop();
  }
  std::filesystem::remove_all(state);
}

// The simulator's own loop: each run of the machine in this process boots, starts and unloads the
// driver, and leaves the same records behind. (The first run makes the state folder; the volatile
// variables it lists are gone at the next boot, so the records settle from the second run on.)
TEST(DriverRestart, TheSimulatorRunsTheMachineAgainInTheSameProcess) {
  std::string state = TempDir();
  sim::SimOptions options;
  options.stateDir = state;
  std::string variables, screen;
  for (unsigned run = 1; run <= 3; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(sim::RunMachine(options), 0);
    auto read = [&](const char* name) {
      std::string text;
      if (std::FILE* f = std::fopen((state + "/" + name).c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
      }
      return text;
    };
    std::string events = read("events.jsonl");
    EXPECT_NE(events.find("\"kind\": \"image.unload\", \"path\": \"fwsetup\", \"status\": \"0x0\""), std::string::npos);
    EXPECT_EQ(events.find("driver.leak"), std::string::npos);
    if (run <= 2) {
      variables = read("variables.json");
      screen = read("screen.txt");
    } else {
      EXPECT_EQ(read("variables.json"), variables);
      EXPECT_EQ(read("screen.txt"), screen);
    }
  }
  std::filesystem::remove_all(state);
}

// The graphical setup entered, a form of the advanced page edited by keys and pointer, the setup
// left and the driver unloaded, then all of it again in this process: the second entry finds
// nothing of the first (each run on a fresh store, so every shot's texts must come out the same),
// and no teardown hands the pool a block it did not give or keeps one.
TEST(DriverRestart, TheAdvancedPageEditedAndTornDownStartsCleanAtTheNextEntry) {
  const std::string root = TempDir();
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const char* kShots[] = {"start", "pwm", "tolerance", "profile", "storage", "back", "chinese"};
  std::string firstTexts[sizeof kShots / sizeof kShots[0]];
  for (unsigned run = 1; run <= 2; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string dir = root + "/" + std::to_string(run);
    sim::SimOptions options;
    options.headless = true;
    options.stateDir = dir + "/state";
    options.shotsDir = dir + "/shots";
    options.script = std::string(FWSETUP_SOURCE_DIR) + "/sim/scripts/advanced-page.script";
    ASSERT_EQ(sim::RunMachine(options), 0);

    const std::string events = read(options.stateDir + "/events.jsonl");
    EXPECT_NE(events.find("\"setup.enter\""), std::string::npos);
    EXPECT_NE(events.find("\"kind\": \"image.unload\", \"path\": \"fwsetup\", \"status\": \"0x0\""), std::string::npos);
    EXPECT_EQ(events.find("driver.leak"), std::string::npos);
    EXPECT_EQ(events.find("pool.badFree"), std::string::npos);
    // What the teardown must have put back.
    EXPECT_EQ(SetupSession.AdvancedPage, nullptr);
    EXPECT_EQ(SetupSession.CurrentPage, nullptr);
    EXPECT_EQ(SetupSession.CurrentForm, nullptr);
    EXPECT_EQ(SetupSession.CurrentRecord, nullptr);
    EXPECT_EQ(SetupSession.CurrentPageKey, 0u);
    EXPECT_EQ(AdvancedPage.TopBarNodes, nullptr);
    EXPECT_EQ(AdvancedPage.CurrentFormPage, nullptr);
    EXPECT_EQ(AdvancedPage.TabCount, 0u);
    EXPECT_EQ(UiStateMask, 0u);
    EXPECT_EQ(RemovedFormTabCount, 0u);
    for (size_t i = 0; i < sizeof kShots / sizeof kShots[0]; i++) {
      const std::string texts = read(options.shotsDir + "/" + kShots[i] + ".texts.jsonl");
      EXPECT_FALSE(texts.empty()) << kShots[i];
      if (run == 1)
        firstTexts[i] = texts;
      else
        EXPECT_EQ(texts, firstTexts[i]) << kShots[i];
    }
  }
  std::filesystem::remove_all(root);
}

}  // namespace
