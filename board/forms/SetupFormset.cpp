// The board's main setup formset: eight top-level forms over the "Setup" variable and the forms
// below them, with their strings in nine languages and the defaults of every question.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/forms/FormDrivers.h"
#include "board/forms/FormStrings.h"
#include "board/forms/SetupLayout.h"
#include "tools/lib/IfrBuilder.h"
#include "tools/lib/PackageListBuilder.h"
#include "uefi/Guids.h"

namespace board::forms {
namespace {

using namespace setup;
using tools::IfrQuestion;
using tools::IfrValue;

// The nine parameters follow the order of kLanguages, and the string packages pick texts by that
// index, so a swapped pair puts a text into the wrong language. Going through a function makes the
// compiler demand all nine; a short brace list for std::array would compile and leave the rest
// blank.
Texts T(std::u16string en, std::u16string fr, std::u16string de, std::u16string es, std::u16string it,
        std::u16string pt, std::u16string ru, std::u16string zh, std::u16string ja) {
  return {en, fr, de, es, it, pt, ru, zh, ja};
}

// Question ids follow the storage: 0x1000 + offset in "Setup", 0x1800 + offset in the password
// record; questions without storage count up from 0x1C00.
constexpr EFI_QUESTION_ID kSetupQid = 0x1000;
// The bases keep three id ranges apart, provided "Setup" stays within 0x800 bytes and the password
// record within 0x400. For example, the password field at offset 40 gets id 0x1828, below the
// running counter's start.
constexpr EFI_QUESTION_ID kPasswordQid = 0x1800;
// Because the id follows from the storage offset alone, a condition or link can name a question
// that another form writes, before or after it. The CSM form and the exit form both reach the
// Launch CSM question this way.
constexpr EFI_QUESTION_ID QidOf(uint16_t offset) { return static_cast<EFI_QUESTION_ID>(kSetupQid + offset); }
// The platform language's varstore ("PlatformLang", an ASCII code the firmware keeps).
constexpr EFI_VARSTORE_ID kLanguageStoreId = 3;
constexpr uint16_t kLanguageStoreSize = 6;

// One choice of a one-of or ordered list. The text is a string id rather than the string itself,
// so shared words such as Enabled can serve many questions. The value is the byte that ends up in
// "Setup", so renumbering a choice changes the meaning of settings already stored.
struct Option {
  EFI_STRING_ID text;
  uint8_t value;
};

// Keeps three results in step while the forms are written: the IFR op stream, the string table and
// the two images of default values. The question helpers below emit the ops and record the same
// defaults through Put, so a question written with `ifr` directly leaves the images untouched. Ops
// nest by scope, which means every helper or caller that opens a scope must close it with End.
class SetupWriter {
 public:
  using Body = std::function<void()>;

  tools::IfrBuilder ifr;
  FormStrings s;
  // The image for the standard default store, indexed by the same offsets as the questions. It
  // starts zeroed at full size, so a byte that no Put call reaches is 0 in the result.
  std::vector<uint8_t> std_ = std::vector<uint8_t>(kSetupVariableSize, 0);
  // The image for the manufacturing store. It differs from std_ only where a caller passes a
  // separate manufacturing value.
  std::vector<uint8_t> mfg_ = std::vector<uint8_t>(kSetupVariableSize, 0);

  // Each call takes a new id, even for a text that was added before. Callers that need the same
  // prompt or option several times keep the returned id instead of calling again.
  EFI_STRING_ID P(const Texts& texts) { return s.Add(texts); }
  // A fixed id must still be unused. Add skips ids that At has claimed, but At throws if Add has
  // already handed the id out, so fixed ids above 0x100 have to be claimed before the running
  // counter gets that far.
  EFI_STRING_ID At(EFI_STRING_ID id, const Texts& texts) { return s.At(id, texts); }
  // Stores one text for all nine languages, so help texts passed here read the same whatever
  // language the setup shows.
  EFI_STRING_ID H(std::u16string help) { return s.Same(std::move(help)); }
  // For questions that have no field in "Setup". The number depends on how many calls came before,
  // so inserting a question early in the build shifts the ids of the later ones.
  EFI_QUESTION_ID NextFreeQid() { return freeQid_++; }

  // Fills the header shared by the questions on "Setup". The offset is used twice, as the place in
  // the store and as the source of the question id, so two questions on one offset would also
  // share an id.
  IfrQuestion Q(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help, UINT8 flags = 0) {
    return {.prompt = prompt,
            .help = help,
            .questionId = QidOf(offset),
            .varStoreId = kSetupStoreId,
            .varStoreInfo = offset,
            .flags = flags};
  }

  // Writes a one-byte choice. The standard and manufacturing defaults are marked as flags on the
  // matching options, not as DEFAULT ops, and are then copied to the images. `body` may add ops
  // that belong inside the question, and the returned id is meant for conditions on later
  // questions.
  EFI_QUESTION_ID OneOf(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help, const std::vector<Option>& options,
                        uint8_t def, std::optional<uint8_t> mfg = {}, UINT8 flags = 0, const Body& body = {}) {
    // Without a separate manufacturing value both stores get the same default.
    uint8_t m = mfg.value_or(def);
    ifr.OneOf(Q(offset, prompt, help, flags), EFI_IFR_NUMERIC_SIZE_1);
    bool sawDefault = false, sawMfg = false;
    for (const Option& option : options) {
      UINT8 optionFlags = 0;
      // One option can carry both flags. With def 2 and no manufacturing value, the option of
      // value 2 gets both bits and the others get 0.
      if (option.value == def) optionFlags |= EFI_IFR_OPTION_DEFAULT, sawDefault = true;
      if (option.value == m) optionFlags |= EFI_IFR_OPTION_DEFAULT_MFG, sawMfg = true;
      ifr.OneOfOption(option.text, optionFlags, IfrValue::U8(option.value));
    }
    // A default that matches no option would be written to the image but marked nowhere in the
    // form, so the two would disagree. Stopping the build here catches a mistyped value; an empty
    // option list is refused for the same reason.
    if (!sawDefault || !sawMfg) throw std::logic_error("a one-of default is not one of its options");
    // The body runs after the options and before End, so its ops are nested in this question.
    if (body) body();
    ifr.End();
    Put(offset, 1, def, m);
    return QidOf(offset);
  }

  // Writes a one-byte yes/no question whose defaults are two header flags. Above 4G Decoding, for
  // example, passes true and false: only the standard flag is set, std_ gets 1 and mfg_ gets 0.
  EFI_QUESTION_ID Checkbox(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help, bool def,
                           std::optional<bool> mfg = {}, UINT8 flags = 0, const Body& body = {}) {
    bool m = mfg.value_or(def);
    UINT8 boxFlags = (def ? EFI_IFR_CHECKBOX_DEFAULT : 0) | (m ? EFI_IFR_CHECKBOX_DEFAULT_MFG : 0);
    // The last argument opens a scope only when there is a body, and the End below is written
    // under the same condition. Changing one without the other would unbalance the nesting of
    // everything that follows.
    ifr.Checkbox(Q(offset, prompt, help, flags), boxFlags, static_cast<bool>(body));
    if (body) {
      body();
      ifr.End();
    }
    Put(offset, 1, def, m);
    return QidOf(offset);
  }

  // NUMERIC of 1, 2 or 4 bytes; the defaults are DEFAULT ops of the two stores.
  EFI_QUESTION_ID Numeric(uint16_t offset, unsigned width, EFI_STRING_ID prompt, EFI_STRING_ID help, UINT8 display,
                          uint64_t min, uint64_t max, uint64_t step, uint64_t def, std::optional<uint64_t> mfg = {},
                          UINT8 flags = 0, const Body& body = {}) {
    // Kept as 64 bits until Typed and Put cut it down to the field's width, so one path serves all
    // three sizes.
    uint64_t m = mfg.value_or(def);
    // Any width other than 1 or 2 is described as four bytes. Put writes exactly `width` bytes, so
    // passing 3, say, would make the form and the images disagree.
    UINT8 size = width == 1 ? EFI_IFR_NUMERIC_SIZE_1 : width == 2 ? EFI_IFR_NUMERIC_SIZE_2 : EFI_IFR_NUMERIC_SIZE_4;
    ifr.Numeric(Q(offset, prompt, help, flags), static_cast<UINT8>(size | display), min, max, step, true);
    // A numeric has no options to flag, so each store gets its own DEFAULT op. They must sit
    // before End, inside the scope that the `true` above opened, and their type has to match the
    // size of the question.
    ifr.Default(kDefaultStandard, Typed(width, def));
    ifr.Default(kDefaultManufacturing, Typed(width, m));
    if (body) body();
    ifr.End();
    Put(offset, width, def, m);
    return QidOf(offset);
  }

  // Writes a date kept in "Setup", as opposed to one that reads the clock. Both stores get the
  // same day, since there is no parameter for a manufacturing value.
  EFI_QUESTION_ID Date(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help, uint16_t year, uint8_t month,
                       uint8_t day) {
    ifr.Date(Q(offset, prompt, help), QF_DATE_STORAGE_NORMAL, true);
    ifr.Default(kDefaultStandard, IfrValue::Date(year, month, day));
    ifr.Default(kDefaultManufacturing, IfrValue::Date(year, month, day));
    ifr.End();
    // The three writes follow the layout of a stored date: two bytes of year, then month, then
    // day. The wake-up default of 1 January 2025 becomes E9 07 01 01, because 2025 is 0x07E9 and
    // the low byte goes first. The field therefore takes four bytes from `offset`.
    Put(offset, 2, year, year);
    Put(offset + 2, 1, month, month);
    Put(offset + 3, 1, day, day);
    return QidOf(offset);
  }

  // The counterpart of Date for a time kept in "Setup", again with one default for both stores.
  EFI_QUESTION_ID Time(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help, uint8_t hour, uint8_t minute,
                       uint8_t second) {
    ifr.Time(Q(offset, prompt, help), QF_TIME_STORAGE_NORMAL, true);
    ifr.Default(kDefaultStandard, IfrValue::Time(hour, minute, second));
    ifr.Default(kDefaultManufacturing, IfrValue::Time(hour, minute, second));
    ifr.End();
    // A stored time is three single bytes in the order hour, minute, second, so 7:00:00 is written
    // as 07 00 00.
    Put(offset, 1, hour, hour);
    Put(offset + 1, 1, minute, minute);
    Put(offset + 2, 1, second, second);
    return QidOf(offset);
  }

  // An ordered list of one-byte entries; the default order is a BUFFER default.
  EFI_QUESTION_ID OrderedList(uint16_t offset, EFI_STRING_ID prompt, EFI_STRING_ID help,
                              const std::vector<Option>& options, const std::vector<uint8_t>& order,
                              uint8_t containers) {
    // `containers` is the number of one-byte slots in storage, which may differ from the number of
    // options.
    ifr.OrderedList(Q(offset, prompt, help), containers);
    // The options carry no default flags, because the default here is a whole sequence and not a
    // single choice.
    for (const Option& option : options) ifr.OneOfOption(option.text, 0, IfrValue::U8(option.value));
    tools::Bytes bytes(order.begin(), order.end());
    // Makes the default exactly as long as the storage. A shorter order is filled up with zeros,
    // and entries beyond `containers` are dropped. Zero is therefore unsuitable as the value of a
    // real option.
    bytes.resize(containers, 0);
    ifr.Default(kDefaultStandard, IfrValue::Buffer(bytes));
    ifr.Default(kDefaultManufacturing, IfrValue::Buffer(bytes));
    ifr.End();
    // Stores the padded sequence slot by slot, so the images also hold the trailing zeros and
    // agree with the buffer in the DEFAULT ops.
    for (size_t i = 0; i < bytes.size(); ++i) Put(static_cast<uint16_t>(offset + i), 1, bytes[i], bytes[i]);
    return QidOf(offset);
  }

  // Defaults of fields that no question edits.
  void Put(uint16_t offset, unsigned width, uint64_t def, uint64_t mfg) {
    // The check comes before the first write, so a field that sticks out by even one byte leaves
    // both images unchanged. The sum is formed in a type wider than 16 bits, so a large offset
    // cannot wrap round and pass.
    if (offset + width > kSetupVariableSize) throw std::logic_error("a question lies outside \"Setup\"");
    for (unsigned i = 0; i < width; ++i) {
      // Writes the low byte first. For a four-byte value of 0xE0000000, the shifts by 0, 8, 16 and
      // 24 give 00 00 00 E0.
      std_[offset + i] = static_cast<uint8_t>(def >> (8 * i));
      mfg_[offset + i] = static_cast<uint8_t>(mfg >> (8 * i));
    }
  }

 private:
  // Picks the value type for a DEFAULT op from the field width. As in Numeric, every width other
  // than 1 and 2 counts as four bytes, and higher bits of the value are cut off.
  static IfrValue Typed(unsigned width, uint64_t value) {
    switch (width) {
      case 1: return IfrValue::U8(static_cast<uint8_t>(value));
      case 2: return IfrValue::U16(static_cast<uint16_t>(value));
      default: return IfrValue::U32(static_cast<uint32_t>(value));
    }
  }
  // Starts above the ids computed from storage offsets, so the two kinds cannot meet while those
  // offsets keep to their ranges.
  EFI_QUESTION_ID freeQid_ = 0x1C00;
};

// ---- the formset --------------------------------------------------------------------------------

struct Common {
  // Ids of words used by many forms. The constructor fills them once, before any form is written,
  // and the forms only read them.
  EFI_STRING_ID enabled, disabled, autoText, on, off, none, empty;
};

// Writes the whole formset into one SetupWriter. The constructor creates the shared words, Build
// adds the header, stores and forms, and the caller then takes what it needs from the writer. An
// object is good for one Build: a second call would claim string id 2 again and throw.
class SetupFormset {
 public:
  // Runs before any other text is added, so these seven texts get the first free ids: Enabled is
  // 0x100, Disabled 0x101, and so on up to 0x106 for the last one. Moving a line shifts the ids of
  // those after it.
  SetupFormset() {
    c_.enabled = w_.P(T(u"Enabled", u"Activé", u"Aktiviert", u"Habilitado", u"Abilitato", u"Habilitado", u"Включено",
                        u"启用", u"有効"));
    c_.disabled = w_.P(T(u"Disabled", u"Désactivé", u"Deaktiviert", u"Deshabilitado", u"Disabilitato", u"Desabilitado",
                         u"Отключено", u"禁用", u"無効"));
    c_.autoText = w_.P(
        T(u"Auto", u"Auto", u"Automatisch", u"Automático", u"Automatico", u"Automático", u"Авто", u"自动", u"自動"));
    c_.on = w_.P(T(u"On", u"Marche", u"Ein", u"Encendido", u"Acceso", u"Ligado", u"Вкл.", u"开", u"オン"));
    c_.off = w_.P(T(u"Off", u"Arrêt", u"Aus", u"Apagado", u"Spento", u"Desligado", u"Выкл.", u"关", u"オフ"));
    c_.none = w_.P(T(u"None", u"Aucun", u"Keine", u"Ninguno", u"Nessuno", u"Nenhum", u"Нет", u"无", u"なし"));
    // One id shared by the links, subtitles and texts that have nothing to say in that place,
    // which saves a table entry for each of them.
    c_.empty = w_.H(u"");
  }

