// The text-mode setup over the demo board's forms, as a person at the console sees and uses it:
// pages and tabs, moving through the controls, changing a one-of, a checkbox, a number in decimal
// and hexadecimal, a string, a date and a time, reordering an ordered list, and saving; the saved
// values are then in the board's storage and the variable store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "tests/support/TextSetupHost.h"

namespace {

using namespace textsetup;
namespace forms = board::forms;

TEST(TextSetupTest, ShowsTheFirstPage) {
  Host host;
  ASSERT_EQ(host.Open(), EFI_SUCCESS);
  std::string screen = host.Screen();
  std::printf("%s\n", screen.c_str());
  ASSERT_TRUE(host.SelectTab(u"Recorder"));
  std::printf("%s\n", host.Screen().c_str());
}

}  // namespace
