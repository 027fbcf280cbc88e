// IFR writer: emits form ops with their lengths, scope bits and closing ENDs, and wraps them in a
// FORMS package.
//
//   tools::IfrBuilder ifr;
//   ifr.FormSet(kGuid, 2, 3, {kClassGuid});
//   ifr.VarStore(kGuid, 1, 4, "Setup");
//   ifr.Form(1, 4);
//   ifr.Checkbox({.prompt = 5, .help = 6, .questionId = 0x100, .varStoreId = 1, .varStoreInfo = 0}, 0);
//   ifr.End().End();
//   tools::Bytes package = ifr.FormsPackage();
//
// Ops that always carry a scope (FORM_SET, FORM, FORM_MAP, ONE_OF, ORDERED_LIST, the condition
// and check ops, RULE, VALUE, READ, WRITE, MAP, DEFAULT with an expression) open it themselves;
// the others open one when asked with `scope = true`. Every open scope is closed by End(); an
// End() without a scope and a package with scopes left open are refused (std::logic_error).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tools/lib/Bytes.h"
#include "uefi/HiiPackages.h"

namespace tools {

// The standard method of FORM_MAP (the one the browser evaluates).
inline constexpr EFI_GUID kHiiStandardFormGuid = {
    0x3BD2F4EC, 0xE524, 0x46E4, {0xA9, 0xD8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};
// GUID the builder puts on its extended GUID ops (label, class, subclass). Readers go by the
// extended op code that follows it, not by the GUID.
inline constexpr EFI_GUID kIfrExtendGuid = {
    0x5B0C6D7E, 0x3A41, 0x4F2B, {0x9E, 0x61, 0x2C, 0x7A, 0xD0, 0x4B, 0x18, 0x93}};

// Extended op codes that follow the GUID of a GUID op.
enum : UINT8 {
  kIfrExtendLabel = 0x00,
  kIfrExtendBanner = 0x01,
  kIfrExtendTimeout = 0x02,
  kIfrExtendClass = 0x03,
  kIfrExtendSubClass = 0x04,
};

// Flags of ops that HiiPackages.h does not list.
constexpr UINT8 kIfrFlagsHorizontal = 0x01;  // SUBTITLE
constexpr UINT8 kIfrStringMultiLine = 0x01;  // STRING
constexpr UINT8 kIfrUniqueSet = 0x01;        // ORDERED_LIST
constexpr UINT8 kIfrNoEmptySet = 0x02;       // ORDERED_LIST

// A typed value of ONE_OF_OPTION and DEFAULT: the type code and the bytes stored for it.
struct IfrValue {
  UINT8 type = EFI_IFR_TYPE_OTHER;
  Bytes bytes = {};

  static IfrValue U8(uint8_t value);
  static IfrValue U16(uint16_t value);
  static IfrValue U32(uint32_t value);
  static IfrValue U64(uint64_t value);
  static IfrValue Bool(bool value);
  static IfrValue Time(uint8_t hour, uint8_t minute, uint8_t second);
  static IfrValue Date(uint16_t year, uint8_t month, uint8_t day);
  static IfrValue String(EFI_STRING_ID id);
  static IfrValue Action(EFI_STRING_ID id);
  // 22 bytes: question id, form id, formset GUID, device-path string id.
  static IfrValue Ref(EFI_QUESTION_ID questionId, EFI_FORM_ID formId, const EFI_GUID& formSet,
                      EFI_STRING_ID devicePath);
  static IfrValue Buffer(Bytes data);
  static IfrValue Other();
  static IfrValue Undefined();
};

// The fields of EFI_IFR_QUESTION_HEADER (statement header included).
struct IfrQuestion {
  EFI_STRING_ID prompt = 0;
  EFI_STRING_ID help = 0;
  EFI_QUESTION_ID questionId = 0;
  EFI_VARSTORE_ID varStoreId = 0;
  UINT16 varStoreInfo = 0;  // byte offset in a buffer store, name string id in a name/value store
  UINT8 flags = 0;
};

struct IfrFormMapMethod {
  EFI_STRING_ID title = 0;
  EFI_GUID method{};
};

class IfrBuilder {
 public:
  // ---- output --------------------------------------------------------------------------------
  // The ops written so far, without the package header.
  const Bytes& Ops() const { return ops_; }
  // Offset of the next op within the ops (add 4 for its offset within the package).
  size_t Offset() const { return ops_.size(); }
  size_t Depth() const { return scopes_.size(); }
  // FORMS package: header + ops. Refuses open scopes.
  Bytes FormsPackage() const;
  // The same without the scope check, for deliberately broken packages.
  Bytes FormsPackageUnchecked() const;

  // ---- generic ops and scopes ----------------------------------------------------------------
  // One op: code, 7-bit length (header included) and scope bit, then the fields.
  IfrBuilder& Op(UINT8 opCode, const Bytes& fields = {}, bool scope = false);
  IfrBuilder& End();

  // ---- raw escapes for robustness tests (no length or scope bookkeeping) ----------------------
  IfrBuilder& Raw(const Bytes& bytes);
  // An op whose second byte (length and scope bit) is given verbatim.
  IfrBuilder& OpWithLengthByte(UINT8 opCode, UINT8 lengthScope, const Bytes& fields = {});
  // Cuts the last op written down to `keep` bytes (its length byte stays); a scope it opened is
  // forgotten.
  IfrBuilder& CutLastOp(size_t keep);

  // ---- formset, forms and statements ---------------------------------------------------------
  IfrBuilder& FormSet(const EFI_GUID& guid, EFI_STRING_ID title, EFI_STRING_ID help,
                      const std::vector<EFI_GUID>& classGuids = {});
  IfrBuilder& Form(EFI_FORM_ID formId, EFI_STRING_ID title);
  IfrBuilder& FormMap(EFI_FORM_ID formId, const std::vector<IfrFormMapMethod>& methods);
  IfrBuilder& Subtitle(EFI_STRING_ID prompt, EFI_STRING_ID help, UINT8 flags = 0, bool scope = false);
  IfrBuilder& Text(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_STRING_ID textTwo, bool scope = false);
  IfrBuilder& ResetButton(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_DEFAULT_ID defaultId, bool scope = false);
  IfrBuilder& Image(UINT16 imageId);
  IfrBuilder& Animation(UINT16 animationId);

  // ---- questions -----------------------------------------------------------------------------
  // ONE_OF and NUMERIC store min, max and step at the width of `flags & EFI_IFR_NUMERIC_SIZE`.
  IfrBuilder& OneOf(const IfrQuestion& q, UINT8 flags, uint64_t min = 0, uint64_t max = 0, uint64_t step = 0);
  IfrBuilder& Numeric(const IfrQuestion& q, UINT8 flags, uint64_t min, uint64_t max, uint64_t step, bool scope = false);
  IfrBuilder& Checkbox(const IfrQuestion& q, UINT8 flags, bool scope = false);
  IfrBuilder& String(const IfrQuestion& q, uint8_t minSize, uint8_t maxSize, UINT8 flags = 0, bool scope = false);
  IfrBuilder& Password(const IfrQuestion& q, uint16_t minSize, uint16_t maxSize, bool scope = false);
  IfrBuilder& Date(const IfrQuestion& q, UINT8 flags, bool scope = false);
  IfrBuilder& Time(const IfrQuestion& q, UINT8 flags, bool scope = false);
  IfrBuilder& OrderedList(const IfrQuestion& q, uint8_t maxContainers, UINT8 flags = 0);
  // Without a config string id the op is the 13-byte form.
  IfrBuilder& Action(const IfrQuestion& q, std::optional<EFI_STRING_ID> questionConfig, bool scope = false);
  IfrBuilder& Ref(const IfrQuestion& q, EFI_FORM_ID formId, bool scope = false);
  IfrBuilder& Ref2(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId, bool scope = false);
  IfrBuilder& Ref3(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId, const EFI_GUID& formSet,
                   bool scope = false);
  IfrBuilder& Ref4(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId, const EFI_GUID& formSet,
                   EFI_STRING_ID devicePath, bool scope = false);
  IfrBuilder& Ref5(const IfrQuestion& q, bool scope = false);

  // ---- storage and defaults ------------------------------------------------------------------
  IfrBuilder& VarStore(const EFI_GUID& guid, EFI_VARSTORE_ID id, uint16_t size, std::string_view name);
  IfrBuilder& VarStoreNameValue(EFI_VARSTORE_ID id, const EFI_GUID& guid);
  IfrBuilder& VarStoreEfi(EFI_VARSTORE_ID id, const EFI_GUID& guid, uint32_t attributes, uint16_t size,
                          std::string_view name);
  IfrBuilder& VarStoreDevice(EFI_STRING_ID devicePath);
  IfrBuilder& DefaultStore(EFI_STRING_ID name, EFI_DEFAULT_ID id);
  IfrBuilder& Default(EFI_DEFAULT_ID id, const IfrValue& value, bool scope = false);
  // DEFAULT without a value, opening the scope that holds its VALUE expression.
  IfrBuilder& DefaultExpression(EFI_DEFAULT_ID id, UINT8 type = EFI_IFR_TYPE_OTHER);
  IfrBuilder& OneOfOption(EFI_STRING_ID option, UINT8 flags, const IfrValue& value, bool scope = false);

  // ---- conditions and checks (each opens its scope: expression, then the body) -----------------
  IfrBuilder& SuppressIf();
  IfrBuilder& GrayOutIf();
  IfrBuilder& DisableIf();
  IfrBuilder& NoSubmitIf(EFI_STRING_ID error);
  IfrBuilder& InconsistentIf(EFI_STRING_ID error);
  IfrBuilder& WarningIf(EFI_STRING_ID warning, uint8_t timeOut);

  // ---- expressions ---------------------------------------------------------------------------
  IfrBuilder& EqIdVal(EFI_QUESTION_ID questionId, uint16_t value);
  IfrBuilder& EqIdId(EFI_QUESTION_ID questionId1, EFI_QUESTION_ID questionId2);
  IfrBuilder& EqIdValList(EFI_QUESTION_ID questionId, const std::vector<uint16_t>& values);
  IfrBuilder& And() { return Op(EFI_IFR_AND_OP); }
  IfrBuilder& Or() { return Op(EFI_IFR_OR_OP); }
  IfrBuilder& Not() { return Op(EFI_IFR_NOT_OP); }
  IfrBuilder& Equal() { return Op(EFI_IFR_EQUAL_OP); }
  IfrBuilder& NotEqual() { return Op(EFI_IFR_NOT_EQUAL_OP); }
  IfrBuilder& GreaterThan() { return Op(EFI_IFR_GREATER_THAN_OP); }
  IfrBuilder& GreaterEqual() { return Op(EFI_IFR_GREATER_EQUAL_OP); }
  IfrBuilder& LessThan() { return Op(EFI_IFR_LESS_THAN_OP); }
  IfrBuilder& LessEqual() { return Op(EFI_IFR_LESS_EQUAL_OP); }
  IfrBuilder& BitwiseAnd() { return Op(EFI_IFR_BITWISE_AND_OP); }
  IfrBuilder& BitwiseOr() { return Op(EFI_IFR_BITWISE_OR_OP); }
  IfrBuilder& BitwiseNot() { return Op(EFI_IFR_BITWISE_NOT_OP); }
  IfrBuilder& ShiftLeft() { return Op(EFI_IFR_SHIFT_LEFT_OP); }
  IfrBuilder& ShiftRight() { return Op(EFI_IFR_SHIFT_RIGHT_OP); }
  IfrBuilder& Add() { return Op(EFI_IFR_ADD_OP); }
  IfrBuilder& Subtract() { return Op(EFI_IFR_SUBTRACT_OP); }
  IfrBuilder& Multiply() { return Op(EFI_IFR_MULTIPLY_OP); }
  IfrBuilder& Divide() { return Op(EFI_IFR_DIVIDE_OP); }
  IfrBuilder& Modulo() { return Op(EFI_IFR_MODULO_OP); }
  IfrBuilder& Uint8(uint8_t value);
  IfrBuilder& Uint16(uint16_t value);
  IfrBuilder& Uint32(uint32_t value);
  IfrBuilder& Uint64(uint64_t value);
  IfrBuilder& True() { return Op(EFI_IFR_TRUE_OP); }
  IfrBuilder& False() { return Op(EFI_IFR_FALSE_OP); }
  IfrBuilder& Zero() { return Op(EFI_IFR_ZERO_OP); }
  IfrBuilder& One() { return Op(EFI_IFR_ONE_OP); }
  IfrBuilder& Ones() { return Op(EFI_IFR_ONES_OP); }
  IfrBuilder& Undefined() { return Op(EFI_IFR_UNDEFINED_OP); }
  IfrBuilder& QuestionRef1(EFI_QUESTION_ID questionId);
  IfrBuilder& QuestionRef2() { return Op(EFI_IFR_QUESTION_REF2_OP); }
  // QUESTION_REF3 in its three lengths: 2 bytes, +device-path string id, +formset GUID.
  IfrBuilder& QuestionRef3();
  IfrBuilder& QuestionRef3(EFI_STRING_ID devicePath);
  IfrBuilder& QuestionRef3(EFI_STRING_ID devicePath, const EFI_GUID& formSet);
  IfrBuilder& Rule(uint8_t ruleId);
  IfrBuilder& RuleRef(uint8_t ruleId);
  IfrBuilder& ToUint() { return Op(EFI_IFR_TO_UINT_OP); }
  IfrBuilder& ToString(uint8_t format);
  IfrBuilder& ToBoolean() { return Op(EFI_IFR_TO_BOOLEAN_OP); }
  IfrBuilder& ToLower() { return Op(EFI_IFR_TO_LOWER_OP); }
  IfrBuilder& ToUpper() { return Op(EFI_IFR_TO_UPPER_OP); }
  IfrBuilder& Length() { return Op(EFI_IFR_LENGTH_OP); }
  IfrBuilder& Mid() { return Op(EFI_IFR_MID_OP); }
  IfrBuilder& Find(uint8_t format);
  IfrBuilder& Token() { return Op(EFI_IFR_TOKEN_OP); }
  IfrBuilder& Span(uint8_t flags);
  IfrBuilder& Catenate() { return Op(EFI_IFR_CATENATE_OP); }
  IfrBuilder& Match() { return Op(EFI_IFR_MATCH_OP); }
  IfrBuilder& Match2(const EFI_GUID& syntaxType);
  IfrBuilder& Conditional() { return Op(EFI_IFR_CONDITIONAL_OP); }
  IfrBuilder& StringRef1(EFI_STRING_ID id);
  IfrBuilder& StringRef2() { return Op(EFI_IFR_STRING_REF2_OP); }
  IfrBuilder& This() { return Op(EFI_IFR_THIS_OP); }
  IfrBuilder& Dup() { return Op(EFI_IFR_DUP_OP); }
  IfrBuilder& Version() { return Op(EFI_IFR_VERSION_OP); }
  IfrBuilder& Security(const EFI_GUID& permissions);
  // GET and SET: varstore id, offset or name string id, value type.
  IfrBuilder& Get(EFI_VARSTORE_ID varStoreId, uint16_t varStoreInfo, UINT8 type);
  IfrBuilder& Set(EFI_VARSTORE_ID varStoreId, uint16_t varStoreInfo, UINT8 type);
  IfrBuilder& Value() { return Op(EFI_IFR_VALUE_OP, {}, true); }
  IfrBuilder& Read() { return Op(EFI_IFR_READ_OP, {}, true); }
  IfrBuilder& Write() { return Op(EFI_IFR_WRITE_OP, {}, true); }
  IfrBuilder& Map() { return Op(EFI_IFR_MAP_OP, {}, true); }

  // ---- question and form attributes ----------------------------------------------------------
  IfrBuilder& Locked() { return Op(EFI_IFR_LOCKED_OP); }
  IfrBuilder& Refresh(uint8_t interval);
  IfrBuilder& RefreshId(const EFI_GUID& eventGroup);
  IfrBuilder& ModalTag() { return Op(EFI_IFR_MODAL_TAG_OP); }

  // ---- GUID ops ------------------------------------------------------------------------------
  IfrBuilder& GuidOp(const EFI_GUID& guid, const Bytes& data = {}, bool scope = false);
  IfrBuilder& Label(uint16_t number, const EFI_GUID& guid = kIfrExtendGuid);
  IfrBuilder& Class(uint16_t value, const EFI_GUID& guid = kIfrExtendGuid);
  IfrBuilder& SubClass(uint16_t value, const EFI_GUID& guid = kIfrExtendGuid);

  // The bytes of a question header (for ops written through Op()).
  static Bytes QuestionHeader(const IfrQuestion& q);

 private:
  IfrBuilder& NumericLike(UINT8 opCode, const IfrQuestion& q, UINT8 flags, uint64_t min, uint64_t max, uint64_t step,
                          bool scope);
  IfrBuilder& QuestionOp(UINT8 opCode, const IfrQuestion& q, const Bytes& tail, bool scope);

  Bytes ops_;
  std::vector<UINT8> scopes_;  // op codes of the open scopes, innermost last
  size_t lastOpStart_ = 0;
  bool lastOpOpenedScope_ = false;
};

}  // namespace tools
