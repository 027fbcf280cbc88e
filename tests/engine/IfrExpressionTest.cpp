// The expression engine over IFR written by the builder: one table row per operator case (the
// value or the status it gives), the evaluation's bounds on malformed ops, consumed lengths, rules
// nested on the outer stack, question look-ups inside checks and result strings that are reused.
#include "engine/ifr/IfrExpression.h"

#include <gtest/gtest.h>

#include "tests/engine/ExpressionFixture.h"

namespace {

using expr_test::ExpressionTest;
using Build = std::function<void(tools::IfrBuilder&)>;
using namespace expr_test;

// Writes small IFR packages with a builder, loads them into the engine and evaluates one
// expression at a time. Each test follows the same order: restart the builder, write the ops, load
// the package, build the control model, attach a control to the condition op, install, fill the
// variables, evaluate. Scene covers the steps up to the control, Run adds the rest with fixed
// question values, and Evaluate gathers status, value and consumed length. Tests that need an odd
// package or control order do the early steps by hand. The final test skips all this and calls the
// shared arithmetic directly.
constexpr UINT64 kOnes = ~0ULL;

class IfrExpressionTest : public ExpressionTest {
 protected:
  // What one evaluation gives back. consumed is in bytes from the condition op's header, so a
  // caller can step past the expression.
  struct Outcome {
    EFI_STATUS status;
    ExprValue value;
    UINTN consumed;
  };

  // A SUPPRESS_IF holding the expression (then Tail, then its END) after the prelude; the subject
  // control (a TEXT with THIS = question 0x100, or a check) comes last on page 0.
  size_t Scene(const Build& expression, UINT8 head = EFI_IFR_SUPPRESS_IF_OP, const Build& tail = nullptr,
               UINT16 subjectType = kControlText) {
    Restart();
    // Taken before the head op is written: the control must point at the condition op itself, not
    // at the first op of the expression.
    size_t at = ifr.Offset();
    if (head == EFI_IFR_SUPPRESS_IF_OP) {
      ifr.SuppressIf();
    } else if (head == EFI_IFR_INCONSISTENT_IF_OP) {
      ifr.InconsistentIf(1);
    } else {
      // Other heads are written as a bare two-byte header with an open scope, even where the real
      // op would carry more fields, since just the opcode matters to these tests.
      ifr.Op(head, {}, true);
    }
    expression(ifr);
    if (tail) tail(ifr);
    // Closes the scope that the head opened; a tail stands inside that scope, behind the
    // expression.
    ifr.End();
    Load();
    // Creates the standard pages and controls, so the subject added next ends up behind them. A
    // caller may still change the controls until it calls Install.
    Model();
    return AddControl(0, subjectType, kQ32, nullptr, Op(at));
  }

  // May be called repeatedly on an installed scene, which the string reuse tests rely on.
  Outcome Evaluate(size_t subject) {
    Outcome o{};
    o.status = EvaluateIfrExpression(Record(subject), &o.value, &o.consumed);
    return o;
  }

  Outcome Run(const Build& expression) {
    size_t subject = Scene(expression);
    Install();
    // Stored low byte first. The value is above 16 bits on purpose: an op that compares the whole
    // value and one that takes the low half give different answers for 5.
    Poke(kVar, 0, "\x05\x00\x01\x00", 4);  // question 0x100 = 0x10005
    Poke(kVar, 4, "\x01", 1);              // checkbox on
    Poke(kVar, 16, "\x04", 1);             // question 0x103 = 4
    return Evaluate(subject);
  }

