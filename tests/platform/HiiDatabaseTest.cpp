// HII Database through the service tables: package lists, export, listing and notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "tools/lib/StringPackageBuilder.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/HiiDatabase.h"

namespace {

// Adding a list whose GUID the database already holds is refused, so a test that needs several
// lists at once takes A, B and C. A GUID can be used again once its list has been removed.
constexpr EFI_GUID kListA = {0x1111A1A1, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kListB = {0x2222B2B2, 0x0002, 0x4002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kListC = {0x3333C3C3, 0x0003, 0x4003, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSetA = {0xAAAA0001, 0x0001, 0x4001, {9, 9, 9, 9, 9, 9, 9, 1}};
constexpr EFI_GUID kFormSetB = {0xAAAA0002, 0x0002, 0x4002, {9, 9, 9, 9, 9, 9, 9, 2}};
// Two GUIDs for packages of the same type, EFI_HII_PACKAGE_TYPE_GUID, so that tests can tell a
// match on the package type from a match on the GUID inside it.
constexpr EFI_GUID kGuidKind = {0xBBBB0001, 0x0001, 0x4001, {7, 7, 7, 7, 7, 7, 7, 7}};
constexpr EFI_GUID kOtherKind = {0xBBBB0002, 0x0002, 0x4002, {7, 7, 7, 7, 7, 7, 7, 7}};

// The title ID goes into both the form set and its form, so Forms(kFormSetA, 1) and
// Forms(kFormSetA, 7) give packages of the same kind with different bytes. The update test relies
// on that to tell old from new.
tools::Bytes Forms(const EFI_GUID& formSet, EFI_STRING_ID title) {
  tools::IfrBuilder ifr;
  // The first End closes the form and the second closes the form set; the two scopes must be
  // closed in that order.
  ifr.FormSet(formSet, title, 2).Form(1, title).Subtitle(3, 0).End().End();
  return ifr.FormsPackage();
}

// String 1 varies per test, while string 2 is fixed because Forms() passes 2 to each form set it
// builds.
tools::Bytes Strings(const char* language, const std::u16string& first) {
  return tools::StringPackageBuilder(language).Set(1, first).Set(2, u"Help").Package();
}

// Builds header, GUID, then data. The first 4 bytes are a placeholder, since the header holds the
// package length and that is known only after the data is in: three data bytes give 4 + 16 + 3 =
// 23.
tools::Bytes GuidPackage(const EFI_GUID& kind, std::vector<uint8_t> data) {
  tools::Bytes package(4);
  tools::PutGuid(package, kind);
  tools::PutBytes(package, data);
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(package.size()), EFI_HII_PACKAGE_TYPE_GUID);
  return package;
}

// Only reinterprets the bytes, without a copy or a length check, so the vector must outlive the
// pointer. Malformed lists can be passed through it for the same reason.
const EFI_HII_PACKAGE_LIST_HEADER* AsList(const tools::Bytes& bytes) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data());
}

// What the registered functions saw: notify type, package type, package bytes and the list as
// exported from inside the call.
struct Seen {
  EFI_HII_DATABASE_NOTIFY_TYPE notifyType;
  UINT8 packageType;
  EFI_HII_HANDLE handle;
  tools::Bytes package;
  // Filled only when the export inside the call succeeded; otherwise it stays empty and
  // exportStatus tells why.
  tools::Bytes exported;
  EFI_STATUS exportStatus;
  // Keeps only whether a GUID pointer came with the call, which is expected for GUID packages and
  // not for forms.
  bool hadGuid;
};

// The notify function has no context argument, so the protocol it must call and the results it
// collects are reached through one global.
struct Recorder {
  const EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  std::vector<Seen> seen;
};
Recorder gRecorder;

// Runs inside the database call that changes a list. It copies what it was given, calls back into
// the database to export the same list, and appends one Seen, so the order of gRecorder.seen is
// the order of the notifications.
EFI_STATUS EFIAPI RecordNotify(UINT8 PackageType, const EFI_GUID* PackageGuid, const EFI_HII_PACKAGE_HEADER* Package,
                               EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  Seen s{NotifyType, PackageType, Handle, {}, {}, EFI_SUCCESS, PackageGuid != nullptr};
  // The length comes from the package's own header. The bytes are copied so that a test can
  // compare them after the database call has returned.
  s.package.assign(reinterpret_cast<const uint8_t*>(Package),
                   reinterpret_cast<const uint8_t*>(Package) + HiiPackageLength(Package));
  // Export the list from inside the notification, as the forms engine does: a short buffer first.
  UINTN size = 10;
  // Ten bytes cannot hold even the 20-byte list header, so the first export of an existing list
  // has to report EFI_BUFFER_TOO_SMALL.
  std::vector<uint8_t> buffer(size);
  s.exportStatus = gRecorder.db->ExportPackageLists(gRecorder.db, Handle, &size,
                                                    reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data()));
  // By now size holds the number of bytes needed, so the second call gets a buffer that fits. Any
  // other status is recorded as it is.
  if (s.exportStatus == EFI_BUFFER_TOO_SMALL) {
    buffer.resize(size);
    s.exportStatus = gRecorder.db->ExportPackageLists(gRecorder.db, Handle, &size,
                                                      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data()));
  }
  if (s.exportStatus == EFI_SUCCESS) s.exported.assign(buffer.begin(), buffer.begin() + size);
  gRecorder.seen.push_back(std::move(s));
  return EFI_SUCCESS;
}

