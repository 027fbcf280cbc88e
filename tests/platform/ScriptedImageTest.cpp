// The text of scripted images: the lines the parser takes and what it makes of them, and the
// lines it refuses with their line number.
#include "platform/image/ScriptedImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/Guids.h"

namespace {

using hosted::image::ParseImageScript;
using hosted::image::ScriptStep;

// Parses one script that holds print, set and boot-os steps, then a table of one-line scripts for
// the steps that carry a status: return, fail and reset.
TEST(ScriptedImage, ReadsEveryKindOfStep) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(
      ParseImageScript("# the demo loader\n"
                       "\n"
                       "print \"Loading \\\"Demo\\\"\\n\"   # a comment after a step\n"
                       "set OsRan global nv,bs,rt 01ff\n"
                       "set Marker 2E4B7D90-18C5-4F3A-861D-7A0BE25943C6 0x6 -\n"
                       "boot-os\n",
                       &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].kind, ScriptStep::Print);
  EXPECT_EQ(steps[0].line, 3u);
  EXPECT_EQ(steps[0].text, u"Loading \"Demo\"\n");
  EXPECT_EQ(steps[1].kind, ScriptStep::Set);
  EXPECT_EQ(steps[1].text, u"OsRan");
  EXPECT_EQ(steps[1].guid, gEfiGlobalVariableGuid);
  // The names are or-ed together: nv is 1, bs is 2 and rt is 4, which makes 7. The next step gives
  // its mask directly as 0x6, that is bs and rt.
  EXPECT_EQ(steps[1].attributes, 7u);
  // Data is read as pairs of hex digits, so 01ff becomes two bytes. A lone dash stands for no
  // data, as the next step shows.
  EXPECT_EQ(steps[1].data, (std::vector<uint8_t>{0x01, 0xFF}));
  EXPECT_EQ(steps[2].attributes, 6u);
  EXPECT_TRUE(steps[2].data.empty());
  EXPECT_EQ(steps[2].guid.Data1, 0x2E4B7D90u);
  EXPECT_EQ(steps[3].kind, ScriptStep::BootOs);

  // The reset field matters only for reset rows; the EfiResetCold in the others is filler. A fail
  // without a quoted text takes the status name as its text, and a reset without a status means
  // EFI_SUCCESS. A status may also be a number: 0x8000000000000001 is the error bit plus 1, which
  // equals EFI_LOAD_ERROR.
  struct End {
    const char* text;
    ScriptStep::Kind kind;
    EFI_STATUS status;
    std::u16string data;
    EFI_RESET_TYPE reset;
  } ends[] = {
      {"return EFI_NOT_FOUND", ScriptStep::Return, EFI_NOT_FOUND, u"", EfiResetCold},
      {"return 0x8000000000000001", ScriptStep::Return, EFI_LOAD_ERROR, u"", EfiResetCold},
      {"fail EFI_LOAD_ERROR", ScriptStep::Fail, EFI_LOAD_ERROR, u"EFI_LOAD_ERROR", EfiResetCold},
      {"fail EFI_ABORTED \"gave up\"", ScriptStep::Fail, EFI_ABORTED, u"gave up", EfiResetCold},
      {"reset warm", ScriptStep::Reset, EFI_SUCCESS, u"", EfiResetWarm},
      {"reset shutdown EFI_DEVICE_ERROR", ScriptStep::Reset, EFI_DEVICE_ERROR, u"", EfiResetShutdown},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.text);
    ASSERT_TRUE(ParseImageScript(e.text, &steps, &error)) << error;
    // The same vector is passed each time, and it still held four steps before the first row, so a
    // size of one shows that a parse replaces the old steps instead of appending.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, e.kind);
    EXPECT_EQ(steps[0].status, e.status);
    EXPECT_EQ(steps[0].text, e.data);
    if (e.kind == ScriptStep::Reset) { EXPECT_EQ(steps[0].resetType, e.reset); }
  }
  // The explicit length of 11 keeps the three zeros after the eight characters of the line; built
  // from the bare literal, the string would end at the first zero. Zeros after the last line are
  // accepted, while a zero inside the text is refused in the next test.
  EXPECT_TRUE(ParseImageScript(std::string("boot-os\n\0\0\0", 11), &steps, &error)) << "zeros padding the section";
  EXPECT_TRUE(ParseImageScript("", &steps, &error));
  EXPECT_TRUE(steps.empty());
}