  // The order of the steps matters. The formset op opens the outer scope, and default stores and
  // variable stores come before the forms because questions refer to them by number. The result is
  // a reference to a member, so it is valid only as long as this object lives.
  SetupWriter& Build() {
    tools::IfrBuilder& ifr = w_.ifr;
    // Ids 2 and 3 are fixed and lie below the range of Add, next to id 1, which the string table
    // keeps for the language name.
    EFI_STRING_ID title = w_.At(2, T(u"Setup", u"Configuration", u"Einrichtung", u"Configuración", u"Configurazione",
                                     u"Configuração", u"Настройка", u"设置", u"セットアップ"));
    EFI_STRING_ID help =
        w_.At(3, T(u"Mainboard firmware settings", u"Paramètres du micrologiciel de la carte mère",
                   u"Einstellungen der Mainboard-Firmware", u"Ajustes del firmware de la placa base",
                   u"Impostazioni del firmware della scheda madre", u"Configurações do firmware da placa-mãe",
                   u"Настройки прошивки системной платы", u"主板固件设置", u"マザーボードのファームウェア設定"));
    // The class GUID marks this as a platform setup formset, which is how a setup browser can pick
    // it out from the formsets of other drivers.
    ifr.FormSet(gSetupFormsetGuid, title, help, {gEfiHiiPlatformSetupFormsetGuid});
    ifr.Class(0x0000);     // not a device
    ifr.SubClass(0x0000);  // the setup application
    // The store numbers are the ones that the DEFAULT ops and the reset button name. A question's
    // default flags refer to the same two stores without spelling out the number.
    ifr.DefaultStore(w_.P(T(u"Standard Defaults", u"Valeurs par défaut", u"Standardwerte", u"Valores predeterminados",
                            u"Valori predefiniti", u"Padrões", u"Значения по умолчанию", u"标准默认值", u"標準既定値")),
                     kDefaultStandard);
    ifr.DefaultStore(w_.P(T(u"Manufacturing Defaults", u"Valeurs d'usine", u"Fertigungswerte", u"Valores de fábrica",
                            u"Valori di fabbrica", u"Padrões de fábrica", u"Заводские значения", u"出厂默认值",
                            u"工場出荷時の既定値")),
                     kDefaultManufacturing);
    // The size is the same constant that sizes std_ and mfg_, so an offset that passes the check
    // in Put also lies inside the declared store.
    ifr.VarStore(gSetupVariableGuid, kSetupStoreId, kSetupVariableSize, "Setup");
    // Passwords live in a store of their own. Put does not reach it, so the default images
    // returned for "Setup" contain nothing about passwords.
    ifr.VarStore(gPasswordVariableGuid, kPasswordStoreId, kPasswordVariableSize, "QAVKROSetup");
    // The platform language: the setup shows and sets it as a row of the firmware's language list.
    ifr.VarStoreEfi(kLanguageStoreId, gEfiGlobalVariableGuid,
                    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                    kLanguageStoreSize, "PlatformLang");
    // Without the non-volatile attribute this variable does not survive a reset. Its single byte
    // matches the one-byte numeric that ExitForm lays over it.
    ifr.VarStoreEfi(kExitItemsStoreId, kExitItemsVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "SetupExitItems");

    // The root form is written first, because a browser that opens the formset without naming a
    // form starts with the first one. The order of all these calls also decides which running
    // string and question ids each form receives, so reordering them renumbers both.
    RootForm();
    FavoritesForm();
    MainForm();
    SystemInfoForm();
    HiddenForm();
    TweakerForm();
    BoostOverdriveForm();
    DramTimingForm();
    AdvancedForm();
    CpuForm();
    PeripheralsForm();
    OnboardDevicesForm();
    StorageForm();
    UsbForm();
    PowerForm();
    TrustedComputingForm();
    MonitorForm();
    BootForm();
    CsmForm();
    SecurityForm();
    SecureBootForm();
    ExitForm();
    BootOverrideForm();
    // Each form method closes its own scopes, so exactly one scope, that of the formset, is left
    // to close here.
    ifr.End();  // FORM_SET
    return w_;
  }

 private:
  // A link to a form of this formset.
  void Link(EFI_FORM_ID form, EFI_STRING_ID prompt, EFI_STRING_ID help) {
    // A link is a question too and needs an id of its own, but it has no storage, so the id comes
    // from the running counter.
    w_.ifr.Ref({.prompt = prompt, .help = help, .questionId = w_.NextFreeQid()}, form);
  }
  // Throws std::out_of_range for a form without an entry, so a new form needs its title in Titles
  // before anything can link to it. It also relies on Titles having run, which the first call of
  // Form takes care of.
  EFI_STRING_ID Title(EFI_FORM_ID form) const { return titles_.at(form); }
  // Creates the titles of all forms in one go and not form by form, because the root form links to
  // pages that are written later and needs their titles at once.
  void Titles() {
    // Form calls this every time, but the texts may be added only once. Without the guard each of
    // the 23 forms would add another 23 titles, and the links written earlier would use other ids
    // than the forms they lead to.
    if (!titles_.empty()) return;
    auto add = [&](EFI_FORM_ID form, const Texts& texts) { titles_[form] = w_.P(texts); };
    add(kFormFavorites, T(u"My Favorites", u"Mes favoris", u"Meine Favoriten", u"Mis favoritos", u"I miei preferiti",
                          u"Meus favoritos", u"Избранное", u"我的收藏", u"お気に入り"));
    add(kFormMain, T(u"Main", u"Principal", u"Hauptmenü", u"Principal", u"Principale", u"Principal", u"Главная",
                     u"概要", u"メイン"));
    add(kFormTweaker, T(u"Tweaker", u"Réglages fins", u"Feintuning", u"Ajuste fino", u"Regolazioni", u"Ajuste fino",
                        u"Тонкая настройка", u"超频设置", u"チューニング"));
    add(kFormAdvanced, T(u"Advanced", u"Avancé", u"Erweitert", u"Avanzado", u"Avanzate", u"Avançado", u"Дополнительно",
                         u"高级", u"詳細"));
    add(kFormMonitor, T(u"Monitor", u"Surveillance", u"Überwachung", u"Monitor", u"Monitoraggio", u"Monitor",
                        u"Мониторинг", u"监控", u"モニター"));
    add(kFormBoot,
        T(u"Boot", u"Démarrage", u"Booten", u"Arranque", u"Avvio", u"Inicialização", u"Загрузка", u"启动", u"起動"));
    add(kFormSecurity, T(u"Security", u"Sécurité", u"Sicherheit", u"Seguridad", u"Sicurezza", u"Segurança",
                         u"Безопасность", u"安全", u"セキュリティ"));
    add(kFormExit, T(u"Exit", u"Quitter", u"Beenden", u"Salir", u"Esci", u"Sair", u"Выход", u"退出", u"終了"));
    add(kFormRoot,
        T(u"Setup Menu", u"Menu de configuration", u"Einrichtungsmenü", u"Menú de configuración",
          u"Menu di configurazione", u"Menu de configuração", u"Меню настройки", u"设置菜单", u"セットアップメニュー"));
    add(kFormHidden, T(u"Board Values", u"Valeurs de la carte", u"Platinenwerte", u"Valores de la placa",
                       u"Valori della scheda", u"Valores da placa", u"Значения платы", u"主板数值", u"ボード値"));
    add(kFormSystemInfo,
        T(u"System Information", u"Informations système", u"Systeminformationen", u"Información del sistema",
          u"Informazioni di sistema", u"Informações do sistema", u"Сведения о системе", u"系统信息", u"システム情報"));
    add(kFormBoostOverdrive,
        T(u"Boost Overdrive", u"Surcadençage du boost", u"Boost-Übertaktung", u"Sobrealimentación del boost",
          u"Overdrive del boost", u"Overdrive do boost", u"Разгон boost", u"加速超频", u"ブーストオーバードライブ"));
    add(kFormDramTiming, T(u"DRAM Timing Control", u"Contrôle des timings DRAM", u"DRAM-Timing-Steuerung",
                           u"Control de tiempos DRAM", u"Controllo timing DRAM", u"Controle de tempos DRAM",
                           u"Тайминги DRAM", u"DRAM 时序控制", u"DRAM タイミング制御"));
    add(kFormCpu,
        T(u"CPU Configuration", u"Configuration du processeur", u"CPU-Konfiguration", u"Configuración de la CPU",
          u"Configurazione CPU", u"Configuração da CPU", u"Конфигурация процессора", u"CPU 设置", u"CPU 設定"));
    add(kFormPeripherals,
        T(u"Integrated Peripherals", u"Périphériques intégrés", u"Integrierte Peripherie", u"Periféricos integrados",
          u"Periferiche integrate", u"Periféricos integrados", u"Встроенные устройства", u"集成外设", u"内蔵周辺機器"));
    add(kFormOnboardDevices,
        T(u"Onboard Devices Configuration", u"Configuration des périphériques intégrés", u"Onboard-Geräte",
          u"Dispositivos integrados", u"Dispositivi integrati", u"Dispositivos integrados", u"Устройства на плате",
          u"板载设备设置", u"オンボードデバイス設定"));
    add(kFormStorage, T(u"Storage Configuration", u"Configuration du stockage", u"Speicherkonfiguration",
                        u"Configuración de almacenamiento", u"Configurazione archiviazione",
                        u"Configuração de armazenamento", u"Накопители", u"存储设置", u"ストレージ設定"));
    add(kFormUsb, T(u"USB Configuration", u"Configuration USB", u"USB-Konfiguration", u"Configuración USB",
                    u"Configurazione USB", u"Configuração USB", u"Конфигурация USB", u"USB 设置", u"USB 設定"));
    add(kFormPower,
        T(u"Power Management", u"Gestion de l'alimentation", u"Energieverwaltung", u"Administración de energía",
          u"Gestione energia", u"Gerenciamento de energia", u"Управление питанием", u"电源管理", u"電源管理"));
    add(kFormTrustedComputing, T(u"Trusted Computing", u"Informatique de confiance", u"Vertrauenswürdige Plattform",
                                 u"Computación confiable", u"Trusted Computing", u"Computação confiável",
                                 u"Доверенная платформа", u"可信计算", u"トラステッドコンピューティング"));
    add(kFormCsm, T(u"Compatibility Support Module", u"Module de compatibilité", u"Kompatibilitätsmodul",
                    u"Módulo de compatibilidad", u"Modulo di compatibilità", u"Módulo de compatibilidade",
                    u"Модуль совместимости", u"兼容性支持模块", u"互換性サポートモジュール"));
    add(kFormSecureBoot,
        T(u"Secure Boot", u"Démarrage sécurisé", u"Sicherer Start", u"Arranque seguro", u"Avvio protetto",
          u"Inicialização segura", u"Безопасная загрузка", u"安全启动", u"セキュアブート"));
    add(kFormBootOverride,
        T(u"Boot Override", u"Démarrage forcé", u"Startgerät wählen", u"Arranque forzado", u"Avvio forzato",
          u"Substituição de inicialização", u"Разовая загрузка", u"启动覆盖", u"起動デバイスの指定"));
  }
  // Opens a form under its title and leaves the scope open. The calling method writes the content
  // and must finish with one End for the form, after the Ends of any conditions inside it.
  void Form(EFI_FORM_ID form) {
    Titles();
    w_.ifr.Form(form, Title(form));
  }

  // 10001: the formset's own top form; its links are the tabs of the setup.
  void RootForm() {
    Form(kFormRoot);
    // The links appear in the order of kRootForms. Each entry must have a title, or Title throws.
    for (EFI_FORM_ID form : kRootForms) Link(form, Title(form), c_.empty);
    w_.ifr.End();
  }

  // Writes a page with a heading and a hint only; it holds no question and so adds nothing to the
  // default images.
  void FavoritesForm() {
    Form(kFormFavorites);
    w_.ifr.Subtitle(Title(kFormFavorites), c_.empty);
    // The 0 stands for no second text. It cannot clash with a real string, because the string
    // table refuses id 0.
    w_.ifr.Text(w_.P(T(u"Add a setting with the Favorites key.", u"Ajoutez un réglage avec la touche Favoris.",
                       u"Einstellungen mit der Favoritentaste hinzufügen.", u"Añada un ajuste con la tecla Favoritos.",
                       u"Aggiungere un'impostazione con il tasto Preferiti.",
                       u"Adicione um ajuste com a tecla Favoritos.", u"Добавьте параметр клавишей «Избранное».",
                       u"使用收藏键添加设置。", u"お気に入りキーで設定を追加します。")),
                c_.empty, 0);
    w_.ifr.End();
  }

  // Writes the page with the firmware's identity, the clock, the language choice and the asset
  // tag. Apart from the asset tag, its questions bypass the writer's helpers, because their values
  // live outside "Setup".
  void MainForm() {
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormMain);
    ifr.Label(0x1000);  // board drivers add identity lines here
    ifr.Subtitle(w_.P(T(u"BIOS Information", u"Informations du BIOS", u"BIOS-Informationen", u"Información del BIOS",
                        u"Informazioni BIOS", u"Informações do BIOS", u"Сведения о BIOS", u"BIOS 信息", u"BIOS 情報")),
                 c_.empty);
    ifr.Text(w_.P(T(u"BIOS Version", u"Version du BIOS", u"BIOS-Version", u"Versión del BIOS", u"Versione BIOS",
                    u"Versão do BIOS", u"Версия BIOS", u"BIOS 版本", u"BIOS バージョン")),
             c_.empty, w_.H(u"0607 x64"));
    ifr.Text(w_.P(T(u"Build Date", u"Date de compilation", u"Erstellungsdatum", u"Fecha de compilación",
                    u"Data di compilazione", u"Data de compilação", u"Дата сборки", u"编译日期", u"ビルド日")),
             c_.empty, w_.H(u"06/17/2019"));
    Link(kFormSystemInfo, Title(kFormSystemInfo),
         w_.H(u"Processor, memory and board identity as the firmware found them."));

    ifr.Subtitle(c_.empty, c_.empty);
    EFI_STRING_ID dateHelp =
        w_.H(u"Month, day and year of the real-time clock. Use Tab or Enter to move between fields.");
    EFI_STRING_ID timeHelp = w_.H(u"Hours, minutes and seconds of the real-time clock (24-hour clock).");
    // The storage flag ties this question to the real-time clock and not to a variable, so it has
    // no store, no offset and no default. No scope is requested either, which is why no End
    // follows.
    ifr.Date(
        {.prompt = w_.P(T(u"System Date", u"Date système", u"Systemdatum", u"Fecha del sistema", u"Data di sistema",
                          u"Data do sistema", u"Системная дата", u"系统日期", u"システム日付")),
         .help = dateHelp,
         .questionId = w_.NextFreeQid()},
        QF_DATE_STORAGE_TIME);
    ifr.Time({.prompt = w_.P(T(u"System Time", u"Heure système", u"Systemzeit", u"Hora del sistema", u"Ora di sistema",
                               u"Hora do sistema", u"Системное время", u"系统时间", u"システム時刻")),
              .help = timeHelp,
              .questionId = w_.NextFreeQid()},
             QF_TIME_STORAGE_TIME, true);
    // The refresh op repeats every 10 seconds. It has to lie inside the question it refreshes, so
    // the time question is opened with a scope and closed by the End below, unlike the date.
    ifr.Refresh(10);  // the clock moves
    ifr.End();

