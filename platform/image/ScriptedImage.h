// Scripted images: the simulator's stand-in for the code of a boot image. A PE32+ image whose
// section ".fwsim" holds lines of text is started by running those lines, one behaviour each, in
// order (the format is in docs/scripted-images.md):
//
//   print "Loading the demo OS"            text to the console (\n gives a new line)
//   set NAME GUID|global ATTRIBUTES HEX    a variable (attributes: nv,bs,rt or a number; HEX "-": none)
//   return STATUS                          the entry point returns the status
//   fail STATUS ["TEXT"]                   Exit with the status and the text as exit data
//   reset cold|warm|shutdown [STATUS]      ResetSystem
//   boot-os                                the OS loader: ExitBootServices, then the hand-off that ends
//                                          the run
//   flash-driver VERIFY STEPS STALL ["ERROR"] [model "M"] [version "A" "B"] [date "D"]
//                                          the flash driver's stand-in (FlashDriver.h)
//   load-driver PATH                       LoadImage and StartImage of a file on the image's volume
//   flash PATH                             the file's bytes to the flash protocol: Verify, then Flash
//
// Every start also logs the image's LoadOptions and BootCurrent. A script without a last word
// returns EFI_SUCCESS. The section is outside data: the parser bounds every line and count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/UefiSpec.h"

namespace hosted::image {

constexpr char kScriptSection[] = ".fwsim";
constexpr size_t kMaxScriptBytes = 64 * 1024;
constexpr size_t kMaxScriptSteps = 256;
constexpr size_t kMaxScriptText = 4096;  // characters of one text
constexpr uint32_t kMaxFlashSteps = 100000;
constexpr uint32_t kMaxFlashStall = 10000000;  // microseconds of one step
constexpr size_t kMaxFlashText = 255;          // ASCII characters of an info-record text

// What a `flash-driver` line says: Verify's answer, the progress steps of Flash and the stall of
// each, whether Flash fails and with what error text, and the texts of the info record.
struct FlashDriverSettings {
  uint32_t verify = 0;
  uint32_t steps = 0;
  uint32_t stallMicroseconds = 0;
  bool fails = false;
  std::string error;
  std::string model = "Demo Board";
  std::string versionMajor = "16";
  std::string versionMinor = "07";
  std::string date = "06/17/2019";
};

struct ScriptStep {
  enum Kind { Print, Set, Return, Fail, Reset, BootOs, FlashDriver, LoadDriver, Flash };
  Kind kind = Return;
  unsigned line = 0;
  std::u16string text;  // print: the text; fail: the exit data; set: the name; load-driver, flash: the path
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  EFI_STATUS status = EFI_SUCCESS;
  EFI_RESET_TYPE resetType = EfiResetCold;
  FlashDriverSettings flash;
};

// The steps of the section's text. False with "line N: what is wrong" in error: an unknown word,
// a bad argument, text that is not UTF-8, more than the limits allow, or a step after one that
// ends the image (return, fail, reset, boot-os).
bool ParseImageScript(std::string_view text, std::vector<ScriptStep>* steps, std::string* error);

// "EFI_LOAD_ERROR", "EFI_SUCCESS" ... or a number (0x8000000000000001); false for anything else.
bool ParseStatus(std::string_view text, EFI_STATUS* status);
// The name of a status ("EFI_NOT_FOUND"), or its value in hex.
std::string StatusName(EFI_STATUS status);

}  // namespace hosted::image