TEST(ScriptedImage, RefusesLinesItCannotRunAndSaysWhere) {
  // The text is a std::string because one case holds a zero byte and others are built by
  // repetition. The error is only the start of the expected message. The case of 70000 characters
  // is a single comment, yet the size limit applies to it and its message names no line.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"jump 0x1000", "line 1: unknown word 'jump'"},
      {"print\n", "line 1: usage: print"},
      {"print unquoted", "line 1: print takes a quoted text"},
      {"print \"no end", "line 1: the text has no closing quote"},
      {"print \"bad \\q escape\"", "line 1: unknown escape"},
      {"print \"\x01\"", "line 1: the text holds a character"},
      {"print \"\xC3\"", "line 1: the text is not UTF-8"},
      {"print \"\xF0\x9F\x98\x80\"", "line 1: the text is not UTF-8 of the basic plane"},
      {"print a\"b", "line 1: a quote inside a word"},
      {"\nset X global bs", "line 2: usage: set"},
      {"set X nowhere bs 00", "line 1: bad GUID 'nowhere'"},
      {"set X global ro 00", "line 1: bad attributes 'ro'"},
      {"set X global bs 0", "line 1: bad data '0'"},
      {"return", "line 1: usage: return"},
      {"return EFI_MAYBE", "line 1: unknown status 'EFI_MAYBE'"},
      {"return 0x", "line 1: unknown status"},
      {"fail EFI_ABORTED text", "line 1: the exit data is a quoted text"},
      {"reset hard", "line 1: reset takes cold, warm or shutdown"},
      {"boot-os now", "line 1: usage: boot-os"},
      {"return EFI_SUCCESS\nprint \"late\"", "line 2: nothing runs after line 1"},
      {"boot-os\nboot-os", "line 2: nothing runs after line 1"},
      {std::string("print \"a\0b\"", 10), "line 1: a zero byte inside the text"},
      {"print \"" + std::string(5000, 'x') + "\"", "line 1: the text is longer than 4096 characters"},
      {std::string(70000, '#'), "the script is longer than 65536 bytes"},
  };
  std::string lots;
  for (int i = 0; i < 257; ++i) lots += "print \"x\"\n";
  std::vector<ScriptStep> steps;
  std::string error;
  EXPECT_FALSE(ParseImageScript(lots, &steps, &error));
  EXPECT_EQ(error, "line 257: more than 256 steps");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // One step is put in beforehand, so the emptiness check below proves that a failed parse
    // clears the vector.
    steps.assign(1, ScriptStep{});
    EXPECT_FALSE(ParseImageScript(c.text, &steps, &error));
    EXPECT_EQ(error.find(c.error), 0u) << error;
    EXPECT_TRUE(steps.empty()) << "nothing half-read is kept";
  }
}

TEST(ScriptedImage, StatusNamesRoundTrip) {
  for (EFI_STATUS status : {EFI_SUCCESS, EFI_LOAD_ERROR, EFI_SECURITY_VIOLATION, EFI_HTTP_ERROR, EFI_NOT_FOUND}) {
    // Starts at a value that none of the listed statuses has, so even EFI_SUCCESS, which is 0,
    // shows that ParseStatus wrote its result.
    EFI_STATUS back = 1;
    EXPECT_TRUE(hosted::image::ParseStatus(hosted::image::StatusName(status), &back));
    EXPECT_EQ(back, status);
  }
  EXPECT_EQ(hosted::image::StatusName(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  // A status without a name comes out as 0x and 16 hex digits, a form that the return step above
  // also reads.
  EXPECT_EQ(hosted::image::StatusName(0x8000000000000063ULL), "0x8000000000000063");
}

}  // namespace