    // "System Language" sets the platform language: its options are the rows of the firmware's
    // language list (PlatformLangCodes), 16-bit, the first (English) when nothing else is stored.
    ifr.OneOf(
        {.prompt = w_.P(T(u"System Language", u"Langue du système", u"Systemsprache", u"Idioma del sistema",
                          u"Lingua di sistema", u"Idioma do sistema", u"Язык системы", u"系统语言", u"システム言語")),
         .help = w_.H(u"Language of the setup screens."),
         .questionId = w_.NextFreeQid(),
         .varStoreId = kLanguageStoreId,
         .varStoreInfo = 0,
         .flags = EFI_IFR_FLAG_CALLBACK},
        EFI_IFR_NUMERIC_SIZE_2);
    // The stored value is the row number and not a language code: Deutsch is the third entry and
    // gets 2. The values are 16-bit to match the size given to the question, and row 0 carries
    // both default flags.
    for (uint8_t i = 0; i < kLanguageCount; ++i)
      ifr.OneOfOption(Lang(i), i == 0 ? EFI_IFR_OPTION_DEFAULT | EFI_IFR_OPTION_DEFAULT_MFG : 0, IfrValue::U16(i));
    ifr.End();
    // A string question gets no Put call, so the bytes of the asset tag stay zero in both default
    // images. The minimum of 0 allows the tag to be left out.
    ifr.String(w_.Q(kAssetTag,
                    w_.P(T(u"Asset Tag", u"Numéro d'inventaire", u"Inventarnummer", u"Etiqueta de activo",
                           u"Numero di inventario", u"Etiqueta de patrimônio", u"Инвентарный номер", u"资产标签",
                           u"資産タグ")),
                    w_.H(u"A name of up to 16 characters that identifies this computer.")),
               0, kAssetTagChars);
    ifr.Label(0x1001);
    ifr.End();
  }
  // Returns the name of a language written in that language. The strings are created on the first
  // call and reused afterwards. The index is not checked, so it must be below kLanguageCount, and
  // the list must keep the order of kLanguages because MainForm uses the index as the stored
  // value.
  EFI_STRING_ID Lang(uint8_t i) {
    if (languageNames_.empty()) {
      static const char16_t* kNames[] = {u"English",   u"Français", u"Deutsch",  u"Español", u"Italiano",
                                         u"Português", u"Русский",  u"简体中文", u"日本語"};
      for (const char16_t* name : kNames) languageNames_.push_back(w_.H(name));
    }
    return languageNames_[i];
  }

  // 10082: read-only identity; ":--:" texts are drawn as separators.
  void SystemInfoForm() {
    // The rows are plain texts with a prompt and a value, not questions, so nothing here can be
    // edited and nothing is stored.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormSystemInfo);
    // Kept in a variable so that further separators can use the same id.
    EFI_STRING_ID separator = w_.H(u":--:");
    struct Line {
      Texts prompt;
      const char16_t* value;
    };
    const Line processor[] = {
        {T(u"Processor", u"Processeur", u"Prozessor", u"Procesador", u"Processore", u"Processador", u"Процессор",
           u"处理器", u"プロセッサー"),
         u"8-Core Processor"},
        {T(u"Processor Speed", u"Fréquence du processeur", u"Prozessortakt", u"Velocidad del procesador",
           u"Velocità del processore", u"Velocidade do processador", u"Частота процессора", u"处理器速度",
           u"プロセッサー速度"),
         u"3600 MHz"},
        {T(u"Total Memory", u"Mémoire totale", u"Gesamtspeicher", u"Memoria total", u"Memoria totale", u"Memória total",
           u"Всего памяти", u"内存总量", u"メモリー合計"),
         u"16384 MB"},
    };
    const Line board[] = {
        {T(u"Board Model", u"Modèle de carte", u"Platinenmodell", u"Modelo de placa", u"Modello della scheda",
           u"Modelo da placa", u"Модель платы", u"主板型号", u"ボードモデル"),
         u"KESTO K720-BASE"},
        {T(u"Board Revision", u"Révision de la carte", u"Platinenrevision", u"Revisión de la placa",
           u"Revisione della scheda", u"Revisão da placa", u"Ревизия платы", u"主板版本", u"ボードリビジョン"),
         u"1.02"},
    };
    ifr.Subtitle(w_.P(T(u"Processor and Memory", u"Processeur et mémoire", u"Prozessor und Speicher",
                        u"Procesador y memoria", u"Processore e memoria", u"Processador e memória",
                        u"Процессор и память", u"处理器与内存", u"プロセッサーとメモリー")),
                 c_.empty);
    // Prompts are translated and get nine texts, while the values are stored once for all
    // languages. Each row takes two string ids.
    for (const Line& line : processor) ifr.Text(w_.P(line.prompt), c_.empty, w_.H(line.value));
    ifr.Text(separator, c_.empty, 0);
    ifr.Subtitle(w_.P(T(u"Board", u"Carte", u"Platine", u"Placa", u"Scheda", u"Placa", u"Плата", u"主板", u"ボード")),
                 c_.empty);
    for (const Line& line : board) ifr.Text(w_.P(line.prompt), c_.empty, w_.H(line.value));
    ifr.End();
  }

  // 10005: fields the firmware keeps up to date itself; they never show but carry defaults.
  void HiddenForm() {
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormHidden);
    // A condition that is true at all times hides everything up to the matching End. The questions
    // still exist in the formset under their ids, so conditions can refer to them, and their
    // defaults still reach both images.
    ifr.SuppressIf().True();
    // Covers a one-byte field over its full range of 0 to 255. The read-only flag adds to the
    // hidden scope: the field is not offered for editing. The empty argument makes the
    // manufacturing value equal to the standard one.
    auto value = [&](uint16_t offset, const Texts& prompt, uint64_t def) {
      w_.Numeric(offset, 1, w_.P(prompt), c_.empty, EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1, def, {},
                 EFI_IFR_FLAG_READ_ONLY);
    };
    value(kLayoutRevision,
          T(u"Layout Revision", u"Révision de la disposition", u"Layout-Revision", u"Revisión del formato",
            u"Revisione del layout", u"Revisão do layout", u"Версия структуры", u"布局版本", u"レイアウト版数"),
          1);
    value(kTpmInterfaceActive,
          T(u"TPM Interface Active", u"Interface TPM active", u"TPM-Schnittstelle aktiv", u"Interfaz TPM activa",
            u"Interfaccia TPM attiva", u"Interface TPM ativa", u"Интерфейс TPM активен", u"TPM 接口已激活",
            u"TPM インターフェース有効"),
          0);
    value(kTpmAbsent,
          T(u"TPM Absent", u"TPM absent", u"TPM fehlt", u"TPM ausente", u"TPM assente", u"TPM ausente",
            u"TPM отсутствует", u"未检测到 TPM", u"TPM なし"),
          0);
    value(kTpmHashPolicy,
          T(u"TPM Hash Policy", u"Politique de hachage TPM", u"TPM-Hash-Richtlinie", u"Política de hash TPM",
            u"Criterio hash TPM", u"Política de hash TPM", u"Политика хеширования TPM", u"TPM 哈希策略",
            u"TPM ハッシュポリシー"),
          0);
    static const char16_t* kBanks[] = {u"SHA-1", u"SHA-256", u"SHA-384", u"SHA-512", u"SM3"};
    // The supported-bank fields are consecutive bytes, so index 1, SHA-256, lies at
    // kTpmSupportedSha1 + 1. kBanks must have at least kPcrBankCount names in storage order, and
    // the bank checkboxes in TrustedComputingForm rely on the same order.
    for (uint16_t i = 0; i < kPcrBankCount; ++i) {
      std::u16string name = kBanks[i];
      value(static_cast<uint16_t>(kTpmSupportedSha1 + i),
            T(u"TPM supports " + name, u"TPM prend en charge " + name, u"TPM unterstützt " + name,
              u"El TPM admite " + name, u"Il TPM supporta " + name, u"TPM suporta " + name, u"TPM поддерживает " + name,
              u"TPM 支持 " + name, u"TPM 対応 " + name),
            0);
    }
    value(kLastBootResult,
          T(u"Last Boot Result", u"Résultat du dernier démarrage", u"Letztes Startergebnis",
            u"Resultado del último arranque", u"Esito dell'ultimo avvio", u"Resultado da última inicialização",
            u"Итог последней загрузки", u"上次启动结果", u"前回の起動結果"),
          0);
    // Uses the same two constants as the Launch CSM question, so the state and the setting can be
    // compared directly. There is no Auto here, as this field holds a result and not a wish.
    w_.OneOf(kCsmState,
             w_.P(T(u"CSM State", u"État du CSM", u"CSM-Zustand", u"Estado del CSM", u"Stato CSM", u"Estado do CSM",
                    u"Состояние CSM", u"CSM 状态", u"CSM の状態")),
             c_.empty, {{c_.enabled, kCsmEnabled}, {c_.disabled, kCsmDisabled}}, kCsmDisabled);
    ifr.End();  // SUPPRESS_IF
    ifr.End();
  }

  void TweakerForm() {
    // Writes the tuning page: the tuner choice first, then the values that depend on it inside one
    // gray-out scope, then settings that stay available in every tuner mode.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormTweaker);
    // Fixed ids such as this one are far above the running ids handed out so far. Add would step
    // over them if it ever got there, so they do not have to be reserved in advance.
    EFI_STRING_ID tuner = w_.At(1995, T(u"Performance Tuner", u"Réglage des performances", u"Leistungsabstimmung",
                                        u"Ajuste de rendimiento", u"Regolazione prestazioni", u"Ajuste de desempenho",
                                        u"Настройка производительности", u"性能调节器", u"パフォーマンスチューナー"));
    EFI_STRING_ID manual =
        w_.P(T(u"Manual", u"Manuel", u"Manuell", u"Manual", u"Manuale", u"Manual", u"Вручную", u"手动", u"手動"));
    EFI_STRING_ID profile1 = w_.P(T(u"Memory Profile 1", u"Profil mémoire 1", u"Speicherprofil 1",
                                    u"Perfil de memoria 1", u"Profilo memoria 1", u"Perfil de memória 1",
                                    u"Профиль памяти 1", u"内存配置文件 1", u"メモリープロファイル 1"));
    EFI_STRING_ID profile2 = w_.P(T(u"Memory Profile 2", u"Profil mémoire 2", u"Speicherprofil 2",
                                    u"Perfil de memoria 2", u"Profilo memoria 2", u"Perfil de memória 2",
                                    u"Профиль памяти 2", u"内存配置文件 2", u"メモリープロファイル 2"));
    // The returned id feeds the gray-out condition below, which lists these option values one by
    // one.
    EFI_QUESTION_ID tunerQ = w_.OneOf(kPerformanceTuner, tuner,
                                      w_.H(u"Auto loads the optimal settings; Manual lets you set every value; a "
                                           u"memory profile loads the timings stored in the memory modules."),
                                      {{c_.autoText, 0}, {manual, 1}, {profile1, 2}, {profile2, 3}}, 0);
    std::vector<Option> speeds = {{c_.autoText, 0}};
    const char16_t* kSpeeds[] = {u"DDR4-2133", u"DDR4-2400", u"DDR4-2666", u"DDR4-2933", u"DDR4-3200", u"DDR4-3600"};
    // Values count up from 1 because 0 is Auto: DDR4-2133 is stored as 1 and DDR4-3600 as 6. A new
    // speed belongs at the end of the list; in the middle it would shift the meaning of the values
    // after it.
    for (uint8_t i = 0; i < std::size(kSpeeds); ++i) speeds.push_back({w_.H(kSpeeds[i]), static_cast<uint8_t>(i + 1)});
    w_.OneOf(kMemoryFrequency,
             w_.At(2041, T(u"Memory Frequency", u"Fréquence mémoire", u"Speichertakt", u"Frecuencia de memoria",
                           u"Frequenza memoria", u"Frequência da memória", u"Частота памяти", u"内存频率",
                           u"メモリー周波数")),
             w_.H(u"Data rate of the memory. Auto follows the modules' standard timing."), speeds, 0);

    // Ratios and voltages only matter when tuning by hand.
    ifr.GrayOutIf().EqIdValList(tunerQ, {0, 2, 3});
    // The value 0 lies inside the numeric range and means automatic, so no separate switch is
    // needed. It is also the default in both stores.
    w_.Numeric(kCpuCoreRatio, 1,
               w_.At(1863, T(u"CPU Core Ratio", u"Coefficient du cœur", u"CPU-Kernmultiplikator",
                             u"Multiplicador de núcleo", u"Moltiplicatore core", u"Multiplicador do núcleo",
                             u"Множитель ядра", u"CPU 核心倍频", u"CPU コア倍率")),
               w_.H(u"Multiplier of the core clock; 0 leaves it to the processor."), EFI_IFR_DISPLAY_UINT_DEC, 0, 63, 1,
               0);
    EFI_STRING_ID tooHigh =
        w_.P(T(u"A core voltage above 1.450 V can damage the processor.",
               u"Une tension de cœur supérieure à 1,450 V peut endommager le processeur.",
               u"Eine Kernspannung über 1,450 V kann den Prozessor beschädigen.",
               u"Un voltaje de núcleo superior a 1,450 V puede dañar el procesador.",
               u"Una tensione del core oltre 1,450 V può danneggiare il processore.",
               u"Uma tensão de núcleo acima de 1,450 V pode danificar o processador.",
               u"Напряжение ядра выше 1,450 В может повредить процессор.", u"核心电压高于 1.450 V 可能损坏处理器。",
               u"1.450 V を超えるコア電圧はプロセッサーを損傷する恐れがあります。"));
    // The condition is in postfix order: push this question's value, push 1450, compare. 1450
    // itself passes and 1455, the next step, warns. The warning has a timeout of 5 seconds and
    // does not forbid the value, which the range limits to 1550. The inner End closes the warning;
    // Numeric closes the question.
    w_.Numeric(
        kCpuCoreVoltage, 2,
        w_.At(1859, T(u"CPU Core Voltage", u"Tension du cœur", u"CPU-Kernspannung", u"Voltaje del núcleo",
                      u"Tensione core CPU", u"Tensão do núcleo", u"Напряжение ядра", u"CPU 核心电压", u"CPU コア電圧")),
        w_.H(u"Core voltage in millivolts; 0 is Auto."), EFI_IFR_DISPLAY_UINT_DEC, 0, 1550, 5, 0, {}, 0,
        [&] { ifr.WarningIf(tooHigh, 5).This().Uint16(1450).GreaterThan().End(); });
    EFI_STRING_ID dramLow = w_.P(
        T(u"DRAM Voltage must be Auto or at least 1.100 V.", u"La tension DRAM doit être Auto ou d'au moins 1,100 V.",
          u"Die DRAM-Spannung muss Automatisch oder mindestens 1,100 V sein.",
          u"El voltaje DRAM debe ser Automático o al menos 1,100 V.",
          u"La tensione DRAM deve essere Automatico o almeno 1,100 V.",
          u"A tensão DRAM deve ser Automático ou pelo menos 1,100 V.", u"Напряжение DRAM: Авто или не ниже 1,100 В.",
          u"DRAM 电压必须为自动或至少 1.100 V。", u"DRAM 電圧は自動または 1.100 V 以上にしてください。"));
    // Unlike the core voltage, this condition blocks submitting. It combines two tests: the value
    // is not 0, and it is below 1100. So 0 is accepted as Auto, 1095 is refused and 1100 is
    // accepted. The first test is needed because 0 is also below 1100.
    w_.Numeric(kDramVoltage, 2,
               w_.At(1958, T(u"DRAM Voltage", u"Tension DRAM", u"DRAM-Spannung", u"Voltaje DRAM", u"Tensione DRAM",
                             u"Tensão DRAM", u"Напряжение DRAM", u"DRAM 电压", u"DRAM 電圧")),
               w_.H(u"Memory voltage in millivolts; 0 is Auto."), EFI_IFR_DISPLAY_UINT_DEC, 0, 1800, 5, 0, {}, 0,
               [&] { ifr.NoSubmitIf(dramLow).This().Uint16(0).NotEqual().This().Uint16(1100).LessThan().And().End(); });
    ifr.End();  // GRAY_OUT_IF

    // Auto is 2 in this list, while the three-way list in CpuForm has Auto as 0. The lists are not
    // interchangeable, because the byte stored for the same word differs.
    std::vector<Option> autoOnOff = {{c_.disabled, 0}, {c_.enabled, 1}, {c_.autoText, 2}};
    // A third numbering: Auto is 1, and there is no plain Enabled. The default of 1 therefore
    // means Auto and not on.
    w_.OneOf(kCorePerformanceBoost,
             w_.At(1862, T(u"Core Performance Boost", u"Boost de performance", u"Kern-Leistungsschub",
                           u"Aumento de rendimiento", u"Boost prestazioni core", u"Aumento de desempenho",
                           u"Ускорение ядер", u"核心性能加速", u"コアパフォーマンスブースト")),
             w_.H(u"Lets the cores run above their base clock while power and temperature allow."),
             {{c_.disabled, 0}, {c_.autoText, 1}}, 1);
    w_.OneOf(kPowerDownMode,
             w_.At(1866, T(u"Power Down Mode", u"Mode d'économie", u"Stromsparmodus", u"Modo de ahorro",
                           u"Modalità risparmio", u"Modo de economia", u"Режим энергосбережения", u"掉电模式",
                           u"パワーダウンモード")),
             w_.H(u"Lets idle memory ranks enter their power-down state."), autoOnOff, 2);
    w_.OneOf(kGearDownMode,
             w_.At(1869,
                   T(u"Gear Down Mode", u"Mode Gear Down", u"Gear-Down-Modus", u"Modo Gear Down", u"Modalità Gear Down",
                     u"Modo Gear Down", u"Режим Gear Down", u"Gear Down 模式", u"ギアダウンモード")),
             w_.H(u"Runs the memory command bus at half rate for stability."), autoOnOff, 2);
    // The reset flag tells the browser that a change takes effect only after a restart. It is the
    // last argument, so the empty manufacturing default has to be spelled out before it.
    w_.OneOf(
        kTuningMode,
        w_.P(T(u"System Tuning", u"Réglage du système", u"Systemabstimmung", u"Ajuste del sistema",
               u"Regolazione del sistema", u"Ajuste do sistema", u"Настройка системы", u"系统调节",
               u"システムチューニング")),
        w_.H(u"Preset for processor and fan behaviour; Customized follows the values set by hand."),
        {{w_.P(T(u"Power Saving", u"Économie d'énergie", u"Energiesparen", u"Ahorro de energía",
                 u"Risparmio energetico", u"Economia de energia", u"Экономия энергии", u"节能", u"省電力")),
          0},
         {w_.P(T(u"Normal", u"Normal", u"Normal", u"Normal", u"Normale", u"Normal", u"Обычный", u"正常", u"標準")), 1},
         {w_.P(T(u"Optimal", u"Optimal", u"Optimal", u"Óptimo", u"Ottimale", u"Ideal", u"Оптимальный", u"最佳",
                 u"最適")),
          2},
         {w_.P(T(u"Customized", u"Personnalisé", u"Benutzerdefiniert", u"Personalizado", u"Personalizzato",
                 u"Personalizado", u"Пользовательский", u"自定义", u"カスタム")),
          3}},
        1, {}, EFI_IFR_FLAG_RESET_REQUIRED);
    // Links can be written before their target forms, because a form is named by its number and
    // the titles exist already.
    Link(kFormDramTiming, Title(kFormDramTiming), w_.H(u"Primary memory timings."));
    Link(kFormBoostOverdrive, Title(kFormBoostOverdrive), w_.H(u"Limits of the processor's automatic boost."));
    ifr.End();
  }

