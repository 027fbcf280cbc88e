/*
 * Turns typed calls into the byte stream of UEFI form ops and wraps that stream in a forms
 * package. Most builder methods pack their fields into a temporary buffer and pass it to Op(),
 * some through QuestionOp() or GuidOp(), which put a common prefix in front. Op() adds the
 * two-byte header, appends to ops_ and pushes the op code on scopes_ when the op opens a scope;
 * End() pops it again. Builder calls return the builder, so call order is stream order, and
 * FormsPackage() accepts the stream only once scopes_ is empty. lastOpStart_ and
 * lastOpOpenedScope_ remember just the latest write, which is what CutLastOp() works on.
 */
#include "tools/lib/IfrBuilder.h"

#include <stdexcept>
#include <string>

namespace tools {

// Formats the low byte as two digits for the exception texts, so 0x0E gives "0x0E"; higher bits of
// the value are dropped.
static std::string Hex(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  text += digits[(value >> 4) & 0xF];
  text += digits[value & 0xF];
  return text;
}

// ---- values ------------------------------------------------------------------------------------

IfrValue IfrValue::U8(uint8_t value) { return {EFI_IFR_TYPE_NUM_SIZE_8, {value}}; }

// The bytes start empty because the Put helpers append. The type code and the stored width must
// agree, since Default() and OneOfOption() copy both out without checking one against the other.
IfrValue IfrValue::U16(uint16_t value) {
  IfrValue v{EFI_IFR_TYPE_NUM_SIZE_16, {}};
  PutU16(v.bytes, value);
  return v;
}

IfrValue IfrValue::U32(uint32_t value) {
  IfrValue v{EFI_IFR_TYPE_NUM_SIZE_32, {}};
  PutU32(v.bytes, value);
  return v;
}

IfrValue IfrValue::U64(uint64_t value) {
  IfrValue v{EFI_IFR_TYPE_NUM_SIZE_64, {}};
  PutU64(v.bytes, value);
  return v;
}

IfrValue IfrValue::Bool(bool value) { return {EFI_IFR_TYPE_BOOLEAN, {static_cast<uint8_t>(value ? 1 : 0)}}; }

// The ranges are not checked: an hour of 99 is stored as given.
IfrValue IfrValue::Time(uint8_t hour, uint8_t minute, uint8_t second) {
  return {EFI_IFR_TYPE_TIME, {hour, minute, second}};
}

// Four bytes: two for the year, then one each for month and day.
IfrValue IfrValue::Date(uint16_t year, uint8_t month, uint8_t day) {
  IfrValue v{EFI_IFR_TYPE_DATE, {}};
  PutU16(v.bytes, year);
  v.bytes.push_back(month);
  v.bytes.push_back(day);
  return v;
}

IfrValue IfrValue::String(EFI_STRING_ID id) {
  IfrValue v{EFI_IFR_TYPE_STRING, {}};
  PutU16(v.bytes, id);
  return v;
}

IfrValue IfrValue::Action(EFI_STRING_ID id) {
  IfrValue v{EFI_IFR_TYPE_ACTION, {}};
  PutU16(v.bytes, id);
  return v;
}

// The question id comes before the form id here, while the Ref2() to Ref4() ops write the form id
// first. Keep the two layouts apart when changing either.
IfrValue IfrValue::Ref(EFI_QUESTION_ID questionId, EFI_FORM_ID formId, const EFI_GUID& formSet,
                       EFI_STRING_ID devicePath) {
  IfrValue v{EFI_IFR_TYPE_REF, {}};
  PutU16(v.bytes, questionId);
  PutU16(v.bytes, formId);
  PutGuid(v.bytes, formSet);
  PutU16(v.bytes, devicePath);
  return v;
}

// The bytes carry no length of their own; in an op, their size follows only from the op's length
// byte.
IfrValue IfrValue::Buffer(Bytes data) { return {EFI_IFR_TYPE_BUFFER, std::move(data)}; }
// No value bytes, so an op that takes this value ends right after its type code.
IfrValue IfrValue::Other() { return {EFI_IFR_TYPE_OTHER, {}}; }
IfrValue IfrValue::Undefined() { return {EFI_IFR_TYPE_UNDEFINED, {}}; }

// ---- output ------------------------------------------------------------------------------------

Bytes IfrBuilder::FormsPackage() const {
  // Only scopes opened through Op() are counted here. Scope bits written with Raw() or
  // OpWithLengthByte() do not show up, and scopes_.back() is valid because the list is known to be
  // non-empty.
  if (!scopes_.empty())
    throw std::logic_error("IFR: " + std::to_string(scopes_.size()) + " scope(s) still open, innermost op " +
                           Hex(scopes_.back()));
  return FormsPackageUnchecked();
}

Bytes IfrBuilder::FormsPackageUnchecked() const {
  // The package length counts its own header: 100 bytes of ops give a length of 104.
  const size_t length = sizeof(EFI_HII_PACKAGE_HEADER) + ops_.size();
  // The length field has 24 bits, so a longer stream is refused before the narrowing cast below.
  if (length > 0xFFFFFF) throw std::length_error("IFR: package longer than 24 bits");
  // Room for the header is made first and filled in place; the ops are appended after it.
  // Appending can move the buffer, so the pointer handed to SetHiiPackageHeader must not be kept
  // beyond that call.
  Bytes package(sizeof(EFI_HII_PACKAGE_HEADER));
  SetHiiPackageHeader(package.data(), static_cast<UINT32>(length), EFI_HII_PACKAGE_FORMS);
  PutBytes(package, ops_);
  return package;
}

// ---- generic ops -------------------------------------------------------------------------------

IfrBuilder& IfrBuilder::Op(UINT8 opCode, const Bytes& fields, bool scope) {
  // The length shares its byte with the scope bit, which leaves 7 bits: 127 bytes in all, or 125
  // bytes of fields. The check comes before any member changes, so an op that is too long leaves
  // the builder as it was.
  const size_t length = sizeof(EFI_IFR_OP_HEADER) + fields.size();
  if (length > 0x7F) throw std::length_error("IFR: op " + Hex(opCode) + " longer than 127 bytes");
  // Taken before the first byte is pushed, so that it marks the op code itself for CutLastOp().
  lastOpStart_ = ops_.size();
  lastOpOpenedScope_ = scope;
  ops_.push_back(opCode);
  // Three field bytes with a scope give 5 | 0x80 = 0x85; without one, 0x05.
  ops_.push_back(static_cast<uint8_t>(length | (scope ? 0x80 : 0)));
  PutBytes(ops_, fields);
  if (scope) scopes_.push_back(opCode);
  return *this;
}

// Closes the innermost scope with a two-byte END op. The scope is dropped from scopes_ at once, so
// cutting this END with CutLastOp() does not open it again.
IfrBuilder& IfrBuilder::End() {
  if (scopes_.empty()) throw std::logic_error("IFR: End() without an open scope");
  scopes_.pop_back();
  lastOpStart_ = ops_.size();
  lastOpOpenedScope_ = false;
  ops_.push_back(EFI_IFR_END_OP);
  ops_.push_back(sizeof(EFI_IFR_OP_HEADER));
  return *this;
}

IfrBuilder& IfrBuilder::Raw(const Bytes& bytes) {
  // The whole block counts as one op for CutLastOp(), however many ops it holds. Scope bits and
  // ENDs inside it leave scopes_ untouched.
  lastOpStart_ = ops_.size();
  lastOpOpenedScope_ = false;
  PutBytes(ops_, bytes);
  return *this;
}

// The length byte is not compared with the fields, and a set 0x80 bit opens no scope in scopes_.
// An END for such an op therefore has to be written with Raw(), as End() would close some other
// scope or throw.
IfrBuilder& IfrBuilder::OpWithLengthByte(UINT8 opCode, UINT8 lengthScope, const Bytes& fields) {
  lastOpStart_ = ops_.size();
  lastOpOpenedScope_ = false;
  ops_.push_back(opCode);
  ops_.push_back(lengthScope);
  PutBytes(ops_, fields);
  return *this;
}

// After Form(), which writes 6 bytes, CutLastOp(3) leaves the op code, a length byte that still
// says 6 with the scope bit, and one field byte. Keeping 0 removes the op entirely. A scope is
// forgotten even when `keep` equals the full size.
IfrBuilder& IfrBuilder::CutLastOp(size_t keep) {
  if (lastOpStart_ + keep > ops_.size()) throw std::logic_error("IFR: CutLastOp keeps more than the op has");
  ops_.resize(lastOpStart_ + keep);
  // The flag is true only while the last write is an op that opened a scope, so the innermost
  // entry of scopes_ belongs to that op. Clearing it stops a second cut from popping an outer
  // scope.
  if (lastOpOpenedScope_) {
    scopes_.pop_back();
    lastOpOpenedScope_ = false;
  }
  return *this;
}

// Eleven bytes in fixed order: five 16-bit ids, then the flags. With the op header, a question
// without further fields is 13 bytes long.
Bytes IfrBuilder::QuestionHeader(const IfrQuestion& q) {
  Bytes b;
  PutU16(b, q.prompt);
  PutU16(b, q.help);
  PutU16(b, q.questionId);
  PutU16(b, q.varStoreId);
  PutU16(b, q.varStoreInfo);
  PutU8(b, q.flags);
  return b;
}

// Puts the question header in front of the op's own fields. Of the 125 field bytes Op() allows,
// 114 remain for the tail.
IfrBuilder& IfrBuilder::QuestionOp(UINT8 opCode, const IfrQuestion& q, const Bytes& tail, bool scope) {
  Bytes fields = QuestionHeader(q);
  PutBytes(fields, tail);
  return Op(opCode, fields, scope);
}

// ---- formset, forms and statements ---------------------------------------------------------------

IfrBuilder& IfrBuilder::FormSet(const EFI_GUID& guid, EFI_STRING_ID title, EFI_STRING_ID help,
                                const std::vector<EFI_GUID>& classGuids) {
  // Checked here because Op() would not catch it: four GUIDs still fit the length limit. The count
  // goes into the flags byte, where two bits hold it. One class GUID makes the op 2 + 21 + 16 = 39
  // bytes.
  if (classGuids.size() > 3) throw std::invalid_argument("IFR: FORM_SET holds at most 3 class GUIDs");
  Bytes f;
  PutGuid(f, guid);
  PutU16(f, title);
  PutU16(f, help);
  PutU8(f, static_cast<uint8_t>(classGuids.size()));
  for (const EFI_GUID& c : classGuids) PutGuid(f, c);
  return Op(EFI_IFR_FORM_SET_OP, f, true);
}

IfrBuilder& IfrBuilder::Form(EFI_FORM_ID formId, EFI_STRING_ID title) {
  Bytes f;
  PutU16(f, formId);
  PutU16(f, title);
  return Op(EFI_IFR_FORM_OP, f, true);
}

// Each method takes 18 bytes after the 4 bytes of op header and form id, so six fit (112 bytes)
// and a seventh (130) makes Op() throw.
IfrBuilder& IfrBuilder::FormMap(EFI_FORM_ID formId, const std::vector<IfrFormMapMethod>& methods) {
  Bytes f;
  PutU16(f, formId);
  for (const IfrFormMapMethod& m : methods) {
    PutU16(f, m.title);
    PutGuid(f, m.method);
  }
  return Op(EFI_IFR_FORM_MAP_OP, f, true);
}

// With `scope` set, the statements that follow are nested under the subtitle until the matching
// End().
IfrBuilder& IfrBuilder::Subtitle(EFI_STRING_ID prompt, EFI_STRING_ID help, UINT8 flags, bool scope) {
  Bytes f;
  PutU16(f, prompt);
  PutU16(f, help);
  PutU8(f, flags);
  return Op(EFI_IFR_SUBTITLE_OP, f, scope);
}

IfrBuilder& IfrBuilder::Text(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_STRING_ID textTwo, bool scope) {
  Bytes f;
  PutU16(f, prompt);
  PutU16(f, help);
  PutU16(f, textTwo);
  return Op(EFI_IFR_TEXT_OP, f, scope);
}

IfrBuilder& IfrBuilder::ResetButton(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_DEFAULT_ID defaultId, bool scope) {
  Bytes f;
  PutU16(f, prompt);
  PutU16(f, help);
  PutU16(f, defaultId);
  return Op(EFI_IFR_RESET_BUTTON_OP, f, scope);
}

IfrBuilder& IfrBuilder::Image(UINT16 imageId) {
  Bytes f;
  PutU16(f, imageId);
  return Op(EFI_IFR_IMAGE_OP, f);
}

IfrBuilder& IfrBuilder::Animation(UINT16 animationId) {
  Bytes f;
  PutU16(f, animationId);
  return Op(EFI_IFR_ANIMATION_OP, f);
}

// ---- questions ---------------------------------------------------------------------------------

IfrBuilder& IfrBuilder::NumericLike(UINT8 opCode, const IfrQuestion& q, UINT8 flags, uint64_t min, uint64_t max,
                                    uint64_t step, bool scope) {
  // Flags are written whole, but only their size bits choose the width. A two-byte size gives 1 +
  // 3 * 2 = 7 bytes here and an op of 20 bytes.
  Bytes f;
  PutU8(f, flags);
  for (uint64_t v : {min, max, step}) {
    // All three values share one width and are cut to it without a check: 0x1234 at one byte is
    // stored as 0x34. The default case writes the 8-byte form.
    switch (flags & EFI_IFR_NUMERIC_SIZE) {
      case EFI_IFR_NUMERIC_SIZE_1: PutU8(f, static_cast<uint8_t>(v)); break;
      case EFI_IFR_NUMERIC_SIZE_2: PutU16(f, static_cast<uint16_t>(v)); break;
      case EFI_IFR_NUMERIC_SIZE_4: PutU32(f, static_cast<uint32_t>(v)); break;
      default: PutU64(f, v); break;
    }
  }
  return QuestionOp(opCode, q, f, scope);
}

// The scope is always open because the options come after the question as ops of their own; the
// caller closes it with End().
IfrBuilder& IfrBuilder::OneOf(const IfrQuestion& q, UINT8 flags, uint64_t min, uint64_t max, uint64_t step) {
  return NumericLike(EFI_IFR_ONE_OF_OP, q, flags, min, max, step, true);
}

IfrBuilder& IfrBuilder::Numeric(const IfrQuestion& q, UINT8 flags, uint64_t min, uint64_t max, uint64_t step,
                                bool scope) {
  return NumericLike(EFI_IFR_NUMERIC_OP, q, flags, min, max, step, scope);
}

IfrBuilder& IfrBuilder::Checkbox(const IfrQuestion& q, UINT8 flags, bool scope) {
  return QuestionOp(EFI_IFR_CHECKBOX_OP, q, {flags}, scope);
}

IfrBuilder& IfrBuilder::String(const IfrQuestion& q, uint8_t minSize, uint8_t maxSize, UINT8 flags, bool scope) {
  return QuestionOp(EFI_IFR_STRING_OP, q, {minSize, maxSize, flags}, scope);
}

// The sizes are 16 bits wide here, against 8 bits in String(), and there is no flags byte of its
// own.
IfrBuilder& IfrBuilder::Password(const IfrQuestion& q, uint16_t minSize, uint16_t maxSize, bool scope) {
  Bytes f;
  PutU16(f, minSize);
  PutU16(f, maxSize);
  return QuestionOp(EFI_IFR_PASSWORD_OP, q, f, scope);
}

IfrBuilder& IfrBuilder::Date(const IfrQuestion& q, UINT8 flags, bool scope) {
  return QuestionOp(EFI_IFR_DATE_OP, q, {flags}, scope);
}

IfrBuilder& IfrBuilder::Time(const IfrQuestion& q, UINT8 flags, bool scope) {
  return QuestionOp(EFI_IFR_TIME_OP, q, {flags}, scope);
}

IfrBuilder& IfrBuilder::OrderedList(const IfrQuestion& q, uint8_t maxContainers, UINT8 flags) {
  return QuestionOp(EFI_IFR_ORDERED_LIST_OP, q, {maxContainers, flags}, true);
}

// An id of 0 is not the same as no id: 0 is written and gives 15 bytes, an empty optional gives
// 13.
IfrBuilder& IfrBuilder::Action(const IfrQuestion& q, std::optional<EFI_STRING_ID> questionConfig, bool scope) {
  Bytes f;
  if (questionConfig) PutU16(f, *questionConfig);
  return QuestionOp(EFI_IFR_ACTION_OP, q, f, scope);
}

// The five Ref methods share one op code, so a reader can tell them apart only by length: 15 bytes
// here, 17 for Ref2, 33 for Ref3, 35 for Ref4 and 13 for Ref5. Adding or dropping a field turns
// one form into another.
IfrBuilder& IfrBuilder::Ref(const IfrQuestion& q, EFI_FORM_ID formId, bool scope) {
  Bytes f;
  PutU16(f, formId);
  return QuestionOp(EFI_IFR_REF_OP, q, f, scope);
}

IfrBuilder& IfrBuilder::Ref2(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId, bool scope) {
  Bytes f;
  PutU16(f, formId);
  PutU16(f, questionId);
  return QuestionOp(EFI_IFR_REF_OP, q, f, scope);
}

IfrBuilder& IfrBuilder::Ref3(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId,
                             const EFI_GUID& formSet, bool scope) {
  Bytes f;
  PutU16(f, formId);
  PutU16(f, questionId);
  PutGuid(f, formSet);
  return QuestionOp(EFI_IFR_REF_OP, q, f, scope);
}

IfrBuilder& IfrBuilder::Ref4(const IfrQuestion& q, EFI_FORM_ID formId, EFI_QUESTION_ID questionId,
                             const EFI_GUID& formSet, EFI_STRING_ID devicePath, bool scope) {
  Bytes f;
  PutU16(f, formId);
  PutU16(f, questionId);
  PutGuid(f, formSet);
  PutU16(f, devicePath);
  return QuestionOp(EFI_IFR_REF_OP, q, f, scope);
}

IfrBuilder& IfrBuilder::Ref5(const IfrQuestion& q, bool scope) { return QuestionOp(EFI_IFR_REF_OP, q, {}, scope); }

// ---- storage and defaults ----------------------------------------------------------------------

IfrBuilder& IfrBuilder::VarStore(const EFI_GUID& guid, EFI_VARSTORE_ID id, uint16_t size, std::string_view name) {
  // The GUID comes before the id here; VarStoreEfi() and VarStoreNameValue() put the id first.
  Bytes f;
  PutGuid(f, guid);
  PutU16(f, id);
  PutU16(f, size);
  // The name goes last because its length varies. The fields before it take 20 bytes, so whatever
  // PutAscii() writes may take up to 105 before Op() throws.
  PutAscii(f, name);
  return Op(EFI_IFR_VARSTORE_OP, f);
}

IfrBuilder& IfrBuilder::VarStoreNameValue(EFI_VARSTORE_ID id, const EFI_GUID& guid) {
  Bytes f;
  PutU16(f, id);
  PutGuid(f, guid);
  return Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, f);
}

