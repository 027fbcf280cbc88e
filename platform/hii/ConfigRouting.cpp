// HII Configuration Routing: splits multi-storage strings, routes each block to the Config Access
// driver on the handle whose device path is the block's PATH, and converts between OFFSET/WIDTH/
// VALUE strings and byte blocks. Drivers may call back into routing while they run, so nothing
// here keeps state across a call into a driver.
#include "platform/hii/ConfigRouting.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "platform/core/EventLog.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiConfigAccess.h"
#include "uefi/UefiSpec.h"

namespace hosted::config {

using U16 = std::u16string;
using View = std::u16string_view;

// Device paths of handles are the platform's and the board's own; this bounds a broken one.
constexpr size_t kMaxHandlePathSize = 64 * 1024;

namespace {

// -1 marks a character that is no hex digit; HexRun relies on the sign to find where a number
// ends.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Output is in lower case; input is read in either case, through HexValue.
constexpr char16_t kHexDigits[] = u"0123456789abcdef";

void AppendHexByte(U16* out, uint8_t b) {
  out->push_back(kHexDigits[b >> 4]);
  out->push_back(kHexDigits[b & 15]);
}

size_t StrLen(const CHAR16* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The bounds test comes first because substr throws when pos is past the end. A tail shorter than
// the prefix simply compares unequal.
bool StartsWith(View text, size_t pos, View prefix) {
  return pos <= text.size() && text.substr(pos, prefix.size()) == prefix;
}

// Compares digit values, so "0A" equals "0a". Both sides must already be hex, since two other
// characters would both give -1 and count as equal.
bool HexEqual(View a, View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (HexValue(a[i]) != HexValue(b[i])) return false;
  return true;
}

size_t HexRun(View text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && HexValue(text[end]) >= 0) ++end;
  return end - pos;
}

// Copies the text into boot-services pool with a terminator, so the receiver can release it with
// FreePool. Returns null when the allocation fails; empty text still gives a valid empty string.
CHAR16* PoolString(View text) {
  void* memory = nullptr;
  EFI_BOOT_SERVICES* bs = BootServices();
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(CHAR16), &memory))) return nullptr;
  CHAR16* out = static_cast<CHAR16*>(memory);
  if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(CHAR16));
  out[text.size()] = 0;
  return out;
}

void FreePool(void* memory) {
  if (memory) BootServices()->FreePool(memory);
}

// Start of every storage block: "GUID=" at the start or right after an '&'.
std::vector<size_t> BlockStarts(View text) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size(); ++pos)
    if ((pos == 0 || text[pos - 1] == u'&') && StartsWith(text, pos, u"GUID=")) starts.push_back(pos);
  return starts;
}

// The end of block i (the '&' that joins it to the next one, or the end of the text).
size_t BlockEnd(View text, const std::vector<size_t>& starts, size_t i) {
  // The next block starts right after its '&', so one less is the index of that '&'. With starts 0
  // and 50 the first block is [0, 49).
  return i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
}

// The views point into the parsed text and hold no copy, so that text must outlive the header.
struct Header {
  View guid, name, path;
  size_t end = 0;  // first character after the header
};

// GUID=<32 hex>&NAME=<hex>&PATH=<even number of hex>, then '&' or the end.
bool ParseHeader(View block, Header* header) {
  size_t pos = 0;
  if (!StartsWith(block, pos, u"GUID=")) return false;
  pos += 5;
  // 32 digits are the 16 bytes of a GUID; a longer or shorter run is refused.
  if (HexRun(block, pos) != 32) return false;
  header->guid = block.substr(pos, 32);
  pos += 32;
  if (!StartsWith(block, pos, u"&NAME=")) return false;
  pos += 6;
  // The name may be empty, and its length is not checked further.
  size_t n = HexRun(block, pos);
  header->name = block.substr(pos, n);
  pos += n;
  if (!StartsWith(block, pos, u"&PATH=")) return false;
  pos += 6;
  n = HexRun(block, pos);
  // HexToBytes takes digits in pairs, so an odd count would lose the last one. An empty path
  // passes here but matches no handle later.
  if (n % 2) return false;
  header->path = block.substr(pos, n);
  pos += n;
  // Refuses a path that breaks off at a character that is not hex, such as "PATH=01zz".
  if (pos < block.size() && block[pos] != u'&') return false;
  // The end stays on the '&', so that callers can test for "&ALTCFG=" from there.
  header->end = pos;
  return true;
}