  void BoostOverdriveForm() {
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormBoostOverdrive);
    EFI_STRING_ID manual =
        w_.P(T(u"Manual", u"Manuel", u"Manuell", u"Manual", u"Manuale", u"Manual", u"Вручную", u"手动", u"手動"));
    // Auto is 0 and Manual 3 here, other numbers than in the tuner question on the parent page.
    // The condition below depends on the 3.
    EFI_QUESTION_ID overdrive =
        w_.OneOf(kBoostOverdrive,
                 w_.At(195, T(u"Boost Overdrive Mode", u"Mode de surcadençage", u"Übertaktungsmodus",
                              u"Modo de sobrealimentación", u"Modalità overdrive", u"Modo overdrive", u"Режим разгона",
                              u"超频模式", u"オーバードライブモード")),
                 w_.H(u"Raises the power limits the boost algorithm works within."),
                 {{c_.autoText, 0}, {c_.disabled, 1}, {c_.enabled, 2}, {manual, 3}}, 0);
    // The comparison is pushed first and then inverted, so the scalar is hidden unless the mode is
    // Manual. With mode 2 the comparison gives false, Not turns it into true, and the question
    // disappears.
    ifr.SuppressIf().EqIdVal(overdrive, 3).Not();
    w_.Numeric(kBoostScalar, 1,
               w_.P(T(u"Boost Scalar", u"Facteur de boost", u"Boost-Faktor", u"Escalar de boost", u"Scalare boost",
                      u"Escalar de boost", u"Множитель boost", u"加速系数", u"ブースト係数")),
               w_.H(u"How far the boost may exceed its normal limit, in steps of 1x."), EFI_IFR_DISPLAY_UINT_DEC, 1, 10,
               1, 1);
    // Closes the suppress condition; the next End closes the form.
    ifr.End();
    ifr.End();
  }

  void DramTimingForm() {
    // Builds one question per timing from a table, which keeps the five alike in options, help and
    // default.
    Form(kFormDramTiming);
    // A row holds the fixed id of the prompt, its text and the clock counts on offer.
    struct Timing {
      EFI_STRING_ID prompt;
      const char16_t* name;
      std::vector<uint8_t> values;
    };
    // The rows must stay in the order of the fields in "Setup", because the loop gives them
    // consecutive offsets. The first goes to kDramCasLatency and the fifth to the byte 4 further
    // on. A row added in the middle would move the ones after it onto other fields.
    const Timing timings[] = {
        {2027, u"DRAM CAS# Latency", {14, 15, 16, 17, 18, 19, 20, 22}},
        {2029, u"DRAM RAS# to CAS# Read Delay", {14, 15, 16, 17, 18, 19, 20, 22}},
        {2031, u"DRAM RAS# to CAS# Write Delay", {14, 15, 16, 17, 18, 19, 20, 22}},
        {2033, u"DRAM RAS# PRE Time", {14, 15, 16, 17, 18, 19, 20, 22}},
        {2035, u"DRAM RAS# ACT Time", {28, 30, 32, 34, 36, 38, 40, 42}},
    };
    uint16_t offset = kDramCasLatency;
    for (const Timing& timing : timings) {
      std::u16string n = timing.name;  // the timing names are the same in every language
      // Claims the id in the row for the name. This has to happen, since the question below refers
      // to the id by number and not through a returned value.
      w_.At(timing.prompt, T(n, n, n, n, n, n, n, n, n));
      std::vector<Option> options = {{c_.autoText, 0}};
      // The clock count itself is the stored value, so 16 clocks are kept as 16 and no table is
      // needed to read the setting back. The gap between 20 and 22 is kept as it is. No timing
      // uses 0, which leaves it free for Auto.
      for (uint8_t v : timing.values) options.push_back({Number(v), v});
      w_.OneOf(offset++, timing.prompt, w_.H(u"Clock cycles; Auto takes the module's own value."), options, 0);
    }
    w_.ifr.End();
  }
  // Returns the string id of a decimal number and creates the string on first use. 14 occurs in
  // four of the timings but takes one entry in the string table, and CpuForm shares the same cache
  // for its core counts.
  EFI_STRING_ID Number(uint8_t value) {
    auto found = numbers_.find(value);
    if (found != numbers_.end()) return found->second;
    std::u16string text;
    // The digits are plain ASCII, so widening each character gives the right UTF-16 text.
    for (char ch : std::to_string(value)) text.push_back(static_cast<char16_t>(ch));
    return numbers_[value] = w_.H(text);
  }

  void AdvancedForm() {
    // Writes the page that leads to the other advanced forms and holds two settings of its own.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormAdvanced);
    // The seven links below name forms of this formset. The network link after them is different,
    // because its target belongs to another driver.
    Link(kFormCpu, Title(kFormCpu), w_.H(u"Processor features."));
    Link(kFormPeripherals, Title(kFormPeripherals), w_.H(u"Expansion slots and graphics."));
    Link(kFormOnboardDevices, Title(kFormOnboardDevices), w_.H(u"Audio, network and lighting on the board."));
    Link(kFormStorage, Title(kFormStorage), w_.H(u"SATA and NVMe devices."));
    Link(kFormUsb, Title(kFormUsb), w_.H(u"USB controllers and ports."));
    Link(kFormPower, Title(kFormPower), w_.H(u"Power states and wake-up events."));
    Link(kFormTrustedComputing, Title(kFormTrustedComputing), w_.H(u"The TPM and its settings."));
    // Network stack settings live in their own driver's formset.
    ifr.Ref3({.prompt = w_.P(T(u"Network Stack Configuration", u"Configuration de la pile réseau",
                               u"Netzwerkstapel-Konfiguration", u"Configuración de la pila de red",
                               u"Configurazione dello stack di rete", u"Configuração da pilha de rede", u"Сетевой стек",
                               u"网络堆栈设置", u"ネットワークスタック設定")),
              .help = w_.H(u"PXE and HTTP boot support of the firmware's network stack."),
              .questionId = w_.NextFreeQid()},
             kNetworkForm, 0, kNetworkFormSetGuid);
    ifr.Subtitle(c_.empty, c_.empty);
    // Fixed id 524 lies in the range that Add also hands out. Counting from 256, the 269th added
    // text would receive it, and this call would then throw. Take care when adding many texts to
    // the forms written before this one.
    w_.Checkbox(kSvmMode,
                w_.At(524, T(u"SVM Mode", u"Mode SVM", u"SVM-Modus", u"Modo SVM", u"Modalità SVM", u"Modo SVM",
                             u"Режим SVM", u"SVM 模式", u"SVM モード")),
                w_.H(u"Hardware support for virtual machines."), true);
    // The one setting on this page whose two stores differ: on in the standard image, off in the
    // manufacturing image.
    w_.Checkbox(kAbove4GDecoding,
                w_.At(3050, T(u"Above 4G Decoding", u"Décodage au-delà de 4 Go", u"Dekodierung über 4 GB",
                              u"Decodificación sobre 4 GB", u"Decodifica sopra 4 GB", u"Decodificação acima de 4 GB",
                              u"Декодирование выше 4 ГБ", u"4G 以上解码", u"4G 超デコード")),
                w_.H(u"Maps 64-bit devices above the 4 GB boundary."), true, false);
    ifr.End();
  }

  void CpuForm() {
    Form(kFormCpu);
    // Has just two choices, with Auto as 0 and Disabled as 1. There is no entry that forces the
    // mode on.
    w_.OneOf(kSmtMode,
             w_.P(T(u"SMT Mode", u"Mode SMT", u"SMT-Modus", u"Modo SMT", u"Modalità SMT", u"Modo SMT", u"Режим SMT",
                    u"SMT 模式", u"SMT モード")),
             w_.H(u"Two threads per core."), {{c_.autoText, 0}, {c_.disabled, 1}}, 0);
    std::vector<Option> cores = {{c_.autoText, 0}};
    // Stores the number of cores as the value, so 4 cores are kept as 4. This works only as long
    // as the list has no 0, which is Auto.
    for (uint8_t n : {2, 4, 6}) cores.push_back({Number(n), n});
    w_.OneOf(kDowncoreControl,
             w_.P(T(u"Active Cores", u"Cœurs actifs", u"Aktive Kerne", u"Núcleos activos", u"Core attivi",
                    u"Núcleos ativos", u"Активные ядра", u"活动核心", u"有効コア数")),
             w_.H(u"How many cores the processor starts."), cores, 0, {}, EFI_IFR_FLAG_RESET_REQUIRED);
    // Used for both questions below, so they share one numbering: Auto 0, Disabled 1, Enabled 2.
    std::vector<Option> threeWay = {{c_.autoText, 0}, {c_.disabled, 1}, {c_.enabled, 2}};
    w_.OneOf(kCStates,
             w_.P(T(u"Global C-state Control", u"Contrôle des états C", u"C-State-Steuerung", u"Control de estados C",
                    u"Controllo stati C", u"Controle de estados C", u"Управление C-состояниями", u"全局 C 状态控制",
                    u"C ステート制御")),
             w_.H(u"Idle power states of the cores."), threeWay, 0);
    w_.OneOf(kCppc, w_.P(T(u"CPPC", u"CPPC", u"CPPC", u"CPPC", u"CPPC", u"CPPC", u"CPPC", u"CPPC", u"CPPC")),
             w_.H(u"Lets the operating system ask for processor performance levels."), threeWay, 0);
    // The field is four bytes wide. The step of 0x10000000 allows eight positions between the
    // limits, and the default is the seventh: 0x80000000 plus six steps is 0xE0000000. A new
    // default should lie on this grid too.
    w_.Numeric(kPciMmioBase, 4,
               w_.P(T(u"PCI MMIO Base", u"Base MMIO PCI", u"PCI-MMIO-Basis", u"Base MMIO PCI", u"Base MMIO PCI",
                      u"Base MMIO PCI", u"База MMIO PCI", u"PCI MMIO 基址", u"PCI MMIO ベース")),
               w_.H(u"Start of the 32-bit device window below 4 GB."), EFI_IFR_DISPLAY_UINT_HEX, 0x80000000, 0xF0000000,
               0x10000000, 0xE0000000);
    w_.ifr.End();
  }

  void PeripheralsForm() {
    // Writes the slot and graphics settings. Only the memory size of the integrated graphics
    // depends on another question.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormPeripherals);
    std::vector<Option> gens = {{c_.autoText, 0}};
    const char16_t* kGens[] = {u"Gen1", u"Gen2", u"Gen3", u"Gen4"};
    // The stored value is the generation number, because index 0 is Gen1 and gets 1. The limit of
    // 4 has to follow the length of kGens.
    for (uint8_t i = 0; i < 4; ++i) gens.push_back({w_.H(kGens[i]), static_cast<uint8_t>(i + 1)});
    w_.OneOf(kPcieSlotSpeed,
             w_.P(T(u"PCIe Slot Speed", u"Vitesse du slot PCIe", u"PCIe-Steckplatztempo", u"Velocidad de ranura PCIe",
                    u"Velocità slot PCIe", u"Velocidade do slot PCIe", u"Скорость слота PCIe", u"PCIe 插槽速度",
                    u"PCIe スロット速度")),
             w_.H(u"Link generation of the first x16 slot."), gens, 0);
    w_.OneOf(kPcieBifurcation,
             w_.P(T(u"PCIe Bifurcation", u"Bifurcation PCIe", u"PCIe-Aufteilung", u"Bifurcación PCIe",
                    u"Biforcazione PCIe", u"Bifurcação PCIe", u"Разделение PCIe", u"PCIe 拆分", u"PCIe 分岐")),
             w_.H(u"How the lanes of the first slot are split."),
             {{w_.H(u"x16"), 0}, {w_.H(u"x8/x8"), 1}, {w_.H(u"x4/x4/x4/x4"), 2}}, 0);
    EFI_STRING_ID integrated = w_.P(T(u"Integrated", u"Intégré", u"Integriert", u"Integrado", u"Integrata",
                                      u"Integrado", u"Встроенный", u"集成", u"内蔵"));
    // The id is kept for the condition below, which tests for option 2, PCIe.
    EFI_QUESTION_ID display = w_.OneOf(
        kPrimaryDisplay,
        w_.P(T(u"Primary Display", u"Affichage principal", u"Primäre Anzeige", u"Pantalla principal",
               u"Schermo principale", u"Vídeo principal", u"Основной дисплей", u"首选显示", u"プライマリー表示")),
        w_.H(u"The adapter that shows the firmware screens."), {{c_.autoText, 0}, {integrated, 1}, {w_.H(u"PCIe"), 2}},
        0);
    // With a PCIe card as the primary display the memory size stays visible but cannot be changed.
    // The stored value is left alone by the condition itself.
    ifr.GrayOutIf().EqIdVal(display, 2);
    w_.OneOf(kIgpuMemory,
             w_.P(T(u"Integrated Graphics Memory", u"Mémoire graphique intégrée", u"Grafikspeicher",
                    u"Memoria gráfica integrada", u"Memoria grafica integrata", u"Memória gráfica integrada",
                    u"Память встроенной графики", u"集成显卡内存", u"内蔵グラフィックスメモリー")),
             w_.H(u"System memory set aside for the integrated graphics."),
             {{c_.autoText, 0}, {w_.H(u"512M"), 1}, {w_.H(u"1G"), 2}, {w_.H(u"2G"), 3}}, 0);
    ifr.End();
    ifr.End();
  }

  void OnboardDevicesForm() {
    Form(kFormOnboardDevices);
    // Fixed ids below 0x100, such as 36 here, cannot meet the running ids, which start at 0x100.
    // They only have to differ from one another.
    w_.Checkbox(kHdAudio,
                w_.At(36, T(u"HD Audio Controller", u"Contrôleur audio HD", u"HD-Audio-Controller",
                            u"Controlador de audio HD", u"Controller audio HD", u"Controlador de áudio HD",
                            u"HD Audio-контроллер", u"HD 音频控制器", u"HD オーディオコントローラー")),
                w_.H(u"The board's audio codec."), true);
    // On is 0 and Off is 2 in this question, the reverse of what one might expect from the power
    // and NumLock settings, where Off is 0.
    w_.OneOf(
        kLedLighting,
        w_.At(1792, T(u"LED Lighting", u"Éclairage LED", u"LED-Beleuchtung", u"Iluminación LED", u"Illuminazione LED",
                      u"Iluminação LED", u"Светодиодная подсветка", u"LED 灯效", u"LED ライティング")),
        w_.H(u"Board lighting while the system runs and sleeps."),
        {{c_.on, 0},
         {w_.P(T(u"Off in Sleep", u"Éteint en veille", u"Aus im Ruhezustand", u"Apagado en suspensión",
                 u"Spento in sospensione", u"Desligado em suspensão", u"Выкл. во сне", u"睡眠时关闭",
                 u"スリープ時オフ")),
          1},
         {c_.off, 2}},
        0);
    w_.Checkbox(kOnboardLan,
                w_.P(T(u"Onboard LAN", u"Réseau intégré", u"Onboard-LAN", u"LAN integrada", u"LAN integrata",
                       u"LAN integrada", u"Встроенная сеть", u"板载网卡", u"オンボード LAN")),
                w_.H(u"The wired network controller."), true);
    w_.Checkbox(
        kWireless,
        w_.P(T(u"Wi-Fi Controller", u"Contrôleur Wi-Fi", u"WLAN-Controller", u"Controlador Wi-Fi", u"Controller Wi-Fi",
               u"Controlador Wi-Fi", u"Контроллер Wi-Fi", u"Wi-Fi 控制器", u"Wi-Fi コントローラー")),
        w_.H(u"The wireless network module."), true);
    w_.Checkbox(kBluetooth,
                w_.P(T(u"Bluetooth Controller", u"Contrôleur Bluetooth", u"Bluetooth-Controller",
                       u"Controlador Bluetooth", u"Controller Bluetooth", u"Controlador Bluetooth",
                       u"Контроллер Bluetooth", u"蓝牙控制器", u"Bluetooth コントローラー")),
                w_.H(u"The Bluetooth part of the wireless module."), true);
    // Off in both stores, in contrast to the other checkboxes on this page.
    w_.Checkbox(kSerialPort,
                w_.P(T(u"Serial Port", u"Port série", u"Serielle Schnittstelle", u"Puerto serie", u"Porta seriale",
                       u"Porta serial", u"Последовательный порт", u"串口", u"シリアルポート")),
                w_.H(u"The COM header on the board."), false);
    w_.ifr.End();
  }

  void StorageForm() {
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormStorage);
    // The id is needed for the gray-out condition; the checkbox itself stays outside that scope so
    // that it can be switched on again.
    EFI_QUESTION_ID controller = w_.Checkbox(
        kSataController,
        w_.P(T(u"SATA Controller", u"Contrôleur SATA", u"SATA-Controller", u"Controlador SATA", u"Controller SATA",
               u"Controlador SATA", u"Контроллер SATA", u"SATA 控制器", u"SATA コントローラー")),
        w_.H(u"The chipset's SATA ports."), true);
    // While the controller is off, the SATA mode and all the port questions are grayed out. The
    // scope stays open across the loop and ends before the NVMe setting, which does not depend on
    // the SATA controller.
    ifr.GrayOutIf().EqIdVal(controller, 0);
    w_.OneOf(kSataMode,
             w_.P(T(u"SATA Mode", u"Mode SATA", u"SATA-Modus", u"Modo SATA", u"Modalità SATA", u"Modo SATA",
                    u"Режим SATA", u"SATA 模式", u"SATA モード")),
             w_.H(u"AHCI for single drives, RAID for arrays."), {{w_.H(u"AHCI"), 0}, {w_.H(u"RAID"), 1}}, 0, {},
             EFI_IFR_FLAG_RESET_REQUIRED);
    // Each port has one byte in each of two arrays, so port index 2 uses kSataPortEnable + 2 and
    // kSataHotPlug + 2 and is shown as port 3. Enable and hot plug questions alternate on the page
    // although their bytes do not alternate in storage.
    for (uint16_t port = 0; port < kSataPortCount; ++port) {
      // Makes a single digit starting from 1 for index 0. It holds for up to nine ports; a tenth
      // would need a real number conversion.
      std::u16string n = std::u16string(1, static_cast<char16_t>(u'1' + port));
      w_.Checkbox(
          static_cast<uint16_t>(kSataPortEnable + port),
          w_.P(T(u"SATA Port " + n, u"Port SATA " + n, u"SATA-Port " + n, u"Puerto SATA " + n, u"Porta SATA " + n,
                 u"Porta SATA " + n, u"Порт SATA " + n, u"SATA 端口 " + n, u"SATA ポート " + n)),
          w_.H(u"Turns the port on or off."), true);
      w_.Checkbox(static_cast<uint16_t>(kSataHotPlug + port),
                  w_.P(T(u"Port " + n + u" Hot Plug", u"Branchement à chaud port " + n, u"Hot-Plug Port " + n,
                         u"Conexión en caliente puerto " + n, u"Hot plug porta " + n, u"Hot plug porta " + n,
                         u"Горячая замена порт " + n, u"端口 " + n + u" 热插拔", u"ポート " + n + u" ホットプラグ")),
                  w_.H(u"Lets the drive on this port be removed while the system runs."), false);
    }
    // Ends the gray-out scope. Questions added after this line stay editable with the SATA
    // controller off.
    ifr.End();
    w_.Checkbox(
        kNvmeRaid,
        w_.P(T(u"NVMe RAID Mode", u"Mode RAID NVMe", u"NVMe-RAID-Modus", u"Modo RAID NVMe", u"Modalità RAID NVMe",
               u"Modo RAID NVMe", u"Режим NVMe RAID", u"NVMe RAID 模式", u"NVMe RAID モード")),
        w_.H(u"Puts NVMe drives under the RAID driver."), false);
    w_.Checkbox(kSmartSelfTest,
                w_.P(T(u"SMART Self Test", u"Autotest SMART", u"SMART-Selbsttest", u"Autoprueba SMART",
                       u"Autotest SMART", u"Autoteste SMART", u"Самотест SMART", u"SMART 自检", u"SMART セルフテスト")),
                w_.H(u"Runs the drives' short self-test at every start."), true);
    w_.Checkbox(kHideSataOnOverview,
                w_.P(T(u"Hide SATA Ports on Overview", u"Masquer les ports SATA dans l'aperçu",
                       u"SATA-Ports in der Übersicht ausblenden", u"Ocultar puertos SATA en el resumen",
                       u"Nascondi porte SATA nella panoramica", u"Ocultar portas SATA na visão geral",
                       u"Скрыть порты SATA в обзоре", u"概览中隐藏 SATA 端口", u"概要で SATA ポートを隠す")),
                w_.H(u"Leaves the SATA port list off the overview page."), false);
    ifr.End();
  }

  void UsbForm() {
    Form(kFormUsb);
    // Enabled is 0 and Auto is 2 here, so the default of 0 means that support is on.
    w_.OneOf(kLegacyUsb,
             w_.P(T(u"Legacy USB Support", u"Prise en charge USB héritée", u"Legacy-USB-Unterstützung",
                    u"Compatibilidad USB heredada", u"Supporto USB legacy", u"Suporte USB legado",
                    u"Поддержка USB для старых ОС", u"传统 USB 支持", u"レガシー USB サポート")),
             w_.H(u"USB keyboards and drives for systems without USB drivers."),
             {{c_.enabled, 0}, {c_.disabled, 1}, {c_.autoText, 2}}, 0);
    w_.Checkbox(kXhciHandoff,
                w_.P(T(u"XHCI Hand-off", u"Transfert XHCI", u"XHCI-Übergabe", u"Traspaso XHCI", u"Passaggio XHCI",
                       u"Transferência XHCI", u"Передача XHCI", u"XHCI 移交", u"XHCI ハンドオフ")),
                w_.H(u"Hands the USB controller to the operating system."), true);
    w_.Checkbox(kUsbPowerInSoftOff,
                w_.P(T(u"USB Power in Soft Off", u"Alimentation USB à l'arrêt", u"USB-Strom im Soft-Off",
                       u"Alimentación USB apagado", u"Alimentazione USB a sistema spento", u"Energia USB desligado",
                       u"Питание USB в выключенном состоянии", u"关机时 USB 供电", u"ソフトオフ時の USB 給電")),
                w_.H(u"Keeps the ports powered while the system is off, for charging."), false);
    // The same scheme as the SATA ports: consecutive bytes, and a one-digit label that starts at
    // 1. Every port is enabled in both stores.
    for (uint16_t port = 0; port < kUsbPortCount; ++port) {
      std::u16string n = std::u16string(1, static_cast<char16_t>(u'1' + port));
      w_.Checkbox(static_cast<uint16_t>(kUsbPortEnable + port),
                  w_.P(T(u"Rear USB Port " + n, u"Port USB arrière " + n, u"USB-Port hinten " + n,
                         u"Puerto USB trasero " + n, u"Porta USB posteriore " + n, u"Porta USB traseira " + n,
                         u"Задний порт USB " + n, u"后置 USB 端口 " + n, u"背面 USB ポート " + n)),
                  w_.H(u"Turns the port on or off."), true);
    }
    w_.ifr.End();
  }

  void PowerForm() {
    // Writes the power page, where two conditions are nested: the ErP setting controls all wake-up
    // events, and the RTC checkbox in turn controls its date and time.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormPower);
    // ExitForm also leads to this question through a link value, computed from the same offset.
    EFI_QUESTION_ID erp =
        w_.OneOf(kErpReady,
                 w_.P(T(u"ErP Ready", u"Conformité ErP", u"ErP-Bereitschaft", u"Compatible con ErP", u"Conformità ErP",
                        u"Compatível com ErP", u"Режим ErP", u"ErP 就绪", u"ErP 対応")),
                 w_.H(u"Cuts standby power to meet energy rules; wake-up events then stop working."),
                 {{c_.disabled, 0}, {w_.H(u"S4+S5"), 1}, {w_.H(u"S5"), 2}}, 0);
    w_.OneOf(kRestoreAcPowerLoss,
             w_.P(T(u"Restore AC Power Loss", u"Reprise après coupure", u"Nach Stromausfall",
                    u"Tras pérdida de energía", u"Dopo interruzione di corrente", u"Após falta de energia",
                    u"После потери питания", u"断电恢复", u"停電復帰時")),
             w_.H(u"What the system does when power returns."),
             {{c_.off, 0},
              {c_.on, 1},
              {w_.P(T(u"Last State", u"Dernier état", u"Letzter Zustand", u"Último estado", u"Ultimo stato",
                      u"Último estado", u"Последнее состояние", u"上次状态", u"前回の状態")),
               2}},
             0);
    // The condition is true when ErP is anything but 0, so both the S4+S5 and the S5 choice switch
    // off the questions inside. Testing for not 0 also covers a choice added later.
    ifr.DisableIf().EqIdVal(erp, 0).Not();
    w_.Checkbox(kPowerOnByPcie,
                w_.P(T(u"Power On By PCI-E", u"Réveil par PCI-E", u"Einschalten über PCI-E", u"Encendido por PCI-E",
                       u"Accensione da PCI-E", u"Ligar por PCI-E", u"Включение по PCI-E", u"PCI-E 唤醒",
                       u"PCI-E による電源オン")),
                w_.H(u"Lets network cards wake the system."), false);
    // The id goes into the inner condition. The checkbox is outside that condition but still
    // inside the ErP one.
    EFI_QUESTION_ID rtc = w_.Checkbox(
        kPowerOnByRtc,
        w_.P(T(u"Power On By RTC", u"Réveil par l'horloge", u"Einschalten über RTC", u"Encendido por RTC",
               u"Accensione da RTC", u"Ligar por RTC", u"Включение по RTC", u"RTC 定时开机", u"RTC による電源オン")),
        w_.H(u"Starts the system at a set date and time."), false);
    // Hides the wake-up date and time until the RTC alarm is switched on. The scopes must close in
    // reverse order, this one first and then the ErP one.
    ifr.SuppressIf().EqIdVal(rtc, 0);
    w_.Date(kRtcWakeDate,
            w_.P(T(u"Wake-up Date", u"Date de réveil", u"Weckdatum", u"Fecha de encendido", u"Data di accensione",
                   u"Data de ativação", u"Дата включения", u"唤醒日期", u"起動日")),
            w_.H(u"Day on which the alarm starts the system."), 2025, 1, 1);
    // Date and time are separate fields: the date takes four bytes and this one three, and each
    // has a default that is complete in itself.
    w_.Time(kRtcWakeTime,
            w_.P(T(u"Wake-up Time", u"Heure de réveil", u"Weckzeit", u"Hora de encendido", u"Ora di accensione",
                   u"Hora de ativação", u"Время включения", u"唤醒时间", u"起動時刻")),
            w_.H(u"Time of day at which the alarm starts the system."), 7, 0, 0);
    ifr.End();  // SUPPRESS_IF
    ifr.End();  // DISABLE_IF
    ifr.End();
  }

  void TrustedComputingForm() {
    // Writes the TPM page. Only the device selection and the support checkbox are shown in every
    // case; the rest of the page lies in one suppress scope that runs to the end of the form.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormTrustedComputing);
    EFI_STRING_ID firmwareTpm =
        w_.P(T(u"Firmware TPM", u"TPM du micrologiciel", u"Firmware-TPM", u"TPM de firmware", u"TPM firmware",
               u"TPM de firmware", u"Программный TPM", u"固件 TPM", u"ファームウェア TPM"));
    EFI_STRING_ID discreteTpm =
        w_.P(T(u"Discrete TPM", u"TPM discret", u"Separates TPM", u"TPM discreto", u"TPM discreto", u"TPM discreto",
               u"Отдельный TPM", u"独立 TPM", u"ディスクリート TPM"));
    w_.OneOf(kTpmDevice,
             w_.P(T(u"TPM Device Selection", u"Choix du TPM", u"TPM-Auswahl", u"Selección de TPM", u"Selezione TPM",
                    u"Seleção de TPM", u"Выбор TPM", u"TPM 设备选择", u"TPM デバイス選択")),
             w_.H(u"The processor's own TPM or a module on the TPM header."), {{firmwareTpm, 0}, {discreteTpm, 1}}, 0,
             {}, EFI_IFR_FLAG_RESET_REQUIRED);
    // Kept outside the scope that depends on it, so that support can be switched back on.
    EFI_QUESTION_ID support =
        w_.Checkbox(kSecurityDeviceSupport,
                    w_.P(T(u"Security Device Support", u"Prise en charge du TPM", u"Sicherheitsgerät-Unterstützung",
                           u"Compatibilidad con dispositivo de seguridad", u"Supporto dispositivo di sicurezza",
                           u"Suporte a dispositivo de segurança", u"Поддержка устройства безопасности", u"安全设备支持",
                           u"セキュリティデバイスのサポート")),
                    w_.H(u"Makes the TPM visible to the operating system."), true);
    // Everything from here to the End marked SUPPRESS_IF vanishes when support is off. A setting
    // that must remain visible has to be placed above this line.
    ifr.SuppressIf().EqIdVal(support, 0);
    // Both stores default to None, so loading defaults does not request an erase and withdraws a
    // request that is still waiting in this field.
    w_.OneOf(
        kTpmPendingOperation,
        w_.P(T(u"Pending Operation", u"Opération en attente", u"Ausstehende Aktion", u"Operación pendiente",
               u"Operazione in sospeso", u"Operação pendente", u"Отложенная операция", u"待定操作", u"保留中の操作")),
        w_.H(u"TPM Clear erases every key in the TPM at the next start."),
        {{c_.none, 0},
         {w_.P(T(u"TPM Clear", u"Effacer le TPM", u"TPM löschen", u"Borrar TPM", u"Cancella TPM", u"Limpar TPM",
                 u"Очистить TPM", u"清除 TPM", u"TPM クリア")),
          1}},
        0);
    // The three hierarchies are alike except for field and prompt: each is one byte and on in both
    // stores.
    auto hierarchy = [&](uint16_t offset, const Texts& prompt) {
      w_.Checkbox(offset, w_.P(prompt), w_.H(u"Lets the operating system use this hierarchy."), true);
    };
    hierarchy(kPlatformHierarchy, T(u"Platform Hierarchy", u"Hiérarchie plateforme", u"Plattform-Hierarchie",
                                    u"Jerarquía de plataforma", u"Gerarchia piattaforma", u"Hierarquia da plataforma",
                                    u"Иерархия платформы", u"平台层级", u"プラットフォーム階層"));
    hierarchy(kStorageHierarchy,
              T(u"Storage Hierarchy", u"Hiérarchie stockage", u"Speicher-Hierarchie", u"Jerarquía de almacenamiento",
                u"Gerarchia archiviazione", u"Hierarquia de armazenamento", u"Иерархия хранения", u"存储层级",
                u"ストレージ階層"));
    hierarchy(kEndorsementHierarchy, T(u"Endorsement Hierarchy", u"Hiérarchie d'approbation", u"Endorsement-Hierarchie",
                                       u"Jerarquía de respaldo", u"Gerarchia endorsement", u"Hierarquia de endosso",
                                       u"Иерархия подтверждения", u"背书层级", u"エンドースメント階層"));
    w_.OneOf(
        kPhysicalPresenceVersion,
        w_.P(T(u"Physical Presence Spec Version", u"Version de présence physique", u"Version der physischen Präsenz",
               u"Versión de presencia física", u"Versione presenza fisica", u"Versão de presença física",
               u"Версия физического присутствия", u"物理存在规范版本", u"物理プレゼンス仕様バージョン")),
        w_.H(u"Version of the physical presence interface offered to the operating system."),
        {{w_.H(u"1.2"), 0}, {w_.H(u"1.3"), 1}}, 1);
    w_.OneOf(kTcgSpecVersion,
             w_.P(T(u"TCG Spec Version", u"Version TCG", u"TCG-Version", u"Versión TCG", u"Versione TCG", u"Versão TCG",
                    u"Версия TCG", u"TCG 规范版本", u"TCG 仕様バージョン")),
             w_.H(u"Event log format of the firmware."), {{w_.H(u"TCG_1_2"), 0}, {w_.H(u"TCG_2"), 1}}, 1);
    // The choices are numbered 0 for 1.2, 1 for 2.0 and 2 for Auto. This field is separate from
    // kTpmDevice, which selects between the firmware and the discrete TPM.
    w_.OneOf(kTpmDeviceSelect,
             w_.P(T(u"TPM Family", u"Famille TPM", u"TPM-Familie", u"Familia TPM", u"Famiglia TPM", u"Família TPM",
                    u"Семейство TPM", u"TPM 系列", u"TPM ファミリー")),
             w_.H(u"Which TPM family the firmware looks for."),
             {{w_.H(u"TPM 1.2"), 0}, {w_.H(u"TPM 2.0"), 1}, {c_.autoText, 2}}, 2);
    w_.Checkbox(kDisableBlockSid,
                w_.P(T(u"Disable Block SID", u"Désactiver le blocage SID", u"Block-SID deaktivieren",
                       u"Deshabilitar bloqueo SID", u"Disattiva blocco SID", u"Desativar bloqueio SID",
                       u"Отключить блокировку SID", u"禁用 SID 阻止", u"Block SID を無効化")),
                w_.H(u"Allows self-encrypting drives to be taken over once."), false);
    w_.Checkbox(kPpRequiredForClear,
                w_.P(T(u"Confirm TPM Clear", u"Confirmer l'effacement", u"TPM-Löschen bestätigen",
                       u"Confirmar borrado de TPM", u"Conferma cancellazione TPM", u"Confirmar limpeza do TPM",
                       u"Подтверждать очистку TPM", u"确认清除 TPM", u"TPM クリアを確認")),
                w_.H(u"Asks at the next start before the operating system may clear the TPM."), false);
    ifr.Subtitle(w_.P(T(u"Active PCR Banks", u"Banques PCR actives", u"Aktive PCR-Bänke", u"Bancos PCR activos",
                        u"Banchi PCR attivi", u"Bancos PCR ativos", u"Активные банки PCR", u"活动 PCR 库",
                        u"有効な PCR バンク")),
                 c_.empty);
    // Created before the loop, because the condition in the last checkbox uses it as its error
    // message.
    EFI_STRING_ID noBank = w_.P(T(u"Select at least one PCR bank.", u"Choisissez au moins une banque PCR.",
                                  u"Mindestens eine PCR-Bank wählen.", u"Seleccione al menos un banco PCR.",
                                  u"Selezionare almeno un banco PCR.", u"Selecione pelo menos um banco PCR.",
                                  u"Выберите хотя бы один банк PCR.", u"至少选择一个 PCR 库。",
                                  u"PCR バンクを 1 つ以上選択してください。"));
    static const char16_t* kBanks[] = {u"SHA-1", u"SHA-256", u"SHA-384", u"SHA-512", u"SM3"};
    // Bank fields are consecutive bytes, as with the supported banks in the hidden form, and the
    // names must match their order. Only index 1, SHA-256, is selected by default, which also
    // satisfies the check added to the last bank.
    for (uint16_t i = 0; i < kPcrBankCount; ++i) {
      uint16_t offset = static_cast<uint16_t>(kPcrBankSha1 + i);
      std::u16string name = std::u16string(kBanks[i]);
      // Every bank passes a body, so every checkbox opens a scope and is closed properly even when
      // the body returns without writing anything.
      w_.Checkbox(offset,
                  w_.P(T(name + u" PCR Bank", u"Banque PCR " + name, u"PCR-Bank " + name, u"Banco PCR " + name,
                         u"Banco PCR " + name, u"Banco PCR " + name, u"Банк PCR " + name, name + u" PCR 库",
                         name + u" PCR バンク")),
                  w_.H(u"Measurements are extended into this bank."), i == 1, {}, 0, [&] {
                    // The last bank asks that some bank stays selected.
                    if (i != kPcrBankCount - 1) return;
                    // Attached to the last bank so that the page has the check once. When the
                    // condition is true, the browser rejects the input and shows the message.
                    ifr.InconsistentIf(noBank);
                    // Pushes one result per bank, each true when that bank is off. The ids are
                    // computed from the offsets, including that of the question being written
                    // right now.
                    for (uint16_t k = 0; k < kPcrBankCount; ++k) ifr.EqIdVal(QidOf(kPcrBankSha1 + k), 0);
                    // Folds the results into one. The loop starts at 1 because joining n values
                    // takes n - 1 operations: five results need four Ands. One more or one fewer
                    // would leave the expression malformed.
                    for (uint16_t k = 1; k < kPcrBankCount; ++k) ifr.And();
                    ifr.End();
                  });
    }
    ifr.End();  // SUPPRESS_IF
    ifr.End();
  }

  void MonitorForm() {
    // Writes the warning limits and the fan settings. Fan modes and profiles are defined once and
    // used for both the CPU fan and the chassis fan, so the two always offer the same choices.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormMonitor);
    ifr.Subtitle(w_.P(T(u"Temperatures", u"Températures", u"Temperaturen", u"Temperaturas", u"Temperature",
                        u"Temperaturas", u"Температуры", u"温度", u"温度")),
                 c_.empty);
    std::vector<Option> warnings = {{c_.disabled, 0}};
    const char16_t* kTemps[] = {u"60°C", u"70°C", u"80°C", u"90°C"};
    // 60°C is stored as 1 and 90°C as 4, with 0 for no warning. The default of 3 below is
    // therefore 80°C.
    for (uint8_t i = 0; i < 4; ++i) warnings.push_back({w_.H(kTemps[i]), static_cast<uint8_t>(i + 1)});
    w_.OneOf(kCpuTempWarning,
             w_.P(T(u"CPU Temperature Warning", u"Alerte de température", u"CPU-Temperaturwarnung",
                    u"Aviso de temperatura", u"Avviso temperatura CPU", u"Aviso de temperatura",
                    u"Предупреждение о температуре", u"CPU 温度警告", u"CPU 温度警告")),
             w_.H(u"The start screen warns when the processor is hotter than this."), warnings, 3);
    w_.Checkbox(
        kChassisIntrusion,
        w_.P(T(u"Chassis Intrusion", u"Intrusion du boîtier", u"Gehäuseöffnung", u"Intrusión en el chasis",
               u"Intrusione telaio", u"Intrusão no gabinete", u"Вскрытие корпуса", u"机箱入侵检测", u"ケース開放検知")),
        w_.H(u"Reports at the next start that the case was opened."), false);
    ifr.Subtitle(w_.P(T(u"Fans", u"Ventilateurs", u"Lüfter", u"Ventiladores", u"Ventole", u"Ventoinhas", u"Вентиляторы",
                        u"风扇", u"ファン")),
                 c_.empty);
    std::vector<Option> lows = {{w_.P(T(u"Ignore", u"Ignorer", u"Ignorieren", u"Ignorar", u"Ignora", u"Ignorar",
                                        u"Игнорировать", u"忽略", u"無視")),
                                 0}};
    const char16_t* kRpm[] = {u"200 RPM", u"300 RPM", u"400 RPM", u"500 RPM", u"600 RPM"};
    // The limits are numbered the same way: 200 RPM is 1 and 600 RPM is 5, while 0 ignores the
    // fan. The default of 1 is 200 RPM. The loop limit of 5 has to follow the length of kRpm.
    for (uint8_t i = 0; i < 5; ++i) lows.push_back({w_.H(kRpm[i]), static_cast<uint8_t>(i + 1)});
    w_.OneOf(kCpuFanSpeedLow,
             w_.P(T(u"CPU Fan Speed Low Limit", u"Vitesse minimale du ventilateur", u"Lüfter-Mindestdrehzahl",
                    u"Límite bajo del ventilador", u"Limite minimo ventola CPU", u"Limite mínimo da ventoinha",
                    u"Нижний предел вентилятора", u"CPU 风扇低速限制", u"CPU ファン下限速度")),
             w_.H(u"Below this speed the start screen warns."), lows, 1);
    EFI_STRING_ID dc = w_.H(u"DC"), pwm = w_.H(u"PWM");
    // Auto is 2 here and is the default for both fans.
    std::vector<Option> modes = {{dc, 0}, {pwm, 1}, {c_.autoText, 2}};
    std::vector<Option> profiles = {
        {w_.P(T(u"Standard", u"Standard", u"Standard", u"Estándar", u"Standard", u"Padrão", u"Стандартный", u"标准",
                u"標準")),
         0},
        {w_.P(T(u"Silent", u"Silencieux", u"Leise", u"Silencioso", u"Silenzioso", u"Silencioso", u"Тихий", u"静音",
                u"静音")),
         1},
        {w_.P(T(u"Turbo", u"Turbo", u"Turbo", u"Turbo", u"Turbo", u"Turbo", u"Турбо", u"加速", u"ターボ")), 2},
        {w_.P(T(u"Full Speed", u"Pleine vitesse", u"Volle Drehzahl", u"Velocidad máxima", u"Massima velocità",
                u"Velocidade máxima", u"Максимальная скорость", u"全速", u"フルスピード")),
         3},
        {w_.P(T(u"Manual", u"Manuel", u"Manuell", u"Manual", u"Manuale", u"Manual", u"Вручную", u"手动", u"手動")), 4},
    };
    // The fan questions are interactive: the fan driver programs the controller as they change.
    auto refreshing = [&] { ifr.Refresh(20); };
    // The callback flag reports changes to the driver behind the formset. The refresh op is passed
    // as the body, so it ends up inside the question, as it must to apply to it, and repeats every
    // 20 seconds.
    w_.OneOf(kCpuFanControl,
             w_.P(T(u"CPU Fan Control Mode", u"Mode du ventilateur CPU", u"CPU-Lüftermodus",
                    u"Modo del ventilador de CPU", u"Modalità ventola CPU", u"Modo da ventoinha da CPU",
                    u"Режим вентилятора ЦП", u"CPU 风扇控制模式", u"CPU ファン制御モード")),
             w_.H(u"DC for three-pin fans, PWM for four-pin fans."), modes, 2, {}, EFI_IFR_FLAG_CALLBACK, refreshing);
    // Also reports changes through the callback, but has no refresh op, so no body is passed.
    w_.OneOf(kCpuFanProfile,
             w_.P(T(u"CPU Fan Profile", u"Profil du ventilateur CPU", u"CPU-Lüfterprofil",
                    u"Perfil del ventilador de CPU", u"Profilo ventola CPU", u"Perfil da ventoinha da CPU",
                    u"Профиль вентилятора ЦП", u"CPU 风扇配置", u"CPU ファンプロファイル")),
             w_.H(u"How fast the fan turns at each temperature."), profiles, 0, {}, EFI_IFR_FLAG_CALLBACK);
    w_.OneOf(kChassisFanControl,
             w_.P(T(u"Chassis Fan Control Mode", u"Mode du ventilateur boîtier", u"Gehäuselüftermodus",
                    u"Modo del ventilador del chasis", u"Modalità ventola telaio", u"Modo da ventoinha do gabinete",
                    u"Режим вентилятора корпуса", u"机箱风扇控制模式", u"ケースファン制御モード")),
             w_.H(u"DC for three-pin fans, PWM for four-pin fans."), modes, 2, {}, EFI_IFR_FLAG_CALLBACK, refreshing);
    w_.OneOf(kChassisFanProfile,
             w_.P(T(u"Chassis Fan Profile", u"Profil du ventilateur boîtier", u"Gehäuselüfterprofil",
                    u"Perfil del ventilador del chasis", u"Profilo ventola telaio", u"Perfil da ventoinha do gabinete",
                    u"Профиль вентилятора корпуса", u"机箱风扇配置", u"ケースファンプロファイル")),
             w_.H(u"How fast the fan turns at each temperature."), profiles, 0, {}, EFI_IFR_FLAG_CALLBACK);
    // A tolerance of 0 is allowed; the default is 2 degrees in both stores.
    w_.Numeric(kFanTolerance, 1,
               w_.P(T(u"Fan Step Tolerance", u"Tolérance du ventilateur", u"Lüfter-Toleranz",
                      u"Tolerancia del ventilador", u"Tolleranza ventole", u"Tolerância da ventoinha",
                      u"Допуск вентилятора", u"风扇调速容差", u"ファン段階許容差")),
               w_.H(u"Degrees the temperature must move before a fan changes speed."), EFI_IFR_DISPLAY_UINT_DEC, 0, 10,
               1, 2);
    ifr.End();
  }

  void BootForm() {
    // Writes the boot page: start options, the CSM switch, the boot order and two settings of the
    // setup itself.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormBoot);
    EFI_QUESTION_ID fast =
        w_.Checkbox(kFastBoot,
                    w_.At(38, T(u"Fast Boot", u"Démarrage rapide", u"Schnellstart", u"Arranque rápido", u"Avvio rapido",
                                u"Inicialização rápida", u"Быстрая загрузка", u"快速启动", u"高速起動")),
                    w_.H(u"Starts only the devices needed to boot."), false);
    // The USB choice is hidden unless Fast Boot is on. It keeps its own default of 2, Partial
    // Initialization, meanwhile.
    ifr.SuppressIf().EqIdVal(fast, 0);
    w_.OneOf(kFastBootUsb,
             w_.P(T(u"USB Support in Fast Boot", u"USB en démarrage rapide", u"USB beim Schnellstart",
                    u"USB en arranque rápido", u"USB in avvio rapido", u"USB na inicialização rápida",
                    u"USB при быстрой загрузке", u"快速启动时的 USB 支持", u"高速起動時の USB")),
             w_.H(u"Which USB devices start during a fast boot."),
             {{c_.disabled, 0},
              {w_.P(T(u"Full Initialization", u"Initialisation complète", u"Vollständig", u"Inicialización completa",
                      u"Inizializzazione completa", u"Inicialização completa", u"Полная инициализация", u"完全初始化",
                      u"完全初期化")),
               1},
              {w_.P(T(u"Partial Initialization", u"Initialisation partielle", u"Teilweise", u"Inicialización parcial",
                      u"Inizializzazione parziale", u"Inicialização parcial", u"Частичная инициализация", u"部分初始化",
                      u"部分初期化")),
               2}},
             2);
    ifr.End();
    w_.OneOf(kBootNumLock,
             w_.P(T(u"Bootup NumLock State", u"Verr. num. au démarrage", u"NumLock beim Start", u"Bloq Num al arrancar",
                    u"BlocNum all'avvio", u"NumLock na inicialização", u"NumLock при загрузке", u"开机数字锁定状态",
                    u"起動時の NumLock")),
             w_.H(u"State of the keyboard's NumLock after the start."), {{c_.off, 0}, {c_.on, 1}}, 1);
    // The stores differ: the standard image has the logo on, the manufacturing image has it off.
    w_.Checkbox(kFullScreenLogo,
                w_.P(T(u"Full Screen Logo", u"Logo plein écran", u"Vollbild-Logo", u"Logotipo a pantalla completa",
                       u"Logo a schermo intero", u"Logotipo em tela cheia", u"Полноэкранный логотип", u"全屏徽标",
                       u"全画面ロゴ")),
                w_.H(u"Shows the logo instead of the start messages."), true, false);
    w_.Checkbox(kWaitForF1,
                w_.P(T(u"Wait For F1 If Error", u"Attendre F1 en cas d'erreur", u"Bei Fehler auf F1 warten",
                       u"Esperar F1 si hay error", u"Attendi F1 in caso di errore", u"Aguardar F1 se houver erro",
                       u"Ждать F1 при ошибке", u"出错时等待按 F1", u"エラー時に F1 を待つ")),
                w_.H(u"Stops at the start screen when a problem was found."), true);
    w_.Numeric(kPostDelay, 1,
               w_.P(T(u"Start Screen Delay", u"Délai de l'écran de démarrage", u"Startbildschirm-Verzögerung",
                      u"Retraso de la pantalla inicial", u"Ritardo schermata iniziale", u"Atraso da tela inicial",
                      u"Задержка стартового экрана", u"开机画面延迟", u"起動画面の待ち時間")),
               w_.H(u"Seconds the start screen stays before booting."), EFI_IFR_DISPLAY_UINT_DEC, 0, 10, 1, 0);
    w_.Checkbox(
        kSetupOnNoBootDevice,
        w_.P(T(u"Setup When No Boot Device", u"Configuration sans périphérique", u"Setup ohne Startgerät",
               u"Configuración sin dispositivo", u"Configurazione senza dispositivo", u"Configuração sem dispositivo",
               u"Настройка без загрузочного устройства", u"无启动设备时进入设置", u"起動デバイスなしでセットアップ")),
        w_.H(u"Opens setup at the next start when no device could be booted."), false);
    // The named constants are shared with the hidden CSM state and with the condition in CsmForm.
    // Auto is the literal 0, and that condition lists it separately. The default is Disabled in
    // both stores.
    w_.OneOf(kLaunchCsm,
             w_.At(1237, T(u"Launch CSM", u"Lancer le CSM", u"CSM starten", u"Iniciar CSM", u"Avvia CSM",
                           u"Iniciar CSM", u"Запуск CSM", u"启动 CSM", u"CSM の起動")),
             w_.H(u"Support for operating systems and cards that need a legacy BIOS."),
             {{c_.autoText, 0}, {c_.enabled, kCsmEnabled}, {c_.disabled, kCsmDisabled}}, kCsmDisabled, {},
             EFI_IFR_FLAG_RESET_REQUIRED);
    Link(kFormCsm, Title(kFormCsm), w_.H(u"Which option ROMs run when the CSM is on."));
    Link(kFormSecureBoot, Title(kFormSecureBoot), w_.H(u"Keys and mode of secure boot."));
    ifr.Subtitle(w_.P(T(u"Boot Option Priorities", u"Priorité des options", u"Startreihenfolge",
                        u"Prioridad de arranque", u"Priorità di avvio", u"Prioridade de inicialização",
                        u"Порядок загрузки", u"启动顺序", u"起動優先順位")),
                 c_.empty);
    // The values run from 1, leaving 0 free, since OrderedList fills unused slots with 0.
    std::vector<Option> classes = {
        {w_.P(T(u"Hard Disk", u"Disque dur", u"Festplatte", u"Disco duro", u"Disco rigido", u"Disco rígido",
                u"Жёсткий диск", u"硬盘", u"ハードディスク")),
         1},
        {w_.P(T(u"Optical Drive", u"Lecteur optique", u"Optisches Laufwerk", u"Unidad óptica", u"Unità ottica",
                u"Unidade óptica", u"Оптический привод", u"光驱", u"光学ドライブ")),
         2},
        {w_.P(T(u"USB Device", u"Périphérique USB", u"USB-Gerät", u"Dispositivo USB", u"Dispositivo USB",
                u"Dispositivo USB", u"USB-устройство", u"USB 设备", u"USB デバイス")),
         3},
        {w_.P(T(u"Network", u"Réseau", u"Netzwerk", u"Red", u"Rete", u"Rede", u"Сеть", u"网络", u"ネットワーク")), 4},
        {w_.P(T(u"Shell", u"Shell", u"Shell", u"Shell", u"Shell", u"Shell", u"Оболочка", u"Shell", u"シェル")), 5},
    };
    // The default order by value is hard disk, USB device, optical drive, network, shell. If
    // kBootPriorityCount is larger than five, zeros follow; if it were smaller, the last classes
    // would be lost from the default.
    w_.OrderedList(kBootPriority,
                   w_.P(T(u"Device Class Order", u"Ordre des classes", u"Geräteklassen-Reihenfolge", u"Orden de clases",
                          u"Ordine delle classi", u"Ordem das classes", u"Порядок классов", u"设备类别顺序",
                          u"デバイス種別の順序")),
                   w_.H(u"The order in which classes of devices are tried."), classes, {1, 3, 2, 4, 5},
                   kBootPriorityCount);
    ifr.Label(0x1100);  // the boot manager lists the boot options here
    // Marks the end of the range for inserted options. Nothing fixed may stand between the two
    // labels, because an update replaces what lies between them.
    ifr.Label(0x1101);
    ifr.Subtitle(c_.empty, c_.empty);
    // The default of 0 opens the advanced pages; 1 stands for the overview.
    w_.OneOf(kSetupMode,
             w_.At(2452, T(u"Setup Mode", u"Mode de configuration", u"Setup-Modus", u"Modo de configuración",
                           u"Modalità di configurazione", u"Modo de configuração", u"Режим настройки", u"设置模式",
                           u"セットアップモード")),
             w_.H(u"The page setup opens on: the overview or the advanced pages."),
             {{w_.P(T(u"Advanced Mode", u"Mode avancé", u"Erweiterter Modus", u"Modo avanzado", u"Modalità avanzata",
                      u"Modo avançado", u"Расширенный режим", u"高级模式", u"詳細モード")),
               0},
              {w_.P(T(u"Overview Mode", u"Mode aperçu", u"Übersichtsmodus", u"Modo resumen", u"Modalità panoramica",
                      u"Modo visão geral", u"Обзорный режим", u"概览模式", u"概要モード")),
               1}},
             0);
    // Enabled is 0 here, so a zeroed field means that the animation runs.
    w_.OneOf(kSetupAnimation,
             w_.P(T(u"Setup Animation", u"Animation de la configuration", u"Setup-Animation",
                    u"Animación de la configuración", u"Animazione della configurazione", u"Animação da configuração",
                    u"Анимация настройки", u"设置动画", u"セットアップのアニメーション")),
             w_.H(u"Slides the pages when the tab changes."), {{c_.enabled, 0}, {c_.disabled, 1}}, 0);
    ifr.End();
  }

  void CsmForm() {
    // Writes the option ROM policies. All questions share one gray-out scope that depends on a
    // question of the boot page.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormCsm);
    EFI_STRING_ID legacyOnly =
        w_.P(T(u"Legacy Only", u"Hérité uniquement", u"Nur Legacy", u"Solo heredado", u"Solo legacy", u"Somente legado",
               u"Только устаревший", u"仅传统", u"レガシーのみ"));
    EFI_STRING_ID uefiFirst = w_.P(T(u"UEFI Driver First", u"Pilote UEFI d'abord", u"UEFI-Treiber zuerst",
                                     u"Controlador UEFI primero", u"Prima driver UEFI", u"Driver UEFI primeiro",
                                     u"Сначала драйвер UEFI", u"UEFI 驱动优先", u"UEFI ドライバー優先"));
    EFI_STRING_ID ignore = w_.P(
        T(u"Ignore", u"Ignorer", u"Ignorieren", u"Ignorar", u"Ignora", u"Ignorar", u"Игнорировать", u"忽略", u"無視"));
    // Only meaningful while the CSM is on (1); the firmware resets them when it turns the CSM off.
    ifr.GrayOutIf().EqIdValList(QidOf(kLaunchCsm), {0, kCsmDisabled});
    w_.OneOf(kBootDeviceControl,
             w_.P(T(u"Boot Device Control", u"Contrôle des périphériques", u"Startgeräte-Steuerung",
                    u"Control de dispositivos", u"Controllo dispositivi", u"Controle de dispositivos",
                    u"Управление загрузочными устройствами", u"启动设备控制", u"起動デバイス制御")),
             w_.H(u"Which kinds of option ROMs may run."),
             {{w_.P(T(u"UEFI and Legacy OPROM", u"OPROM UEFI et hérité", u"UEFI- und Legacy-OPROM",
                      u"OPROM UEFI y heredado", u"OPROM UEFI e legacy", u"OPROM UEFI e legado",
                      u"OPROM UEFI и устаревший", u"UEFI 与传统 OPROM", u"UEFI とレガシー OPROM")),
               0},
              {w_.P(T(u"Legacy OPROM Only", u"OPROM hérité uniquement", u"Nur Legacy-OPROM", u"Solo OPROM heredado",
                      u"Solo OPROM legacy", u"Somente OPROM legado", u"Только устаревший OPROM", u"仅传统 OPROM",
                      u"レガシー OPROM のみ")),
               1},
              {w_.P(T(u"UEFI Only", u"UEFI uniquement", u"Nur UEFI", u"Solo UEFI", u"Solo UEFI", u"Somente UEFI",
                      u"Только UEFI", u"仅 UEFI", u"UEFI のみ")),
               2}},
             0);
    // Shared by the network and storage questions. The remaining two policies spell out their own
    // lists, because they do not offer Ignore.
    std::vector<Option> policy = {
        {legacyOnly, kOptionLegacyOnly}, {uefiFirst, kOptionUefiFirst}, {ignore, kOptionIgnore}};
    w_.OneOf(kBootFromNetwork,
             w_.P(T(u"Boot from Network Devices", u"Démarrage réseau", u"Von Netzwerkgeräten starten",
                    u"Arranque desde red", u"Avvio da rete", u"Inicializar pela rede", u"Загрузка по сети",
                    u"从网络设备启动", u"ネットワークから起動")),
             w_.H(u"Option ROM policy of network cards."), policy, kOptionLegacyOnly);
    w_.OneOf(kBootFromStorage,
             w_.P(T(u"Boot from Storage Devices", u"Démarrage stockage", u"Von Speichergeräten starten",
                    u"Arranque desde almacenamiento", u"Avvio da archiviazione", u"Inicializar pelo armazenamento",
                    u"Загрузка с накопителей", u"从存储设备启动", u"ストレージから起動")),
             w_.H(u"Option ROM policy of storage controllers."), policy, kOptionLegacyOnly);
    // This field is stored as 2 or 3, written as plain numbers, so the default is 2 and there is
    // no 0 or 1 among its options.
    w_.OneOf(kBootFromPcie,
             w_.P(T(u"Boot from PCIe Expansion Devices", u"Démarrage cartes PCIe", u"Von PCIe-Karten starten",
                    u"Arranque desde tarjetas PCIe", u"Avvio da schede PCIe", u"Inicializar por placas PCIe",
                    u"Загрузка с карт PCIe", u"从 PCIe 扩展设备启动", u"PCIe 拡張デバイスから起動")),
             w_.H(u"Option ROM policy of other expansion cards."), {{legacyOnly, 2}, {uefiFirst, 3}}, 2);
    w_.OneOf(kVideoOprom,
             w_.P(T(u"Video OpROM Policy", u"Politique OpROM vidéo", u"Video-OpROM-Richtlinie",
                    u"Política OpROM de vídeo", u"Criterio OpROM video", u"Política OpROM de vídeo",
                    u"Политика видео OpROM", u"视频 OpROM 策略", u"ビデオ OpROM ポリシー")),
             w_.H(u"Option ROM policy of the display adapter."),
             {{legacyOnly, kOptionLegacyOnly}, {uefiFirst, kOptionUefiFirst}}, kOptionLegacyOnly);
    // The default is 1, Keep Current, so a zeroed field and the default mean different things.
    w_.OneOf(kOpromMessages,
             w_.P(T(u"Option ROM Messages", u"Messages des ROM", u"Options-ROM-Meldungen",
                    u"Mensajes de ROM opcionales", u"Messaggi ROM opzionali", u"Mensagens de ROM opcionais",
                    u"Сообщения ROM", u"选项 ROM 信息", u"オプション ROM メッセージ")),
             w_.H(u"Whether option ROMs may show their own messages."),
             {{w_.P(T(u"Force BIOS", u"Forcer le BIOS", u"BIOS erzwingen", u"Forzar BIOS", u"Forza BIOS",
                      u"Forçar BIOS", u"Принудительно BIOS", u"强制 BIOS", u"BIOS 強制")),
               0},
              {w_.P(T(u"Keep Current", u"Conserver", u"Beibehalten", u"Mantener", u"Mantieni", u"Manter", u"Оставить",
                      u"保持当前", u"現状維持")),
               1}},
             1);
    // Ends the gray-out scope; the End after it closes the form.
    ifr.End();
    ifr.End();
  }

  void SecurityForm() {
    // Writes the password page. The two passwords go to their own store, while the setting for
    // when to ask is an ordinary field of "Setup".
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormSecurity);
    ifr.Text(w_.P(T(u"Passwords are between 3 and 20 characters.", u"Les mots de passe ont 3 à 20 caractères.",
                    u"Kennwörter haben 3 bis 20 Zeichen.", u"Las contraseñas tienen de 3 a 20 caracteres.",
                    u"Le password hanno da 3 a 20 caratteri.", u"As senhas têm de 3 a 20 caracteres.",
                    u"Пароль: от 3 до 20 символов.", u"密码长度为 3 至 20 个字符。", u"パスワードは 3～20 文字です。")),
             c_.empty, 0);
    // Builds the header by hand, because the writer's Q is tied to the "Setup" store. The offset
    // again serves as both place and id, here above kPasswordQid. The limits 3 and 20 have to
    // agree with the sentence at the top of the page.
    auto password = [&](uint16_t offset, const Texts& prompt, const char16_t* help) {
      ifr.Password({.prompt = w_.P(prompt),
                    .help = w_.H(help),
                    .questionId = static_cast<EFI_QUESTION_ID>(kPasswordQid + offset),
                    .varStoreId = kPasswordStoreId,
                    .varStoreInfo = offset},
                   3, 20);
    };
    password(0,
             T(u"Administrator Password", u"Mot de passe administrateur", u"Administratorkennwort",
               u"Contraseña de administrador", u"Password amministratore", u"Senha de administrador",
               u"Пароль администратора", u"管理员密码", u"管理者パスワード"),
             u"Needed to change setup settings once it is set.");
    // The user password starts at 40 because the first one may take 20 characters of two bytes
    // each. Raising the maximum length means moving this offset, or the two fields overlap.
    password(40,
             T(u"User Password", u"Mot de passe utilisateur", u"Benutzerkennwort", u"Contraseña de usuario",
               u"Password utente", u"Senha de usuário", u"Пароль пользователя", u"用户密码", u"ユーザーパスワード"),
             u"Needed to start the system or setup once it is set.");
    // Setup is 0 and the default; Always is 1.
    w_.OneOf(
        kPasswordCheck,
        w_.P(T(u"Password Check", u"Vérification du mot de passe", u"Kennwortprüfung", u"Comprobación de contraseña",
               u"Verifica password", u"Verificação de senha", u"Проверка пароля", u"密码检查", u"パスワード確認")),
        w_.H(u"Setup asks for the password only when setup opens; Always asks at every start."),
        {{w_.P(T(u"Setup", u"Configuration", u"Setup", u"Configuración", u"Configurazione", u"Configuração",
                 u"Настройка", u"设置", u"セットアップ")),
          0},
         {w_.P(T(u"Always", u"Toujours", u"Immer", u"Siempre", u"Sempre", u"Sempre", u"Всегда", u"始终", u"常時")), 1}},
        0);
    ifr.End();
  }

  void SecureBootForm() {
    // Writes the secure boot page. The key actions at the end are tied to the mode question in
    // front of them.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormSecureBoot);
    // The default of 1 is Other OS in both stores, so a zeroed field would mean UEFI Mode instead.
    w_.OneOf(
        kSecureBootOsType,
        w_.P(T(u"OS Type", u"Type de système", u"Betriebssystemtyp", u"Tipo de sistema operativo",
               u"Tipo di sistema operativo", u"Tipo de sistema operacional", u"Тип ОС", u"操作系统类型", u"OS の種類")),
        w_.H(u"Secure boot is enforced for UEFI mode; Other OS leaves it off."),
        {{w_.P(T(u"UEFI Mode", u"Mode UEFI", u"UEFI-Modus", u"Modo UEFI", u"Modalità UEFI", u"Modo UEFI", u"Режим UEFI",
                 u"UEFI 模式", u"UEFI モード")),
          0},
         {w_.P(T(u"Other OS", u"Autre système", u"Anderes Betriebssystem", u"Otro sistema", u"Altro sistema",
                 u"Outro sistema", u"Другая ОС", u"其他操作系统", u"その他の OS")),
          1}},
        1);
    EFI_QUESTION_ID mode =
        w_.OneOf(kSecureBootMode,
                 w_.P(T(u"Secure Boot Mode", u"Mode de démarrage sécurisé", u"Modus des sicheren Starts",
                        u"Modo de arranque seguro", u"Modalità avvio protetto", u"Modo de inicialização segura",
                        u"Режим безопасной загрузки", u"安全启动模式", u"セキュアブートモード")),
                 w_.H(u"Custom lets you manage the keys yourself."),
                 {{w_.P(T(u"Standard", u"Standard", u"Standard", u"Estándar", u"Standard", u"Padrão", u"Стандартный",
                          u"标准", u"標準")),
                   0},
                  {w_.P(T(u"Custom", u"Personnalisé", u"Benutzerdefiniert", u"Personalizado", u"Personalizzato",
                          u"Personalizado", u"Пользовательский", u"自定义", u"カスタム")),
                   1}},
                 0);
    // Both key actions are grayed out in Standard mode and become available in Custom mode.
    ifr.GrayOutIf().EqIdVal(mode, 0);
    // An action has no value. Its callback flag lets the driver act when it is chosen, and the
    // question id tells the actions apart. The ids come from the running counter, so adding a
    // counted question before this point changes them. The empty optional means that no
    // configuration string is attached.
    auto action = [&](const Texts& prompt, const char16_t* help) {
      ifr.Action(
          {.prompt = w_.P(prompt), .help = w_.H(help), .questionId = w_.NextFreeQid(), .flags = EFI_IFR_FLAG_CALLBACK},
          std::nullopt);
    };
    action(T(u"Install Default Secure Boot Keys", u"Installer les clés par défaut", u"Standardschlüssel installieren",
             u"Instalar claves predeterminadas", u"Installa chiavi predefinite", u"Instalar chaves padrão",
             u"Установить ключи по умолчанию", u"安装默认安全启动密钥", u"既定のキーをインストール"),
           u"Puts the factory keys back.");
    action(T(u"Clear Secure Boot Keys", u"Effacer les clés", u"Schlüssel löschen", u"Borrar claves", u"Cancella chiavi",
             u"Limpar chaves", u"Удалить ключи", u"清除安全启动密钥", u"キーを消去"),
           u"Removes every key; secure boot then stays off.");
    ifr.End();
    ifr.End();
  }

  void ExitForm() {
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormExit);
    // The exit items are links whose condition tests the exit-items variable with the id of their
    // exit action (the setup data names the variable a special control): choosing one runs the
    // setup's exit action with its confirmation. The variable's question itself is never shown.
    const EFI_QUESTION_ID exitItems = w_.NextFreeQid();
    // The exit items test this variable by question id, so there must be a question for it even
    // though nobody should see it. It is written before the items and hidden by a condition that
    // is always true.
    ifr.SuppressIf().True();
    // Written with `ifr` directly, since it belongs to another store; the writer's Numeric would
    // place it in "Setup" and record defaults there. No scope is requested, so the End below
    // closes the suppress condition.
    ifr.Numeric({.prompt = Title(kFormExit),
                 .help = c_.empty,
                 .questionId = exitItems,
                 .varStoreId = kExitItemsStoreId,
                 .varStoreInfo = 0},
                EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 255, 1);
    ifr.End();
    // Each item is a link without a target form, wrapped in a condition of its own. The condition
    // hides the link only while the variable equals the action id, so with the variable at 0 all
    // three items show. The action id must fit the one-byte variable.
    auto exitItem = [&](const Texts& prompt, const char16_t* help, uint16_t action) {
      ifr.SuppressIf().EqIdVal(exitItems, action);
      ifr.Ref({.prompt = w_.P(prompt), .help = w_.H(help), .questionId = w_.NextFreeQid()}, 0);
      ifr.End();
    };
    // The exit actions' ids: 9 the save & reset dialog, 2 discard and exit, 5 optimized defaults.
    exitItem(T(u"Save Changes & Reset", u"Enregistrer et redémarrer", u"Speichern und neu starten",
               u"Guardar cambios y reiniciar", u"Salva e riavvia", u"Salvar e reiniciar", u"Сохранить и перезагрузить",
               u"保存更改并重启", u"変更を保存してリセット"),
             u"Saves every change and restarts the system.", 9);
    exitItem(T(u"Discard Changes & Exit", u"Annuler et quitter", u"Verwerfen und beenden", u"Descartar y salir",
               u"Annulla ed esci", u"Descartar e sair", u"Отменить и выйти", u"放弃更改并退出", u"変更を破棄して終了"),
             u"Leaves setup without saving.", 2);
    exitItem(T(u"Load Optimized Defaults", u"Charger les valeurs optimisées", u"Optimierte Standardwerte laden",
               u"Cargar valores optimizados", u"Carica valori ottimizzati", u"Carregar padrões otimizados",
               u"Загрузить оптимальные значения", u"加载优化默认值", u"最適化既定値を読み込む"),
             u"Sets every question to its standard default.", 5);
    // The button names a default store instead of listing values. What it loads is decided by the
    // option flags, checkbox flags and DEFAULT ops of the questions for that store.
    ifr.ResetButton(w_.P(T(u"Load Manufacturing Defaults", u"Charger les valeurs d'usine", u"Fertigungswerte laden",
                           u"Cargar valores de fábrica", u"Carica valori di fabbrica", u"Carregar padrões de fábrica",
                           u"Загрузить заводские значения", u"加载出厂默认值", u"工場出荷時の値を読み込む")),
                    w_.H(u"Sets every question to the value used in production test."), kDefaultManufacturing);
    ifr.Subtitle(c_.empty, c_.empty);
    // Same shape as a link made by Link: a running id and a form of this formset.
    ifr.Ref(
        {.prompt = Title(kFormBootOverride), .help = w_.H(u"Boots one device once."), .questionId = w_.NextFreeQid()},
        kFormBootOverride);
    // Straight to the CSM switch on the boot form.
    ifr.Ref2({.prompt = w_.P(T(u"Go to Launch CSM", u"Aller à Lancer le CSM", u"Zu CSM starten", u"Ir a Iniciar CSM",
                               u"Vai ad Avvia CSM", u"Ir para Iniciar CSM", u"Перейти к запуску CSM", u"转到启动 CSM",
                               u"CSM の起動へ移動")),
              .help = w_.H(u"Opens the boot page at the CSM setting."),
              .questionId = w_.NextFreeQid()},
             kFormBoot, QidOf(kLaunchCsm));
    // The health formset, found by its driver's device path.
    ifr.Ref4({.prompt = w_.P(T(u"Driver Health", u"État des pilotes", u"Treiberzustand", u"Estado de controladores",
                               u"Stato dei driver", u"Integridade dos drivers", u"Состояние драйверов",
                               u"驱动程序运行状况", u"ドライバーの状態")),
              .help = w_.H(u"Status reported by the drivers."),
              .questionId = w_.NextFreeQid()},
             0, 0, kHealthFormSetGuid, w_.H(DevicePathText(VendorGuid(Driver::Health))));
    // A link whose target is its value: the power page.
    ifr.Ref5({.prompt = w_.P(T(u"Wake-up Settings", u"Réglages de réveil", u"Weckeinstellungen",
                               u"Ajustes de encendido", u"Impostazioni di accensione", u"Configurações de ativação",
                               u"Настройки включения", u"唤醒设置", u"起動設定")),
              .help = w_.H(u"Opens the power page."),
              .questionId = w_.NextFreeQid()},
             true);
    // The target is the question's value, so it is supplied as a default: the ErP question on the
    // power form of this formset, with 0 for no device path. The op has to be inside the link's
    // scope, which the `true` above opened and the End below closes.
    ifr.Default(kDefaultStandard, IfrValue::Ref(QidOf(kErpReady), kFormPower, gSetupFormsetGuid, 0));
    ifr.End();
    ifr.End();
  }

  void BootOverrideForm() {
    // Writes a page that is mostly filled at run time; only the heading text is fixed.
    tools::IfrBuilder& ifr = w_.ifr;
    Form(kFormBootOverride);
    ifr.Text(w_.P(T(u"Choose a device to boot once.", u"Choisissez un périphérique à démarrer une fois.",
                    u"Gerät für einen einmaligen Start wählen.", u"Elija un dispositivo para arrancar una vez.",
                    u"Scegliere un dispositivo da avviare una volta.", u"Escolha um dispositivo para iniciar uma vez.",
                    u"Выберите устройство для разовой загрузки.", u"选择一次性启动的设备。",
                    u"一度だけ起動するデバイスを選びます。")),
             c_.empty, 0);
    ifr.Label(0x1200);  // the boot manager adds one action per boot option
    // Closes the insertion range opened by 0x1200. The labels stand next to each other so that an
    // update touches only the inserted actions.
    ifr.Label(0x1201);
    ifr.End();
  }

  // Builds the text form of a vendor hardware device path node, which the link to the health
  // formset needs as a string. The GUID is printed in its usual grouping, with the first two bytes
  // of Data4 in a group of their own.
  static std::u16string DevicePathText(const EFI_GUID& guid) {
    // The result has a fixed length: 6 characters for the opening, 36 for the GUID and 1 for the
    // bracket make 43, plus the terminator, so 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "VenHw(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    // Widens the characters one by one, which is correct because the text contains only ASCII.
    return std::u16string(text, text + std::strlen(text));
  }

  // Holds everything the build produces. Build hands out a reference to it, so callers have to
  // copy or use the results before this object goes away.
  SetupWriter w_;
  Common c_;
  // Title of each form by form number, filled in one go by Titles. Being empty is the sign that
  // the titles have not been created yet.
  std::map<EFI_FORM_ID, EFI_STRING_ID> titles_;
  // Cache used by Number, from a value to the string id of its decimal text.
  std::map<uint8_t, EFI_STRING_ID> numbers_;
  // Cache used by Lang, in the order of the language list.
  std::vector<EFI_STRING_ID> languageNames_;
};

}  // namespace