IfrBuilder& IfrBuilder::VarStoreEfi(EFI_VARSTORE_ID id, const EFI_GUID& guid, uint32_t attributes, uint16_t size,
                                    std::string_view name) {
  Bytes f;
  PutU16(f, id);
  PutGuid(f, guid);
  PutU32(f, attributes);
  PutU16(f, size);
  PutAscii(f, name);
  return Op(EFI_IFR_VARSTORE_EFI_OP, f);
}

IfrBuilder& IfrBuilder::VarStoreDevice(EFI_STRING_ID devicePath) {
  Bytes f;
  PutU16(f, devicePath);
  return Op(EFI_IFR_VARSTORE_DEVICE_OP, f);
}

IfrBuilder& IfrBuilder::DefaultStore(EFI_STRING_ID name, EFI_DEFAULT_ID id) {
  Bytes f;
  PutU16(f, name);
  PutU16(f, id);
  return Op(EFI_IFR_DEFAULTSTORE_OP, f);
}

// The value's width is not stored, only its type: a U16 value makes an op of 2 + 3 + 2 = 7 bytes.
// The value may have at most 122 bytes.
IfrBuilder& IfrBuilder::Default(EFI_DEFAULT_ID id, const IfrValue& value, bool scope) {
  Bytes f;
  PutU16(f, id);
  PutU8(f, value.type);
  PutBytes(f, value.bytes);
  return Op(EFI_IFR_DEFAULT_OP, f, scope);
}

