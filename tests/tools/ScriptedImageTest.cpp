// Scripted images as the image loader and the images in the board's volumes will find them: a
// PE32+ EFI application with a real entry point and its script's lines in ".fwsim".
#include "tools/lib/ScriptedImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/image/PeImage.h"

namespace {

struct Marker {
  bool found = false;
  std::string text;  // the section's bytes as far as its virtual size
  bool paddedWithZeros = true;
};

// Fills the caller's headers as well as returning the marker. The expectation on ReadHeaders does
// not stop the test, so callers that need the section check found themselves. Should several
// sections carry the name, the text is that of the last one.
Marker MarkerOf(const tools::Bytes& image, hosted::pe::ImageHeaders* headers) {
  Marker m;
  EXPECT_EQ(hosted::pe::ReadHeaders(image, headers), EFI_SUCCESS);
  for (const hosted::pe::Section& s : headers->sections) {
    size_t offset = 0;
    if (s.name != tools::kScriptedImageSection) continue;
    if (!hosted::pe::MapRva(image, *headers, s.virtualAddress, s.rawSize, &offset)) continue;
    m.found = true;
    m.text.assign(image.begin() + offset, image.begin() + offset + s.virtualSize);
    // The script's exact length is the virtual size; the raw size may be larger, and whatever lies
    // between the two must be zero. With no such bytes the flag keeps its initial true.
    for (size_t i = s.virtualSize; i < s.rawSize; ++i) m.paddedWithZeros = m.paddedWithZeros && image[offset + i] == 0;
  }
  return m;
}

TEST(ScriptedImage, IsAnEfiApplicationWithItsScriptInTheMarkerSection) {
  // One character below the limit, because the builder adds the missing newline and that newline
  // counts towards the size.
  const std::string longest(tools::kScriptedImageMaxScript - 1, 'x');
  struct Case {
    std::string script, marker;
  } cases[] = {
      {"boot-os", "boot-os\n"},
      {"fail EFI_LOAD_ERROR\n", "fail EFI_LOAD_ERROR\n"},
      {"print \"caf\xC3\xA9 # not a comment\"\nboot-os", "print \"caf\xC3\xA9 # not a comment\"\nboot-os\n"},
      {longest, longest + "\n"},
  };
  // A script without a final newline gains one, and a script that has one does not gain a second.
  // The UTF-8 bytes of the accented letter and the quoted # pass through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 20));
    tools::Bytes image = tools::ScriptedImageFile(c.script);
    hosted::pe::ImageHeaders headers;
    Marker marker = MarkerOf(image, &headers);
    EXPECT_EQ(headers.machine, hosted::pe::kMachineX64);
    EXPECT_EQ(headers.magic, hosted::pe::kMagicPe32Plus);
    EXPECT_EQ(headers.subsystem, hosted::pe::kSubsystemEfiApplication);
    ASSERT_TRUE(marker.found);
    EXPECT_EQ(marker.text, c.marker);
    EXPECT_TRUE(marker.paddedWithZeros);
    // The entry point returns EFI_UNSUPPORTED: mov rax, 0x8000000000000003; ret.
    size_t entry = 0;
    // Eleven bytes are two of opcode, an eight-byte immediate stored low byte first, and one for
    // ret.
    ASSERT_TRUE(hosted::pe::MapRva(image, headers, headers.entryPoint, 11, &entry));
    EXPECT_EQ(tools::Bytes(image.begin() + entry, image.begin() + entry + 11),
              (tools::Bytes{0x48, 0xB8, 0x03, 0, 0, 0, 0, 0, 0, 0x80, 0xC3}));
  }
}

TEST(ScriptedImage, RefusesScriptsWithControlCharactersOrOutOfSize) {
  // The script at the full limit has no newline, so there is no room left for the one to be added.
  // The explicit length of 4 keeps the NUL in the string, which would otherwise end at it.
  for (std::string script : {std::string(), std::string("\n"), std::string(tools::kScriptedImageMaxScript, 'x'),
                             std::string("tab\there"), std::string("nul\0", 4), std::string("cr\r\n")}) {
    EXPECT_THROW(tools::ScriptedImageFile(script), std::invalid_argument) << script;
  }
}

// The build wrote the board's volumes from its manifest: every line's file, with its behaviour.
TEST(ScriptedImage, TheBuildWroteTheBoardsVolumesFromTheManifest) {
  std::ifstream manifest(std::string(FWSETUP_SOURCE_DIR) + "/board/BootVolumes.txt");
  ASSERT_TRUE(manifest);
  int images = 0;
  for (std::string text; std::getline(manifest, text);) {
    // Only a # that is the first non-blank character starts a comment; later ones stay, since a
    // behaviour may contain them.
    if (text.find_first_not_of(' ') != std::string::npos && text[text.find_first_not_of(' ')] == '#') continue;
    std::istringstream fields(text);
    std::string volume, path, line;
    if (text.find_first_not_of(' ') == std::string::npos || !(fields >> volume >> path)) continue;
    // The first two fields are split at white space, but the behaviour is the rest of the line and
    // keeps its inner spaces.
    std::getline(fields >> std::ws, line);
    line = line.substr(0, line.find_last_not_of(' ') + 1);
    // The manifest writes a line break as a backslash and an n, so that a script of several lines
    // fits on one. Each pass removes one such pair, so the loop ends.
    for (size_t at; (at = line.find("\\n")) != std::string::npos;) line.replace(at, 2, "\n");
    std::ifstream in(std::string(FWSETUP_BINARY_DIR) + "/board-volumes/" + volume + "/" + path, std::ios::binary);
    ASSERT_TRUE(in) << volume << "/" << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    tools::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hosted::pe::ImageHeaders headers;
    EXPECT_EQ(MarkerOf(image, &headers).text, line + "\n") << volume << "/" << path;
    ++images;
  }
  // Guards against a pass in which the loop skipped nearly everything and compared nothing.
  EXPECT_GE(images, 4);
}

TEST(ScriptedImage, TheToolRefusesAManifestThatWouldWriteOutsideItsFolder) {
  // mkdtemp writes the chosen name over the Xs, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/fwsetup-images-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string tool = std::string(FWSETUP_BINARY_DIR) + "/fwsetup-scriptedimage";
  // The first line is accepted, which shows that the tool runs and the command is well formed; the
  // status 1 of the others then comes from their lines.
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"stick EFI/BOOT/BOOTX64.EFI print \"a\"\\nboot-os", 0},
      {"stick ../escape.efi boot-os", 1},
      {"stick /absolute.efi boot-os", 1},
      {"../up EFI/a.efi boot-os", 1},
      {"stick EFI/a.efi", 1},  // no behaviour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The temporary stream is closed at the end of this statement, so the manifest is completely
    // written before the tool reads it. Opening it again for the next case replaces the old
    // content.
    std::ofstream(dir + "/manifest.txt") << "# a comment line\n" << c.line << "\n";
    std::string command = tool + " --manifest " + dir + "/manifest.txt --out " + dir + "/out > /dev/null 2>&1";
    int status = std::system(command.c_str());
    // system returns a wait status, from which the exit code must be extracted. A tool ended by a
    // signal gives -1, which matches no case.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/escape.efi"));
  std::filesystem::remove_all(dir);
}

}  // namespace
