// Device Path To Text: the text forms of the nodes a board builds. Every field is read with
// memcpy at its offset after the node's length has been checked against the form's size, so a
// short or truncated node can only fall back to the generic Path(type,subtype,data) form.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "platform/core/Services.h"
#include "platform/core/Text.h"
#include "platform/hii/ConfigRouting.h"
#include "uefi/UefiSpec.h"

namespace hosted::config {
namespace {

// A path handed to the protocol carries no size; this bounds one without an end node.
constexpr size_t kMaxPathSize = 64 * 1024;

// A bounds-free view of one node. Whoever builds it has already checked that length is at least 4
// and lies within the buffer, so the type and subtype can be read at once. Each form must compare
// Length() with its last field before it calls the other accessors. It does not own the bytes,
// which must outlive it.
class Node {
 public:
  Node(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}
  uint8_t Type() const { return bytes_[0]; }
  uint8_t SubType() const { return bytes_[1]; }
  size_t Length() const { return length_; }
  const uint8_t* Data(size_t offset) const { return bytes_ + offset; }
  uint8_t U8(size_t offset) const { return bytes_[offset]; }
  uint16_t U16(size_t offset) const { return Read<uint16_t>(offset); }
  uint32_t U32(size_t offset) const { return Read<uint32_t>(offset); }
  uint64_t U64(size_t offset) const { return Read<uint64_t>(offset); }
  EFI_GUID Guid(size_t offset) const { return Read<EFI_GUID>(offset); }

 private:
  template <typename T>
  T Read(size_t offset) const {
    // Copying instead of casting matters because nodes follow each other without padding and some
    // fields sit at odd offsets, such as the 64-bit address at offset 5 of the BMC form.
    T value;
    std::memcpy(&value, bytes_ + offset, sizeof value);
    return value;
  }
  const uint8_t* bytes_;
  size_t length_;
};

// Collects the text in UTF-16 while the forms keep to narrow printf formats. Text is only ever
// appended, so a form must be sure it will succeed before its first Add.
class Text {
 public:
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // One call adds at most 255 characters. Data of open length, such as hex dumps, URIs and file
    // names, is therefore added piece by piece.
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, which can exceed the buffer, so
    // the loop is bounded by both. The cast through uint8_t keeps a byte such as 0xE9 at U+00E9
    // instead of sign-extending it to U+FFE9.
    for (int i = 0; i < n && i < static_cast<int>(sizeof buffer) - 1; ++i)
      out_.push_back(static_cast<char16_t>(static_cast<uint8_t>(buffer[i])));
  }
  void AddGuid(const EFI_GUID& guid) { Add("%s", GuidToString(guid).c_str()); }
  // Two upper-case digits per byte in memory order without separators: 0A FF becomes "0AFF". Size
  // 0 adds nothing.
  void AddHex(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) Add("%02X", data[i]);
  }
  void AddChar(char16_t c) { out_.push_back(c); }
  std::u16string& Str() { return out_; }

 private:
  std::u16string out_;
};

// These four terminal GUIDs are compared only with vendor messaging nodes that carry no data after
// the GUID.
constexpr EFI_GUID kPcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
// Marks a vendor messaging node whose data is one 32-bit flow control map, 24 bytes in all.
constexpr EFI_GUID kUartFlowControlGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};

// The compressed EISA id of an ACPI HID: three letters and four hex digits.
void AddEisaId(Text* t, uint32_t hid) {
  // The low 16 bits hold three 5-bit letters, with 1 standing for 'A', and the high 16 bits hold
  // the product number. For 0x0A0341D0 the letters are 16, 14, 16, which gives "PNP0A03".
  t->Add("%c%c%c%04X", static_cast<char>(((hid >> 10) & 0x1F) + '@'), static_cast<char>(((hid >> 5) & 0x1F) + '@'),
         static_cast<char>((hid & 0x1F) + '@'), hid >> 16);
}

// A NUL-terminated ASCII string at *offset within the node; false when it runs past the node.
bool TakeAscii(const Node& n, size_t* offset, std::string* out) {
  // On success *offset moves past the NUL, so calls in a row read strings stored back to back. On
  // failure *offset stays where it was and out holds the unfinished text.
  out->clear();
  for (size_t i = *offset; i < n.Length(); ++i) {
    if (n.U8(i) == 0) {
      *offset = i + 1;
      return true;
    }
    out->push_back(static_cast<char>(n.U8(i)));
  }
  return false;
}