// Nothing follows the type code. The usual chain is DefaultExpression(), Value(), the expression
// ops, then two End() calls, one for each scope.
IfrBuilder& IfrBuilder::DefaultExpression(EFI_DEFAULT_ID id, UINT8 type) {
  Bytes f;
  PutU16(f, id);
  PutU8(f, type);
  return Op(EFI_IFR_DEFAULT_OP, f, true);
}

IfrBuilder& IfrBuilder::OneOfOption(EFI_STRING_ID option, UINT8 flags, const IfrValue& value, bool scope) {
  Bytes f;
  PutU16(f, option);
  PutU8(f, flags);
  PutU8(f, value.type);
  PutBytes(f, value.bytes);
  return Op(EFI_IFR_ONE_OF_OPTION_OP, f, scope);
}

// ---- conditions and checks ---------------------------------------------------------------------

IfrBuilder& IfrBuilder::SuppressIf() { return Op(EFI_IFR_SUPPRESS_IF_OP, {}, true); }
// No fields, so the op is just its code and 0x82: length 2 with the scope bit.
IfrBuilder& IfrBuilder::GrayOutIf() { return Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true); }
IfrBuilder& IfrBuilder::DisableIf() { return Op(EFI_IFR_DISABLE_IF_OP, {}, true); }

// The string id is the only field; the condition itself follows as expression ops inside the
// scope.
IfrBuilder& IfrBuilder::NoSubmitIf(EFI_STRING_ID error) {
  Bytes f;
  PutU16(f, error);
  return Op(EFI_IFR_NO_SUBMIT_IF_OP, f, true);
}