class HiiDatabaseTest : public ::testing::Test {
 protected:
  // The platform must be running before the protocol can be located. The recorder is global and
  // outlives a test, so it is emptied here and given the new protocol pointer before a test
  // registers RecordNotify.
  void SetUp() override {
    hosted::PlatformStart(hosted::PlatformOptions());
    void* found = nullptr;
    ASSERT_EQ(hosted::BootServices()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &found), EFI_SUCCESS);
    db = static_cast<EFI_HII_DATABASE_PROTOCOL*>(found);
    gRecorder = Recorder();
    gRecorder.db = db;
  }
  void TearDown() override { hosted::PlatformStop(); }

  // A failed add is reported as a test failure but does not stop the test; the caller then gets
  // whatever handle the call left, which starts as null.
  EFI_HII_HANDLE Add(const tools::Bytes& list, EFI_HANDLE driver = nullptr) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(db->NewPackageList(db, AsList(list), driver, &handle), EFI_SUCCESS);
    return handle;
  }

  // Asks for the size with a null buffer, then exports into exactly that many bytes, so comparing
  // vectors also compares lengths. A null handle exports all the lists.
  EFI_STATUS Export(EFI_HII_HANDLE handle, tools::Bytes* out) {
    UINTN size = 0;
    EFI_STATUS status = db->ExportPackageLists(db, handle, &size, nullptr);
    // An error such as EFI_NOT_FOUND goes straight back to the caller and leaves out unchanged.
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    out->assign(size, 0);
    return db->ExportPackageLists(db, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out->data()));
  }

  // Uses the same two steps as Export(). When nothing matches, the first call already gives the
  // final status and the result is empty.
  std::vector<EFI_HII_HANDLE> List(UINT8 type, const EFI_GUID* guid, EFI_STATUS* status) {
    UINTN length = 0;
    *status = db->ListPackageLists(db, type, guid, &length, nullptr);
    if (*status != EFI_BUFFER_TOO_SMALL) return {};
    // The length is counted in bytes, not handles: three handles of 8 bytes are reported as 24.
    std::vector<EFI_HII_HANDLE> handles(length / sizeof(EFI_HII_HANDLE));
    *status = db->ListPackageLists(db, type, guid, &length, handles.data());
    return handles;
  }

  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
};

