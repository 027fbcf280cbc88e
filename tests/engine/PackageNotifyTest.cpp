// The queue of HII package notifications and its coalescing: sequences of notifications as the
// HII database sends them, for package lists the forms model knows and for ones it does not, and
// the nodes left for the drain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineServices.h"
#include "board/forms/FormDrivers.h"
#include "engine/ifr/InitialParse.h"
#include "engine/model/FormsModel.h"
#include "engine/model/PackageNotify.h"
#include "platform/Platform.h"
#include "sim/Machine.h"
#include "tests/support/DriverBoot.h"

namespace {

namespace forms = board::forms;

// A notification: its type letter (N new, R removed, A added) and its list (a, b: lists the forms
// model parsed; u: a list it never saw).
struct Note {
  char type;
  char list;
};

// Boots the demo driver and parses its form packages before each test, so that lists a and b are
// known to the forms model while u is not. The tests feed notifications in through Queue and read
// the result back as text through Left.
class CoalesceTest : public driverboot::DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    hosted::RunBoot([&] {
      ASSERT_EQ(sim::StartDriver("demo").status, EFI_SUCCESS);
      ASSERT_EQ(ParseAllFormPackages(), EFI_SUCCESS);
    });
  }

  EFI_HII_HANDLE List(char name) const {
    switch (name) {
      case 'a': return forms::HiiHandle(forms::Driver::Recorder);
      case 'b': return forms::HiiHandle(forms::Driver::Lighting);
      default: return reinterpret_cast<EFI_HII_HANDLE>(0x7E570000);  // no package list has it
    }
  }
  // The reverse of List. An unexpected handle becomes '?', so it fails the text comparison instead
  // of passing unnoticed.
  char NameOf(EFI_HII_HANDLE handle) const {
    for (char name : {'a', 'b', 'u'})
      if (List(name) == handle) return name;
    return '?';
  }

  static EFI_HII_DATABASE_NOTIFY_TYPE TypeOf(char type) {
    // Letters other than N and R count as an addition.
    return type == 'N'   ? EFI_HII_DATABASE_NOTIFY_NEW_PACK
           : type == 'R' ? EFI_HII_DATABASE_NOTIFY_REMOVE_PACK
                         : EFI_HII_DATABASE_NOTIFY_ADD_PACK;
  }

  // Sends the notes in order, oldest first, each without a package. A failed assertion returns
  // from this helper only; the calling test goes on.
  void Queue(const std::vector<Note>& notes) {
    for (const Note& note : notes) {
      ASSERT_EQ(OnFormPackageNotify(EFI_HII_PACKAGE_FORMS, nullptr, nullptr, List(note.list), TypeOf(note.type)),
                EFI_SUCCESS);
    }
  }

  // The queue from the oldest node on, as "Ra Aa".
  std::string Left() const {
    std::string text;
    // Previous leads from an older node to the next newer one, so the walk starts at Oldest. The
    // queue pointer can still be null, which reads as an empty text.
    for (PackageNotifyNode* node = PackageNotifyQueue ? PackageNotifyQueue->Oldest : nullptr; node;
         node = node->Previous) {
      char type = node->NotifyType == EFI_HII_DATABASE_NOTIFY_NEW_PACK      ? 'N'
                  : node->NotifyType == EFI_HII_DATABASE_NOTIFY_REMOVE_PACK ? 'R'
                                                                            : 'A';
      if (!text.empty()) text += ' ';
      text += type;
      text += NameOf(node->HiiHandle);
    }
    return text;
  }
};

TEST_F(CoalesceTest, SequencesLeaveWhatTheDrainIsToApply) {
  struct Case {
    const char* what;
    std::vector<Note> notes;
    // The nodes expected after coalescing, oldest first, in the form Left gives.
    const char* left;
  } cases[] = {
      {"an update keeps its removal and its addition", {{'R', 'a'}, {'A', 'a'}}, "Ra Aa"},
      {"two additions to one list are applied once", {{'A', 'a'}, {'A', 'a'}}, "Aa"},
      {"two updates are one", {{'R', 'a'}, {'A', 'a'}, {'R', 'a'}, {'A', 'a'}}, "Ra Aa"},
      {"a removal after an addition is all that is left", {{'A', 'a'}, {'R', 'a'}}, "Ra"},
      {"an update then a removal", {{'R', 'a'}, {'A', 'a'}, {'R', 'a'}}, "Ra"},
      {"lists of their own stay apart", {{'R', 'a'}, {'R', 'b'}, {'A', 'b'}}, "Ra Rb Ab"},
      {"another list between an update's halves", {{'R', 'a'}, {'A', 'b'}, {'A', 'a'}}, "Ra Ab Aa"},
      {"a removal of a list never parsed does nothing", {{'R', 'u'}}, ""},
      {"an addition to a list never parsed does nothing", {{'A', 'u'}}, ""},
      {"a new list is kept", {{'N', 'u'}}, "Nu"},
      {"a new list removed before the drain leaves nothing", {{'N', 'u'}, {'R', 'u'}}, ""},
      {"a new list updated before the drain is one new list", {{'N', 'u'}, {'R', 'u'}, {'A', 'u'}}, "Nu"},
      {"a new list between an update's halves", {{'R', 'a'}, {'N', 'u'}, {'A', 'a'}}, "Ra Nu Aa"},
  };
  for (const Case& c : cases) {
    hosted::RunBoot([&] {
      Queue(c.notes);
      EXPECT_EQ(CoalescePackageNotifications(), EFI_SUCCESS);
      EXPECT_EQ(Left(), c.left) << c.what;
      // Each node takes two letters and a space, except that the last has no space. "Ra Aa" has 5
      // characters, and (5 + 1) / 3 gives 2 nodes.
      EXPECT_EQ(PackageNotifyQueue->Count, std::string(c.left).empty() ? 0u : (std::string(c.left).size() + 1) / 3)
          << c.what;
      // Nodes left by this case would otherwise be coalesced with those of the next.
      DropPackageNotifications();
    });
  }
}