IfrBuilder& IfrBuilder::InconsistentIf(EFI_STRING_ID error) {
  Bytes f;
  PutU16(f, error);
  return Op(EFI_IFR_INCONSISTENT_IF_OP, f, true);
}

IfrBuilder& IfrBuilder::WarningIf(EFI_STRING_ID warning, uint8_t timeOut) {
  Bytes f;
  PutU16(f, warning);
  PutU8(f, timeOut);
  return Op(EFI_IFR_WARNING_IF_OP, f, true);
}

// ---- expressions -------------------------------------------------------------------------------

IfrBuilder& IfrBuilder::EqIdVal(EFI_QUESTION_ID questionId, uint16_t value) {
  Bytes f;
  PutU16(f, questionId);
  PutU16(f, value);
  return Op(EFI_IFR_EQ_ID_VAL_OP, f);
}

IfrBuilder& IfrBuilder::EqIdId(EFI_QUESTION_ID questionId1, EFI_QUESTION_ID questionId2) {
  Bytes f;
  PutU16(f, questionId1);
  PutU16(f, questionId2);
  return Op(EFI_IFR_EQ_ID_ID_OP, f);
}

// Up to 60 values fit: 2 + 4 + 120 = 126 bytes. One more makes Op() throw, so the cast of the
// count never shortens a count that reaches the stream. An empty list is written with a count of
// 0.
IfrBuilder& IfrBuilder::EqIdValList(EFI_QUESTION_ID questionId, const std::vector<uint16_t>& values) {
  Bytes f;
  PutU16(f, questionId);
  PutU16(f, static_cast<uint16_t>(values.size()));
  for (uint16_t v : values) PutU16(f, v);
  return Op(EFI_IFR_EQ_ID_VAL_LIST_OP, f);
}