void AddUtf16(Text* t, const Node& n, size_t offset) {
  // The i + 1 bound drops an odd last byte, which could not form a whole character. The text ends
  // at a NUL or at the node's end, so the terminator is not required.
  for (size_t i = offset; i + 1 < n.Length(); i += 2) {
    char16_t c = n.U16(i);
    if (!c) break;
    t->AddChar(c);
  }
}

// Shared by the hardware, messaging and media vendor nodes, which have the same layout: a GUID at
// offset 4 and free data from offset 20. The caller must have checked for 20 bytes. Without data
// the comma is left out too.
void AddVendor(Text* t, const char* kind, const Node& n) {
  t->Add("%s(", kind);
  t->AddGuid(n.Guid(4));
  if (n.Length() > 20) {
    t->AddChar(u',');
    t->AddHex(n.Data(20), n.Length() - 20);
  }
  t->AddChar(u')');
}

void AddIpv4Address(Text* t, const uint8_t* a) { t->Add("%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

void AddIpv6Address(Text* t, const Node& n, size_t offset) {
  // Eight big-endian groups in lower-case hex, without leading zeros and without "::" shortening,
  // so FE80::1 comes out as "fe80:0:0:0:0:0:0:1".
  for (int i = 0; i < 8; ++i) { t->Add(i ? ":%x" : "%x", n.U8(offset + 2 * i) << 8 | n.U8(offset + 2 * i + 1)); }
}

// 6 and 17 are the IP protocol numbers of TCP and UDP; other values are printed in hex.
void AddProtocol(Text* t, uint16_t protocol) {
  if (protocol == 6)
    t->Add("TCP");
  else if (protocol == 17)
    t->Add("UDP");
  else
    t->Add("0x%X", protocol);
}

// Returns false, with nothing added, for an unknown subtype or a node shorter than its form;
// NodeText then writes the generic form. The ACPI, messaging, media and BBS functions keep the
// same contract.
bool HardwareNode(Text* t, const Node& n, bool displayOnly) {
  switch (n.SubType()) {
    case HW_PCI_DP:
      if (n.Length() < 6) return false;
      // The node stores the function at 4 and the device at 5, but the text puts the device first:
      // bytes 02 1F give "Pci(0x1F,0x2)".
      t->Add("Pci(0x%X,0x%X)", n.U8(5), n.U8(4));
      return true;
    case 0x02:  // PC card
      if (n.Length() < 5) return false;
      t->Add("PcCard(0x%X)", n.U8(4));
      return true;
    case HW_MEMMAP_DP:
      if (n.Length() < 24) return false;
      t->Add("MemoryMapped(0x%X,0x%llX,0x%llX)", n.U32(4), static_cast<unsigned long long>(n.U64(8)),
             static_cast<unsigned long long>(n.U64(16)));
      return true;
    case HW_VENDOR_DP:
      if (n.Length() < 20) return false;
      AddVendor(t, "VenHw", n);
      return true;
    case HW_CONTROLLER_DP:
      if (n.Length() < 8) return false;
      t->Add("Ctrl(0x%X)", n.U32(4));
      return true;
    case 0x06:  // BMC
      if (n.Length() < 13) return false;
      t->Add("BMC(0x%X,0x%llX)", n.U8(4), static_cast<unsigned long long>(n.U64(5)));
      return true;
  }
  return false;
}

bool AcpiNode(Text* t, const Node& n, bool displayOnly) {
  switch (n.SubType()) {
    case ACPI_DP: {
      if (n.Length() < 12) return false;
      uint32_t hid = n.U32(4), uid = n.U32(8);
      // 0x41D0 is the compressed form of "PNP". Only PNP ids can have a short name, chosen by the
      // product number in the high half: 0x0A0341D0 with UID 0 gives "PciRoot(0x0)". All others
      // are written as Acpi(HID,UID).
      if ((hid & 0xFFFF) == 0x41D0) {
        const char* name = nullptr;
        switch (hid >> 16) {
          case 0x0A03: name = "PciRoot"; break;
          case 0x0A08: name = "PcieRoot"; break;
          case 0x0604: name = "Floppy"; break;
          case 0x0301: name = "Keyboard"; break;
          case 0x0501: name = "Serial"; break;
          case 0x0401: name = "ParallelPort"; break;
        }
        if (name) {
          t->Add("%s(0x%X)", name, uid);
          return true;
        }
      }
      t->Add("Acpi(");
      AddEisaId(t, hid);
      t->Add(",0x%X)", uid);
      return true;
    }
    case ACPI_EXTENDED_DP: {
      // 16 fixed bytes plus at least the three terminators of empty strings.
      if (n.Length() < 19) return false;
      uint32_t hid = n.U32(4), uid = n.U32(8), cid = n.U32(12);
      size_t offset = 16;
      std::string hidText, uidText, cidText;
      // The strings are stored in the order HID, UID, CID, so the calls must keep that order. They
      // run before any text is added, which lets a missing terminator still end in the generic
      // form.
      if (!TakeAscii(n, &offset, &hidText) || !TakeAscii(n, &offset, &uidText) || !TakeAscii(n, &offset, &cidText))
        return false;
      // The short form has no place for a numeric UID or for HID and CID strings, so it is chosen
      // only when those are zero or empty and the UID string is the sole identification.
      if (hidText.empty() && cidText.empty() && uid == 0 && !uidText.empty()) {
        t->Add("AcpiExp(");
        AddEisaId(t, hid);
        t->AddChar(u',');
        if (cid)
          AddEisaId(t, cid);
        else
          t->AddChar(u'0');
        t->Add(",%s)", uidText.c_str());
        return true;
      }
      t->Add("AcpiEx(");
      AddEisaId(t, hid);
      t->AddChar(u',');
      AddEisaId(t, cid);
      // The text order differs from the storage order: the CID string comes before the UID string
      // here.
      t->Add(",0x%X,%s,%s,%s)", uid, hidText.c_str(), cidText.c_str(), uidText.c_str());
      return true;
    }
    case 0x03: {  // _ADR
      if (n.Length() < 8) return false;
      t->Add("AcpiAdr(");
      // The node may hold several _ADR values. A 12-byte node gives two, and fewer than 4 leftover
      // bytes are ignored.
      for (size_t offset = 4; offset + 4 <= n.Length(); offset += 4)
        t->Add(offset > 4 ? ",0x%X" : "0x%X", n.U32(offset));
      t->AddChar(u')');
      return true;
    }
  }
  return false;
}

// With shortcuts allowed, a known class becomes the name and is left out of the arguments. Class
// 8, subclass 6, protocol 0x50 ends as "UsbMassStorage(vid,pid,0x6,0x50)"; without shortcuts the
// same node is UsbClass with all five values. The caller has checked for 11 bytes.
void UsbClassNode(Text* t, const Node& n, bool allowShortcuts) {
  uint16_t vid = n.U16(4), pid = n.U16(6);
  uint8_t cls = n.U8(8), sub = n.U8(9), protocol = n.U8(10);
  if (allowShortcuts) {
    const char* name = nullptr;
    switch (cls) {
      case 0x01: name = "UsbAudio"; break;
      case 0x02: name = "UsbCDCControl"; break;
      case 0x03: name = "UsbHID"; break;
      case 0x06: name = "UsbImage"; break;
      case 0x07: name = "UsbPrinter"; break;
      case 0x08: name = "UsbMassStorage"; break;
      case 0x09: name = "UsbHub"; break;
      case 0x0A: name = "UsbCDCData"; break;
      case 0x0B: name = "UsbSmartCard"; break;
      case 0x0E: name = "UsbVideo"; break;
      case 0xDC: name = "UsbDiagnostic"; break;
      case 0xE0: name = "UsbWireless"; break;
    }
    if (name) {
      t->Add("%s(0x%X,0x%X,0x%X,0x%X)", name, vid, pid, sub, protocol);
      return;
    }
    // For class 0xFE the name depends on the subclass as well, so both are left out of the
    // arguments. The range test also protects the table index: subclass 1 picks entry 0.
    if (cls == 0xFE && sub >= 1 && sub <= 3) {
      static const char* const kApplication[] = {"UsbDeviceFirmwareUpdate", "UsbIrdaBridge", "UsbTestAndMeasurement"};
      t->Add("%s(0x%X,0x%X,0x%X)", kApplication[sub - 1], vid, pid, protocol);
      return;
    }
  }
  t->Add("UsbClass(0x%X,0x%X,0x%X,0x%X,0x%X)", vid, pid, cls, sub, protocol);
}

bool MessagingNode(Text* t, const Node& n, bool displayOnly, bool allowShortcuts) {
  switch (n.SubType()) {
    case MSG_ATAPI_DP:
      if (n.Length() < 8) return false;
      t->Add("Ata(%s,%s,0x%X)", n.U8(4) ? "Secondary" : "Primary", n.U8(5) ? "Slave" : "Master", n.U16(6));
      return true;
    case MSG_SCSI_DP:
      if (n.Length() < 8) return false;
      t->Add("Scsi(0x%X,0x%X)", n.U16(4), n.U16(6));
      return true;
    case 0x03:  // Fibre Channel
      if (n.Length() < 24) return false;
      t->Add("Fibre(0x%llX,0x%llX)", static_cast<unsigned long long>(n.U64(8)),
             static_cast<unsigned long long>(n.U64(16)));
      return true;
    case MSG_USB_DP:
      if (n.Length() < 6) return false;
      t->Add("USB(0x%X,0x%X)", n.U8(4), n.U8(5));
      return true;
    case MSG_VENDOR_DP: {
      if (n.Length() < 20) return false;
      EFI_GUID guid = n.Guid(4);
      // The length must be exactly 20, because the short names have no room for data. A terminal
      // GUID followed by extra bytes goes on to VenMsg, which prints them.
      if (n.Length() == 20) {
        const char* name = guid == kPcAnsiGuid      ? "VenPcAnsi"
                           : guid == kVt100Guid     ? "VenVt100"
                           : guid == kVt100PlusGuid ? "VenVt100Plus"
                           : guid == kUtf8Guid      ? "VenUtf8"
                                                    : nullptr;
        if (name) {
          t->Add("%s()", name);
          return true;
        }
      }
      if (guid == kUartFlowControlGuid && n.Length() == 24) {
        // Only the two lowest bits choose the name. A map of 1 gives Hardware, 2 gives XonXoff,
        // and 0 or 3 gives None.
        uint32_t map = n.U32(20) & 3;
        t->Add("UartFlowCtrl(%s)", map == 1 ? "Hardware" : map == 2 ? "XonXoff" : "None");
        return true;
      }
      AddVendor(t, "VenMsg", n);
      return true;
    }
    case MSG_MAC_ADDR_DP: {
      // The header, a 32-byte address field and the interface type at offset 36.
      if (n.Length() < 37) return false;
      uint8_t ifType = n.U8(36);
      t->Add("MAC(");
      // The address field has a fixed 32 bytes whatever the hardware. Interface types 0 and 1 use
      // only the first 6, so the padding is left out; for other types the whole field is shown.
      t->AddHex(n.Data(4), ifType == 0 || ifType == 1 ? 6 : 32);
      t->Add(",0x%X)", ifType);
      return true;
    }
    case MSG_IPV4_DP: {
      // 19 bytes reach through the static flag at offset 18. Gateway and subnet mask follow only
      // in the longer node, so they are tested separately below.
      if (n.Length() < 19) return false;
      t->Add("IPv4(");
      // The remote address is stored second, at offset 8, but printed first. It is the only part
      // shown in the display form; the local address at offset 4 comes later.
      AddIpv4Address(t, n.Data(8));
      if (!displayOnly) {
        t->AddChar(u',');
        AddProtocol(t, n.U16(16));
        t->Add(",%s,", n.U8(18) ? "Static" : "DHCP");
        AddIpv4Address(t, n.Data(4));
        if (n.Length() >= 27) {
          t->AddChar(u',');
          AddIpv4Address(t, n.Data(19));
          t->AddChar(u',');
          AddIpv4Address(t, n.Data(23));
        }
      }
      t->AddChar(u')');
      return true;
    }
    case 0x0D: {  // IPv6
      if (n.Length() < 60) return false;
      t->Add("IPv6(");
      // As with IPv4, the remote address (offset 20) leads and the local one (offset 4) follows in
      // the full form, then the prefix length and the gateway at 44.
      AddIpv6Address(t, n, 20);
      if (!displayOnly) {
        t->AddChar(u',');
        AddProtocol(t, n.U16(40));
        uint8_t origin = n.U8(42);
        t->Add(",%s,", origin == 0 ? "Static" : origin == 1 ? "StatelessAutoConfigure" : "StatefulAutoConfigure");
        AddIpv6Address(t, n, 4);
        t->Add(",0x%X,", n.U8(43));
        AddIpv6Address(t, n, 44);
      }
      t->AddChar(u')');
      return true;
    }
    case MSG_USB_CLASS_DP:
      if (n.Length() < 11) return false;
      UsbClassNode(t, n, allowShortcuts);
      return true;
    case MSG_USB_WWID_DP:
      if (n.Length() < 10) return false;
      // The interface number is stored first, at offset 4, but printed last of the three. The
      // serial number runs from offset 10 to the node's end and may be empty.
      t->Add("UsbWwid(0x%X,0x%X,0x%X,\"", n.U16(6), n.U16(8), n.U16(4));
      AddUtf16(t, n, 10);
      t->Add("\")");
      return true;
    case 0x11:  // logical unit
      if (n.Length() < 5) return false;
      t->Add("Unit(0x%X)", n.U8(4));
      return true;
    case MSG_SATA_DP:
      if (n.Length() < 10) return false;
      t->Add("Sata(0x%X,0x%X,0x%X)", n.U16(4), n.U16(6), n.U16(8));
      return true;
    case 0x14:  // VLAN
      if (n.Length() < 6) return false;
      t->Add("Vlan(%u)", n.U16(4));
      return true;
    case MSG_NVME_NAMESPACE_DP: {
      if (n.Length() < 16) return false;
      t->Add("NVMe(0x%X,", n.U32(4));
      // The 8-byte identifier is printed from its last byte to its first: stored 01 02 .. 08
      // becomes "08-07-06-05-04-03-02-01". The byte at i = 0 gets no dash after it.
      for (int i = 7; i >= 0; --i) t->Add(i ? "%02X-" : "%02X", n.U8(8 + i));
      t->AddChar(u')');
      return true;
    }
    case MSG_URI_DP:
      t->Add("Uri(");
      // No length check is needed before this form, since the loop is bounded by the node and a
      // bare 4-byte header gives "Uri()". The NUL test drops padding after the text.
      for (size_t i = 4; i < n.Length() && n.U8(i); ++i) t->AddChar(n.U8(i));
      t->AddChar(u')');
      return true;
    case 0x19:  // UFS
      if (n.Length() < 6) return false;
      t->Add("UFS(0x%X,0x%X)", n.U8(4), n.U8(5));
      return true;
    case 0x1A:  // SD
      if (n.Length() < 5) return false;
      t->Add("SD(0x%X)", n.U8(4));
      return true;
    case 0x1D:  // eMMC
      if (n.Length() < 5) return false;
      t->Add("eMMC(0x%X)", n.U8(4));
      return true;
  }
  return false;
}

bool MediaNode(Text* t, const Node& n, bool displayOnly) {
  switch (n.SubType()) {
    case MEDIA_HARDDRIVE_DP: {
      if (n.Length() < 42) return false;
      // Tells how the 16 signature bytes at offset 24 are read: 1 takes the first four as an MBR
      // disk signature, 2 takes all as a GPT partition GUID. Other types print their number and 0
      // in place of the signature.
      uint8_t signatureType = n.U8(41);
      t->Add("HD(%u,", n.U32(4));
      if (signatureType == 1) {
        t->Add("MBR,0x%08X", n.U32(24));
      } else if (signatureType == 2) {
        t->Add("GPT,");
        t->AddGuid(n.Guid(24));
      } else {
        t->Add("%u,0", signatureType);
      }
      // Start and size in blocks are left out of the display form; partition number and signature
      // remain.
      if (!displayOnly)
        t->Add(",0x%llX,0x%llX", static_cast<unsigned long long>(n.U64(8)), static_cast<unsigned long long>(n.U64(16)));
      t->AddChar(u')');
      return true;
    }
    case MEDIA_CDROM_DP:
      if (n.Length() < 24) return false;
      t->Add("CDROM(0x%X", n.U32(4));
      if (!displayOnly)
        t->Add(",0x%llX,0x%llX", static_cast<unsigned long long>(n.U64(8)), static_cast<unsigned long long>(n.U64(16)));
      t->AddChar(u')');
      return true;
    case MEDIA_VENDOR_DP:
      if (n.Length() < 20) return false;
      AddVendor(t, "VenMedia", n);
      return true;
    // A file path is written as bare text without a keyword or parentheses. An empty name adds
    // nothing but still counts as done.
    case MEDIA_FILEPATH_DP: AddUtf16(t, n, 4); return true;
    case MEDIA_PROTOCOL_DP:
      if (n.Length() < 20) return false;
      t->Add("Media(");
      t->AddGuid(n.Guid(4));
      t->AddChar(u')');
      return true;
    case MEDIA_PIWG_FW_FILE_DP:
    case MEDIA_PIWG_FW_VOL_DP:
      if (n.Length() < 20) return false;
      t->Add(n.SubType() == MEDIA_PIWG_FW_FILE_DP ? "FvFile(" : "Fv(");
      t->AddGuid(n.Guid(4));
      t->AddChar(u')');
      return true;
    case 0x08:  // relative offset range
      if (n.Length() < 24) return false;
      t->Add("Offset(0x%llX,0x%llX)", static_cast<unsigned long long>(n.U64(8)),
             static_cast<unsigned long long>(n.U64(16)));
      return true;
  }
  return false;
}

bool BbsNode(Text* t, const Node& n, bool displayOnly) {
  if (n.SubType() != BBS_BBS_DP || n.Length() < 8) return false;
  static const char* const kTypes[] = {nullptr, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
  uint16_t type = n.U16(4);
  // The range test keeps the index inside the table and away from entry 0, which is null. Other
  // types are shown as a number.
  if (type >= 1 && type <= 6)
    t->Add("BBS(%s,\"", kTypes[type]);
  else
    t->Add("BBS(0x%X,\"", type);
  for (size_t i = 8; i < n.Length() && n.U8(i); ++i) t->AddChar(n.U8(i));
  t->AddChar(u'"');
  if (!displayOnly) t->Add(",0x%X", n.U16(6));
  t->AddChar(u')');
  return true;
}

// Only the messaging forms take allowShortcuts, because the USB class node is the only one with a
// shortcut. Types without a case, end nodes included, take the generic form: a lone end-entire
// node gives "Path(127,255)".
void NodeText(Text* t, const Node& n, bool displayOnly, bool allowShortcuts) {
  bool done = false;
  switch (n.Type()) {
    case HARDWARE_DEVICE_PATH: done = HardwareNode(t, n, displayOnly); break;
    case ACPI_DEVICE_PATH: done = AcpiNode(t, n, displayOnly); break;
    case MESSAGING_DEVICE_PATH: done = MessagingNode(t, n, displayOnly, allowShortcuts); break;
    case MEDIA_DEVICE_PATH: done = MediaNode(t, n, displayOnly); break;
    case BBS_DEVICE_PATH: done = BbsNode(t, n, displayOnly); break;
  }
  if (done) return;
  // Unknown or too short for its form. A form that failed half-way has added nothing, since
  // every form checks the length before it writes.
  t->Add("Path(%u,%u", n.Type(), n.SubType());
  if (n.Length() > 4) {
    t->AddChar(u',');
    t->AddHex(n.Data(4), n.Length() - 4);
  }
  t->AddChar(u')');
}

// Copies the text into pool memory with a terminating NUL. The protocol's caller owns the result
// and releases it with FreePool. Empty text still gives a one-character buffer; null means that
// the allocation failed.
CHAR16* PoolCopy(const std::u16string& text) {
  void* memory = nullptr;
  if (EFI_ERROR(BootServices()->AllocatePool(EfiBootServicesData, (text.size() + 1) * sizeof(CHAR16), &memory)))
    return nullptr;
  CHAR16* out = static_cast<CHAR16*>(memory);
  std::memcpy(out, text.data(), text.size() * sizeof(CHAR16));
  out[text.size()] = 0;
  return out;
}

CHAR16* EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL* DeviceNode, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  ServiceEntry entry("DevicePathToText.ConvertDeviceNodeToText", kActs);
  // The length is tested here because DeviceNodeToText answers a bad node with empty text, which
  // PoolCopy would turn into an empty string instead of null.
  if (!DeviceNode || DevicePathNodeLength(DeviceNode) < 4) return nullptr;
  return PoolCopy(DeviceNodeToText(DeviceNode, DevicePathNodeLength(DeviceNode), DisplayOnly, AllowShortcuts));
}

CHAR16* EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  ServiceEntry entry("DevicePathToText.ConvertDevicePathToText", kActs);
  if (!DevicePath) return nullptr;
  // No size is known here, so the walk relies on the path's end node and stops at kMaxPathSize at
  // the latest.
  return PoolCopy(config::DevicePathToText(DevicePath, kMaxPathSize, DisplayOnly, AllowShortcuts));
}

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kDevicePathText = {ConvertDeviceNodeToText, ConvertDevicePathToText};

}  // namespace

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL* DevicePathText() { return &kDevicePathText; }