TEST_F(HiiDatabaseTest, NewPackageListStatuses) {
  tools::Bytes good = tools::PackageListBuilder(kListA).Add(Forms(kFormSetA, 1)).Build();
  // Keeps just the list header: 16 bytes of GUID and the 4-byte length.
  tools::Bytes shortHeader(good.begin(), good.begin() + 20);
  // Offset 16 is the length field behind the GUID. A value of 19 is one less than the header
  // itself takes.
  tools::PatchU32(shortHeader, 16, 19);
  tools::Bytes pastEnd = good;
  // Taking off 8 drops the 4-byte END package and the last 4 bytes of the forms package. Taking
  // off only 4 would leave a list without END, which the export test shows is accepted.
  tools::PatchU32(pastEnd, 16, static_cast<uint32_t>(good.size() - 8));  // the forms package runs past the list
  // The first three bytes are the package length, low byte first, so this package claims 2 bytes
  // although its header takes 4.
  tools::Bytes tinyPackage = tools::PackageListBuilder(kListB).AddRaw({2, 0, 0, EFI_HII_PACKAGE_FORMS}).Build();
  tools::Bytes brokenStrings =
      tools::PackageListBuilder(kListC)
          .AddRaw([] {
            tools::Bytes p = Strings("en-US", u"x");
            p.back() = EFI_HII_SIBT_SKIP2;  // in place of the END block, a SKIP2 whose count runs past the package
            p.push_back(5);
            // The header is written again so that the package length covers the added byte. The
            // package then fits its list, and only the string block inside it is wrong: SKIP2
            // needs a two-byte count and just one byte follows.
            SetHiiPackageHeader(p.data(), static_cast<UINT32>(p.size()), EFI_HII_PACKAGE_STRINGS);
            return p;
          }())
          .Build();
  // The length of 8 is true to the data, but leaves 4 bytes after the header where a GUID needs
  // 16.
  tools::Bytes shortGuid =
      tools::PackageListBuilder(kListC).AddRaw({8, 0, 0, EFI_HII_PACKAGE_TYPE_GUID, 1, 2, 3, 4}).Build();

  // The rows share one database and run in order: the second row is refused because the first has
  // already stored the list with that GUID.
  struct Case {
    const char* name;
    const tools::Bytes* list;
    bool nullHandle;
    EFI_STATUS expected;
  } cases[] = {
      {"good", &good, false, EFI_SUCCESS},
      {"same GUID again", &good, false, EFI_INVALID_PARAMETER},
      {"no handle out", &good, true, EFI_INVALID_PARAMETER},
      {"list shorter than its header", &shortHeader, false, EFI_INVALID_PARAMETER},
      {"package past the list", &pastEnd, false, EFI_INVALID_PARAMETER},
      {"package shorter than its header", &tinyPackage, false, EFI_INVALID_PARAMETER},
      {"string blocks past the package", &brokenStrings, false, EFI_INVALID_PARAMETER},
      {"GUID package without its GUID", &shortGuid, false, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(db->NewPackageList(db, AsList(*c.list), nullptr, c.nullHandle ? nullptr : &handle), c.expected) << c.name;
  }
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(db->NewPackageList(db, nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
}

// Each round adds the same two GUIDs again after their removal, so a database that derived handles
// from the GUID, or gave a freed one out again, would fail here.
TEST_F(HiiDatabaseTest, HandlesAvoidTheDriverMarkersAndAreNotReused) {
  std::vector<EFI_HII_HANDLE> seen;
  for (int round = 0; round < 3; ++round) {
    EFI_HII_HANDLE a = Add(tools::PackageListBuilder(kListA).Add(Forms(kFormSetA, 1)).Build());
    // This list has no package added to it, which shows that such a list is accepted and gets a
    // handle of its own.
    EFI_HII_HANDLE b = Add(tools::PackageListBuilder(kListB).Build());
    for (EFI_HII_HANDLE h : {a, b}) {
      auto value = reinterpret_cast<uintptr_t>(h);
      // Null, 0xFFFF and all bits set are the values a handle must not take. Null, for one, means
      // all lists when passed to an export.
      EXPECT_NE(value, 0u);
      EXPECT_NE(value, 0xFFFFu);
      EXPECT_NE(value, ~uintptr_t(0));
      // The vector is never cleared, so b is compared with a of its own round as well as with the
      // handles of earlier rounds; in the end six handles are pairwise different.
      for (EFI_HII_HANDLE old : seen) EXPECT_NE(old, h);
      seen.push_back(h);
    }
    EXPECT_EQ(db->RemovePackageList(db, a), EFI_SUCCESS);
    EXPECT_EQ(db->RemovePackageList(db, b), EFI_SUCCESS);
    // A removed handle stays unknown, and a second removal reports that instead of doing nothing
    // quietly.
    EXPECT_EQ(db->RemovePackageList(db, a), EFI_NOT_FOUND);
  }
}

TEST_F(HiiDatabaseTest, ExportIsByteExactForOneListAndForAll) {
  // The GUID package stands between two string packages, so an export that grouped packages by
  // type would not give the same bytes.
  tools::Bytes first = tools::PackageListBuilder(kListA)
                           .Add(Forms(kFormSetA, 1))
                           .Add(Strings("en-US", u"Main"))
                           .Add(GuidPackage(kGuidKind, {1, 2, 3}))
                           .Add(Strings("fr-FR", u"Principal"))
                           .Build();
  tools::Bytes second = tools::PackageListBuilder(kListB).Add(Forms(kFormSetB, 5)).Build();
  EFI_HII_HANDLE a = Add(first);
  EFI_HII_HANDLE b = Add(second);

  tools::Bytes exported;
  ASSERT_EQ(Export(a, &exported), EFI_SUCCESS);
  EXPECT_EQ(exported, first);
  ASSERT_EQ(Export(b, &exported), EFI_SUCCESS);
  EXPECT_EQ(exported, second);
  // An export of all lists is the single lists one after the other in creation order, each with
  // its own header and END package, and nothing in between.
  tools::Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(Export(nullptr, &exported), EFI_SUCCESS);
  EXPECT_EQ(exported, both);

  // A list whose END package is missing is exported with one.
  tools::Bytes noEnd = tools::PackageListBuilder(kListC).Add(Forms(kFormSetB, 7)).Build();
  noEnd.resize(noEnd.size() - 4);
  // The length must shrink with the data; otherwise the list would claim 4 bytes it does not have,
  // and the missing END would no longer be the only difference.
  tools::PatchU32(noEnd, 16, static_cast<uint32_t>(noEnd.size()));
  ASSERT_EQ(Export(Add(noEnd), &exported), EFI_SUCCESS);
  // The expected list is 4 bytes longer than the one added, in its length field too.
  EXPECT_EQ(exported, tools::PackageListBuilder(kListC).Add(Forms(kFormSetB, 7)).Build());
}

TEST_F(HiiDatabaseTest, ExportSizeHandshake) {
  tools::Bytes list = tools::PackageListBuilder(kListA).Add(Forms(kFormSetA, 1)).Build();
  EFI_HII_HANDLE handle = Add(list);
  // Eight spare bytes with a known pattern show whether an export writes beyond the list.
  std::vector<uint8_t> buffer(list.size() + 8, 0xEE);
  auto* out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(buffer.data());
  struct Case {
    const char* name;
    EFI_HII_HANDLE handle;
    UINTN size;
    bool buffer;
    bool nullSize;
    EFI_STATUS expected;
    // Expected size after the call. A short buffer raises it to the full size and a larger one
    // lowers it to the bytes used, while the rows with other errors leave it as it was.
    UINTN sizeAfter;
  } cases[] = {
      {"size query", handle, 0, false, false, EFI_BUFFER_TOO_SMALL, list.size()},
      {"ten bytes", handle, 10, true, false, EFI_BUFFER_TOO_SMALL, list.size()},
      {"one short", handle, list.size() - 1, true, false, EFI_BUFFER_TOO_SMALL, list.size()},
      {"exact", handle, list.size(), true, false, EFI_SUCCESS, list.size()},
      {"larger", handle, list.size() + 8, true, false, EFI_SUCCESS, list.size()},
      {"size without buffer", handle, 10, false, false, EFI_INVALID_PARAMETER, 10},
      {"no size", handle, 0, true, true, EFI_INVALID_PARAMETER, 0},
      {"unknown handle", reinterpret_cast<EFI_HII_HANDLE>(0x1234560), 100, true, false, EFI_NOT_FOUND, 100},
  };
  for (const Case& c : cases) {
    // In the row without a size pointer this variable is not passed at all, so it simply keeps its
    // 0.
    UINTN size = c.size;
    EXPECT_EQ(db->ExportPackageLists(db, c.handle, c.nullSize ? nullptr : &size, c.buffer ? out : nullptr), c.expected)
        << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
  }
  // The row with eight bytes too many allowed a write here, so the unchanged pattern shows that
  // the export stops at the end of the list and does not fill the buffer.
  EXPECT_EQ(buffer[list.size()], 0xEE) << "nothing written past the list";
}

TEST_F(HiiDatabaseTest, ListsInCreationOrderWithFilters) {
  // The three lists overlap in their package types: a has forms and strings, b has strings and a
  // GUID package, c has only forms. Each filter below therefore picks a different subset.
  EFI_HII_HANDLE a =
      Add(tools::PackageListBuilder(kListA).Add(Forms(kFormSetA, 1)).Add(Strings("en-US", u"A")).Build());
  EFI_HII_HANDLE b =
      Add(tools::PackageListBuilder(kListB).Add(Strings("en-US", u"B")).Add(GuidPackage(kGuidKind, {1})).Build());
  EFI_HII_HANDLE c = Add(tools::PackageListBuilder(kListC).Add(Forms(kFormSetB, 1)).Build());

  struct Case {
    const char* name;
    UINT8 type;
    const EFI_GUID* guid;
    EFI_STATUS expected;
    // The order counts in the comparison: handles are expected in the order in which the lists
    // were added.
    std::vector<EFI_HII_HANDLE> handles;
  } cases[] = {
      {"all", EFI_HII_PACKAGE_TYPE_ALL, nullptr, EFI_SUCCESS, {a, b, c}},
      {"forms", EFI_HII_PACKAGE_FORMS, nullptr, EFI_SUCCESS, {a, c}},
      {"strings", EFI_HII_PACKAGE_STRINGS, nullptr, EFI_SUCCESS, {a, b}},
      {"GUID kind", EFI_HII_PACKAGE_TYPE_GUID, &kGuidKind, EFI_SUCCESS, {b}},
      {"other GUID kind", EFI_HII_PACKAGE_TYPE_GUID, &kOtherKind, EFI_NOT_FOUND, {}},
      {"fonts", EFI_HII_PACKAGE_FONTS, nullptr, EFI_NOT_FOUND, {}},
      {"GUID type without GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, EFI_INVALID_PARAMETER, {}},
      {"GUID with another type", EFI_HII_PACKAGE_FORMS, &kGuidKind, EFI_INVALID_PARAMETER, {}},
  };
  for (const Case& k : cases) {
    EFI_STATUS status;
    std::vector<EFI_HII_HANDLE> handles = List(k.type, k.guid, &status);
    EXPECT_EQ(status, k.expected) << k.name;
    EXPECT_EQ(handles, k.handles) << k.name;
  }

  // The size handshake in bytes, and the argument checks.
  UINTN length = sizeof(EFI_HII_HANDLE);
  // There is room for three handles, but length admits only one. The first slot staying null shows
  // that a short buffer gets no partial result.
  EFI_HII_HANDLE one[3] = {};
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, one), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(one[0], nullptr);
  // A null buffer is accepted only as a size query with length 0, as List() does it. With a length
  // above 0 it is an argument error.
  length = 8;
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, one), EFI_INVALID_PARAMETER);

  // The new list reuses the GUID of b but is listed last, so neither the GUID nor the freed place
  // decides the order.
  ASSERT_EQ(db->RemovePackageList(db, b), EFI_SUCCESS);
  EFI_HII_HANDLE d = Add(tools::PackageListBuilder(kListB).Add(Forms(kFormSetB, 9)).Build());
  EFI_STATUS status;
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &status), (std::vector<EFI_HII_HANDLE>{a, c, d}));
}