IfrBuilder& IfrBuilder::Uint8(uint8_t value) { return Op(EFI_IFR_UINT8_OP, {value}); }

// The op code fixes the width of the constant, so a small value still takes two bytes here, four
// in Uint32() and eight in Uint64().
IfrBuilder& IfrBuilder::Uint16(uint16_t value) {
  Bytes f;
  PutU16(f, value);
  return Op(EFI_IFR_UINT16_OP, f);
}

IfrBuilder& IfrBuilder::Uint32(uint32_t value) {
  Bytes f;
  PutU32(f, value);
  return Op(EFI_IFR_UINT32_OP, f);
}

IfrBuilder& IfrBuilder::Uint64(uint64_t value) {
  Bytes f;
  PutU64(f, value);
  return Op(EFI_IFR_UINT64_OP, f);
}

IfrBuilder& IfrBuilder::QuestionRef1(EFI_QUESTION_ID questionId) {
  Bytes f;
  PutU16(f, questionId);
  return Op(EFI_IFR_QUESTION_REF1_OP, f);
}

IfrBuilder& IfrBuilder::QuestionRef3() { return Op(EFI_IFR_QUESTION_REF3_OP); }

IfrBuilder& IfrBuilder::QuestionRef3(EFI_STRING_ID devicePath) {
  Bytes f;
  PutU16(f, devicePath);
  return Op(EFI_IFR_QUESTION_REF3_OP, f);
}

