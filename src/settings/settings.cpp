#include "settings/settings.h"

#include "base/config_store.h"
#include "base/myfuns.h"

#include <variant>

std::string saveroompath;
int cjtime = 0;
int iscover = 1;
int isaudio = 1;
int isfailert = 1;

int issitesave = 0;
int isbatchdel = 1;
int istest = 0;
int isdatesave = 0;
std::string datetype;
int isautobh = 0;
int isautobhpre = 0;
std::string autobh;
int isshoturl = 0;
int isglsmall = 0;
std::string glsmall;
int isautoopen = 1;
int isautofolder = 0;
int isvideoid = 0;
std::string isvideoidstr;
int isddfolder = 0;
int isgpu = 0;
int ishistory = 1;

namespace {

using ValueRef = std::variant<int*, std::string*>;

struct Binding
{
    std::string_view key;
    ValueRef value;
};

// The order in which the main window's start reads its keys.
const std::array<Binding, 5> kMainLoadOrder{{
    {"cjtime", &cjtime},
    {"isaudio", &isaudio},
    {"iscover", &iscover},
    {"isfailert", &isfailert},
    {"saveroompath", &saveroompath},
}};

// The order in which the advanced window's create handler reads its keys.
const std::array<Binding, 18> kAdvancedLoadOrder{{
    {"issitesave", &issitesave},
    {"isbatchdel", &isbatchdel},
    {"istest", &istest},
    {"isdatesave", &isdatesave},
    {"isautobh", &isautobh},
    {"isautobhpre", &isautobhpre},
    {"isshoturl", &isshoturl},
    {"isglsmall", &isglsmall},
    {"isautoopen", &isautoopen},
    {"isautofolder", &isautofolder},
    {"isvideoid", &isvideoid},
    {"datetype", &datetype},
    {"autobh", &autobh},
    {"glsmall", &glsmall},
    {"isvideoidstr", &isvideoidstr},
    {"isddfolder", &isddfolder},
    {"isgpu", &isgpu},
    {"ishistory", &ishistory},
}};

template <std::size_t N>
ValueRef valueOf(const std::array<Binding, N>& bindings, std::string_view key)
{
    for (const auto& b : bindings) {
        if (b.key == key) {
            return b.value;
        }
    }
    return static_cast<int*>(nullptr); // unreachable: the tables name the same keys
}

template <std::size_t N, std::size_t M>
void load(const std::string& configFile, const std::array<Binding, N>& order,
          const std::array<SettingKey, M>& keys)
{
    const ConfigStore store(configFile);
    const std::string section(SettingsSection);
    for (const auto& b : order) {
        const std::string key(b.key);
        int def = 0;
        for (const auto& k : keys) {
            if (k.key == b.key) {
                def = k.defaultValue;
            }
        }
        if (auto* number = std::get_if<int*>(&b.value)) {
            **number = store.readInteger(section, key, def);
        } else {
            *std::get<std::string*>(b.value) = store.readString(section, key, {});
        }
    }
}

template <std::size_t N, std::size_t M>
void save(const std::string& configFile, const std::array<Binding, N>& bindings,
          const std::array<SettingKey, M>& keys)
{
    ConfigStore store(configFile);
    const std::string section(SettingsSection);
    for (const auto& k : keys) {
        const std::string key(k.key);
        const ValueRef value = valueOf(bindings, k.key);
        if (auto* number = std::get_if<int*>(&value)) {
            store.writeInteger(section, key, **number);
        } else {
            store.writeString(section, key, *std::get<std::string*>(value));
        }
    }
}

void resetTo(const ValueRef& value, const SettingKey& key)
{
    if (auto* number = std::get_if<int*>(&value)) {
        **number = key.defaultValue;
    } else {
        std::get<std::string*>(value)->clear();
    }
}

int flag(bool checked)
{
    return checked ? 1 : 0;
}

} // namespace

void ResetSettingsToDefaults()
{
    for (const auto& k : MainWindowSettings) {
        resetTo(valueOf(kMainLoadOrder, k.key), k);
    }
    for (const auto& k : AdvancedSettings) {
        resetTo(valueOf(kAdvancedLoadOrder, k.key), k);
    }
}

void LoadMainWindowSettings(const std::string& configFile)
{
    load(configFile, kMainLoadOrder, MainWindowSettings);
}

void LoadAdvancedSettings(const std::string& configFile)
{
    load(configFile, kAdvancedLoadOrder, AdvancedSettings);
}

void SaveMainWindowSettings(const std::string& configFile)
{
    save(configFile, kMainLoadOrder, MainWindowSettings);
}

void SaveAdvancedSettings(const std::string& configFile)
{
    save(configFile, kAdvancedLoadOrder, AdvancedSettings);
}

void TakeMainWindowInputs(const MainWindowInputs& inputs)
{
    saveroompath = Trim(inputs.savePathText);
    const std::string interval = Trim(inputs.intervalText);
    cjtime = IsInteger(interval) ? ToIntDef(interval, 0) : 0;
    iscover = flag(inputs.cover);
    isaudio = flag(inputs.audio);
    isfailert = flag(inputs.failAlert);
}

void TakeAdvancedInputs(const AdvancedInputs& in)
{
    issitesave = flag(in.issitesave);
    isbatchdel = flag(in.isbatchdel);
    istest = flag(in.istest);
    isdatesave = flag(in.isdatesave);
    isautobh = flag(in.isautobh);
    isautobhpre = flag(in.isautobhpre);
    isshoturl = flag(in.isshoturl);
    isglsmall = flag(in.isglsmall);
    isautoopen = flag(in.isautoopen);
    isautofolder = flag(in.isautofolder);
    isvideoid = flag(in.isvideoid);
    isddfolder = flag(in.isddfolder);
    isgpu = flag(in.isgpu);
    ishistory = flag(in.ishistory);

    datetype.clear();
    autobh.clear();
    glsmall.clear();
    // An empty separator box keeps the previous isvideoidstr: only the other three are
    // cleared before the boxes are taken.
    const std::pair<const std::string*, std::string*> texts[] = {
        {&in.datetype, &datetype},
        {&in.autobh, &autobh},
        {&in.glsmall, &glsmall},
        {&in.isvideoidstr, &isvideoidstr},
    };
    for (const auto& [box, value] : texts) {
        if (!box->empty()) {
            *value = Trim(*box);
        }
    }
}

bool CheckedFromStored(int stored, bool formDefault)
{
    return formDefault ? stored != 0 : stored == 1;
}