// Needs an even number of valid hex digits, which ParseHeader has checked for PATH. "0a1F" gives
// the bytes 0x0A and 0x1F.
std::vector<uint8_t> HexToBytes(View hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  return bytes;
}

// Config Access handles whose device path is exactly these bytes, in database order.
std::vector<EFI_HANDLE> HandlesWithPath(const std::vector<uint8_t>& path) {
  std::vector<EFI_HANDLE> found;
  EFI_BOOT_SERVICES* bs = BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &count, &handles)))
    return found;
  for (UINTN i = 0; i < count; ++i) {
    void* dp = nullptr;
    if (EFI_ERROR(bs->HandleProtocol(handles[i], &gEfiDevicePathProtocolGuid, &dp)) || !dp) continue;
    size_t size = DevicePathSize(dp, kMaxHandlePathSize);
    // The whole path is compared, not a prefix. A size of 0 is no match, so an empty PATH finds no
    // handle.
    if (size != 0 && size == path.size() && std::memcmp(dp, path.data(), size) == 0) found.push_back(handles[i]);
  }
  FreePool(handles);
  return found;
}

// The handles are copied and the pool buffer freed before any driver runs. The list is therefore a
// snapshot, and a handle in it may have lost its protocol by the time it is used.
std::vector<EFI_HANDLE> ConfigAccessHandles() {
  std::vector<EFI_HANDLE> found;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          BootServices()->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &count, &handles)))
    return found;
  found.assign(handles, handles + count);
  FreePool(handles);
  return found;
}

// Looked up right before each use instead of being kept, because a driver called earlier may have
// removed the interface. Null tells the caller to skip the handle.
EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessOf(EFI_HANDLE handle) {
  void* ca = nullptr;
  if (EFI_ERROR(BootServices()->HandleProtocol(handle, &gEfiHiiConfigAccessProtocolGuid, &ca))) return nullptr;
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(ca);
}

// Where a driver's Progress lies within the copy it was given; 0 when it lies elsewhere.
size_t ProgressOffset(const CHAR16* copy, size_t length, const CHAR16* progress) {
  // A pointer to the terminator, copy + length, still counts as inside. It stands for a block that
  // was processed to its end.
  if (!progress || progress < copy || progress > copy + length) return 0;
  return static_cast<size_t>(progress - copy);
}

// Sends every block of a multi-storage string to its driver. For extraction the answers are
// joined with '&' into *joined.
EFI_STATUS RouteBlocks(EFI_STRING text, EFI_STRING* progress, bool extract, U16* joined) {
  // Blocks are handled strictly in order, and a failure stops the run without undoing what earlier
  // drivers have already accepted. *progress ends up in the caller's own text, never in the copy a
  // driver saw.
  View whole(text, StrLen(text));
  *progress = text;
  std::vector<size_t> starts = BlockStarts(whole);
  // Text in front of the first "GUID=" is refused before any driver is called.
  if (starts.empty() || starts[0] != 0) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t begin = starts[i];
    View block = whole.substr(begin, BlockEnd(whole, starts, i) - begin);
    Header header;
    if (!ParseHeader(block, &header)) {
      *progress = text + begin;
      return EFI_INVALID_PARAMETER;
    }
    std::vector<EFI_HANDLE> handles = HandlesWithPath(HexToBytes(header.path));
    // The driver gets its own terminated copy, so it sees this block alone and not the ones behind
    // it.
    CHAR16* copy = PoolString(block);
    if (!copy) {
      *progress = text + begin;
      return EFI_OUT_OF_RESOURCES;
    }
    // This status stands when no handle has the path, or when each one has lost its protocol.
    EFI_STATUS status = EFI_NOT_FOUND;
    EFI_STRING answer = nullptr;
    EFI_STRING driverProgress = copy;
    // Several handles can share a path. The next one is tried only while drivers answer
    // EFI_NOT_FOUND; any other status, success or error, settles the block.
    for (EFI_HANDLE handle : handles) {
      EFI_HII_CONFIG_ACCESS_PROTOCOL* ca = AccessOf(handle);
      if (!ca) continue;  // gone while an earlier driver ran
      // Both outputs are set afresh so that a value from the previous driver cannot be taken for
      // this one's.
      answer = nullptr;
      driverProgress = copy;
      status =
          extract ? ca->ExtractConfig(ca, copy, &driverProgress, &answer) : ca->RouteConfig(ca, copy, &driverProgress);
      if (status != EFI_NOT_FOUND) break;
      FreePool(answer);
      answer = nullptr;
    }
    if (EFI_ERROR(status)) {
      // Translates the driver's position into the caller's text: a block starting at 40 with the
      // driver stopped at 12 reports 52. With EFI_NOT_FOUND no driver took the block, so its start
      // is reported.
      size_t offset = status == EFI_NOT_FOUND ? 0 : ProgressOffset(copy, block.size(), driverProgress);
      *progress = text + begin + offset;
      FreePool(answer);
      FreePool(copy);
      return status;
    }
    // An empty answer adds nothing, not even a separator, so the joined text has no stray '&'.
    if (extract && answer && answer[0]) {
      if (!joined->empty()) joined->push_back(u'&');
      joined->append(answer);
    }
    FreePool(answer);
    FreePool(copy);
  }
  *progress = text + whole.size();
  return EFI_SUCCESS;
}

