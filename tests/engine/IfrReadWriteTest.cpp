// The READ/WRITE evaluator over IFR written by the builder: GET and SET against the value cache,
// MAP, constants, comparisons and arithmetic, UNDEFINED anywhere, THIS, and malformed ops.
#include "engine/ifr/IfrReadWrite.h"

#include <gtest/gtest.h>

#include "tests/engine/ExpressionFixture.h"

namespace {

using namespace expr_test;
using Build = std::function<void(tools::IfrBuilder&)>;

// Fixture that evaluates one expression per call of Run() in a freshly built form. What comes out
// is the type and number left on the stack, and for SET also the bytes of the value cache, read
// back with Cached().
class IfrReadWriteTest : public ExpressionTest {
 protected:
  // A VALUE op holding the ops after the prelude; the subject control is a TEXT whose question is
  // 0x100. Returns the result of evaluating from the VALUE op (or from its first inner op).
  ExprValue Run(const Build& inner, bool fromInnerOp = false) {
    // Restart() comes first so that no op, control or cached byte of an earlier Run() carries
    // over, since the table test calls this once per row. The two op offsets are noted while the
    // builder writes, because Op() needs them after Load().
    Restart();
    size_t value = ifr.Offset();
    ifr.Value();
    size_t first = ifr.Offset();
    inner(ifr);
    ifr.End();
    Load();
    Model();
    subject = AddControl(0, kControlText, kQ32, nullptr, nullptr);
    Install();
    // Stored low byte first, so a two-byte GET at offset 0 reads 05 00 = 5, while the subject's
    // full four-byte question reads 0x00010005, the number the THIS row expects.
    Poke(kVar, 0, "\x05\x00\x01\x00", 4);  // question 0x100 = 0x10005
    Poke(kVar, 4, "\x2A", 1);              // offset 4 = 42
    ExprValue result;
    // Starting at the VALUE op evaluates the ops nested in it. Starting at the first inner op
    // evaluates that op alone: GET, UINT8 1, ADD gives 42 from there, not 43.
    EvaluateQuestionExpression(Op(fromInnerOp ? first : value), Record(subject), &result);
    return result;
  }
  // Index of the TEXT control, set by Run(). Tests that call the evaluator themselves must call
  // Run() first to have a valid record to pass.
  size_t subject = 0;
};

// One row of the table: the ops to build, where evaluation starts, and the expected type and
// number. With kQuestionUndefined as the type, the number is not compared.
struct Case {
  const char* name;
  Build build;
  bool fromInnerOp;
  UINT8 type;
  UINT64 number;
};

// Several rows tell near misses apart by the number that remains. Comparing two strings consumes
// both and pushes nothing, so the 6 beneath them is the result. MAP of 3 over the pairs 1→10 and
// 2→20 finds no match and leaves 2, the last value compared, not 3 or 20. An UNDEFINED between two
// constants makes the whole result undefined although a 2 follows it.
const Case kCases[] = {
    {"GET reads the cached byte", [](auto& b) { b.Get(kVarStore, 4, EFI_IFR_TYPE_NUM_SIZE_8); }, true,
     EFI_IFR_TYPE_NUM_SIZE_8, 42},
    {"ops after the first inner op are not evaluated",
     [](auto& b) { b.Get(kVarStore, 4, EFI_IFR_TYPE_NUM_SIZE_8).Uint8(1).Add(); }, true, EFI_IFR_TYPE_NUM_SIZE_8, 42},
    {"GET of two bytes", [](auto& b) { b.Get(kVarStore, 0, EFI_IFR_TYPE_NUM_SIZE_16); }, true, EFI_IFR_TYPE_NUM_SIZE_16,
     5},
    {"GET of an unknown varstore pushes nothing", [](auto& b) { b.Get(9, 0, EFI_IFR_TYPE_NUM_SIZE_8); }, true,
     kQuestionUndefined, 0},
    {"UINT16 7", [](auto& b) { b.Uint16(7); }, true, EFI_IFR_TYPE_NUM_SIZE_16, 7},
    {"ADD gives UINT64", [](auto& b) { b.Uint8(2).Uint8(3).Add(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 5},
    {"SUBTRACT", [](auto& b) { b.Uint8(9).Uint8(3).Subtract(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 6},
    {"MULTIPLY", [](auto& b) { b.Uint8(9).Uint8(3).Multiply(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 27},
    {"DIVIDE", [](auto& b) { b.Uint8(9).Uint8(2).Divide(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 4},
    {"MODULO computes the remainder", [](auto& b) { b.Uint8(9).Uint8(4).Modulo(); }, false, EFI_IFR_TYPE_NUM_SIZE_64,
     1},
    {"DIVIDE by zero is undefined", [](auto& b) { b.Uint8(9).Uint8(0).Divide(); }, false, kQuestionUndefined, 0},
    {"MODULO by zero is undefined", [](auto& b) { b.Uint8(9).Uint8(0).Modulo(); }, false, kQuestionUndefined, 0},
    {"SHIFT_LEFT", [](auto& b) { b.Uint8(1).Uint8(4).ShiftLeft(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 16},
    {"BITWISE_OR", [](auto& b) { b.Uint8(1).Uint8(4).BitwiseOr(); }, false, EFI_IFR_TYPE_NUM_SIZE_64, 5},
    {"EQUAL pushes UINT8 1", [](auto& b) { b.Uint8(4).Uint16(4).Equal(); }, false, EFI_IFR_TYPE_NUM_SIZE_8, 1},
    {"LESS_THAN false", [](auto& b) { b.Uint8(4).Uint16(4).LessThan(); }, false, EFI_IFR_TYPE_NUM_SIZE_8, 0},
    {"strings do not compare",
     [](auto& b) { b.Uint8(6).Get(kVarStore, 0, EFI_IFR_TYPE_STRING).Get(kVarStore, 4, EFI_IFR_TYPE_STRING).Equal(); },
     false, EFI_IFR_TYPE_NUM_SIZE_8, 6},
    {"CONDITIONAL", [](auto& b) { b.Uint8(1).Uint8(10).Uint8(20).Conditional(); }, false, EFI_IFR_TYPE_NUM_SIZE_8, 10},
    {"CONDITIONAL false", [](auto& b) { b.Uint8(0).Uint8(10).Uint8(20).Conditional(); }, false, EFI_IFR_TYPE_NUM_SIZE_8,
     20},
    {"UNDEFINED anywhere", [](auto& b) { b.Uint8(1).Undefined().Uint8(2); }, false, kQuestionUndefined, 0},
    {"THIS", [](auto& b) { b.This(); }, true, EFI_IFR_TYPE_NUM_SIZE_64, 0x10005},
    {"other ops are passed over", [](auto& b) { b.Uint8(3).True().Not(); }, false, EFI_IFR_TYPE_NUM_SIZE_8, 3},
    {"an empty expression", [](auto& b) {}, false, kQuestionUndefined, 0},
    {"MAP finds its pair", [](auto& b) { b.Uint8(2).Map().Uint8(1).Uint8(10).Uint8(2).Uint8(20).End(); }, false,
     EFI_IFR_TYPE_NUM_SIZE_8, 20},
    {"MAP without a match keeps the last match value",
     [](auto& b) { b.Uint8(3).Map().Uint8(1).Uint8(10).Uint8(2).Uint8(20).End(); }, false, EFI_IFR_TYPE_NUM_SIZE_8, 2},
    {"MAP of a GET", [](auto& b) { b.Get(kVarStore, 4, EFI_IFR_TYPE_NUM_SIZE_8).Map().Uint8(42).Uint16(7).End(); },
     false, EFI_IFR_TYPE_NUM_SIZE_16, 7},
    {"a constant cut short", [](auto& b) { b.Uint8(1).OpWithLengthByte(EFI_IFR_UINT32_OP, 3, {1}); }, false,
     kQuestionUndefined, 0},
    {"a zero length byte", [](auto& b) { b.Uint8(1).OpWithLengthByte(EFI_IFR_UINT8_OP, 0); }, false, kQuestionUndefined,
     0},
    {"GET shorter than its fields",
     [](auto& b) {
       // The length of 6 covers the two header bytes, a two-byte varstore id and a two-byte
       // offset. The type byte that a full GET carries as its seventh is absent, so the op is
       // rejected instead of reading the byte after it.
       b.OpWithLengthByte(EFI_IFR_GET_OP, 6, {1, 0, 4, 0});
     },
     false, kQuestionUndefined, 0},
};

TEST_F(IfrReadWriteTest, Ops) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExprValue result = Run(c.build, c.fromInnerOp);
    EXPECT_EQ(result.Type, c.type);
    // An undefined result carries no meaningful number, so only its type is checked.
    if (c.type != kQuestionUndefined) { EXPECT_EQ(ExprValueNumber(&result), c.number); }
  }
}

// SET leaves its value on the stack, which is why the expression still has the UINT16 as its
// result after the store.
TEST_F(IfrReadWriteTest, SetWritesTheCacheAndPushesTheValue) {
  ExprValue result = Run([](auto& b) { b.Uint16(0xBEEF).Set(kVarStore, 20, EFI_IFR_TYPE_NUM_SIZE_16); });
  EXPECT_EQ(result.Type, EFI_IFR_TYPE_NUM_SIZE_16);
  EXPECT_EQ(ExprValueNumber(&result), 0xBEEFu);
  std::vector<UINT8> cached = Cached(kVar);
  // 0xBEEF is stored low byte first: EF at offset 20, BE at 21. Run() pokes only offsets 0 to 4,
  // so a nonzero byte at 22 could come only from a write wider than two bytes.
  EXPECT_EQ(cached[20], 0xEF);
  EXPECT_EQ(cached[21], 0xBE);
  EXPECT_EQ(cached[22], 0x00) << "only the type's width is written";
}

TEST_F(IfrReadWriteTest, SetOfAnUndefinedValueWritesNothing) {
  // 1 / 0 is undefined. SET aims at offset 4 because Run() has put 42 there, so a stray write of 0
  // or 1 would be visible.
  ExprValue result = Run([](auto& b) { b.Uint8(1).Uint8(0).Divide().Set(kVarStore, 4, EFI_IFR_TYPE_NUM_SIZE_8); });
  EXPECT_EQ(result.Type, kQuestionUndefined);
  EXPECT_EQ(Cached(kVar)[4], 42) << "the cached byte stays";
}

TEST_F(IfrReadWriteTest, TheOuterStackIsKept) {
  // This expression's result is not used; the call builds the model and the subject record that
  // the evaluation below needs.
  Run([](auto& b) { b.Uint8(1); });
  ExprFrame frame;
  // The test plays the part of an outer evaluation: it opens a frame of its own and leaves 9 on
  // the stack while a second expression runs.
  EnterExprFrame(&frame);
  ExprValue outer;
  SetExprValue(&outer, EFI_IFR_TYPE_NUM_SIZE_8, 9);
  ASSERT_EQ(PushExprValue(&outer), EFI_SUCCESS);
  ExprValue result;
  // An expression that pops more than it pushed never reaches the outer value.
  tools::IfrBuilder ops;
  // One constant is pushed, but the two ADDs want four operands between them. Without a floor
  // under the inner expression, they would go on to take the 9.
  ops.Value().Uint8(1).Add().Add().End();
  tools::Bytes bytes = ops.Ops();
  EvaluateQuestionExpression(bytes.data(), Record(subject), &result);
  EXPECT_EQ(result.Type, EFI_IFR_TYPE_NUM_SIZE_8) << "the cleared working value of an ADD without operands";
  // Exactly one entry proves both directions: the inner expression left nothing behind, and it did
  // not pop the outer value. The pop below then shows that the value itself is unchanged.
  ASSERT_EQ(ExprStackDepth(), 1u);
  ExprValue back;
  ASSERT_EQ(PopExprValue(&back), EFI_SUCCESS);
  EXPECT_EQ(ExprValueNumber(&back), 9u);
  LeaveExprFrame(&frame);
}

// Calls the operator step directly, without a VALUE op or stack operands. The same working value
// is reused in all three calls, so each one has to replace the type left by the one before.
TEST_F(IfrReadWriteTest, ApplyQuestionOperator) {
  Run([](auto& b) { b.Uint8(1); });
  tools::IfrBuilder ops;
  ops.Uint32(0x01020304).GreaterThan().Version();
  const UINT8* op = ops.Ops().data();
  ExprValue working;
  ApplyQuestionOperator(op, &working, 0);
  EXPECT_EQ(working.Type, EFI_IFR_TYPE_NUM_SIZE_32);
  EXPECT_EQ(ExprValueNumber(&working), 0x01020304u);
  // The UINT32 op takes 2 header bytes and 4 of data, so GREATER_THAN starts at 6. It is a bare
  // two-byte header, which puts VERSION at 8. The third argument, 1, comes out as a UINT8 1.
  ApplyQuestionOperator(op + 6, &working, 1);
  EXPECT_EQ(working.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(ExprValueNumber(&working), 1u);
  // The working value still holds a UINT8 1 here, so the undefined type must be set by this call
  // and cannot be left over.
  ApplyQuestionOperator(op + 8, &working, 0);
  EXPECT_EQ(working.Type, kQuestionUndefined) << "an op it does not compute";
}

}  // namespace
