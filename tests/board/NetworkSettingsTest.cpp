// The board's network settings as a description file's "network" key overrides them.
#include <gtest/gtest.h>

#include <string>

#include "board/Json.h"
#include "board/NetworkSettings.h"

namespace board {
namespace {

// Parses the text and applies it to the settings. Text that is not JSON fails before the settings
// are touched, and either step reports through the same error string.
bool Fill(const std::string& text, NetworkSettings* settings, std::string* error) {
  json::Value value;
  if (!json::Parse(text, &value, error)) return false;
  return FillNetworkSettings(value, settings, error);
}

TEST(NetworkSettingsTest, TheDemoBoardPointsAtTheTestNetwork) {
  // These values are the baseline of the tests below, which start from the demo settings and check
  // what has changed and what has not.
  NetworkSettings demo = DemoNetworkSettings();
  EXPECT_EQ(demo.resolver, "10.77.0.1");
  EXPECT_EQ(demo.updateHost, "dl.fwsetup.test");
  EXPECT_EQ(demo.testHost, "upload.fwsetup.test");
  EXPECT_EQ(demo.dnsName, "idx.fwsetup.test");
  EXPECT_EQ(demo.stallSeconds, 30u);
}

TEST(NetworkSettingsTest, EachKeyReplacesItsSettingAndOnlyThat) {
  // All five settings get a value that differs from the demo's, so a key that was ignored would
  // show. Two hosts may share one name.
  NetworkSettings settings = DemoNetworkSettings();
  std::string error;
  ASSERT_TRUE(Fill(R"({"resolver": "10.9.0.53", "update_host": "dl.test", "test_host": "dl.test",
                       "dns_name": "dns.test", "timeouts": {"stall": 5}})",
                   &settings, &error))
      << error;
  EXPECT_EQ(settings.resolver, "10.9.0.53");
  EXPECT_EQ(settings.updateHost, "dl.test");
  EXPECT_EQ(settings.testHost, "dl.test");
  EXPECT_EQ(settings.dnsName, "dns.test");
  EXPECT_EQ(settings.stallSeconds, 5u);

  // Starts again from the demo settings, so that the untouched values can be told from those set
  // above.
  NetworkSettings partial = DemoNetworkSettings();
  ASSERT_TRUE(Fill(R"({"update_host": "mirror.example.test"})", &partial, &error)) << error;
  EXPECT_EQ(partial.updateHost, "mirror.example.test");
  EXPECT_EQ(partial.resolver, "10.77.0.1");
  EXPECT_EQ(partial.stallSeconds, 30u);
  // An empty object is valid: no key is required.
  ASSERT_TRUE(Fill("{}", &partial, &error));
}

TEST(NetworkSettingsTest, WhatCannotBeASettingIsRefusedWithItsKey) {
  // names is a piece of text the error must contain, so that the user learns which key was
  // refused. The stall rows mark out the range: 0, a fraction and 3601 are all refused.
  struct Case {
    const char* text;
    const char* names;
  } cases[] = {
      {R"([1])", "network: an object"},
      {R"({"resolvr": "10.0.0.1"})", "no key \"resolvr\""},
      {R"({"resolver": "10.0.0.256"})", "network.resolver"},
      {R"({"resolver": "10.0.0"})", "network.resolver"},
      {R"({"resolver": "10.0.0.1 "})", "network.resolver"},
      {R"({"resolver": 167772161})", "network.resolver: a string"},
      {R"({"update_host": ""})", "network.update_host"},
      {R"({"update_host": "dl..test"})", "network.update_host"},
      {R"({"test_host": "-dl.test"})", "network.test_host"},
      {R"({"dns_name": "a b.test"})", "network.dns_name"},
      {R"({"dns_name": "x/../y"})", "network.dns_name"},
      {R"({"timeouts": {"stall": 0}})", "network.timeouts.stall"},
      {R"({"timeouts": {"stall": 2.5}})", "network.timeouts.stall"},
      {R"({"timeouts": {"stall": 3601}})", "network.timeouts.stall"},
      {R"({"timeouts": {"connect": 5}})", "no timeout \"connect\""},
      {R"({"timeouts": 5})", "network.timeouts: an object"},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, so the resolver check below cannot be affected by an earlier
    // row.
    NetworkSettings settings = DemoNetworkSettings();
    std::string error;
    EXPECT_FALSE(Fill(c.text, &settings, &error)) << c.text;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(settings.resolver, "10.77.0.1") << "a refused value changes nothing: " << c.text;
  }
  // A label of 63 characters is a host name; one of 64 is not.
  NetworkSettings settings;
  std::string error;
  // The two names are 68 and 69 characters long in total, so it is the length of the first label
  // that decides between them.
  EXPECT_TRUE(Fill("{\"dns_name\": \"" + std::string(63, 'a') + ".test\"}", &settings, &error)) << error;
  EXPECT_FALSE(Fill("{\"dns_name\": \"" + std::string(64, 'a') + ".test\"}", &settings, &error));
}

}  // namespace
}  // namespace board