  // A STRING value holds a two-byte string id and no characters, so the text has to be looked up
  // in the package list.
  std::u16string TextOf(const ExprValue& value) {
    UINT16 id = 0;
    memcpy(&id, value.Value, 2);
    return Stored("en-US", id);
  }
};

// ---- the operator table --------------------------------------------------------------------------

struct OperatorCase {
  const char* name;
  Build build;
  // For an error status the remaining fields are not used, which is why failing rows stop here.
  EFI_STATUS status;
  UINT8 type = 0;                  // for a success
  UINT64 number = 0;               // numbers and BOOLEANs
  const char16_t* text = nullptr;  // STRING results: the text in en-US
};

// Operands are written before their operator, and the right operand is popped first: 2, 3,
// SUBTRACT is 2 - 3 and wraps to all ones. Among the prelude's strings, as the results show, 1 is
// "abc", 4 is ";" and 5 is "b", while 99 does not exist. A missing string is treated differently
// from op to op: TO_UPPER reports not found, TO_BOOLEAN an invalid parameter, and STRING_REF2
// succeeds with an empty text.
const OperatorCase kOperatorCases[] = {
    // questions and their values (0x100 holds 0x10005, the checkbox 1, 0x103 holds 4)
    {"EQ_ID_VAL compares the whole value", [](auto& b) { b.EqIdVal(kQ32, 5); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"EQ_ID_VAL equal", [](auto& b) { b.EqIdVal(kQ8, 4); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"EQ_ID_VAL_LIST takes the low 16 bits",
     [](auto& b) {
       // The question holds 0x10005, whose low 16 bits are 5, so the list matches. EQ_ID_VAL with
       // the same 5 gives false in the row above.
       b.EqIdValList(kQ32, {3, 5});
     },
     EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"EQ_ID_VAL_LIST empty list", [](auto& b) { b.EqIdValList(kQ32, {}); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"EQ_ID_ID", [](auto& b) { b.EqIdId(kQBox, kQBox); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"EQ_ID_VAL unknown question", [](auto& b) { b.EqIdVal(0x999, 0); }, EFI_NOT_FOUND},
    {"QUESTION_REF1", [](auto& b) { b.QuestionRef1(kQ32); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 0x10005},
    {"QUESTION_REF2", [](auto& b) { b.Uint16(kQ8).QuestionRef2(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 4},
    {"QUESTION_REF2 id above 0xFFFF", [](auto& b) { b.Uint32(0x10000).QuestionRef2(); }, EFI_NOT_FOUND},
    {"QUESTION_REF3 on the current page", [](auto& b) { b.Uint16(kQ8).QuestionRef3(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 4},
    {"THIS", [](auto& b) { b.This(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 0x10005},
    // logic
    {"AND", [](auto& b) { b.True().False().And(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"OR", [](auto& b) { b.True().False().Or(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"NOT", [](auto& b) { b.False().Not(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"AND of a number", [](auto& b) { b.True().One().And(); }, EFI_INVALID_PARAMETER},
    {"NOT of a number", [](auto& b) { b.Zero().Not(); }, EFI_INVALID_PARAMETER},
    // comparisons
    {"EQUAL", [](auto& b) { b.Uint8(3).Uint16(3).Equal(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"NOT_EQUAL", [](auto& b) { b.Uint8(3).Uint8(4).NotEqual(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"GREATER_THAN", [](auto& b) { b.Uint8(4).Uint8(3).GreaterThan(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"GREATER_EQUAL", [](auto& b) { b.Uint8(3).Uint8(3).GreaterEqual(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"LESS_THAN", [](auto& b) { b.Uint8(3).Uint8(3).LessThan(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"LESS_EQUAL", [](auto& b) { b.Uint8(3).Uint8(3).LessEqual(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"numbers compare signed", [](auto& b) { b.Ones().Zero().LessThan(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"strings by text", [](auto& b) { b.StringRef1(1).StringRef1(15).LessThan(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN,
     1},
    {"string with a number", [](auto& b) { b.StringRef1(1).One().Equal(); }, EFI_INVALID_PARAMETER},
    {"right operand undefined", [](auto& b) { b.One().Undefined().Equal(); }, EFI_INVALID_PARAMETER},
    // arithmetic and bits
    {"ADD gives UINT64", [](auto& b) { b.Uint8(2).Uint8(3).Add(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 5},
    {"SUBTRACT wraps", [](auto& b) { b.Uint8(2).Uint8(3).Subtract(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, kOnes},
    {"MULTIPLY takes the low 32 bits of the right", [](auto& b) { b.Uint8(3).Uint64(0x100000002ULL).Multiply(); },
     EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 6},
    {"DIVIDE", [](auto& b) { b.Uint8(7).Uint8(2).Divide(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 3},
    {"DIVIDE by zero", [](auto& b) { b.Uint8(7).Zero().Divide(); }, EFI_INVALID_PARAMETER},
    {"DIVIDE by a zero low half", [](auto& b) { b.Uint8(7).Uint64(0x100000000ULL).Divide(); }, EFI_INVALID_PARAMETER},
    {"MODULO", [](auto& b) { b.Uint8(7).Uint8(3).Modulo(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 1},
    {"MODULO by zero", [](auto& b) { b.Uint8(7).Zero().Modulo(); }, EFI_INVALID_PARAMETER},
    {"BITWISE_AND", [](auto& b) { b.Uint8(6).Uint8(3).BitwiseAnd(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 2},
    {"BITWISE_OR", [](auto& b) { b.Uint8(6).Uint8(3).BitwiseOr(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 7},
    {"BITWISE_NOT", [](auto& b) { b.Zero().BitwiseNot(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, kOnes},
    {"SHIFT_LEFT masks the count", [](auto& b) { b.One().Uint8(65).ShiftLeft(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 2},
    {"SHIFT_RIGHT is logical", [](auto& b) { b.Ones().Uint8(63).ShiftRight(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64,
     1},
    {"ADD of a string", [](auto& b) { b.StringRef1(1).One().Add(); }, EFI_INVALID_PARAMETER},
    // constants
    {"UINT8", [](auto& b) { b.Uint8(0xAB); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_8, 0xAB},
    {"UINT16", [](auto& b) { b.Uint16(0xABCD); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_16, 0xABCD},
    {"UINT32", [](auto& b) { b.Uint32(0x12345678); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_32, 0x12345678},
    {"UINT64", [](auto& b) { b.Uint64(0x1122334455667788ULL); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64,
     0x1122334455667788ULL},
    {"TRUE", [](auto& b) { b.True(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"ZERO", [](auto& b) { b.Zero(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_8, 0},
    {"ONE", [](auto& b) { b.One(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_8, 1},
    {"ONES", [](auto& b) { b.Ones(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, kOnes},
    {"UNDEFINED", [](auto& b) { b.Undefined(); }, EFI_SUCCESS, kExprUndefined, 0},
    {"VERSION", [](auto& b) { b.Version(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_16, 0x231},
    {"DUP", [](auto& b) { b.Uint8(4).Dup().Add(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 8},
    {"CONDITIONAL true", [](auto& b) { b.True().Uint8(1).Uint8(2).Conditional(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_8, 1},
    {"CONDITIONAL false", [](auto& b) { b.False().Uint8(1).Uint8(2).Conditional(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_8, 2},
    {"CONDITIONAL on a number", [](auto& b) { b.One().Uint8(1).Uint8(2).Conditional(); }, EFI_INVALID_PARAMETER},
    // conversions
    {"TO_UINT of hex text", [](auto& b) { b.StringRef1(6).ToUint(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 31},
    {"TO_UINT of decimal text is 0", [](auto& b) { b.StringRef1(7).ToUint(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64,
     0},
    {"TO_UINT of 17 hex digits", [](auto& b) { b.StringRef1(14).ToUint(); }, EFI_BUFFER_TOO_SMALL},
    {"TO_UINT of a BOOLEAN", [](auto& b) { b.True().ToUint(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 1},
    {"TO_UINT of undefined", [](auto& b) { b.Undefined().ToUint(); }, EFI_UNSUPPORTED},
    {"TO_STRING unsigned", [](auto& b) { b.Ones().ToString(0); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u"18446744073709551615"},
    {"TO_STRING signed", [](auto& b) { b.Ones().ToString(1); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"-1"},
    {"TO_STRING hex", [](auto& b) { b.Uint16(0xBEEF).ToString(2); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"beef"},
    {"TO_STRING upper hex", [](auto& b) { b.Uint16(0xBEEF).ToString(3); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u"BEEF"},
    {"TO_STRING of a BOOLEAN", [](auto& b) { b.False().ToString(0); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"False"},
    {"TO_STRING other format", [](auto& b) { b.One().ToString(4); }, EFI_UNSUPPORTED},
    {"TO_STRING of a string passes", [](auto& b) { b.StringRef1(1).ToString(0); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u"abc"},
    {"TO_BOOLEAN of a number", [](auto& b) { b.Uint8(9).ToBoolean(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"TO_BOOLEAN of true", [](auto& b) { b.StringRef1(10).ToBoolean(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"TO_BOOLEAN of false", [](auto& b) { b.StringRef1(13).ToBoolean(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"TO_BOOLEAN of other text", [](auto& b) { b.StringRef1(11).ToBoolean(); }, EFI_SUCCESS, kExprUndefined, 0},
    {"TO_BOOLEAN of a missing text", [](auto& b) { b.StringRef1(99).ToBoolean(); }, EFI_INVALID_PARAMETER},
    // strings
    {"TO_UPPER", [](auto& b) { b.StringRef1(1).ToUpper(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"ABC"},
    {"TO_LOWER", [](auto& b) { b.StringRef1(1).ToUpper().ToLower(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"abc"},
    {"TO_UPPER of a number", [](auto& b) { b.One().ToUpper(); }, EFI_UNSUPPORTED},
    {"TO_UPPER of a missing text", [](auto& b) { b.StringRef1(99).ToUpper(); }, EFI_NOT_FOUND},
    {"MATCH", [](auto& b) { b.StringRef1(12).StringRef1(1).Match(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 1},
    {"MATCH fails", [](auto& b) { b.StringRef1(12).StringRef1(15).Match(); }, EFI_SUCCESS, EFI_IFR_TYPE_BOOLEAN, 0},
    {"MATCH of a number", [](auto& b) { b.One().StringRef1(1).Match(); }, EFI_UNSUPPORTED},
    {"CATENATE", [](auto& b) { b.StringRef1(1).StringRef1(4).Catenate(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u"abc;"},
    {"CATENATE of a number", [](auto& b) { b.StringRef1(1).One().Catenate(); }, EFI_UNSUPPORTED},
    {"LENGTH", [](auto& b) { b.StringRef1(2).Length(); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 6},
    {"LENGTH of a number", [](auto& b) { b.One().Length(); }, EFI_INVALID_PARAMETER},
    {"FIND", [](auto& b) { b.StringRef1(1).StringRef1(5).Zero().Find(0); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 1},
    {"FIND from the length", [](auto& b) { b.StringRef1(1).StringRef1(5).Uint8(3).Find(0); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, kOnes},
    {"FIND ignoring case", [](auto& b) { b.StringRef1(1).StringRef1(5).ToUpper().Zero().Find(1); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 1},
    {"FIND other format", [](auto& b) { b.StringRef1(1).StringRef1(5).Zero().Find(2); }, EFI_UNSUPPORTED},
    {"MID", [](auto& b) { b.StringRef1(2).Uint8(2).Uint8(2).Mid(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"cd"},
    {"MID length 0", [](auto& b) { b.StringRef1(2).Uint8(2).Zero().Mid(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u""},
    {"MID past the end", [](auto& b) { b.StringRef1(2).Uint8(4).Uint8(9).Mid(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u"ef"},
    {"TOKEN", [](auto& b) { b.StringRef1(3).StringRef1(4).One().Token(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"b"},
    {"TOKEN past the pieces", [](auto& b) { b.StringRef1(3).StringRef1(4).Uint8(5).Token(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_STRING, 0, u""},
    {"SPAN first outside", [](auto& b) { b.StringRef1(8).StringRef1(9).Zero().Span(1); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 2},
    {"SPAN first inside", [](auto& b) { b.StringRef1(8).StringRef1(9).Zero().Span(0); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 0},
    {"SPAN start at the length", [](auto& b) { b.StringRef1(8).StringRef1(9).Uint8(3).Span(0); }, EFI_UNSUPPORTED},
    {"STRING_REF2 of a known id", [](auto& b) { b.Uint8(5).StringRef2(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0, u"b"},
    {"STRING_REF2 of a missing id", [](auto& b) { b.Uint8(99).StringRef2(); }, EFI_SUCCESS, EFI_IFR_TYPE_STRING, 0,
     u""},
    // rules
    {"RULE_REF", [](auto& b) { b.RuleRef(kRuleFive); }, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_8, 5},
    {"RULE_REF keeps the outer operands", [](auto& b) { b.Uint8(10).RuleRef(kRuleFive).Add(); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 15},
    {"RULE_REF of an expression that is no condition", [](auto& b) { b.RuleRef(kRulePlusOne); }, EFI_SUCCESS,
     EFI_IFR_TYPE_NUM_SIZE_64, 5},
    {"RULE_REF to itself is bounded", [](auto& b) { b.RuleRef(kRuleSelf); }, EFI_ABORTED},
    {"RULE_REF unknown", [](auto& b) { b.RuleRef(0x55); }, EFI_NOT_FOUND},
    // the stack
    {"two values left", [](auto& b) { b.One().One(); }, EFI_INVALID_PARAMETER},
    {"no value left", [](auto& b) {}, EFI_ACCESS_DENIED},
    {"a pop from the empty stack", [](auto& b) { b.Not(); }, EFI_ACCESS_DENIED},
};

// Runs each row in a scene of its own. Some rows pin down limits rather than results: a shift by
// 65 keeps 65 & 63 = 1 and gives 2, FIND reports "not there" as all ones, and a rule that refers
// to itself ends with EFI_ABORTED instead of using up the stack.
TEST_F(IfrExpressionTest, Operators) {
  for (const OperatorCase& c : kOperatorCases) {
    SCOPED_TRACE(c.name);
    // Rebuilds package, model and variables for every row, so no row depends on those before it.
    Outcome o = Run(c.build);
    ASSERT_EQ(o.status, c.status);
    // The type alone does not reveal a failure: UNDEFINED, and TO_BOOLEAN of a text that is
    // neither true nor false, succeed with the same undefined type. Callers have to look at the
    // status first.
    if (EFI_ERROR(c.status)) {
      EXPECT_EQ(o.value.Type, kExprUndefined) << "a failed evaluation leaves the result undefined";
      continue;
    }
    EXPECT_EQ(o.value.Type, c.type);
    // Empty results such as MID with length 0 have a non-null u"" here, so they are compared as
    // text and do not fall through to the number check.
    if (c.text != nullptr) {
      EXPECT_EQ(TextOf(o.value), c.text);
    } else {
      // Also used for BOOLEAN and undefined results, which these rows expect to read as 1 or 0.
      EXPECT_EQ(ExprValueNumber(&o.value), c.number);
    }
  }
}

TEST_F(IfrExpressionTest, QuestionRef3ByGuidReadsTheOtherFormset) {
  // The question id is popped from the stack and the GUID comes from the op, so the look-up leaves
  // the page that the control stands on.
  size_t subject = Scene([](auto& b) { b.Uint16(kQOther).QuestionRef3(0, kOtherFormSetGuid); });
  Install();
  // Two bytes, low one first, in the other formset's own variable; reading the current formset's
  // variable would not give 0x1234.
  Poke(kOtherVar, 0, "\x34\x12", 2);
  Outcome o = Evaluate(subject);
  ASSERT_EQ(o.status, EFI_SUCCESS);
  EXPECT_EQ(ExprValueNumber(&o.value), 0x1234u);
}

// ---- lengths and bounds --------------------------------------------------------------------------

TEST_F(IfrExpressionTest, ConsumedLengthAddsTheEndOnlyWhenOneStandsThere) {
  // Header, TRUE and END take two bytes each: 6 with the END, 4 when something else follows. What
  // follows is left to the caller, because it belongs to the condition's body and not to the
  // expression.
  struct Case {
    const char* name;
    Build expression, tail;
    UINTN consumed;
  } cases[] = {
      {"SUPPRESS_IF TRUE END", [](auto& b) { b.True(); }, nullptr, 6},
      {"a statement follows the expression", [](auto& b) { b.True(); }, [](auto& b) { b.Text(1, 1, 1); }, 4},
      {"an unsupported op ends the expression", [](auto& b) { b.True(); }, [](auto& b) { b.Security(kFormSetGuid); },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t subject = Scene(c.expression, EFI_IFR_SUPPRESS_IF_OP, c.tail);
    Install();
    Outcome o = Evaluate(subject);
    ASSERT_EQ(o.status, EFI_SUCCESS);
    EXPECT_EQ(o.value.Type, EFI_IFR_TYPE_BOOLEAN);
    EXPECT_EQ(o.consumed, c.consumed);
  }
}

// An op of another kind is not an error. The call succeeds, leaves the value undefined and reports
// 0 bytes, so a caller that steps by the consumed length must handle 0.
TEST_F(IfrExpressionTest, OnlyConditionAndValueOpsAreEvaluated) {
  struct Case {
    const char* name;
    UINT8 head;
    BOOLEAN evaluated;
  } cases[] = {
      {"VALUE", EFI_IFR_VALUE_OP, TRUE},
      {"GRAY_OUT_IF", EFI_IFR_GRAY_OUT_IF_OP, TRUE},
      {"DISABLE_IF", EFI_IFR_DISABLE_IF_OP, TRUE},
      {"NO_SUBMIT_IF", EFI_IFR_NO_SUBMIT_IF_OP, TRUE},
      {"RULE", EFI_IFR_RULE_OP, FALSE},
      {"READ", EFI_IFR_READ_OP, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t subject = Scene([](auto& b) { b.Uint8(3); }, c.head);
    Install();
    Outcome o = Evaluate(subject);
    ASSERT_EQ(o.status, EFI_SUCCESS);
    EXPECT_EQ(o.value.Type, c.evaluated ? UINT8{EFI_IFR_TYPE_NUM_SIZE_8} : UINT8{kExprUndefined});
    // 7 is the two-byte head, the three-byte UINT8 op and the two-byte END.
    EXPECT_EQ(o.consumed, c.evaluated ? 7u : 0u);
  }
}

// The length byte is what moves the evaluation on, so it is checked before the op is used. A
// length of 0 would stay on the same op for good, and 1 is shorter than the header. The other rows
// claim fewer bytes than their operands need.
TEST_F(IfrExpressionTest, MalformedOpsEndTheEvaluationWithAnError) {
  struct Case {
    const char* name;
    Build expression;
  } cases[] = {
      {"a zero length byte", [](auto& b) { b.True().OpWithLengthByte(EFI_IFR_TRUE_OP, 0).True().And(); }},
      {"a length byte of 1", [](auto& b) { b.OpWithLengthByte(EFI_IFR_ONE_OP, 1); }},
      {"UINT32 shorter than its value",
       [](auto& b) {
         // A UINT32 op takes 2 + 4 bytes; with 4 just half of the value belongs to it.
         b.OpWithLengthByte(EFI_IFR_UINT32_OP, 4, {7, 0});
       }},
      {"EQ_ID_VAL without its value",
       [](auto& b) {
         // The bytes name question 0x103, which exists, so the failure is about the missing value
         // and not about an unknown question.
         b.OpWithLengthByte(EFI_IFR_EQ_ID_VAL_OP, 4, {0x03, 0x01});
       }},
      {"RULE_REF without its id", [](auto& b) { b.OpWithLengthByte(EFI_IFR_RULE_REF_OP, 2); }},
      {"EQ_ID_VAL_LIST count beyond the op",
       [](auto& b) {
         // Question 0x103, a count of 9 and a single value. Nine values would need 6 + 18 = 24
         // bytes, but the op has 8.
         b.OpWithLengthByte(EFI_IFR_EQ_ID_VAL_LIST_OP, 8, {0x03, 0x01, 0x09, 0x00, 0x04, 0x00});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t subject = Scene(c.expression);
    Install();
    Outcome o = Evaluate(subject);
    // Malformed ops share one status, distinct from the invalid parameter that wrong operand types
    // give.
    EXPECT_EQ(o.status, EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(o.value.Type, kExprUndefined);
  }
}

TEST_F(IfrExpressionTest, NothingIsReadPastThePackage) {
  // The expression is the last thing in the package and has no END; its last op claims more bytes
  // than remain.
  struct Case {
    const char* name;
    Build tail;
  } cases[] = {
      {"ends without END", [](auto& b) { b.True(); }},
      {"an op longer than the rest",
       [](auto& b) {
         // Claims 10 bytes, header and eight-byte value, while the package holds only two bytes of
         // that value.
         b.True().OpWithLengthByte(EFI_IFR_UINT64_OP, 10, {1, 2});
       }},
      {"half an op header", [](auto& b) { b.True().Raw({EFI_IFR_TRUE_OP}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    size_t at = ifr.Offset();
    // Written raw because Scene would add an END. 0x82 is a length of 2 with the top bit set,
    // which opens the scope.
    ifr.Raw({EFI_IFR_SUPPRESS_IF_OP, 0x82});
    c.tail(ifr);
    Load();
    Model();
    size_t subject = AddControl(0, kControlText, kQ32, nullptr, Op(at));
    Install();
    Outcome o = Evaluate(subject);
    // An expression without its END fails even if its value was already complete, as the first
    // case shows with a lone TRUE.
    EXPECT_EQ(o.status, EFI_VOLUME_CORRUPTED);
  }
}

// Evaluations nest when a rule or a question look-up starts another one, so each works above a
// base of its own on the shared stack. The test plays the outer evaluation by hand.
TEST_F(IfrExpressionTest, AnOuterStackSurvivesANestedEvaluation) {
  size_t subject = Scene([](auto& b) { b.True(); });
  Install();
  // Values of an evaluation in progress: a nested evaluation neither resets nor pops them.
  ExprFrame frame;
  // Has to be paired with LeaveExprFrame at the end, so that later evaluations find the stack as
  // it was before.
  EnterExprFrame(&frame);
  ExprValue outer;
  SetExprValue(&outer, EFI_IFR_TYPE_NUM_SIZE_16, 0x4242);
  ASSERT_EQ(PushExprValue(&outer), EFI_SUCCESS);
  Outcome o = Evaluate(subject);
  EXPECT_EQ(o.status, EFI_SUCCESS);
  // One entry is left: the inner evaluation has removed its own operands and result but not the
  // value below them.
  ASSERT_EQ(ExprStackDepth(), 1u);
  ExprValue back;
  ASSERT_EQ(PopExprValue(&back), EFI_SUCCESS);
  EXPECT_EQ(ExprValueNumber(&back), 0x4242u);
  LeaveExprFrame(&frame);
}

// All operands are pushed before the first ADD, so the stack reaches 150 entries and has to grow
// on the way. The sum is right only if the entries from before the growth were carried over.
TEST_F(IfrExpressionTest, TheStackGrowsPastItsFirstHundredEntries) {
  size_t subject = Scene([](auto& b) {
    for (int i = 0; i < 150; i++) b.One();
    // Each ADD takes two values and leaves one: 150 - 149 = 1, the single value that a valid
    // expression must end with.
    for (int i = 0; i < 149; i++) b.Add();
  });
  Install();
  Outcome o = Evaluate(subject);
  ASSERT_EQ(o.status, EFI_SUCCESS);
  EXPECT_EQ(ExprValueNumber(&o.value), 150u);
}

// ---- checks and question values ------------------------------------------------------------------

TEST_F(IfrExpressionTest, ThisInsideACheckReadsTheOwningQuestion) {
  // The check follows the STRING question on the page and, like every check, has no question id of
  // its own: THIS is the question's text.
  Restart();
  size_t at = ifr.Offset();
  // Compares the owning question's text with string 1, "abc". Scene cannot be used here, since it
  // puts its control last on the page and away from the STRING question.
  ifr.InconsistentIf(1).This().StringRef1(1).Equal().End();
  Load();
  Model();
  // The check belongs to the STRING question: it is the next control after it.
  std::vector<Control> saved = controls;
  controls.clear();
  // The first three controls end with the STRING question, which makes index 3 the place right
  // behind it.
  for (size_t i = 0; i < 3; i++) controls.push_back(saved[i]);
  // Question id 0: the check has to find its question through its place on the page.
  size_t check = AddControl(0, kControlInconsistentIf, 0, nullptr, Op(at));
  for (size_t i = 3; i < saved.size(); i++) controls.push_back(saved[i]);
  // Comes after the reordering, so that the engine sees the final control order.
  Install();
  struct Case {
    const char16_t* text;
    EFI_STATUS status;
    UINT64 truth;
  } cases[] = {{u"abc", EFI_SUCCESS, 1}, {u"abd", EFI_SUCCESS, 0}, {u"", EFI_NOT_STARTED, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Eight zeroed bytes hold three characters and a terminator. They also wipe the text of the
    // case before, so the empty case is really empty.
    std::vector<UINT8> text(8, 0);
    memcpy(text.data(), c.text, std::char_traits<char16_t>::length(c.text) * 2);
    Poke(kVar, 8, text.data(), 8);
    Outcome o = Evaluate(check);
    ASSERT_EQ(o.status, c.status);
    if (!EFI_ERROR(c.status)) { EXPECT_EQ(ExprValueNumber(&o.value), c.truth); }
  }
  EXPECT_EQ(CurrentCheckOp, nullptr) << "the check is no longer current after the evaluation";
}

TEST_F(IfrExpressionTest, StoreQuestionValueWritesTheStorageWidth) {
  Scene([](auto& b) { b.True(); });
  Install();
  ExprValue value;
  // Eight different bytes, so the checks below show exactly which of them were stored and where.
  SetExprValue(&value, EFI_IFR_TYPE_NUM_SIZE_64, 0x1122334455667788ULL);
  ASSERT_EQ(StoreQuestionValueById(kQ8, 0, &value), EFI_SUCCESS);
  ASSERT_EQ(StoreQuestionValueById(kQ32, 0, &value), EFI_SUCCESS);
  // Looks at the cached copy of the variable, which is where a store lands.
  std::vector<UINT8> cached = Cached(kVar);
  // The value is cut to its low bytes: 0x88 alone for the one-byte question at offset 16, and 88
  // 77 66 55 for the four-byte one at offset 0.
  EXPECT_EQ(cached[16], 0x88);
  EXPECT_EQ(cached[17], 0x00) << "one byte for a 1-byte question";
  EXPECT_EQ(cached[0], 0x88);
  EXPECT_EQ(cached[3], 0x55);
  EXPECT_EQ(cached[4], 0x00) << "the checkbox after the 4-byte question is untouched";
  ExprValue read;
  ASSERT_EQ(GetQuestionValueById(kQ32, 0, &read), EFI_SUCCESS);
  // The upper half was lost in the store, so reading back gives a smaller number than was passed
  // in, without any error along the way.
  EXPECT_EQ(ExprValueNumber(&read), 0x55667788u);
  EXPECT_EQ(GetQuestionValueById(0x999, 0, &read), EFI_NOT_FOUND);
}

TEST_F(IfrExpressionTest, FindPageByFormsetGuid) {
  Scene([](auto& b) { b.True(); });
  Install();
  // Starts at a number that is not the expected page, so a call that succeeds without writing it
  // would be noticed.
  UINT32 page = 99;
  ASSERT_EQ(FindPageByFormsetGuid(&kOtherFormSetGuid, &page), EFI_SUCCESS);
  EXPECT_EQ(page, 1u);
  EFI_GUID unknown = kOtherFormSetGuid;
  // A change in one field is enough to make the GUID unknown; the look-up then reports an invalid
  // parameter and not EFI_NOT_FOUND.
  unknown.Data1++;
  EXPECT_EQ(FindPageByFormsetGuid(&unknown, &page), EFI_INVALID_PARAMETER);
}

// ---- result strings ------------------------------------------------------------------------------

TEST_F(IfrExpressionTest, ResultStringsExistInEveryLanguage) {
  // TO_UPPER makes a new string. Its id must resolve in each language of the package list, or a
  // form would show a gap after a language change.
  Outcome o = Run([](auto& b) { b.StringRef1(20).ToUpper(); });
  ASSERT_EQ(o.status, EFI_SUCCESS);
  UINT16 id = 0;
  memcpy(&id, o.value.Value, 2);
  EXPECT_EQ(Stored("en-US", id), u"EN");
  EXPECT_EQ(Stored("fr-FR", id), u"EN") << "the text made in the current language, in every language";
}

TEST_F(IfrExpressionTest, EvaluatingAgainReusesTheControlsStrings) {
  // Two string results live at once in one expression (TO_UPPER's and CATENATE's).
  size_t subject = Scene([](auto& b) { b.StringRef1(1).ToUpper().StringRef1(4).Catenate(); });
  size_t second = AddControl(0, kControlText, kQ8, nullptr, nullptr);
  // Both controls now point at the same ops; whatever differs below is due to the control alone.
  controls[second].record.ConditionOp = controls[subject].record.ConditionOp;
  Install();
  Outcome first = Evaluate(subject);
  ASSERT_EQ(first.status, EFI_SUCCESS);
  EXPECT_EQ(TextOf(first.value), u"ABC;");
  UINTN count = ExpressionStringCount();
  // One string for TO_UPPER and one for CATENATE. The two STRING_REF1 ops push ids that already
  // exist and create nothing.
  EXPECT_EQ(count, 2u);
  // Forms are evaluated again and again while they are shown, so a string leaked on each pass
  // would pile up.
  for (int i = 0; i < 50; i++) {
    Outcome again = Evaluate(subject);
    ASSERT_EQ(again.status, EFI_SUCCESS);
    EXPECT_EQ(memcmp(again.value.Value, first.value.Value, 2), 0) << "the same id";
  }
  EXPECT_EQ(ExpressionStringCount(), count) << "no new strings for the same control";
  // Another control evaluating the same ops gets ids of its own.
  Outcome other = Evaluate(second);
  ASSERT_EQ(other.status, EFI_SUCCESS);
  // If the ids were shared, a second control with another value would overwrite the text that the
  // first one still shows.
  EXPECT_NE(memcmp(other.value.Value, first.value.Value, 2), 0);
  EXPECT_EQ(TextOf(first.value), u"ABC;");
  // The second control adds its own two strings, once.
  EXPECT_EQ(ExpressionStringCount(), count + 2);
}

TEST_F(IfrExpressionTest, AReusedStringTakesTheNewText) {
  // The result depends on a question, so the same control gives a different text after the
  // variable changes.
  size_t subject = Scene([](auto& b) { b.QuestionRef1(kQ8).ToString(0); });
  Install();
  Outcome a = Evaluate(subject);
  // 0x2A is 42 in decimal, the text expected from the second evaluation.
  Poke(kVar, 16, "\x2A", 1);
  Outcome b = Evaluate(subject);
  ASSERT_EQ(a.status, EFI_SUCCESS);
  ASSERT_EQ(b.status, EFI_SUCCESS);
  // The id stays and the text behind it changes, so the first outcome now reads as "42" as well. A
  // caller that needs the old text has to copy it before evaluating again.
  EXPECT_EQ(memcmp(a.value.Value, b.value.Value, 2), 0);
  EXPECT_EQ(TextOf(b.value), u"42");
}

TEST_F(IfrExpressionTest, CompareExprValuesTypeRules) {
  Scene([](auto& b) { b.True(); });
  Install();
  ExprValue number, other, string, undefined;
  SetExprValue(&number, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  // A type that is neither string nor undefined counts as a number here: a DATE holding 3 equals a
  // UINT8 holding 3.
  SetExprValue(&other, EFI_IFR_TYPE_DATE, 3);
  SetExprValue(&string, EFI_IFR_TYPE_STRING, 1);
  SetExprValue(&undefined, kExprUndefined, 0);
  // Set to a value that no comparison here should give, so the 0 checked below must have been
  // written by the call.
  INTN order = 7;
  EXPECT_EQ(CompareExprValues(&number, &other, handle, &order), EFI_SUCCESS);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(CompareExprValues(&number, &undefined, handle, &order), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompareExprValues(&number, &string, handle, &order), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CompareExprValues(&string, &string, nullptr, &order), EFI_SUCCESS) << "equal ids need no text";
  ExprValue other2;
  SetExprValue(&other2, EFI_IFR_TYPE_STRING, 15);
  // Different ids can be ordered only by their texts, and those cannot be reached without a
  // package list.
  EXPECT_EQ(CompareExprValues(&string, &other2, nullptr, &order), EFI_INVALID_PARAMETER) << "no package list";
  ASSERT_EQ(CompareExprValues(&string, &other2, handle, &order), EFI_SUCCESS);
  // The order is the difference of the first characters that differ, here -1. Callers should rely
  // on its sign and not expect just -1, 0 or 1.
  EXPECT_EQ(order, u'c' - u'd');
}

// The arithmetic both evaluators share: one table, the zero divisor's outcome given by the caller.
TEST(IfrArithmetic, BothEvaluatorsComputeTheSameAndChooseTheirZeroDivisorOutcome) {
  ExprValue undefined;
  // Stands for the outcome a caller may choose for a zero divisor; its address goes into the rows
  // that want a result instead of an error.
  SetExprValue(&undefined, EFI_IFR_TYPE_UNDEFINED, 0);
  struct Case {
    const char* name;
    UINT8 op;
    UINT8 leftType;
    UINT64 left;
    // Always given the 64-bit type below. For MULTIPLY, DIVIDE and MODULO only the low 32 bits
    // count, so 9 / 0x100000002 is 9 / 2 = 4, and 0x100000000 is a zero divisor.
    UINT64 right;
    // Null makes a zero divisor an error, otherwise this value becomes the result. It affects no
    // other failure: a string operand is still rejected when it is given.
    const ExprValue* divideByZero;
    EFI_STATUS status;
    // Arithmetic always widens to 64 bits, even for a one-byte left operand: 3 - 5 becomes all
    // ones minus 1.
    UINT8 type;
    UINT64 number;
  } cases[] = {
      {"ADD wraps at 64 bits", EFI_IFR_ADD_OP, EFI_IFR_TYPE_NUM_SIZE_64, kOnes, 2, nullptr, EFI_SUCCESS,
       EFI_IFR_TYPE_NUM_SIZE_64, 1},
      {"SUBTRACT", EFI_IFR_SUBTRACT_OP, EFI_IFR_TYPE_NUM_SIZE_8, 3, 5, nullptr, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64,
       kOnes - 1},
      {"shift counts keep 6 bits", EFI_IFR_SHIFT_LEFT_OP, EFI_IFR_TYPE_NUM_SIZE_8, 1, 65, nullptr, EFI_SUCCESS,
       EFI_IFR_TYPE_NUM_SIZE_64, 2},
      {"SHIFT_RIGHT is logical", EFI_IFR_SHIFT_RIGHT_OP, EFI_IFR_TYPE_NUM_SIZE_64, 1ULL << 63, 63, nullptr, EFI_SUCCESS,
       EFI_IFR_TYPE_NUM_SIZE_64, 1},
      {"MULTIPLY takes the low 32 bits of the right", EFI_IFR_MULTIPLY_OP, EFI_IFR_TYPE_NUM_SIZE_8, 3, 0x100000002ULL,
       nullptr, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 6},
      {"DIVIDE by the low 32 bits", EFI_IFR_DIVIDE_OP, EFI_IFR_TYPE_NUM_SIZE_32, 9, 0x100000002ULL, nullptr,
       EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 4},
      {"MODULO", EFI_IFR_MODULO_OP, EFI_IFR_TYPE_NUM_SIZE_32, 9, 4, nullptr, EFI_SUCCESS, EFI_IFR_TYPE_NUM_SIZE_64, 1},
      {"BITWISE_AND", EFI_IFR_BITWISE_AND_OP, EFI_IFR_TYPE_DATE, 0xF0F, 0xFF, nullptr, EFI_SUCCESS,
       EFI_IFR_TYPE_NUM_SIZE_64, 0xF},
      {"a zero divisor is an error for the expression engine", EFI_IFR_DIVIDE_OP, EFI_IFR_TYPE_NUM_SIZE_8, 9,
       0x100000000ULL, nullptr, EFI_INVALID_PARAMETER, 0, 0},
      {"... and undefined for the READ/WRITE evaluator", EFI_IFR_MODULO_OP, EFI_IFR_TYPE_NUM_SIZE_8, 9, 0, &undefined,
       EFI_SUCCESS, EFI_IFR_TYPE_UNDEFINED, 0},
      {"a string operand", EFI_IFR_ADD_OP, EFI_IFR_TYPE_STRING, 1, 1, &undefined, EFI_INVALID_PARAMETER, 0, 0},
      {"an op that is no arithmetic", EFI_IFR_AND_OP, EFI_IFR_TYPE_NUM_SIZE_8, 1, 1, nullptr, EFI_UNSUPPORTED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExprValue left, right, result;
    SetExprValue(&left, c.leftType, c.left);
    SetExprValue(&right, EFI_IFR_TYPE_NUM_SIZE_64, c.right);
    // BOOLEAN is not the type of any expected result, so a success that leaves the result
    // untouched fails the type check.
    SetExprValue(&result, EFI_IFR_TYPE_BOOLEAN, 0);
    ASSERT_EQ(ApplyIfrArithmetic(c.op, &left, &right, c.divideByZero, &result), c.status);
    // After an error the content of result is not part of the contract tested here.
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(result.Type, c.type);
    EXPECT_EQ(ExprValueNumber(&result), c.number);
  }
}

}  // namespace
