// The IFR writer against ops assembled by hand from the standard's byte layout, and its scope
// bookkeeping.
#include "tools/lib/IfrBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "uefi/Guids.h"

namespace {

using tools::Bytes;
using tools::IfrBuilder;
using tools::IfrQuestion;
using tools::IfrValue;

// Writes IFR ops with IfrBuilder and compares them with bytes, lengths and offsets worked out by
// hand. An op starts with its opcode and a second byte that holds the length in the low 7 bits and
// the scope flag in the top bit, which is why 0x80 or a 0x7F mask turns up in many expectations.
// Calls append to one buffer read through Ops(), and the builder counts open scopes in Depth().
// End() closes one scope, and FormsPackage() wraps the buffer only once the count is back to zero.
// The last test uses the calls that deliberately write malformed ops.
const EFI_GUID kSetupFormSet = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
const EFI_GUID kClassA = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
const EFI_GUID kClassB = {0xF22FC20C, 0x8CF4, 0x45EB, {0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}};

// One builder script and the complete output it must give. The script includes its own End() calls
// where it opens a scope, so the closing 0x29, 0x02 pairs are part of the expected bytes.
struct Fixture {
  const char* name;
  std::function<void(IfrBuilder&)> build;
  Bytes expected;
};

TEST(IfrBuilder, MatchesHandAssembledOps) {
  // The second byte of an op can be worked out from its fields. FORM_SET is 23 bytes plus 16 for
  // each class GUID, so one GUID gives 39 = 0x27, and the scope bit makes it 0xA7.
  const Fixture fixtures[] = {
      {"FORM_SET with one class GUID",
       [](IfrBuilder& b) { b.FormSet(kSetupFormSet, 2, 3, {kClassA}).End(); },
       {0x0E, 0xA7,                                                    // op, 39 bytes + scope
        0x4A, 0x10, 0x59, 0x7B, 0x0D, 0xC0, 0x58, 0x41,                // GUID, Data1-3 little-endian
        0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15,                //   Data4 as it stands
        0x02, 0x00, 0x03, 0x00,                                        // title, help
        0x01,                                                          // flags: one class GUID
        0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4B,                // class GUID
        0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E, 0x29, 0x02}},  // END
      {"ONE_OF with two options in scope",
       [](IfrBuilder& b) {
         // A one-byte question stores min, max and step in one byte each, not at the widest size:
         // 13 bytes of common question fields, 1 of flags and 3 of values give 17. Each option is
         // 6 bytes plus its one-byte value. The options must come before End(), since they belong
         // to the question's scope.
         b.OneOf(
              {.prompt = 0x10, .help = 0x11, .questionId = 0x1000, .varStoreId = 1, .varStoreInfo = 4, .flags = 0x04},
              EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 2, 0)
             .OneOfOption(0x12, EFI_IFR_OPTION_DEFAULT, IfrValue::U8(0))
             .OneOfOption(0x13, 0, IfrValue::U8(1))
             .End();
       },
       {0x05, 0x91,                                // op, 17 bytes + scope
        0x10, 0x00, 0x11, 0x00,                    // prompt, help
        0x00, 0x10, 0x01, 0x00, 0x04, 0x00,        // question id, varstore id, offset
        0x04,                                      // question flags: callback
        0x10,                                      // size 1, unsigned decimal
        0x00, 0x02, 0x00,                          // min, max, step
        0x09, 0x07, 0x12, 0x00, 0x10, 0x00, 0x00,  // option: text, default, UINT8, 0
        0x09, 0x07, 0x13, 0x00, 0x00, 0x00, 0x01,  // option: text, -, UINT8, 1
        0x29, 0x02}},
      {"NUMERIC of size 2, hex display",
       [](IfrBuilder& b) {
         // No End() follows, because a NUMERIC opens no scope unless asked, unlike ONE_OF. With
         // two-byte values the op is 14 + 3 * 2 = 20 bytes, or 0x14 with the scope bit clear.
         b.Numeric({.prompt = 0x20, .help = 0x21, .questionId = 0x2000, .varStoreId = 1, .varStoreInfo = 0x10},
                   EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0x0010, 0x1000, 0x0010);
       },
       {0x07, 0x14,  // op, 20 bytes
        0x20, 0x00, 0x21, 0x00, 0x00, 0x20, 0x01, 0x00, 0x10, 0x00, 0x00,
        0x21,                                  // size 2, hex
        0x10, 0x00, 0x00, 0x10, 0x10, 0x00}},  // min, max, step as 16-bit
      {"SUPPRESS_IF with EQ_ID_VAL around a TEXT",
       [](IfrBuilder& b) { b.SuppressIf().EqIdVal(0x1000, 1).Text(0x30, 0x31, 0).End(); },
       {0x0A, 0x82,                                      // SUPPRESS_IF, scope
        0x12, 0x06, 0x00, 0x10, 0x01, 0x00,              // EQ_ID_VAL question 0x1000 == 1
        0x03, 0x08, 0x30, 0x00, 0x31, 0x00, 0x00, 0x00,  // TEXT
        0x29, 0x02}},
      {"REF3 to a form of another formset",
       [](IfrBuilder& b) { b.Ref3({.prompt = 0x40, .help = 0x41, .questionId = 0x4000}, 5, 0x4001, kClassB); },
       {0x0F, 0x21,                                                                    // REF, 33 bytes
        0x40, 0x00, 0x41, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,  // form id
        0x01, 0x40,                                                                    // question id
        0x0C, 0xC2, 0x2F, 0xF2, 0xF4, 0x8C, 0xEB, 0x45,                                // formset GUID
        0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3}},
      {"VARSTORE_EFI with attributes, size and name",
       [](IfrBuilder& b) { b.VarStoreEfi(2, gEfiGlobalVariableGuid, 7, 16, "Setup"); },
       {0x26, 0x20,                                                              // op, 32 bytes
        0x02, 0x00,                                                              // varstore id
        0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,                          // GUID
        0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C, 0x07, 0x00, 0x00, 0x00,  // attributes
        0x10, 0x00,                                                              // size
        'S',  'e',  't',  'u',  'p',  0x00}},
  };
  for (const Fixture& f : fixtures) {
    // A fresh builder for each fixture, since ops pile up in the buffer and would otherwise carry
    // over into the next comparison.
    IfrBuilder b;
    f.build(b);
    // The whole buffer is compared, so a stray byte after the last op fails too. The fixture's
    // name tells which entry of the table broke.
    EXPECT_EQ(b.Ops(), f.expected) << f.name;
  }
}

// Every op's length as the standard lays its fields out; a field left out or added shows here.
struct OpLength {
  const char* name;
  // Must write exactly one op, because the test compares the size of the whole buffer with that
  // op's length.
  std::function<void(IfrBuilder&)> build;
  // Expected first byte of the buffer. Several builder calls share one opcode, as the REF variants
  // do, and are then told apart by length alone.
  UINT8 opCode;
  // Bytes in the op, counting the opcode and length bytes but not any END. The expected value is
  // written without the scope bit.
  size_t length;
};

TEST(IfrBuilder, EveryOpHasItsStandardLength) {
  // The values do not matter to this test, since only opcodes and lengths are compared. The
  // lambdas below capture q and g by reference, so both must outlive the loop that runs them.
  const IfrQuestion q{.prompt = 1, .help = 2, .questionId = 3, .varStoreId = 4, .varStoreInfo = 5, .flags = 0};
  const EFI_GUID g = kClassA;
  const OpLength cases[] = {
      {"FORM_SET no class", [](IfrBuilder& b) { b.FormSet(kSetupFormSet, 1, 2); }, EFI_IFR_FORM_SET_OP, 23},
      {"FORM_SET three classes",
       [](IfrBuilder& b) {
         // Three class GUIDs add 48 bytes to the bare 23, giving 71.
         b.FormSet(kSetupFormSet, 1, 2, {kClassA, kClassB, kClassA});
       },
       EFI_IFR_FORM_SET_OP, 71},
      {"FORM", [](IfrBuilder& b) { b.Form(1, 2); }, EFI_IFR_FORM_OP, 6},
      {"FORM_MAP two methods",
       [](IfrBuilder& b) {
         // Each method is a 2-byte title and a 16-byte GUID, so two of them add 36 bytes to the 4
         // of opcode, length and form id.
         b.FormMap(1, {{2, tools::kHiiStandardFormGuid}, {3, kClassA}});
       },
       EFI_IFR_FORM_MAP_OP, 40},
      {"SUBTITLE", [](IfrBuilder& b) { b.Subtitle(1, 2, tools::kIfrFlagsHorizontal); }, EFI_IFR_SUBTITLE_OP, 7},
      {"TEXT", [](IfrBuilder& b) { b.Text(1, 2, 3); }, EFI_IFR_TEXT_OP, 8},
      {"RESET_BUTTON", [](IfrBuilder& b) { b.ResetButton(1, 2, 0); }, EFI_IFR_RESET_BUTTON_OP, 8},
      {"IMAGE", [](IfrBuilder& b) { b.Image(1); }, EFI_IFR_IMAGE_OP, 4},
      {"ANIMATION", [](IfrBuilder& b) { b.Animation(1); }, EFI_IFR_ANIMATION_OP, 4},
      {"ONE_OF 8", [&](IfrBuilder& b) { b.OneOf(q, EFI_IFR_NUMERIC_SIZE_8); }, EFI_IFR_ONE_OF_OP, 38},
      {"NUMERIC 1", [&](IfrBuilder& b) { b.Numeric(q, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1); }, EFI_IFR_NUMERIC_OP, 17},
      {"NUMERIC 4", [&](IfrBuilder& b) { b.Numeric(q, EFI_IFR_NUMERIC_SIZE_4, 0, 9, 1); }, EFI_IFR_NUMERIC_OP, 26},
      {"NUMERIC 8", [&](IfrBuilder& b) { b.Numeric(q, EFI_IFR_NUMERIC_SIZE_8, 0, 9, 1); }, EFI_IFR_NUMERIC_OP, 38},
      {"CHECKBOX", [&](IfrBuilder& b) { b.Checkbox(q, EFI_IFR_CHECKBOX_DEFAULT); }, EFI_IFR_CHECKBOX_OP, 14},
      {"STRING", [&](IfrBuilder& b) { b.String(q, 0, 20); }, EFI_IFR_STRING_OP, 16},
      {"PASSWORD", [&](IfrBuilder& b) { b.Password(q, 6, 20); }, EFI_IFR_PASSWORD_OP, 17},
      {"DATE", [&](IfrBuilder& b) { b.Date(q, QF_DATE_STORAGE_TIME); }, EFI_IFR_DATE_OP, 14},
      {"TIME", [&](IfrBuilder& b) { b.Time(q, QF_TIME_STORAGE_TIME); }, EFI_IFR_TIME_OP, 14},
      {"ORDERED_LIST", [&](IfrBuilder& b) { b.OrderedList(q, 8); }, EFI_IFR_ORDERED_LIST_OP, 15},
      {"ACTION with config", [&](IfrBuilder& b) { b.Action(q, 9); }, EFI_IFR_ACTION_OP, 15},
      {"ACTION without config", [&](IfrBuilder& b) { b.Action(q, std::nullopt); }, EFI_IFR_ACTION_OP, 13},
      {"REF", [&](IfrBuilder& b) { b.Ref(q, 1); }, EFI_IFR_REF_OP, 15},
      {"REF2", [&](IfrBuilder& b) { b.Ref2(q, 1, 2); }, EFI_IFR_REF_OP, 17},
      {"REF3", [&](IfrBuilder& b) { b.Ref3(q, 1, 2, g); }, EFI_IFR_REF_OP, 33},
      {"REF4", [&](IfrBuilder& b) { b.Ref4(q, 1, 2, g, 7); }, EFI_IFR_REF_OP, 35},
      {"REF5", [&](IfrBuilder& b) { b.Ref5(q); }, EFI_IFR_REF_OP, 13},
      {"VARSTORE", [&](IfrBuilder& b) { b.VarStore(g, 1, 8, "Setup"); }, EFI_IFR_VARSTORE_OP, 28},
      {"VARSTORE_NAME_VALUE", [&](IfrBuilder& b) { b.VarStoreNameValue(1, g); }, EFI_IFR_VARSTORE_NAME_VALUE_OP, 20},
      {"VARSTORE_DEVICE", [](IfrBuilder& b) { b.VarStoreDevice(3); }, EFI_IFR_VARSTORE_DEVICE_OP, 4},
      {"DEFAULTSTORE", [](IfrBuilder& b) { b.DefaultStore(1, 0); }, EFI_IFR_DEFAULTSTORE_OP, 6},
      {"DEFAULT UINT8", [](IfrBuilder& b) { b.Default(0, IfrValue::U8(1)); }, EFI_IFR_DEFAULT_OP, 6},
      {"DEFAULT UINT16", [](IfrBuilder& b) { b.Default(0, IfrValue::U16(1)); }, EFI_IFR_DEFAULT_OP, 7},
      {"DEFAULT UINT32", [](IfrBuilder& b) { b.Default(0, IfrValue::U32(1)); }, EFI_IFR_DEFAULT_OP, 9},
      {"DEFAULT UINT64", [](IfrBuilder& b) { b.Default(0, IfrValue::U64(1)); }, EFI_IFR_DEFAULT_OP, 13},
      {"DEFAULT BOOLEAN", [](IfrBuilder& b) { b.Default(0, IfrValue::Bool(true)); }, EFI_IFR_DEFAULT_OP, 6},
      {"DEFAULT TIME", [](IfrBuilder& b) { b.Default(0, IfrValue::Time(1, 2, 3)); }, EFI_IFR_DEFAULT_OP, 8},
      {"DEFAULT DATE", [](IfrBuilder& b) { b.Default(0, IfrValue::Date(2024, 1, 2)); }, EFI_IFR_DEFAULT_OP, 9},
      {"DEFAULT STRING", [](IfrBuilder& b) { b.Default(0, IfrValue::String(5)); }, EFI_IFR_DEFAULT_OP, 7},
      {"DEFAULT REF", [&](IfrBuilder& b) { b.Default(0, IfrValue::Ref(1, 2, g, 3)); }, EFI_IFR_DEFAULT_OP, 27},
      {"DEFAULT BUFFER",
       [](IfrBuilder& b) {
         // A buffer value takes the place of a scalar after the 5 leading bytes of DEFAULT, so 8
         // bytes of data give 13. DefaultExpression carries no value and stays at 5.
         b.Default(0, IfrValue::Buffer({1, 2, 3, 4, 5, 6, 7, 8}));
       },
       EFI_IFR_DEFAULT_OP, 13},
      {"DEFAULT for an expression", [](IfrBuilder& b) { b.DefaultExpression(0x20); }, EFI_IFR_DEFAULT_OP, 5},
      {"ONE_OF_OPTION UINT32", [](IfrBuilder& b) { b.OneOfOption(1, 0, IfrValue::U32(1)); }, EFI_IFR_ONE_OF_OPTION_OP,
       10},
      {"ONE_OF_OPTION DATE", [](IfrBuilder& b) { b.OneOfOption(1, 0, IfrValue::Date(2024, 1, 2)); },
       EFI_IFR_ONE_OF_OPTION_OP, 10},
      {"SUPPRESS_IF", [](IfrBuilder& b) { b.SuppressIf(); }, EFI_IFR_SUPPRESS_IF_OP, 2},
      {"GRAY_OUT_IF", [](IfrBuilder& b) { b.GrayOutIf(); }, EFI_IFR_GRAY_OUT_IF_OP, 2},
      {"DISABLE_IF", [](IfrBuilder& b) { b.DisableIf(); }, EFI_IFR_DISABLE_IF_OP, 2},
      {"NO_SUBMIT_IF", [](IfrBuilder& b) { b.NoSubmitIf(9); }, EFI_IFR_NO_SUBMIT_IF_OP, 4},
      {"INCONSISTENT_IF", [](IfrBuilder& b) { b.InconsistentIf(9); }, EFI_IFR_INCONSISTENT_IF_OP, 4},
      {"WARNING_IF", [](IfrBuilder& b) { b.WarningIf(9, 5); }, EFI_IFR_WARNING_IF_OP, 5},
      {"EQ_ID_ID", [](IfrBuilder& b) { b.EqIdId(1, 2); }, EFI_IFR_EQ_ID_ID_OP, 6},
      {"EQ_ID_VAL_LIST",
       [](IfrBuilder& b) {
         // The opcode and length, the question id and the list count take 6 bytes, and each listed
         // value adds 2.
         b.EqIdValList(1, {1, 2, 3});
       },
       EFI_IFR_EQ_ID_VAL_LIST_OP, 12},
      {"UINT8", [](IfrBuilder& b) { b.Uint8(1); }, EFI_IFR_UINT8_OP, 3},
      {"UINT16", [](IfrBuilder& b) { b.Uint16(1); }, EFI_IFR_UINT16_OP, 4},
      {"UINT32", [](IfrBuilder& b) { b.Uint32(1); }, EFI_IFR_UINT32_OP, 6},
      {"UINT64", [](IfrBuilder& b) { b.Uint64(1); }, EFI_IFR_UINT64_OP, 10},
      {"QUESTION_REF1", [](IfrBuilder& b) { b.QuestionRef1(1); }, EFI_IFR_QUESTION_REF1_OP, 4},
      {"QUESTION_REF2", [](IfrBuilder& b) { b.QuestionRef2(); }, EFI_IFR_QUESTION_REF2_OP, 2},
      {"QUESTION_REF3", [](IfrBuilder& b) { b.QuestionRef3(); }, EFI_IFR_QUESTION_REF3_OP, 2},
      {"QUESTION_REF3 device path", [](IfrBuilder& b) { b.QuestionRef3(7); }, EFI_IFR_QUESTION_REF3_OP, 4},
      {"QUESTION_REF3 formset", [&](IfrBuilder& b) { b.QuestionRef3(7, g); }, EFI_IFR_QUESTION_REF3_OP, 20},
      {"RULE", [](IfrBuilder& b) { b.Rule(1); }, EFI_IFR_RULE_OP, 3},
      {"RULE_REF", [](IfrBuilder& b) { b.RuleRef(1); }, EFI_IFR_RULE_REF_OP, 3},
      {"TO_STRING", [](IfrBuilder& b) { b.ToString(1); }, EFI_IFR_TO_STRING_OP, 3},
      {"FIND", [](IfrBuilder& b) { b.Find(1); }, EFI_IFR_FIND_OP, 3},
      {"SPAN", [](IfrBuilder& b) { b.Span(1); }, EFI_IFR_SPAN_OP, 3},
      {"MATCH2", [&](IfrBuilder& b) { b.Match2(g); }, EFI_IFR_MATCH2_OP, 18},
      {"STRING_REF1", [](IfrBuilder& b) { b.StringRef1(1); }, EFI_IFR_STRING_REF1_OP, 4},
      {"SECURITY", [&](IfrBuilder& b) { b.Security(g); }, EFI_IFR_SECURITY_OP, 18},
      {"GET", [](IfrBuilder& b) { b.Get(1, 2, EFI_IFR_TYPE_NUM_SIZE_16); }, EFI_IFR_GET_OP, 7},
      {"SET", [](IfrBuilder& b) { b.Set(1, 2, EFI_IFR_TYPE_NUM_SIZE_16); }, EFI_IFR_SET_OP, 7},
      {"VALUE", [](IfrBuilder& b) { b.Value(); }, EFI_IFR_VALUE_OP, 2},
      {"MAP", [](IfrBuilder& b) { b.Map(); }, EFI_IFR_MAP_OP, 2},
      {"REFRESH", [](IfrBuilder& b) { b.Refresh(5); }, EFI_IFR_REFRESH_OP, 3},
      {"REFRESH_ID", [&](IfrBuilder& b) { b.RefreshId(g); }, EFI_IFR_REFRESH_ID_OP, 18},
      {"GUID with data",
       [&](IfrBuilder& b) {
         // Data follows the 18 bytes of opcode, length and GUID directly, with no count of its
         // own: the op's length is what tells a reader where the data ends.
         b.GuidOp(g, {1, 2, 3});
       },
       EFI_IFR_GUID_OP, 21},
      {"GUID label", [](IfrBuilder& b) { b.Label(0x1000); }, EFI_IFR_GUID_OP, 21},
      {"GUID class", [](IfrBuilder& b) { b.Class(1); }, EFI_IFR_GUID_OP, 21},
  };
  for (const OpLength& c : cases) {
    // Scopes opened by an entry are simply left open. Ops() can be read at any depth, unlike
    // FormsPackage().
    IfrBuilder b;
    c.build(b);
    // Guards the two index reads that follow. A builder call that wrote nothing stops the test
    // here instead of reading outside the buffer.
    ASSERT_GE(b.Ops().size(), 2u) << c.name;
    EXPECT_EQ(b.Ops()[0], c.opCode) << c.name;
    // The mask drops the scope bit, which ops such as FORM_SET and SUPPRESS_IF set by default.
    EXPECT_EQ(b.Ops()[1] & 0x7F, c.length) << c.name;
    // The stated length and the bytes really written are checked separately. A field missing from
    // the payload would leave the length byte looking right if that were computed on its own.
    EXPECT_EQ(b.Ops().size(), c.length) << c.name;
  }
}

TEST(IfrBuilder, TypedValuesSitWhereTheStandardPutsThem) {
  IfrBuilder b;
  // The two ops cover a value made of several fields and one wide scalar. DATE stores the year in
  // two bytes, then month and day, so the op is 5 + 4 = 9 bytes long.
  b.Default(0x20, IfrValue::Date(2024, 12, 31))
      .OneOfOption(7, EFI_IFR_OPTION_DEFAULT_MFG, IfrValue::U64(0x0102030405060708));
  // 2024 is 0x07E8 and appears as 0xE8, 0x07. The second op starts at index 9 with its length 6 +
  // 8 = 14, and its 64-bit value runs from the low byte 8 up to the high byte 1.
  const Bytes expected = {0x5B, 0x09, 0x20, 0x00, EFI_IFR_TYPE_DATE,        0xE8, 0x07, 12, 31, 0x09,
                          0x0E, 0x07, 0x00, 0x20, EFI_IFR_TYPE_NUM_SIZE_64, 8,    7,    6,  5,  4,
                          3,    2,    1};
  EXPECT_EQ(b.Ops(), expected);
}

TEST(IfrBuilder, ExtendedGuidOpsCarryCodeAndValue) {
  IfrBuilder b;
  b.Label(0x1234).Class(0x0002).SubClass(0x0003);
  const Bytes& ops = b.Ops();
  // Three ops of 21 bytes each: 2 of opcode and length, 16 of GUID, 1 of code and 2 of value. The
  // exact total must hold before the loop indexes by multiples of 21.
  ASSERT_EQ(ops.size(), 63u);
  const uint8_t codes[] = {tools::kIfrExtendLabel, tools::kIfrExtendClass, tools::kIfrExtendSubClass};
  const uint16_t values[] = {0x1234, 0x0002, 0x0003};
  for (int i = 0; i < 3; ++i) {
    // The code comes right after the GUID, at 2 + 16 = 18 within the op. For the second op that is
    // byte 39, and its value starts at byte 40.
    EXPECT_EQ(ops[21 * i + 18], codes[i]);
    EXPECT_EQ(tools::ReadU16(ops, 21 * i + 19), values[i]);
  }
}

TEST(IfrBuilder, DefaultWithValueExpressionNestsTwoScopes) {
  IfrBuilder b;
  // The last argument of Checkbox asks for a scope, which it would not open by itself.
  // DefaultExpression and Value open theirs unasked, while EqIdVal opens none, so three End()
  // calls are needed, closing VALUE, DEFAULT and CHECKBOX in that order.
  b.Checkbox({.questionId = 1}, 0, true).DefaultExpression(0).Value().EqIdVal(2, 1).End().End().End();
  // Checked apart from the bytes, because the count is bookkeeping that the op stream does not
  // show.
  EXPECT_EQ(b.Depth(), 0u);
  // Lengths with the scope bit: 14 becomes 0x8E, 5 becomes 0x85 and 2 becomes 0x82. EQ_ID_VAL
  // keeps a plain 0x06.
  const Bytes expected = {0x06, 0x8E, 0,    0,    0,
                          0,    0x01, 0x00, 0,    0,
                          0,    0,    0,    0,                         // CHECKBOX, scope
                          0x5B, 0x85, 0x00, 0x00, EFI_IFR_TYPE_OTHER,  // DEFAULT, scope
                          0x5A, 0x82,                                  // VALUE, scope
                          0x12, 0x06, 0x02, 0x00, 0x01,
                          0x00,  // EQ_ID_VAL
                          0x29, 0x02, 0x29, 0x02, 0x29,
                          0x02};
  EXPECT_EQ(b.Ops(), expected);
}

TEST(IfrBuilder, ScopesMustBalance) {
  IfrBuilder b;
  // Nothing is open yet. The failed call must leave the count at zero, or the depth of 2 expected
  // below would not come out.
  EXPECT_THROW(b.End(), std::logic_error);
  b.FormSet(kSetupFormSet, 1, 2).Form(1, 3);
  EXPECT_EQ(b.Depth(), 2u);
  // A package with open scopes is refused. The exception changes nothing in the builder, so the
  // same object can go on to close them.
  EXPECT_THROW(b.FormsPackage(), std::logic_error);
  b.End();
  // One scope closed is not enough: the form is shut but the formset is still open.
  EXPECT_THROW(b.FormsPackage(), std::logic_error);
  b.End();
  EXPECT_NO_THROW(b.FormsPackage());
  // Building the package does not reopen or reset anything, so a further End() still has no scope
  // to close.
  EXPECT_THROW(b.End(), std::logic_error);
}

TEST(IfrBuilder, ScopeBitOnlyWhereAScopeOpens) {
  IfrBuilder b;
  // The op starts used below are 0 and 8 for the two TEXTs, 16 for END, 18 for the CHECKBOX and 32
  // for REFRESH. Each checked index is one more, the length byte.
  b.Text(1, 2, 3).Text(1, 2, 3, true).End().Checkbox({}, 0).Refresh(1);
  const Bytes& ops = b.Ops();
  EXPECT_EQ(ops[1], 0x08);
  // The same 8-byte length as the first TEXT, with the top bit added by the extra argument.
  EXPECT_EQ(ops[9], 0x88);
  EXPECT_EQ(ops[17], 0x02);  // END never has the scope bit
  EXPECT_EQ(ops[19], 14);
  EXPECT_EQ(ops[33], 3);
}

TEST(IfrBuilder, RefusesWhatCannotBeEncoded) {
  IfrBuilder b;
  // Four class GUIDs would make an op of 23 + 64 = 87 bytes, which the length byte could hold. The
  // refusal therefore concerns the number of GUIDs and not the size, hence a different exception
  // from the one for long lists.
  EXPECT_THROW(b.FormSet(kSetupFormSet, 1, 2, {kClassA, kClassA, kClassA, kClassA}), std::invalid_argument);
  // Seven bits of length allow at most 127 bytes. The list takes 6 + 2 * 61 = 128 here; one value
  // less brings it to 126, and 127 cannot occur because the total is always even.
  EXPECT_THROW(b.EqIdValList(1, std::vector<uint16_t>(61)), std::length_error);  // 128 bytes
  EXPECT_NO_THROW(b.EqIdValList(1, std::vector<uint16_t>(60)));                  // 126 bytes
  // The refused FORM_SET must not count as an open scope, or a later package would be rejected for
  // an op that was never accepted.
  EXPECT_EQ(b.Depth(), 0u);
}

TEST(IfrBuilder, FormsPackageHeaderCoversTheOps) {
  IfrBuilder b;
  b.FormSet(kSetupFormSet, 1, 2, {kClassA}).Form(1, 3).Subtitle(4, 0).End().End();
  const Bytes package = b.FormsPackage();
  // The ops come to 39 + 6 + 7 + 2 + 2 = 56 bytes, so the package is 60 with its 4-byte header.
  ASSERT_EQ(package.size(), 4 + b.Ops().size());
  // The length stored in the header counts the header itself, not just the ops.
  EXPECT_EQ(HiiPackageLength(package.data()), package.size());
  EXPECT_EQ(HiiPackageType(package.data()), EFI_HII_PACKAGE_FORMS);
  // The formset GUID sits at package offset 6, as the forms engine reads it.
  EXPECT_EQ(Bytes(package.begin() + 6, package.begin() + 22), tools::GuidBytes(kSetupFormSet));
  // Offset() counts from the first op, so a position in the package is 4 higher.
  EXPECT_EQ(b.Offset(), package.size() - 4);
}

TEST(IfrBuilder, RawEscapesWriteBrokenOps) {
  IfrBuilder b;
  // Opens the one scope that stays open to the end of the test.
  b.FormSet(kSetupFormSet, 1, 2, {kClassA});
  // The length byte is written as given, with no relation to the payload. The op still takes 8
  // bytes in the buffer: opcode, length byte and six bytes of payload.
  b.OpWithLengthByte(EFI_IFR_TEXT_OP, 0x00, {1, 0, 2, 0, 3, 0});  // zero length byte
  b.Form(1, 2).CutLastOp(4);                                      // form op cut short, scope forgotten
  b.Raw({0xAB, 0xCD});
  // The FORM had raised the depth to 2, and cutting it takes its scope back out of the count. Only
  // the formset remains.
  EXPECT_EQ(b.Depth(), 1u);
  const Bytes& ops = b.Ops();
  // Formset, TEXT, the shortened FORM and the raw bytes, 53 in all.
  ASSERT_EQ(ops.size(), 39u + 8 + 4 + 2);
  EXPECT_EQ(Bytes(ops.begin() + 39, ops.begin() + 41), (Bytes{EFI_IFR_TEXT_OP, 0x00}));
  // The cut FORM still claims 6 bytes and a scope in 0x86, though only 4 are left. A reader
  // trusting that length would take the two raw bytes as the rest of the op.
  EXPECT_EQ(Bytes(ops.begin() + 47, ops.end()), (Bytes{EFI_IFR_FORM_OP, 0x86, 0x01, 0x00, 0xAB, 0xCD}));
  // Works with the formset scope still open, where FormsPackage() would throw.
  const Bytes unchecked = b.FormsPackageUnchecked();
  // Only the ops are malformed. The package header still gives the true total, so a parser gets as
  // far as the ops themselves.
  EXPECT_EQ(HiiPackageLength(unchecked.data()), unchecked.size());
  // Raw() counts as the last op, so the cut applies to its 2 bytes and not to the FORM before it.
  EXPECT_THROW(b.CutLastOp(3), std::logic_error);  // more than the raw bytes hold
}

}  // namespace