// The overloads share an op code and differ in length: 2, 4 and, with the GUID, 20 bytes.
IfrBuilder& IfrBuilder::QuestionRef3(EFI_STRING_ID devicePath, const EFI_GUID& formSet) {
  Bytes f;
  PutU16(f, devicePath);
  PutGuid(f, formSet);
  return Op(EFI_IFR_QUESTION_REF3_OP, f);
}

// Opens a scope for the rule's expression and needs an End(); RuleRef() only names the rule and
// opens none.
IfrBuilder& IfrBuilder::Rule(uint8_t ruleId) { return Op(EFI_IFR_RULE_OP, {ruleId}, true); }
IfrBuilder& IfrBuilder::RuleRef(uint8_t ruleId) { return Op(EFI_IFR_RULE_REF_OP, {ruleId}); }
IfrBuilder& IfrBuilder::ToString(uint8_t format) { return Op(EFI_IFR_TO_STRING_OP, {format}); }
IfrBuilder& IfrBuilder::Find(uint8_t format) { return Op(EFI_IFR_FIND_OP, {format}); }
IfrBuilder& IfrBuilder::Span(uint8_t flags) { return Op(EFI_IFR_SPAN_OP, {flags}); }
IfrBuilder& IfrBuilder::Match2(const EFI_GUID& syntaxType) { return Op(EFI_IFR_MATCH2_OP, GuidBytes(syntaxType)); }

