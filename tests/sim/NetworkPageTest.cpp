// The internet update's network page in the running driver's graphical session (the demo board,
// no network device): the tree its table makes, the sub-page each step of the flow shows on the
// screen with its focus, the PPPoE account typed and the first octet typed committed by the
// sub-pages' "OK" through the setup's field seam, and the octets' clamps there.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "PostManagerProtocol.h"
#include "gui/runtime/EventManager.h"
#include "gui/tree/Control.h"
#include "gui/widget/WidgetBase.h"
#include "platform/Platform.h"
#include "platform/console/Console.h"
#include "platform/console/DrawnTexts.h"
#include "setupapp/ElementBinding.h"
#include "setupapp/ElementData.h"
#include "setupapp/ElementTree.h"
#include "setupapp/NetworkFieldSeam.h"
#include "setupapp/SessionState.h"
#include "tests/support/GraphicalSessionHost.h"
#include "tests/support/ScreenCheck.h"
#include "update/InternetUpdate.h"
#include "update/InternetUpdatePage.h"
#include "widgets/ElementEvent.h"

namespace {

using gsession::Box;

// Keeps only the low byte of each unit, so the result is faithful for ASCII alone: U+2026 would
// come out as 0x26, an ampersand. A null pointer gives an empty string.
std::string Narrow(const CHAR16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// What the node's data record gives its widget, as text.
std::u16string ElementText(UiElementNode* node) {
  // The record's data arrives in a pool buffer that this function owns. It is copied before
  // FreePool, and a failed or empty answer returns before there is anything to free.
  VOID* data = nullptr;
  UINT32 length = 0;
  if (EFI_ERROR(GetElementData(ElementData(node), &data, &length)) || data == nullptr) return u"";
  std::u16string text(static_cast<const char16_t*>(data));
  PlatformServices.BootServices->FreePool(data);
  return text;
}
// The string is looked up anew on each call, so a caller gets the text as it stands at that
// moment. The tests use this to read the failure text while the session still runs.
std::string DriverText(UINT16 id) {
  CHAR16* text = GetStringInCurrentLanguage(DriverHiiHandle, id, nullptr);
  std::string out = Narrow(text);
  if (text != nullptr) PlatformServices.BootServices->FreePool(text);
  return out;
}

// One row of the page as its table has it.
struct Expected {
  // The table's number for the row. The node's ElementId is expected to be this plus 2048, so
  // 700466 goes with 702514.
  UINT32 item;
  UINT32 kind;
  UINT32 parent;
  UINT32 subKind;
  // Compared with the node's HasHandler flag. For edits (1006) and the root (2010) the payload's
  // OnAction must still be null; for the other kinds it must be set exactly when this is true.
  bool handler;
  std::u16string text;  // empty for none
};

// The rows stand in the order of the page's node array, because the test compares them index by
// index: 27 rows up to the Fixed IP heading, 32 made by the loop, then 15 more, 74 in all. A row
// added to the page's table needs its row here at the same position.
std::vector<Expected> ExpectedRows() {
  constexpr UINT32 kLabel = 1001, kRow = 1002, kIcon = 1005, kEdit = 1006, kShape = 1018, kPage = 2001;
  constexpr UINT32 kText = 0x10013, kButton = 0x10015;
  std::vector<Expected> rows = {
      {700466, 2010, 0, 0x10100, true, u""},
      {700467, kIcon, 700466, 0, false, u""},
      {700468, kIcon, 700466, 0, false, u""},
      {700469, kPage, 700466, 0, false, u""},
      {700470, kLabel, 700469, kText, false, u"Network Connection"},
      {700471, kLabel, 700469, kText, false, u"Please select the Internet connection type."},
      {700472, kShape, 700469, 0, false, u""},
      {700473, kPage, 700469, 0, false, u""},
      {700474, kRow, 700473, kButton, true, u"DHCP"},
      {700475, kRow, 700473, kButton, true, u"PPPoE"},
      {700476, kRow, 700473, kButton, true, u"Fixed IP"},
      {700477, kRow, 700469, kButton, true, u"Next"},
      {700478, kRow, 700469, kButton, true, u"Cancel"},
      {700479, kPage, 700466, 0, false, u""},
      {700480, kLabel, 700479, kText, false, u"PPPoE"},
      {700481, kLabel, 700479, kText, false, u"Please enter your PPPoE account and password"},
      {700482, kShape, 700479, 0, false, u""},
      {700483, kLabel, 700479, kText, false, u"Account: "},
      {700484, kEdit, 700479, 0x10039, true, u""},
      {700485, kLabel, 700479, kText, false, u"Password: "},
      {700486, kEdit, 700479, 0x1003A, true, u""},
      {700487, kRow, 700479, kButton, true, u"Back"},
      {700488, kRow, 700479, kButton, true, u"OK"},
      {700489, kPage, 700466, 0, false, u""},
      {700490, kLabel, 700489, kText, false, u"Fixed IP"},
      {700491, kLabel, 700489, kText, false, u"Please enter the following addresses:"},
      {700492, kShape, 700489, 0, false, u""},
  };
  const char16_t* lines[4] = {u"IP Address: ", u"Subnet Mask: ", u"Default Gateway: ", u"Primary DNS Server: "};
  // Both counters run on across the four lines. The IP address takes label 700493, octets 700494,
  // 496, 498 and 500 with dots between them, and roles 0x1003B to 0x1003E; the subnet mask then
  // starts at 700501 with role 0x1003F. The last octet has role 0x1004A.
  UINT32 item = 700493, octet = 0x1003B;
  for (const char16_t* line : lines) {
    rows.push_back({item++, kLabel, 700489, kText, false, line});
    for (int i = 0; i < 4; ++i) {
      rows.push_back({item++, kEdit, 700489, octet++, true, u""});
      // Three dots separate four octets, so none follows the last and a line takes eight item
      // numbers.
      if (i < 3) rows.push_back({item++, kLabel, 700489, kText, false, u"."});
    }
  }
  // The loop ends at item 700524 and this part begins at 700527. The two skipped numbers mean that
  // an item's number minus 700466 gives its array index only up to the loop's last row.
  const std::vector<Expected> tail = {
      {700527, kRow, 700489, kButton, true, u"Back"},
      {700528, kRow, 700489, kButton, true, u"OK"},
      {700529, kPage, 700466, 0, false, u""},
      {700530, kIcon, 700529, 0, false, u""},
      {700531, kLabel, 700529, kText, false, u"Note"},
      {700532, kLabel, 700529, kText, false, u"Latest BIOS file:"},
      {700533, kLabel, 700529, kText, false, u""},
      {700534, kLabel, 700529, kText, false, u"Do you want to download this file and update the BIOS?"},
      {700535, kLabel, 700529, kText, false, u"Downloading, please wait\u2026"},
      {700536, kRow, 700529, kButton, true, u"OK"},
      {700537, kRow, 700529, kButton, true, u"Cancel"},
      {700538, kPage, 700466, 0, false, u""},
      {700539, kLabel, 700538, kText, false, u"Connection Failed."},
      {700540, kLabel, 700538, kText, false, u"Please check your network connection and try again."},
      {700541, kRow, 700538, kButton, true, u"OK"},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  return rows;
}

// The sub-pages the user sees: their controls' visibility, by element id.
std::map<UINT32, bool> ShownSubPages() {
  // The map gets the same five keys on each call, and a sub-page without a control counts as
  // hidden. Two results can therefore be compared whole.
  std::map<UINT32, bool> shown;
  for (UINT32 id : {kNetPageConnectionType, kNetPagePppoe, kNetPageFixedIp, kNetPageNewestFile, kNetPageFailure}) {
    CControl* control = ElementControl(NetPageElement(id));
    shown[id] = control != nullptr && control->IsVisible();
  }
  return shown;
}
// The counterpart of ShownSubPages: the same five keys with just the given page true. Comparing
// the two maps catches a second sub-page left visible as well as the wanted one missing.
std::map<UINT32, bool> Only(UINT32 page) {
  std::map<UINT32, bool> shown;
  for (UINT32 id : {kNetPageConnectionType, kNetPagePppoe, kNetPageFixedIp, kNetPageNewestFile, kNetPageFailure})
    shown[id] = id == page;
  return shown;
}

// The element that has the key focus (0: none of the page's).
UINT32 FocusedElement() {
  // Scans the nodes in table order and returns the id of the first whose widget has the focus.
  // Nodes that are not bound yet have no widget and are passed over.
  if (NetPage.netRoot == nullptr) return 0;
  for (UINTN i = 0; i < kNetPageRowCount; ++i) {
    CWidgetBase* widget = ElementWidget(&NetPage.netRoot[i]);
    if (widget != nullptr && widget->Focused) return NetPage.netRoot[i].ElementId;
  }
  return 0;
}

// What the setup's event handler does with an edited field: the call it makes into the seam.
VOID EFIAPI CommitLikeTheEventHandler(UiElementNode* Record, ElementEvent* Event, VOID* Data) {
  // Only an activation that carries data is a commit; other events of the edit are ignored.
  if (Event == nullptr || Event->Kind != kEventActivate || Data == nullptr) return;
  // The first argument is declared as a node but is read as the data record, whose SubKind is the
  // field's role.
  const UINT32 role = reinterpret_cast<UiDataRecord*>(Record)->SubKind;
  // The last argument is a size in bytes, so 512 stands for 256 characters with the terminator.
  if (role == 0x10039 || role == 0x1003A) NetworkFields.StoreText(role, static_cast<const CHAR16*>(Data), 512);
  if (role >= 0x1003B && role <= 0x1004A) {
    UINT16 value = 0;
    // Data is untyped, so the two bytes are copied out instead of being read through a cast
    // pointer, which would assume alignment.
    std::memcpy(&value, Data, sizeof value);
    NetworkFields.StoreOctet(role, value);
  }
}
// The callback is set on the widgets, not on the nodes, so this must run after the page is built
// and its edits are bound, and before the script types. An edit without a widget is skipped.
// NetPage.netRoot must not be null.
VOID StandInForTheEventHandler() {
  for (UINTN i = 0; i < kNetPageRowCount; ++i) {
    if (NetPage.netRoot[i].ElementKind != 1006) continue;
    if (CWidgetBase* widget = ElementWidget(&NetPage.netRoot[i]))
      widget->SetEventCallback(reinterpret_cast<VOID*>(&CommitLikeTheEventHandler));
  }
}

// Pixels lie row by row, width to a row. At does not check its coordinates, so callers first
// assert the expected width, which an empty shot does not have.
struct Shot {
  unsigned width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t x, int32_t y) const {
    const uint32_t p = pixels[size_t(y) * width + size_t(x)];  // red in the low byte
    // Swaps red and blue and drops the top byte to give 0xRRGGBB: a stored 0xFFD57B3A becomes
    // 0x3A7BD5, the form of the colour constants in the tests.
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ASSERT macros cannot be used in a function that returns a value, so a failed read is recorded
// with EXPECT and yields an empty Shot. Its width of 0 then stops the caller at its own ASSERT.
Shot ReadShot(const std::string& path) {
  Shot shot;
  EXPECT_TRUE(screencheck::ReadPng(path, &shot.width, &shot.height, &shot.pixels)) << path;
  // At relies on the buffer holding width times height pixels; a buffer of another size is
  // replaced by the empty shot.
  if (shot.pixels.size() != size_t(shot.width) * shot.height) shot = Shot{};
  return shot;
}

TEST(NetworkPage, TheTreeFollowsItsTable) {
  gsession::Host host(gsession::PageKind::Backdrop);
  std::vector<Expected> expected = ExpectedRows();
  // Must hold before the session runs, because the loop below indexes expected by
  // kNetPageRowCount.
  ASSERT_EQ(expected.size(), kNetPageRowCount);
  // Differences are collected rather than asserted one by one, so a single run names every row
  // that is wrong.
  std::vector<std::string> problems;
  // An ASSERT inside the callback leaves only the callback, not the test. This flag carries the
  // outcome out to be asserted after the session.
  bool built = false;
  host.At(100, [&] {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    built = NetPage.netRoot != nullptr;
    if (!built) return;
    for (size_t i = 0; i < kNetPageRowCount; ++i) {
      UiElementNode* node = &NetPage.netRoot[i];
      const Expected& e = expected[i];
      const std::string at = std::to_string(e.item) + ": ";
      UiDataRecord* record = ElementData(node);
      auto* payload = record != nullptr ? static_cast<ItemPayload*>(record->Payload) : nullptr;
      if (node->ItemNumber != e.item) problems.push_back(at + "item " + std::to_string(node->ItemNumber));
      if (node->ElementId != e.item + 2048) problems.push_back(at + "id " + std::to_string(node->ElementId));
      if (node->ElementKind != e.kind) problems.push_back(at + "kind " + std::to_string(node->ElementKind));
      // A node without a parent is reported as 0, which is what the root's row expects.
      const UINT32 parent = node->Parent != nullptr ? node->Parent->ItemNumber : 0;
      if (parent != e.parent) problems.push_back(at + "parent " + std::to_string(parent));
      if (record == nullptr || record->SubKind != e.subKind)
        problems.push_back(at + "sub-kind " + std::to_string(record != nullptr ? record->SubKind : 0));
      const bool handler = payload != nullptr && payload->OnAction != nullptr;
      // The edits and the root take the setup's events without a row handler of their own.
      const bool rowHandler = e.handler && e.kind != 1006 && e.kind != 2010;
      // For the account edit 700484 the flag must be 1 while OnAction is null, whereas the DHCP
      // row 700474 needs both. A display row such as 700470 needs neither.
      if (handler != rowHandler || node->HasHandler != (e.handler ? 1 : 0))
        problems.push_back(at + "handler " + std::to_string(handler) + "/" + std::to_string(node->HasHandler));
      // A row with an empty expected text is not compared, so its data may be anything.
      if (!e.text.empty() && ElementText(node) != e.text)
        problems.push_back(at + "text \"" + Narrow(reinterpret_cast<const CHAR16*>(ElementText(node).c_str())) + "\"");
    }
    // The edits: the PPPoE fields take texts, the octets their ranges.
    EXPECT_EQ(NetPageElement(kNetFieldAccount)->ValueKind, 201u);
    EXPECT_EQ(NetPageElement(kNetFieldPassword)->ValueType, 114u);
    EXPECT_EQ(NetPageElement(kNetFieldFirstOctet)->ValueKind, 111u);
    // Compares addresses, not characters: the source has to point at the flow's own buffer, so
    // that what the flow holds is what the field shows.
    EXPECT_EQ(SetupItemSources.NetworkField[0], NetUpdate.pppoeAccount) << "the account field shows the flow's buffer";
    host.EndSession();
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  ASSERT_TRUE(built);
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_TRUE(host.Stop()) << "the driver's teardown left buffers behind";
}

TEST(NetworkPage, EachStepOfTheFlowShowsItsSubPageOnTheScreenAndTheFieldsAreCommittedByOk) {
  // The script and the callbacks below run side by side in one session. Each shot has to fall
  // after the callback that prepares its step and before the next one: "types" is taken after a
  // wait of 1 s, between the callbacks at 100 and 1500. Changing a wait or a callback's time means
  // checking the others again.
  gsession::Host host(gsession::PageKind::Backdrop);
  std::string error;
  ASSERT_TRUE(
      host.SetScript("wait 1s\nshot types\n"
                     "wait 1s\ntype \"alice\"\nwait 500ms\nshot pppoe\n"
                     "wait 1s\nshot failure\n"
                     "wait 1s\nkey BACKSPACE\ntype \"192\"\nwait 600ms\nshot fixed\n"
                     "wait 1s\nshot left\n",
                     &error))
      << error;
  struct Step {
    std::map<UINT32, bool> shown;
    UINT32 focus = 0;
  };
  // Copies made during the session. By the time RunSession returns the page has been closed, so
  // its state could no longer be asked for any earlier step.
  std::map<std::string, Step> steps;
  auto note = [&](const std::string& name) { steps[name] = {ShownSubPages(), FocusedElement()}; };
  std::string account, failure;
  UINT16 firstOctet = 0;
  bool rootHidden = false;
  host.At(100, [&] {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    note("types");
  });
  host.At(1500, [&] {
    OnPppoeChosen();
    EXPECT_EQ(NetUpdate.currentNetSubPage, kNetPageConnectionType) << "the first activation only marks the row";
    // Activating the row that is already marked goes on to its sub-page. The Fixed IP step further
    // down takes the other way, one activation followed by "Next".
    OnPppoeChosen();
    // Has to be in place before the script types "alice", or the text would not reach
    // NetworkFields when OK is taken.
    StandInForTheEventHandler();
    note("pppoe");
  });
  host.At(3500, [&] {
    // No network device: the PPPoE link fails as a link, after the typed account was committed.
    OnConnectionParamsEntered();
    // Copied here because the second run of the flow follows in the same session.
    account = Narrow(NetUpdate.pppoeAccount);
    failure = DriverText(kNetStringFailureFirst);
    note("failure");
  });
  host.At(4500, [&] {
    // Closes the failed attempt, so that the next call opens the page for a second run that takes
    // the Fixed IP branch.
    OnNetFailureOk();
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    OnFixedIpChosen();
    OnConnectionTypeNext();
    StandInForTheEventHandler();
    note("fixed");
  });
  host.At(6500, [&] {
    OnConnectionParamsEntered();
    // Read after OK has committed the edits and before the failure page's OK closes the page.
    firstOctet = NetUpdate.octets[0];
    OnNetFailureOk();
    CControl* root = ElementControl(NetPage.netRoot);
    // A missing control leaves the flag false, so the final check passes only for a root that
    // exists and is hidden.
    rootHidden = root != nullptr && !root->IsVisible();
  });
  host.At(7500, [&] { host.EndSession(); });
  // Returns once the callback at 7500 has ended the session; the checks below work on the recorded
  // copies and the files of the shots.
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(host.ScriptProblem(), "");

  EXPECT_EQ(steps["types"].shown, Only(kNetPageConnectionType));
  EXPECT_EQ(steps["types"].focus, kNetRowDhcp);
  EXPECT_EQ(steps["pppoe"].shown, Only(kNetPagePppoe));
  EXPECT_EQ(steps["pppoe"].focus, kNetFieldAccount);
  EXPECT_EQ(steps["failure"].shown, Only(kNetPageFailure));
  EXPECT_EQ(steps["failure"].focus, kNetRowFailureOk);
  EXPECT_EQ(steps["fixed"].shown, Only(kNetPageFixedIp));
  EXPECT_EQ(steps["fixed"].focus, kNetFieldFirstOctet);
  EXPECT_EQ(account, "alice") << "the account typed reached the flow when OK was taken";
  EXPECT_EQ(failure, "Connection Failed.");
  EXPECT_EQ(firstOctet, 192u) << "the first octet typed reached the flow when OK was taken";
  EXPECT_TRUE(rootHidden) << "the failure's OK closes the network page";

  // The shots: the panel of the shown sub-page over the page's backdrop, the focused row or
  // field in its focus colour, the hidden sub-pages' texts nowhere.
  constexpr uint32_t kBackdrop = 0x0C1420, kPanel = 0x1C2C44, kRow = 0x2A3E5C, kFocused = 0x3A7BD5;
  // Unfocused fields are white. A focused field is therefore tested by its pixel not being kField,
  // next to another field whose pixel still is.
  constexpr uint32_t kLine = 0x4A90D8, kField = 0xFFFFFF;
  struct Pixel {
    int32_t x, y;
    uint32_t colour;
    bool same;  // false: any colour but this one
  };
  struct Moment {
    const char* shot;
    std::vector<std::string> texts;   // shown
    std::vector<std::string> absent;  // texts of the hidden sub-pages
    std::vector<Pixel> pixels;
  } moments[] = {
      {"types",
       {"Network Connection", "Please select the Internet connection type.", "DHCP", "PPPoE", "Fixed IP", "Next",
        "Cancel"},
       {"Account: ", "IP Address: ", "Connection Failed."},
       {{100, 700, kBackdrop, true},
        {200, 630, kPanel, true},
        {500, 228, kLine, true},
        {800, 290, kFocused, true},  // "DHCP", focused
        {800, 350, kRow, true},
        {800, 410, kRow, true}}},
      {"pppoe",
       {"PPPoE", "Please enter your PPPoE account and password", "Account: ", "alice", "Password: ", "Back", "OK"},
       {"DHCP", "Network Connection"},
       {{200, 630, kPanel, true}, {700, 290, kField, false}, {700, 340, kField, true}}},
      {"failure",
       {"Connection Failed.", "Please check your network connection and try again.", "OK"},
       {"alice", "Account: ", "DHCP"},
       {{200, 630, kPanel, true}, {800, 610, kFocused, true}}},
      {"fixed",
       {"Fixed IP", "Please enter the following addresses:", "IP Address: ", "Subnet Mask: ", "Default Gateway: ",
        "Primary DNS Server: ", "192"},
       {"Connection Failed.", "DHCP"},
       {{200, 630, kPanel, true}, {490, 285, kField, false}, {580, 285, kField, true}}},
      {"left", {}, {"Fixed IP", "IP Address: ", "192"}, {{200, 630, kPanel, false}, {500, 228, kLine, false}}},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.shot);
    const Shot shot = ReadShot(host.stateDir() + "/" + m.shot + ".png");
    // Also guards the pixel checks: an unreadable shot has width 0 and must not reach At.
    ASSERT_EQ(shot.width, 1024u);
    const std::string texts = ReadText(host.stateDir() + "/" + m.shot + ".texts.jsonl");
    // The quotes are part of the search, so a text must match a whole drawn run: "PPPoE" is not
    // satisfied by the sentence that asks for the PPPoE account.
    for (const std::string& text : m.texts)
      EXPECT_NE(texts.find("\"" + text + "\""), std::string::npos) << text << " is not on the screen";
    for (const std::string& text : m.absent)
      EXPECT_EQ(texts.find("\"" + text + "\""), std::string::npos) << text << " of a hidden sub-page shows";
    for (const Pixel& p : m.pixels) {
      // In the "left" shot both pixels are checked for being different, since the panel and its
      // line must be gone once the page is closed.
      if (p.same)
        EXPECT_EQ(shot.At(p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
      else
        EXPECT_NE(shot.At(p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
    }
  }
  EXPECT_TRUE(host.Stop()) << "the driver's teardown left buffers behind";
}

TEST(NetworkPage, OutsideASessionThePageWaitsToBeBoundAndTheSeamClampsTheOctets) {
  gsession::Host host(gsession::PageKind::Backdrop);
  struct Case {
    const char* what;
    UINT32 role;
    // The first octets of the IP address, gateway and DNS server are capped at 223, the others
    // shown here at 255. So 224 becomes 223 as the gateway's first octet but stays 224 as its
    // second.
    UINT16 value, stored;
  } cases[] = {
      {"the IP address's first octet", 0x1003B, 250, 223},  {"the IP address's first octet", 0x1003B, 223, 223},
      {"the IP address's last octet", 0x1003E, 256, 255},   {"the subnet mask's first octet", 0x1003F, 255, 255},
      {"the subnet mask's first octet", 0x1003F, 300, 255}, {"the gateway's first octet", 0x10043, 224, 223},
      {"the gateway's second octet", 0x10044, 224, 224},    {"the DNS server's first octet", 0x10047, 0xFFFF, 223},
      {"the DNS server's last octet", 0x1004A, 0, 0},
  };
  std::vector<std::string> problems;
  host.Boot([&] {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    // Outside a session the page is built but not shown: every node waits to be bound.
    ASSERT_NE(NetPage.netRoot, nullptr);
    for (UINTN i = 0; i < kNetPageRowCount; ++i) {
      // Both conditions are needed: marked for rebinding, and no widget made yet.
      if (NetPage.netRoot[i].Dirty != kDirtyRebind || NetPage.netRoot[i].Widget != nullptr)
        problems.push_back("node " + std::to_string(NetPage.netRoot[i].ElementId) + " not waiting to be bound");
    }
    for (const Case& c : cases) {
      // Roles are consecutive, so the difference is the index into the sixteen octets: 0x10044
      // gives 9, the second octet of the third address.
      const UINTN index = c.role - 0x1003B;
      // Clamping is not an error: an octet above its limit is stored as the limit and the call
      // still succeeds.
      if (NetworkFields.StoreOctet(c.role, c.value) != EFI_SUCCESS)
        problems.push_back(std::string(c.what) + " refused");
      // The flow's octets and the setup's item sources are two copies, and each store must leave
      // both with the clamped value.
      if (NetUpdate.octets[index] != c.stored || SetupItemSources.Octets[index] != c.stored)
        problems.push_back(std::string(c.what) + " " + std::to_string(c.value) + " stored as " +
                           std::to_string(NetUpdate.octets[index]));
    }
    // One past the last octet's role, 0x1004A. It would give index 16, so it has to be refused.
    EXPECT_EQ(NetworkFields.StoreOctet(0x1004B, 1), EFI_UNSUPPORTED) << "the search text is no octet";
    // A text longer than the field's buffer is refused, not cut.
    std::u16string longText(256, u'a');
    EXPECT_EQ(NetworkFields.StoreText(0x10039, longText.c_str(), (longText.size() + 1) * 2), EFI_BAD_BUFFER_SIZE);
    // Six letters and the terminator are 7 units, or 14 bytes.
    EXPECT_EQ(NetworkFields.StoreText(0x1003A, u"secret", 14), EFI_SUCCESS);
    EXPECT_EQ(Narrow(NetUpdate.pppoePassword), "secret");
  });
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_TRUE(host.Stop());
}

// The post manager's progress box, which the download opens right after the label is drawn: the
// screen at that moment.
std::string gStartShot;
// A plain function pointer in the protocol has no place for test state, so the replacement below
// records into globals. The test empties them before use.
std::vector<UINT8> gBoxOperations;
// Has the signature of the protocol's DisplayProgressBox and takes its place during the test.
// Every operation is recorded, but only the opening is photographed; the caller waits meanwhile,
// so the files show the screen just as the download starts. Success is returned so that the flow
// carries on.
EFI_STATUS EFIAPI ShootAtTheBox(UINT8 Operation, CHAR16*, CHAR16*, CHAR16*, UINT64, VOID**, LegendKey*) {
  gBoxOperations.push_back(Operation);
  if (Operation == kProgressBoxOpen && !gStartShot.empty()) {
    hosted::console::WritePng(gStartShot + ".png");
    hosted::console::drawn::WriteScreenRuns(gStartShot + ".texts.jsonl");
  }
  return EFI_SUCCESS;
}

TEST(NetworkPage, TheNewestFilesOkShowsTheDownloadingLabelBeforeTheDownloadStarts) {
  gsession::Host host(gsession::PageKind::Backdrop);
  gStartShot = host.stateDir() + "/start";
  gBoxOperations.clear();
  std::map<UINT32, bool> offered, after;
  bool labelHiddenWhenOffered = false;
  std::string failure;
  host.At(100, [&] {
    ASSERT_EQ(RunInternetUpdate(), EFI_SUCCESS);
    // What the index check leaves when it offers a file (the demo board has no network to fetch
    // one): the name, the newest-file sub-page focused on its "OK", the label hidden.
    SetNetItemText(kNetStringNewestName, u"K720.zip");
    // Comes after the text is set, so that the rebuilt label takes the new name.
    RebuildNetItem(kNetLabelNewestName);
    // sizeof the literal counts bytes with the terminator, here 19 units or 38 bytes, so the path
    // arrives ended.
    std::memcpy(NetUpdate.downloadPath, u"/pub/bios/K720.zip", sizeof u"/pub/bios/K720.zip");
    SwitchNetSubPage(kNetPageNewestFile, kNetRowDownload);
    // The label must be hidden at this point; otherwise its presence in the later shot would not
    // prove that "OK" showed it.
    SetNetItemHidden(kNetLabelDownloading);
    offered = ShownSubPages();
    CControl* label = ElementControl(NetPageElement(kNetLabelDownloading));
    labelHiddenWhenOffered = label != nullptr && !label->IsVisible();
  });
  // Declared outside the callbacks because one replaces the function and a later one puts it back.
  PostManagerProtocol* pm = nullptr;
  POST_MANAGER_DISPLAY_PROGRESS_BOX lent = nullptr;
  // Starts at a value the final check rejects, so a callback that stopped early cannot pass for
  // one that saw no box calls.
  size_t boxCallsInTheHandler = 9;
  host.At(1000, [&] {
    PlatformServices.BootServices->LocateProtocol(const_cast<EFI_GUID*>(&gPostManagerProtocolGuid), nullptr,
                                                  reinterpret_cast<VOID**>(&pm));
    ASSERT_NE(pm, nullptr);
    // The original pointer is kept because the protocol is shared with the rest of the session and
    // must get its own function back.
    lent = pm->DisplayProgressBox;
    pm->DisplayProgressBox = ShootAtTheBox;
    // The newest file's "OK", as the setup's event handler calls it: the download runs from the
    // pass's deferred calls, after the handler; no link, so it fails.
    auto* payload = static_cast<ItemPayload*>(ElementData(NetPageElement(kNetRowDownload))->Payload);
    payload->OnAction(ElementData(NetPageElement(kNetRowDownload)));
    // Counted right after the handler returns, before the deferred calls run, which is what shows
    // that the download was not started inside it.
    boxCallsInTheHandler = gBoxOperations.size();
  });
  host.At(1500, [&] {
    // The null check covers a protocol that was not found, in which case nothing was replaced.
    if (pm != nullptr) pm->DisplayProgressBox = lent;
    failure = DriverText(kNetStringFailureFirst);
    after = ShownSubPages();
    host.EndSession();
  });
  ASSERT_EQ(host.RunSession(), EFI_SUCCESS);
  EXPECT_EQ(offered, Only(kNetPageNewestFile));
  EXPECT_TRUE(labelHiddenWhenOffered);
  EXPECT_EQ(boxCallsInTheHandler, 0u) << "the download waits until the event that took OK is delivered";
  // Exactly one opening and one closing, in that order: the box must be taken down even though the
  // download fails.
  EXPECT_EQ(gBoxOperations, (std::vector<UINT8>{kProgressBoxOpen, kProgressBoxClose}));
  EXPECT_EQ(failure, "File not found!") << "a failed download ends on the failure sub-page";
  EXPECT_EQ(after, Only(kNetPageFailure));
  const std::string texts = ReadText(gStartShot + ".texts.jsonl");
  for (const char* text : {"Note", "Latest BIOS file:", "K720.zip", "Downloading, please wait\u2026"})
    EXPECT_NE(texts.find(text), std::string::npos) << text << " is not on the screen as the download starts";
  EXPECT_EQ(texts.find("DHCP"), std::string::npos);
  const Shot shot = ReadShot(gStartShot + ".png");
  ASSERT_EQ(shot.width, 1024u);
  // The label's line (y 124 + 68 .. + 32, above the progress box's band) holds its text's pixels
  // over the panel.
  size_t inked = 0;
  // Each differing pixel adds 1 over an area of 32 rows by 284 columns, 9088 pixels. An empty
  // label line would count 0.
  for (int32_t y = 192; y < 224; ++y)
    for (int32_t x = 216; x < 500; ++x) inked += shot.At(x, y) != 0x1C2C44;
  EXPECT_GT(inked, 100u) << "the label is drawn";
  // With the path empty, a later call of ShootAtTheBox would record the operation but write no
  // files.
  gStartShot.clear();
  EXPECT_TRUE(host.Stop());
}

}  // namespace