// Returns only the forms, without the strings. The formset is built from scratch, as in the
// functions below, and since the build takes no input they all describe the same questions and
// ids.
std::vector<uint8_t> BuildSetupFormsPackage() {
  SetupFormset formset;
  return formset.Build().ifr.FormsPackage();
}

std::vector<uint8_t> BuildSetupPackageList() {
  SetupFormset formset;
  // Must stay a reference to the writer inside `formset`. The build has to be complete before the
  // packages are taken, because forms add strings while they are written.
  SetupWriter& w = formset.Build();
  tools::PackageListBuilder list(gSetupFormsetGuid);
  list.Add(w.ifr.FormsPackage());
  // Adds one string package per language after the forms. The temporary vector lives until the
  // loop ends, so its packages can be moved out without copying.
  for (tools::Bytes& package : w.s.Packages()) list.Add(std::move(package));
  return list.Build();
}

// Returns the bytes of "Setup" under the standard store. The result is a copy, so it remains valid
// after the local formset is destroyed.
std::vector<uint8_t> SetupStandardDefaults() {
  SetupFormset formset;
  return formset.Build().std_;
}

// Returns the image for the manufacturing store in the same layout and size. It differs from the
// standard one only in fields given their own manufacturing value, such as Above 4G Decoding and
// Full Screen Logo.
std::vector<uint8_t> SetupManufacturingDefaults() {
  SetupFormset formset;
  return formset.Build().mfg_;
}

}  // namespace board::forms