IfrBuilder& IfrBuilder::StringRef1(EFI_STRING_ID id) {
  Bytes f;
  PutU16(f, id);
  return Op(EFI_IFR_STRING_REF1_OP, f);
}

IfrBuilder& IfrBuilder::Security(const EFI_GUID& permissions) {
  return Op(EFI_IFR_SECURITY_OP, GuidBytes(permissions));
}

IfrBuilder& IfrBuilder::Get(EFI_VARSTORE_ID varStoreId, uint16_t varStoreInfo, UINT8 type) {
  Bytes f;
  PutU16(f, varStoreId);
  PutU16(f, varStoreInfo);
  PutU8(f, type);
  return Op(EFI_IFR_GET_OP, f);
}

// Same field layout as Get(); only the op code differs, so a change to one layout normally belongs
// in both.
IfrBuilder& IfrBuilder::Set(EFI_VARSTORE_ID varStoreId, uint16_t varStoreInfo, UINT8 type) {
  Bytes f;
  PutU16(f, varStoreId);
  PutU16(f, varStoreInfo);
  PutU8(f, type);
  return Op(EFI_IFR_SET_OP, f);
}

// ---- attributes and GUID ops ---------------------------------------------------------------------

IfrBuilder& IfrBuilder::Refresh(uint8_t interval) { return Op(EFI_IFR_REFRESH_OP, {interval}); }
IfrBuilder& IfrBuilder::RefreshId(const EFI_GUID& eventGroup) {
  return Op(EFI_IFR_REFRESH_ID_OP, GuidBytes(eventGroup));
}

// The GUID uses 16 of the 125 field bytes, which leaves 109 for the data.
IfrBuilder& IfrBuilder::GuidOp(const EFI_GUID& guid, const Bytes& data, bool scope) {
  Bytes f = GuidBytes(guid);
  PutBytes(f, data);
  return Op(EFI_IFR_GUID_OP, f, scope);
}

// Builds the part after the GUID: the extended op code, then a 16-bit value. Label(), Class() and
// SubClass() thus each write 2 + 16 + 3 = 21 bytes.
static Bytes ExtendedOp(UINT8 code, uint16_t value) {
  // Braces store the code as the first byte; parentheses would take it as a size, as in
  // FormsPackageUnchecked().
  Bytes data{code};
  PutU16(data, value);
  return data;
}

IfrBuilder& IfrBuilder::Label(uint16_t number, const EFI_GUID& guid) {
  return GuidOp(guid, ExtendedOp(kIfrExtendLabel, number));
}
IfrBuilder& IfrBuilder::Class(uint16_t value, const EFI_GUID& guid) {
  return GuidOp(guid, ExtendedOp(kIfrExtendClass, value));
}
IfrBuilder& IfrBuilder::SubClass(uint16_t value, const EFI_GUID& guid) {
  return GuidOp(guid, ExtendedOp(kIfrExtendSubClass, value));
}

}  // namespace tools
