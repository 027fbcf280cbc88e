// The PPPoE frames of the NICs in a pcap file: net.pcap in the state folder (or the file a test
// names), each frame as it went out or came in, with the host's time.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "platform/net/NetInternal.h"

namespace hosted::net {
namespace {

struct CaptureState {
  std::string path;  // set by a test; empty: the state folder's net.pcap
  std::FILE* file = nullptr;
  bool tried = false;
  std::string started;  // the file this process began: later boots add to it
};

CaptureState& C() {
  static CaptureState state;
  return state;
}

void Put32(std::FILE* f, uint32_t v) { std::fwrite(&v, 4, 1, f); }
void Put16(std::FILE* f, uint16_t v) { std::fwrite(&v, 2, 1, f); }

}  // namespace

void SetCaptureFile(const std::string& path) {
  CloseCapture();
  C().path = path;
}

void CaptureFrame(const uint8_t* frame, size_t size) {
  if (size < 14 || frame[12] != 0x88 || (frame[13] != 0x63 && frame[13] != 0x64)) return;
  CaptureState& c = C();
  if (c.file == nullptr && !c.tried) {
    c.tried = true;
    std::string path = c.path;
    if (path.empty() && PlatformRunning() && !Options().stateDir.empty()) path = Options().stateDir + "/net.pcap";
    const bool more = !path.empty() && path == c.started;
    if (!path.empty()) c.file = std::fopen(path.c_str(), more ? "ab" : "wb");
    if (c.file != nullptr && !more) {
      c.started = path;
      Put32(c.file, 0xA1B2C3D4);  // microsecond timestamps, this machine's byte order
      Put16(c.file, 2);
      Put16(c.file, 4);
      Put32(c.file, 0);
      Put32(c.file, 0);
      Put32(c.file, 65535);
      Put32(c.file, 1);  // Ethernet
    }
  }
  if (c.file == nullptr) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  Put32(c.file, static_cast<uint32_t>(now.tv_sec));
  Put32(c.file, static_cast<uint32_t>(now.tv_usec));
  Put32(c.file, static_cast<uint32_t>(size));
  Put32(c.file, static_cast<uint32_t>(size));
  std::fwrite(frame, 1, size, c.file);
  std::fflush(c.file);
}

void CloseCapture() {
  CaptureState& c = C();
  if (c.file != nullptr) std::fclose(c.file);
  c.file = nullptr;
  c.tried = false;
}

}  // namespace hosted::net