TEST_F(HiiDatabaseTest, NewPackNotifyCanExportTheListItIsToldAbout) {
  EFI_HANDLE registration = nullptr;
  // Asks for forms packages only, and only for those that arrive with a new list.
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &registration),
            EFI_SUCCESS);
  tools::Bytes forms = Forms(kFormSetA, 1);
  tools::Bytes list = tools::PackageListBuilder(kListA).Add(Strings("en-US", u"A")).Add(forms).Build();
  EFI_HII_HANDLE handle = Add(list);
  Add(tools::PackageListBuilder(kListB).Add(Strings("en-US", u"B")).Build());  // no FORMS package: no call

  ASSERT_EQ(gRecorder.seen.size(), 1u);
  const Seen& s = gRecorder.seen[0];
  EXPECT_EQ(s.notifyType, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  EXPECT_EQ(s.packageType, EFI_HII_PACKAGE_FORMS);
  // The handle is already valid during the notification, and it is the same one that Add()
  // returned for this list.
  EXPECT_EQ(s.handle, handle);
  EXPECT_FALSE(s.hadGuid);
  EXPECT_EQ(s.package, forms);
  EXPECT_EQ(s.exportStatus, EFI_SUCCESS);
  // The export holds the strings package too, so the whole list is in the database before the
  // notification is sent.
  EXPECT_EQ(s.exported, list);

  ASSERT_EQ(db->UnregisterPackageNotify(db, registration), EFI_SUCCESS);
  EXPECT_EQ(db->UnregisterPackageNotify(db, registration), EFI_NOT_FOUND);
  // This list has a forms package and would have caused a call before; the count staying at 1
  // shows that unregistering took effect.
  Add(tools::PackageListBuilder(kListC).Add(Forms(kFormSetB, 2)).Build());
  EXPECT_EQ(gRecorder.seen.size(), 1u);
}

