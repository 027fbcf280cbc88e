#include "fuzz/support/FormPackageSeeds.h"

#include "tools/lib/IfrBuilder.h"
#include "uefi/Guids.h"
#include "uefi/UefiSpec.h"

namespace fuzzseeds {
namespace {

constexpr EFI_GUID kFormSet = {0x7C1E52A0, 0x3D84, 0x4B6F, {0x8A, 0x2D, 0x5E, 0x61, 0x90, 0x3C, 0x17, 0xB5}};
constexpr EFI_GUID kOtherFormSet = {0x7C1E52A0, 0x3D84, 0x4B6F, {0x8A, 0x2D, 0x5E, 0x61, 0x90, 0x3C, 0x17, 0xB6}};
constexpr EFI_VARSTORE_ID kStore = 1;
constexpr EFI_DEFAULT_ID kStandard = 0, kManufacturing = 1;

tools::IfrQuestion Q(EFI_QUESTION_ID id, UINT16 offset, UINT8 flags = 0) {
  return {.prompt = 1, .help = 1, .questionId = id, .varStoreId = kStore, .varStoreInfo = offset, .flags = flags};
}

// A formset of the setup class over the store, with both default stores; Body writes the forms.
template <typename Body>
tools::Bytes Formset(const EFI_GUID& guid, Body body) {
  tools::IfrBuilder ifr;
  ifr.FormSet(guid, 1, 2, {gEfiHiiPlatformSetupFormsetGuid});
  ifr.DefaultStore(3, kStandard).DefaultStore(4, kManufacturing);
  ifr.VarStoreEfi(kStore, kStoreGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                  static_cast<uint16_t>(kStoreSize), "FuzzStore");
  body(ifr);
  ifr.End();
  return ifr.Ops();
}

}  // namespace

std::vector<std::pair<std::string, tools::Bytes>> FormPackageSeeds() {
  std::vector<std::pair<std::string, tools::Bytes>> seeds;

  // Questions whose values steer each other's conditions.
  seeds.emplace_back(
      "values-steer-conditions", Formset(kFormSet, [](tools::IfrBuilder& f) {
        f.Form(1, 5);
        f.OneOf(Q(0x10, 0), EFI_IFR_NUMERIC_SIZE_1);
        f.OneOfOption(6, 0, tools::IfrValue::U8(1)).OneOfOption(7, EFI_IFR_OPTION_DEFAULT, tools::IfrValue::U8(2));
        f.End();
        f.SuppressIf().EqIdVal(0x10, 1).Checkbox(Q(0x11, 1), 0).End();
        f.GrayOutIf().QuestionRef1(0x10).Uint8(2).GreaterEqual().Not();
        f.Numeric(Q(0x12, 2), EFI_IFR_NUMERIC_SIZE_2, 0, 1000, 1).End();
        f.DisableIf().EqIdId(0x10, 0x11).Text(8, 0, 0).End();
        f.SuppressIf().EqIdValList(0x12, {1, 2, 3}).Or().EqIdVal(0x11, 0).Subtitle(9, 0).End();
        f.End();
      }));

  // Defaults: constants per store, a computed default, a default on a checkbox flag.
  seeds.emplace_back(
      "defaults", Formset(kFormSet, [](tools::IfrBuilder& f) {
        f.Form(1, 5);
        f.Numeric(Q(0x20, 4), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);
        f.Default(kStandard, tools::IfrValue::U8(7)).Default(kManufacturing, tools::IfrValue::U8(9));
        f.End();
        f.Numeric(Q(0x21, 6), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1, true);
        f.DefaultExpression(kStandard).Value().Uint16(3).Uint16(4).Add().QuestionRef1(0x20).Multiply().End().End();
        f.End();
        f.Checkbox(Q(0x22, 8), EFI_IFR_CHECKBOX_DEFAULT | EFI_IFR_CHECKBOX_DEFAULT_MFG);
        f.Numeric(Q(0x23, 12), EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1, true);
        f.DefaultExpression(kManufacturing).Value().QuestionRef1(0x21).Uint32(16).ShiftLeft().ToUint().End().End();
        f.End();
        f.End();
      }));

  // Checks that fail for the stored values, and one that passes.
  seeds.emplace_back("checks", Formset(kFormSet, [](tools::IfrBuilder& f) {
                       f.Form(1, 5);
                       f.Numeric(Q(0x30, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);
                       f.InconsistentIf(10).QuestionRef1(0x30).Uint8(0).GreaterThan().End();
                       f.NoSubmitIf(11).This().Uint8(200).LessThan().End();
                       f.End();
                       f.Numeric(Q(0x31, 1), EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1, true);
                       f.InconsistentIf(12).QuestionRef1(0x31).QuestionRef1(0x30).Equal().End();
                       f.End();
                       f.End();
                     }));

  // Arithmetic, bit operations, rules and the conditional over the stored values.
  seeds.emplace_back(
      "expressions", Formset(kFormSet, [](tools::IfrBuilder& f) {
        f.Form(1, 5);
        f.Rule(1).QuestionRef1(0x40).Uint8(3).Modulo().Zero().Equal().End();
        f.Numeric(Q(0x40, 16), EFI_IFR_NUMERIC_SIZE_8, 0, ~0ULL, 1);
        f.Numeric(Q(0x41, 24), EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1);
        f.SuppressIf().RuleRef(1).Checkbox(Q(0x42, 26), 0).End();
        f.GrayOutIf().QuestionRef1(0x41).Uint16(0xFF).BitwiseAnd().Uint8(4).ShiftRight().Uint8(5).GreaterEqual();
        f.Text(8, 0, 0).End();
        f.SuppressIf().QuestionRef1(0x40).Zero().Divide().One().Equal();
        f.True().False().QuestionRef1(0x41).Zero().Equal().Conditional().And().Subtitle(9, 0).End();
        f.End();
      }));

  // Two forms linked both ways, a REF under a condition, a form of another formset.
  seeds.emplace_back("linked-forms", Formset(kFormSet, [](tools::IfrBuilder& f) {
                       f.Form(1, 5);
                       f.Ref(Q(0x50, 0), 2);
                       f.SuppressIf().EqIdVal(0x51, 0).Ref(Q(0x52, 1), 3).End();
                       f.End();
                       f.Form(2, 6);
                       f.Checkbox(Q(0x51, 2), 0);
                       f.Ref2(Q(0x53, 3), 1, 0x50);
                       f.End();
                       f.Form(3, 7);
                       f.Ref3(Q(0x54, 4), 1, 0x60, kOtherFormSet);
                       f.End();
                     }));

  // A RULE op that ends exactly where the package ends: it has no expression, and nothing may
  // read the byte past the package as its condition. The scopes it opens are never closed.
  {
    tools::IfrBuilder f;
    f.FormSet(kFormSet, 1, 2, {gEfiHiiPlatformSetupFormsetGuid});
    f.Form(1, 5);
    f.SuppressIf().RuleRef(1).Text(8, 0, 0).End();
    f.Rule(1);
    seeds.emplace_back("rule-at-package-end", f.Ops());
  }
  return seeds;
}

}  // namespace fuzzseeds