// ---- protocol members ----------------------------------------------------------------------------

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CONST EFI_STRING Request,
                                EFI_STRING* Progress, EFI_STRING* Results) {
  ServiceEntry entry("ConfigRouting.ExtractConfig", Query(Request));
  if (!Progress || !Results) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  *Progress = Request;
  if (!Request) return EFI_INVALID_PARAMETER;
  U16 joined;
  // Answers gathered before a failure are dropped with joined, and *Results stays null. The caller
  // gets either the complete result or none.
  EFI_STATUS status = RouteBlocks(Request, Progress, true, &joined);
  if (EFI_ERROR(status)) return status;
  *Results = PoolString(joined);
  // The request itself was fully processed by now, so Progress is set back to its start to show
  // that no result came out of it.
  if (!*Results) {
    *Progress = Request;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* Results) {
  ServiceEntry entry("ConfigRouting.ExportConfig");
  if (!Results) return EFI_INVALID_PARAMETER;
  *Results = nullptr;
  U16 joined;
  for (EFI_HANDLE handle : ConfigAccessHandles()) {
    EFI_HII_CONFIG_ACCESS_PROTOCOL* ca = AccessOf(handle);
    if (!ca) continue;
    EFI_STRING progress = nullptr;
    EFI_STRING answer = nullptr;
    // A null request asks the driver for its whole configuration.
    EFI_STATUS status = ca->ExtractConfig(ca, nullptr, &progress, &answer);
    // A driver that fails is left out and does not end the export. If no driver answers, the
    // result is an empty string, not an error.
    if (!EFI_ERROR(status) && answer && answer[0]) {
      if (!joined.empty()) joined.push_back(u'&');
      joined.append(answer);
    }
    FreePool(answer);
  }
  *Results = PoolString(joined);
  return *Results ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CONST EFI_STRING Configuration,
                              EFI_STRING* Progress) {
  ServiceEntry entry("ConfigRouting.RouteConfig", kActs);
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!Configuration) return EFI_INVALID_PARAMETER;
  // No answers are gathered when routing, so the null joined pointer is not touched. On an error,
  // blocks in front of *Progress may already have been stored by their drivers.
  EFI_STATUS status = RouteBlocks(Configuration, Progress, false, nullptr);
  // What reached the drivers' storage, for outsiders reading the event log.
  LogEvent("config.route").Str("configuration", Utf16ToUtf8(Configuration)).Hex("status", status);
  return status;
}

