/*
 * Checks the network part of a board description and sets up the board's network controllers from
 * the result. FillNetworkSettings takes a parsed JSON object, runs each member through the checks
 * for its key and replaces the caller's settings once the whole object has passed.
 * InstallNetworkDevices then passes on the stall time and attaches one PCI function for each host
 * interface in the options.
 */
#include "board/NetworkSettings.h"

#include <cstdio>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/net/Net.h"
#include "platform/storage/Storage.h"

namespace board {
namespace {

// Reads four runs of one to three digits with a dot between them. The digit limit keeps value at
// 999 or less before the range test; in "1234.0.0.1" the fourth digit stands where a dot must be,
// and the text is refused.
bool DottedQuad(const std::string& text) {
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    if (at == start || value > 255) return false;
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  // Anything after the fourth number, even a dot, refuses the text.
  return at == text.size();
}

// Walks the labels between dots. An empty label is refused, so "a..b", ".a" and "a." with its
// final dot all fail.
bool HostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    size_t length = end - start;
    // The length is tested first: with an empty label, text[end - 1] would not lie inside the
    // label.
    if (length == 0 || length > 63 || text[start] == '-' || text[end - 1] == '-') return false;
    for (size_t i = start; i < end; ++i) {
      char c = text[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Fetches a string member or writes the message that names its key; out is unchanged on failure.
bool Text(const json::Value& value, const char* key, std::string* out, std::string* error) {
  if (value.kind != json::Value::String) {
    *error = std::string("network.") + key + ": a string, not " + json::KindName(value.kind);
    return false;
  }
  *out = value.string;
  return true;
}

constexpr uint8_t kFirstNicDevice = 0x19;  // PciRoot(0)/Pci(0x19,0x0), the next NIC one device up

}  // namespace

// The demo values are the member initialisers of NetworkSettings, so a change there changes these.
NetworkSettings DemoNetworkSettings() { return NetworkSettings{}; }

bool FillNetworkSettings(const json::Value& value, NetworkSettings* settings, std::string* error) {
  if (value.kind != json::Value::Object) {
    *error = std::string("network: an object, not ") + json::KindName(value.kind);
    return false;
  }
  // Works on a copy, so an error in a later key leaves the caller's settings as they were. Keys
  // that are not given keep their present values.
  NetworkSettings out = *settings;
  for (const auto& [key, member] : value.members) {
    std::string text;
    if (key == "resolver") {
      if (!Text(member, "resolver", &text, error)) return false;
      if (!DottedQuad(text)) {
        *error = "network.resolver: \"" + text + "\" is not an IPv4 address (four numbers up to 255)";
        return false;
      }
      out.resolver = text;
    } else if (key == "update_host" || key == "test_host" || key == "dns_name") {
      if (!Text(member, key.c_str(), &text, error)) return false;
      if (!HostName(text)) {
        *error = "network." + key + ": \"" + text + "\" is not a host name";
        return false;
      }
      (key == "update_host" ? out.updateHost : key == "test_host" ? out.testHost : out.dnsName) = text;
    } else if (key == "timeouts") {
      if (member.kind != json::Value::Object) {
        *error = std::string("network.timeouts: an object, not ") + json::KindName(member.kind);
        return false;
      }
      for (const auto& [name, timeout] : member.members) {
        if (name != "stall") {
          *error = "network.timeouts: there is no timeout \"" + name + "\" (the one there is: stall)";
          return false;
        }
        // Because integer is required, 30.0 and 3e1 are refused although their value is whole. The
        // range also makes the cast to uint32_t below lossless.
        if (timeout.kind != json::Value::Number || !timeout.integer || timeout.number < 1 || timeout.number > 3600) {
          *error = "network.timeouts.stall: whole seconds from 1 to 3600";
          return false;
        }
        out.stallSeconds = static_cast<uint32_t>(timeout.number);
      }
    } else {
      *error =
          "network: there is no key \"" + key + "\" (the keys: resolver, update_host, test_host, dns_name, timeouts)";
      return false;
    }
  }
  *settings = out;
  return true;
}

void InstallNetworkDevices(const NetworkSettings& settings) {
  // Comes before the early return, so the stall time is set even on a board without interfaces.
  hosted::net::SetTimeouts(hosted::net::Timeouts{settings.stallSeconds});
  const auto& nics = hosted::Options().nics;
  if (nics.empty()) return;
  hosted::net::InstallDrivers();
  for (size_t i = 0; i < nics.size(); ++i) {
    // The device number follows the position in the list: the first interface gets 0x19, the
    // second 0x1A. A refused interface keeps its number, so the ones after it do not move.
    EFI_HANDLE pci = hosted::storage::AddPciFunction({{0, static_cast<uint8_t>(kFirstNicDevice + i), 0}}, 0x8086,
                                                     0x15B8, hosted::net::kPciClassEthernet);
    std::string error;
    EFI_STATUS status = pci == nullptr ? EFI_OUT_OF_RESOURCES : hosted::net::AttachNic(pci, nics[i], &error);
    if (EFI_ERROR(status)) {
      std::fprintf(stderr, "board: %s\n", error.c_str());
      hosted::LogEvent("board.nic").Str("interface", nics[i]).Str("error", error);
    }
  }
}

}  // namespace board