size_t DevicePathSize(const void* path, size_t maxSize) {
  const uint8_t* bytes = static_cast<const uint8_t*>(path);
  size_t pos = 0;
  // pos never passes maxSize, because each step is at most the remaining bytes, so the unsigned
  // subtraction cannot wrap.
  while (maxSize - pos >= 4) {
    size_t length = bytes[pos + 2] | bytes[pos + 3] << 8;
    // A length below 4 could not hold its own header, and a length of 0 would keep the loop in
    // place forever.
    if (length < 4 || length > maxSize - pos) return 0;
    // Only end-entire finishes the path; an end-instance node is stepped over like any other, so
    // all instances count. Nodes of 12, 6 and 4 bytes give 22.
    if (bytes[pos] == END_DEVICE_PATH_TYPE && bytes[pos + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return pos + length;
    pos += length;
  }
  return 0;
}

std::u16string DeviceNodeToText(const void* node, size_t maxSize, bool displayOnly, bool allowShortcuts) {
  if (maxSize < 4) return {};
  const uint8_t* bytes = static_cast<const uint8_t*>(node);
  size_t length = bytes[2] | bytes[3] << 8;
  // Refuses the node before Node is built, since its accessors and the forms trust the length.
  if (length < 4 || length > maxSize) return {};
  Text t;
  NodeText(&t, Node(bytes, length), displayOnly, allowShortcuts);
  return t.Str();
}

std::u16string DevicePathToText(const void* path, size_t maxSize, bool displayOnly, bool allowShortcuts) {
  const uint8_t* bytes = static_cast<const uint8_t*>(path);
  Text t;
  // True until the current instance has its first node, so that '/' goes between nodes and not at
  // the start or after the ',' that separates instances.
  bool instanceStart = true;
  size_t pos = 0;
  while (maxSize - pos >= 4) {
    size_t length = bytes[pos + 2] | bytes[pos + 3] << 8;
    // Unlike DevicePathSize, which answers 0 here, the text of the nodes before the bad one is
    // kept.
    if (length < 4 || length > maxSize - pos) break;
    Node n(bytes + pos, length);
    if (n.Type() == END_DEVICE_PATH_TYPE) {
      // An end node with any subtype but end-instance finishes the text. An end-instance node adds
      // ',' and restarts the separators, giving a form like "A/B,C/D".
      if (n.SubType() != END_INSTANCE_DEVICE_PATH_SUBTYPE) break;
      t.AddChar(u',');
      instanceStart = true;
    } else {
      if (!instanceStart) t.AddChar(u'/');
      NodeText(&t, n, displayOnly, allowShortcuts);
      instanceStart = false;
    }
    pos += length;
  }
  return t.Str();
}

}  // namespace hosted::config