TEST_F(CoalesceTest, ANewListUpdatedBeforeTheDrainKeepsTheUpdatedPackage) {
  hosted::RunBoot([&] {
    // The list has to be gone first, so that adding it again is reported as a new list. The
    // notification of this removal is dropped, as it is not part of the sequence under test.
    ASSERT_EQ(forms::DynamicRemoveList(), EFI_SUCCESS);
    DropPackageNotifications();
    ASSERT_EQ(forms::DynamicAddList(), EFI_SUCCESS);  // NEW_PACK, with one item
    ASSERT_EQ(forms::DynamicAddItem(), EFI_SUCCESS);  // REMOVE_PACK and ADD_PACK, with two
    ASSERT_EQ(CoalescePackageNotifications(), EFI_SUCCESS);
    // The new list, its removal and its addition collapse into a single node. That node has to
    // carry the package with two items, not the one it was first queued with.
    ASSERT_EQ(PackageNotifyQueue->Count, 1u);
    PackageNotifyNode* node = PackageNotifyQueue->Oldest;
    EXPECT_EQ(node->NotifyType, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
    ASSERT_NE(node->FormPackage, nullptr);
    // The export is the current state of the list and serves as the reference. The buffer belongs
    // to the caller, who frees it below.
    UINT8* exported = ExportFormPackage(forms::HiiHandle(forms::Driver::Dynamic), nullptr);
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(HiiPackageLength(node->FormPackage), HiiPackageLength(exported));
    EXPECT_EQ(std::memcmp(node->FormPackage, exported, HiiPackageLength(exported)), 0);
    PlatformServices.BootServices->FreePool(exported);
  });
}

TEST_F(CoalesceTest, AnUpdateKeepsItsHalvesWhileAnotherRemovalIsPending) {
  hosted::RunBoot([&] {
    // An earlier drain took list b away; its removal is still pending.
    Queue({{'R', 'b'}});
    // The drain consumes the node of list b but leaves the removal pending, with the handle
    // remembered.
    DrainPackageNotifications();
    ASSERT_TRUE(PackageRemovalPending);
    ASSERT_EQ(RemovedPackageHandle, List('b'));
    Queue({{'R', 'a'}, {'A', 'a'}});
    EXPECT_EQ(CoalescePackageNotifications(), EFI_SUCCESS);
    // The pending handle is b, so it must not make the removal of a look already handled: both
    // halves stay.
    EXPECT_EQ(Left(), "Ra Aa");
  });
}

TEST_F(CoalesceTest, UnlinkModesAndAQueueThatWasNeverMade) {
  // No notification has come yet in this test. A null node is refused, and coalescing reports that
  // there is no queue.
  EXPECT_EQ(RemovePackageNotifyNodes(kUnlinkNode, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CoalescePackageNotifications(), EFI_NOT_FOUND);
  hosted::RunBoot([&] {
    Queue({{'R', 'a'}, {'A', 'a'}, {'R', 'b'}, {'A', 'a'}});
    PackageNotifyNode* newest = PackageNotifyQueue->Newest;
    // The queue is Ra Aa Rb Aa. Only the older Aa matches the newest node in both type and list,
    // so it goes and the given node stays.
    EXPECT_EQ(RemovePackageNotifyNodes(kUnlinkOthersLikeNode, nullptr, newest), EFI_SUCCESS);
    EXPECT_EQ(Left(), "Ra Rb Aa");
    // The same call again finds no other match and says so.
    EXPECT_EQ(RemovePackageNotifyNodes(kUnlinkOthersLikeNode, nullptr, newest), EFI_NOT_FOUND);
    // This mode looks at the list alone: Ra goes although its type differs from that of the node
    // kept.
    EXPECT_EQ(RemovePackageNotifyNodes(kUnlinkOthersOfHandle, List('a'), newest), EFI_SUCCESS);
    EXPECT_EQ(Left(), "Rb Aa");
    EXPECT_EQ(RemovePackageNotifyNodes(kUnlinkNode, nullptr, PackageNotifyQueue->Oldest), EFI_SUCCESS);
    EXPECT_EQ(Left(), "Aa");
    // 2 is not one of the unlink modes, so a valid node does not help.
    EXPECT_EQ(RemovePackageNotifyNodes(2, nullptr, newest), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(PackageNotifyBusy);
  });
}

}  // namespace