// At pos: key, then one or more hex digits ending at '&' or the end. Values of more than 64
// bits are refused.
bool TakeNumber(View text, size_t* pos, View key, View* digits, uint64_t* value) {
  // *pos moves only on success, so a caller can chain calls with && and still know where the
  // element began.
  if (!StartsWith(text, *pos, key)) return false;
  size_t start = *pos + key.size();
  size_t n = HexRun(text, start);
  if (n == 0 || (start + n < text.size() && text[start + n] != u'&')) return false;
  *digits = text.substr(start, n);
  uint64_t v = 0;
  for (char16_t c : *digits) {
    // A shift by four would push out any bits set in the top digit, so it is refused beforehand.
    // Sixteen 'f' digits pass and a seventeenth fails, while leading zeros may be of any number.
    if (v >> 60) return false;
    v = v << 4 | static_cast<uint64_t>(HexValue(c));
  }
  *value = v;
  *pos = start + n;
  return true;
}

// A block's extent must stay well inside 64 bits so that offset + width cannot wrap.
constexpr uint64_t kMaxExtent = uint64_t{1} << 48;

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CONST EFI_STRING ConfigRequest,
                                const UINT8* Block, CONST UINTN BlockSize, EFI_STRING* Config, EFI_STRING* Progress) {
  ServiceEntry entry("ConfigRouting.BlockToConfig", kActs);
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = ConfigRequest;
  if (!Config) return EFI_INVALID_PARAMETER;
  *Config = nullptr;
  if (!ConfigRequest || !Block) return EFI_INVALID_PARAMETER;
  View text(ConfigRequest, StrLen(ConfigRequest));
  if (!StartsWith(text, 0, u"GUID=")) return EFI_INVALID_PARAMETER;
  // find gives npos when there is no element; min turns that into the text's end. The request is
  // then returned as it came, with no values added.
  size_t pos = std::min(text.find(u"&OFFSET="), text.size());
  U16 out(text.substr(0, pos));
  while (pos < text.size()) {
    if (pos + 1 == text.size() && text[pos] == u'&') break;  // a closing '&'
    // Kept because pos moves on while the element is read; errors report the '&' that begins the
    // element.
    size_t element = pos;
    View offsetText, widthText;
    uint64_t offset = 0, width = 0;
    // Only OFFSET and WIDTH pairs may follow the first "&OFFSET=", so any other key ends here as
    // an invalid parameter.
    if (!TakeNumber(text, &pos, u"&OFFSET=", &offsetText, &offset) ||
        !TakeNumber(text, &pos, u"&WIDTH=", &widthText, &width) || width == 0 || offset >= kMaxExtent ||
        width >= kMaxExtent) {
      *Progress = ConfigRequest + element;
      return EFI_INVALID_PARAMETER;
    }
    if (StartsWith(text, pos, u"&VALUE=")) {  // a response given as a request: its values are replaced
      pos += 7;
      pos += HexRun(text, pos);
      if (pos < text.size() && text[pos] != u'&') {
        *Progress = ConfigRequest + element;
        return EFI_INVALID_PARAMETER;
      }
    }
    // Both numbers are below kMaxExtent, so the sum cannot wrap. With a block of 8 bytes, offset 6
    // and width 2 fit, but offset 7 and width 2 do not.
    if (offset + width > BlockSize) {
      *Progress = ConfigRequest + element;
      return EFI_DEVICE_ERROR;
    }
    out += u"&OFFSET=";
    // The caller's own digits are repeated, which keeps their case and leading zeros.
    out += offsetText;
    out += u"&WIDTH=";
    out += widthText;
    out += u"&VALUE=";
    // The value is written as a number, highest byte first, while the block holds the lowest byte
    // first. Bytes 34 12 with width 2 give "1234".
    for (uint64_t k = width; k-- > 0;) AppendHexByte(&out, Block[offset + k]);
  }
  *Config = PoolString(out);
  if (!*Config) return EFI_OUT_OF_RESOURCES;
  *Progress = ConfigRequest + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CONST EFI_STRING ConfigResp, UINT8* Block,
                                UINTN* BlockSize, EFI_STRING* Progress) {
  ServiceEntry entry("ConfigRouting.ConfigToBlock", kActs);
  if (!Progress) return EFI_INVALID_PARAMETER;
  *Progress = ConfigResp;
  if (!ConfigResp || !BlockSize) return EFI_INVALID_PARAMETER;
  View text(ConfigResp, StrLen(ConfigResp));
  if (!StartsWith(text, 0, u"GUID=")) return EFI_INVALID_PARAMETER;

  struct Piece {
    uint64_t offset, width;
    View value;
  };
  // All elements are parsed and checked before the first byte is written, so a malformed string or
  // a short buffer leaves Block unchanged.
  std::vector<Piece> pieces;
  uint64_t need = 0;
  size_t pos = std::min(text.find(u"&OFFSET="), text.size());
  while (pos < text.size()) {
    if (pos + 1 == text.size() && text[pos] == u'&') break;
    size_t element = pos;
    Piece piece{};
    View digits;
    bool ok = TakeNumber(text, &pos, u"&OFFSET=", &digits, &piece.offset) &&
              TakeNumber(text, &pos, u"&WIDTH=", &digits, &piece.width) && piece.width > 0 &&
              piece.offset < kMaxExtent && piece.width < kMaxExtent && StartsWith(text, pos, u"&VALUE=");
    if (ok) {
      size_t start = pos + 7;
      size_t n = HexRun(text, start);
      // At least one digit is needed, and the run must end at '&' or at the end of the text.
      ok = n > 0 && (start + n == text.size() || text[start + n] == u'&');
      piece.value = text.substr(start, n);
      pos = start + n;
      // Digits beyond the width must be leading zeros.
      for (size_t i = 0; ok && 2 * piece.width < n && i < n - 2 * piece.width; ++i) ok = piece.value[i] == u'0';
    }
    if (!ok) {
      *Progress = ConfigResp + element;
      return EFI_INVALID_PARAMETER;
    }
    // Tracks the furthest end of any element, whatever their order. Offset 4 with width 2 needs 6
    // bytes.
    need = std::max(need, piece.offset + piece.width);
    pieces.push_back(piece);
  }
  // A null Block is a way to ask for the size: the string is still checked in full, and BlockSize
  // receives the number of bytes needed.
  if (!Block || need > *BlockSize) {
    *BlockSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Elements are written in text order, so where two overlap the later one wins.
  for (const Piece& piece : pieces) {
    UINT8* bytes = Block + piece.offset;
    // Clears the whole width first, because a value may have fewer digits than the width has room
    // for.
    std::memset(bytes, 0, piece.width);
    size_t n = piece.value.size();
    // Digits are taken in pairs from the end, lowest byte first. "234" with width 2 gives 0x34,
    // then 0x02, where the missing high digit counts as 0.
    for (size_t k = 0; k < piece.width && 2 * k < n; ++k) {
      int lo = HexValue(piece.value[n - 1 - 2 * k]);
      int hi = 2 * k + 1 < n ? HexValue(piece.value[n - 2 - 2 * k]) : 0;
      bytes[k] = static_cast<UINT8>(hi << 4 | lo);
    }
  }
  // On success the size becomes the largest index written.
  if (need > 0) *BlockSize = need - 1;
  *Progress = ConfigResp + text.size();
  return EFI_SUCCESS;
}

// Each character becomes four digits with the high byte first, so 'A' is "0041". This differs from
// HexOfBytes, which follows memory order. A null name gives an empty string.
U16 NameHex(const CHAR16* name) {
  U16 out;
  for (; name && *name; ++name) {
    AppendHexByte(&out, static_cast<uint8_t>(*name >> 8));
    AppendHexByte(&out, static_cast<uint8_t>(*name));
  }
  return out;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, CONST EFI_STRING ConfigResp,
                               const EFI_GUID* Guid, CONST EFI_STRING Name, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                               const UINT16* AltCfgId, EFI_STRING* AltCfgResp) {
  ServiceEntry entry("ConfigRouting.GetAltConfig", kActs);
  if (!ConfigResp || !AltCfgResp) return EFI_INVALID_PARAMETER;
  *AltCfgResp = nullptr;
  // A null Guid, Name or DevicePath places no condition on its field, so the first block that
  // meets the remaining ones is the answer.
  U16 guidHex = Guid ? HexOfBytes(Guid, sizeof *Guid) : U16();
  U16 nameHex = Name ? NameHex(Name) : U16();
  U16 pathHex;
  if (DevicePath) {
    size_t size = DevicePathSize(DevicePath, kMaxHandlePathSize);
    // Without this check the empty hex string would match a block whose PATH is empty.
    if (size == 0) return EFI_INVALID_PARAMETER;
    pathHex = HexOfBytes(DevicePath, size);
  }
  View whole(ConfigResp, StrLen(ConfigResp));
  std::vector<size_t> starts = BlockStarts(whole);
  for (size_t i = 0; i < starts.size(); ++i) {
    View block = whole.substr(starts[i], BlockEnd(whole, starts, i) - starts[i]);
    Header header;
    // A malformed block is passed over here, whereas RouteBlocks stops at one.
    if (!ParseHeader(block, &header)) continue;
    if ((Guid && !HexEqual(header.guid, guidHex)) || (Name && !HexEqual(header.name, nameHex)) ||
        (DevicePath && !HexEqual(header.path, pathHex)))
      continue;
    size_t rest = header.end;
    bool isAlt = StartsWith(block, rest, u"&ALTCFG=");
    // Without an AltCfgId only blocks that carry no ALTCFG can match; with one, only blocks that
    // do.
    if (isAlt != (AltCfgId != nullptr)) continue;
    if (isAlt) {
      View digits;
      uint64_t id = 0;
      // The id is compared as a number, so "1" and "0001" are the same. On success rest has moved
      // past the ALTCFG element.
      if (!TakeNumber(block, &rest, u"&ALTCFG=", &digits, &id) || id != *AltCfgId) continue;
    }
    // Joins the header to what follows the ALTCFG element, so the answer reads as an ordinary
    // configuration string: "...&ALTCFG=0001&OFFSET=0..." becomes "...&OFFSET=0...".
    U16 answer(block.substr(0, header.end));
    answer += block.substr(rest);
    *AltCfgResp = PoolString(answer);
    return *AltCfgResp ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

// The initializers are positional and must keep the member order of the protocol structure.
const EFI_HII_CONFIG_ROUTING_PROTOCOL kRouting = {ExtractConfig, ExportConfig,  RouteConfig,
                                                  BlockToConfig, ConfigToBlock, GetAltConfig};

// Stays null until Install succeeds, and is null again after Reset.
EFI_HANDLE gHandle = nullptr;

}  // namespace

// Only forgets the handle; the protocols on it are not uninstalled here.
void Reset() { gHandle = nullptr; }

void Install() {
  Reset();
  EFI_BOOT_SERVICES* bs = BootServices();
  EFI_HANDLE handle = nullptr;
  // The null handle asks for a new one, and the final nullptr ends the list of GUID and interface
  // pairs. The call installs either all four protocols or none, so one status covers them.
  EFI_STATUS status = bs->InstallMultipleProtocolInterfaces(
      &handle, &gEfiHiiConfigRoutingProtocolGuid, const_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL*>(&kRouting),
      &gEfiDevicePathToTextProtocolGuid, const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(DevicePathText()),
      &gEfiUnicodeCollation2ProtocolGuid, Collation2(), &gEfiUnicodeCollationProtocolGuid, Collation(), nullptr);
  if (!EFI_ERROR(status)) gHandle = handle;
}

EFI_HANDLE Handle() { return gHandle; }
const EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing() { return &kRouting; }

// Bytes appear in memory order, so a GUID whose first field is 0x12345678 starts with "78563412".
// HandlesWithPath and GetAltConfig depend on this order when they compare paths and GUIDs.
U16 HexOfBytes(const void* data, size_t size) {
  U16 out;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) AppendHexByte(&out, bytes[i]);
  return out;
}

// Builds the header form that ParseHeader accepts, with no closing '&', so elements can be
// appended directly. A null name or path leaves its field empty.
U16 ConfigHeader(const EFI_GUID& guid, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path) {
  U16 out = u"GUID=" + HexOfBytes(&guid, sizeof guid) + u"&NAME=" + NameHex(name) + u"&PATH=";
  if (path) out += HexOfBytes(path, DevicePathSize(path, kMaxHandlePathSize));
  return out;
}

}  // namespace hosted::config