TEST_F(HiiDatabaseTest, UpdateReplacesPackagesOfTheSameKindWithRemoveAndAddNotifications) {
  EFI_HANDLE registration = nullptr;
  // Notify types are bits, so one registration can cover removal and addition. NEW_PACK is left
  // out, which is why adding the list below makes no call.
  ASSERT_EQ(
      db->RegisterPackageNotify(db, EFI_HII_PACKAGE_FORMS, nullptr, RecordNotify,
                                EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK, &registration),
      EFI_SUCCESS);
  tools::Bytes oldForms = Forms(kFormSetA, 1);
  tools::Bytes newForms = Forms(kFormSetA, 7);
  tools::Bytes en = Strings("en-US", u"A");
  tools::Bytes guidPackage = GuidPackage(kGuidKind, {4, 5});
  EFI_HII_HANDLE handle = Add(tools::PackageListBuilder(kListA).Add(oldForms).Add(en).Add(guidPackage).Build());
  EXPECT_TRUE(gRecorder.seen.empty()) << "NEW_PACK was not asked for";

  // The update carries the GUID of list B, but the stored list keeps its own. Its forms package
  // has a counterpart in the list; the kOtherKind package has none, as GUID packages count as the
  // same kind only if their GUIDs match.
  tools::Bytes update = tools::PackageListBuilder(kListB).Add(newForms).Add(GuidPackage(kOtherKind, {6})).Build();
  ASSERT_EQ(db->UpdatePackageList(db, handle, AsList(update)), EFI_SUCCESS);

  tools::Bytes before = tools::PackageListBuilder(kListA).Add(oldForms).Add(en).Add(guidPackage).Build();
  // New forms take the place of the old ones, the strings and the kGuidKind package stay
  // untouched, and the kOtherKind package is appended at the end.
  tools::Bytes after = tools::PackageListBuilder(kListA)
                           .Add(newForms)
                           .Add(en)
                           .Add(guidPackage)
                           .Add(GuidPackage(kOtherKind, {6}))
                           .Build();
  // The added GUID package causes no call, since the registration is for forms. That leaves one
  // removal and one addition, in this order.
  ASSERT_EQ(gRecorder.seen.size(), 2u);
  EXPECT_EQ(gRecorder.seen[0].notifyType, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  EXPECT_EQ(gRecorder.seen[0].package, oldForms);
  EXPECT_EQ(gRecorder.seen[0].exported, before) << "the list is whole while its removal is told";
  EXPECT_EQ(gRecorder.seen[1].notifyType, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  EXPECT_EQ(gRecorder.seen[1].package, newForms);
  // The kOtherKind package is already in this export, so the addition is told only once the
  // complete update is in place.
  EXPECT_EQ(gRecorder.seen[1].exported, after);
  tools::Bytes exported;
  ASSERT_EQ(Export(handle, &exported), EFI_SUCCESS);
  EXPECT_EQ(exported, after);

  gRecorder.seen.clear();
  // Removing a whole list also tells REMOVE_PACK for its forms package, and the list can still be
  // exported at that moment.
  ASSERT_EQ(db->RemovePackageList(db, handle), EFI_SUCCESS);
  ASSERT_EQ(gRecorder.seen.size(), 1u);
  EXPECT_EQ(gRecorder.seen[0].notifyType, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  EXPECT_EQ(gRecorder.seen[0].package, newForms);
  EXPECT_EQ(gRecorder.seen[0].exportStatus, EFI_SUCCESS);

  EXPECT_EQ(db->UpdatePackageList(db, handle, AsList(update)), EFI_NOT_FOUND);
  // The handle is gone here as well, yet the status is about the null list, so the arguments are
  // checked before the handle is looked up.
  EXPECT_EQ(db->UpdatePackageList(db, handle, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabaseTest, GuidNotificationsMatchTheirKind) {
  EFI_HANDLE registration = nullptr;
  ASSERT_EQ(db->RegisterPackageNotify(db, EFI_HII_PACKAGE_TYPE_GUID, &kGuidKind, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &registration),
            EFI_SUCCESS);
  // The package of the other kind comes first, so a match on the type alone would record two
  // calls, and the wrong one first.
  Add(tools::PackageListBuilder(kListA).Add(GuidPackage(kOtherKind, {1})).Add(GuidPackage(kGuidKind, {2})).Build());
  ASSERT_EQ(gRecorder.seen.size(), 1u);
  EXPECT_TRUE(gRecorder.seen[0].hadGuid);
  EXPECT_EQ(gRecorder.seen[0].package, GuidPackage(kGuidKind, {2}));
}

TEST_F(HiiDatabaseTest, RegisterNotifyStatuses) {
  struct Case {
    const char* name;
    UINT8 type;
    const EFI_GUID* guid;
    bool function;
    // Taken as a bit mask. The value 1 in the rows is NEW_PACK, while 0x10 lies above the defined
    // bits and 0 asks for nothing.
    EFI_HII_DATABASE_NOTIFY_TYPE notifyType;
    bool handleOut;
    EFI_STATUS expected;
  } cases[] = {
      {"forms, new", EFI_HII_PACKAGE_FORMS, nullptr, true, EFI_HII_DATABASE_NOTIFY_NEW_PACK, true, EFI_SUCCESS},
      {"GUID kind", EFI_HII_PACKAGE_TYPE_GUID, &kGuidKind, true, EFI_HII_DATABASE_NOTIFY_ADD_PACK, true, EFI_SUCCESS},
      {"GUID type without GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, true, 1, true, EFI_INVALID_PARAMETER},
      {"GUID with forms", EFI_HII_PACKAGE_FORMS, &kGuidKind, true, 1, true, EFI_INVALID_PARAMETER},
      {"no function", EFI_HII_PACKAGE_FORMS, nullptr, false, 1, true, EFI_INVALID_PARAMETER},
      {"no notify type", EFI_HII_PACKAGE_FORMS, nullptr, true, 0, true, EFI_INVALID_PARAMETER},
      {"unknown notify type", EFI_HII_PACKAGE_FORMS, nullptr, true, 0x10, true, EFI_INVALID_PARAMETER},
      {"no handle out", EFI_HII_PACKAGE_FORMS, nullptr, true, 1, false, EFI_INVALID_PARAMETER},
  };
  std::vector<EFI_HANDLE> handles;
  for (const Case& c : cases) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(db->RegisterPackageNotify(db, c.type, c.guid, c.function ? RecordNotify : nullptr, c.notifyType,
                                        c.handleOut ? &handle : nullptr),
              c.expected)
        << c.name;
    // Both successful registrations use the same function, so the distinct handles show that a
    // handle names a registration and not the function.
    if (c.expected == EFI_SUCCESS) {
      EXPECT_NE(handle, nullptr);
      for (EFI_HANDLE other : handles) EXPECT_NE(other, handle);
      handles.push_back(handle);
    }
  }
}

TEST_F(HiiDatabaseTest, PackageListHandleGivesTheDriverHandle) {
  // The address of a local gives a unique non-null value for a driver handle; the test only
  // compares it.
  int driverObject = 0;
  EFI_HANDLE driver = &driverObject;
  EFI_HII_HANDLE withDriver = Add(tools::PackageListBuilder(kListA).Add(Forms(kFormSetA, 1)).Build(), driver);
  EFI_HII_HANDLE without = Add(tools::PackageListBuilder(kListB).Build());
  EFI_HANDLE out = nullptr;
  EXPECT_EQ(db->GetPackageListHandle(db, withDriver, &out), EFI_SUCCESS);
  EXPECT_EQ(out, driver);
  // The variable still holds the driver from the call before, so finding null afterwards shows
  // that the database wrote it for a list added without a driver.
  EXPECT_EQ(db->GetPackageListHandle(db, without, &out), EFI_SUCCESS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(db->GetPackageListHandle(db, withDriver, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(db->RemovePackageList(db, withDriver), EFI_SUCCESS);
  EXPECT_EQ(db->GetPackageListHandle(db, withDriver, &out), EFI_NOT_FOUND);
}

TEST_F(HiiDatabaseTest, NoKeyboardLayouts) {
  UINT16 length = 0;
  // A length of 0 with no buffer would be a size query if there were layouts. With none, the
  // answer is EFI_NOT_FOUND and not EFI_BUFFER_TOO_SMALL.
  EXPECT_EQ(db->FindKeyboardLayouts(db, &length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db->GetKeyboardLayout(db, &kGuidKind, &length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(db->SetKeyboardLayout(db, &kGuidKind), EFI_NOT_FOUND);
}

}  // namespace
