#include "settings/settings.h"

#include "base/config_store.h"
#include "base/myfuns.h"

#include <algorithm>
#include <stdexcept>

namespace settings {

namespace {

// Every owner's read and write positions each number its keys 0, 1, 2, … once.
constexpr bool positionsAreOrders(Owner owner, int Key::*position)
{
    int count = 0;
    for (const Key& k : keys) {
        count += k.owner == owner ? 1 : 0;
    }
    for (int place = 0; place < count; ++place) {
        int holders = 0;
        for (const Key& k : keys) {
            holders += k.owner == owner && k.*position == place ? 1 : 0;
        }
        if (holders != 1) {
            return false;
        }
    }
    return true;
}

static_assert(positionsAreOrders(kMain, &Key::readPosition));
static_assert(positionsAreOrders(kMain, &Key::writePosition));
static_assert(positionsAreOrders(kAdvanced, &Key::readPosition));
static_assert(positionsAreOrders(kAdvanced, &Key::writePosition));
static_assert(positionsAreOrders(kPlace, &Key::readPosition));
static_assert(positionsAreOrders(kPlace, &Key::writePosition));

// A text key points at a text value, a flag or integer key at a number; no name twice.
constexpr bool rowsAreSound()
{
    for (const Key& k : keys) {
        if ((k.type == Type::Text) != std::holds_alternative<std::string*>(k.value)) {
            return false;
        }
        int named = 0;
        for (const Key& other : keys) {
            named += other.name == k.name ? 1 : 0;
        }
        if (named != 1) {
            return false;
        }
    }
    return true;
}

static_assert(rowsAreSound());

// The separator before the video identifier survives an empty box (the others are cleared).
constexpr std::string_view kKeptWhenBoxEmpty = "isvideoidstr";

// The key of that name holding a text (`text`) or a number; std::out_of_range otherwise.
const Key& keyNamed(std::string_view name, bool text)
{
    for (const Key& k : keys) {
        if (k.name == name && (k.type == Type::Text) == text) {
            return k;
        }
    }
    const std::string kind = text ? "text" : "number";
    throw std::out_of_range("no " + kind + " settings key " + std::string(name));
}

class FileStore : public KeyStore
{
public:
    explicit FileStore(const std::string& file) : m_store(file) {}

    int readInteger(std::string_view key, int def) const override
    {
        return m_store.readInteger(m_section, std::string(key), def);
    }
    std::string readString(std::string_view key) const override
    {
        return m_store.readString(m_section, std::string(key), {});
    }
    void writeInteger(std::string_view key, int value) override
    {
        m_store.writeInteger(m_section, std::string(key), value);
    }
    void writeString(std::string_view key, const std::string& value) override
    {
        m_store.writeString(m_section, std::string(key), value);
    }

private:
    base::ConfigStore m_store;
    const std::string m_section{kSection};
};

int flag(bool checked)
{
    return checked ? 1 : 0;
}

std::string boxText(const Inputs& inputs, std::string_view key)
{
    const auto it = inputs.texts.find(key);
    return it == inputs.texts.end() ? std::string() : it->second;
}

void takeInput(const Key& key, const Inputs& inputs)
{
    switch (key.type) {
    case Type::Flag: {
        const auto it = inputs.checks.find(key.name);
        *std::get<int*>(key.value) =
            it == inputs.checks.end() ? key.defaultValue : flag(it->second);
        break;
    }
    case Type::Integer: {
        const std::string text = base::trim(boxText(inputs, key.name));
        *std::get<int*>(key.value) = IsInteger(text) ? base::toIntDef(text, 0) : 0;
        break;
    }
    case Type::Text: {
        const std::string text = boxText(inputs, key.name);
        if (!text.empty() || key.name != kKeptWhenBoxEmpty) {
            *std::get<std::string*>(key.value) = base::trim(text);
        }
        break;
    }
    }
}

} // namespace

std::vector<const Key*> keysInOrder(Owner owner, Order order)
{
    std::vector<const Key*> owned;
    for (const Key& k : keys) {
        if (k.owner == owner) {
            owned.push_back(&k);
        }
    }
    const auto position = order == Order::Read ? &Key::readPosition : &Key::writePosition;
    std::sort(owned.begin(), owned.end(),
              [position](const Key* a, const Key* b) { return a->*position < b->*position; });
    return owned;
}

int numberOf(std::string_view name)
{
    return *std::get<int*>(keyNamed(name, false).value);
}

const std::string& textOf(std::string_view name)
{
    return *std::get<std::string*>(keyNamed(name, true).value);
}

int Snapshot::number(std::string_view name) const
{
    const auto it = numbers.find(name);
    if (it == numbers.end())
        throw std::out_of_range("no number setting " + std::string(name));
    return it->second;
}

const std::string& Snapshot::text(std::string_view name) const
{
    const auto it = texts.find(name);
    if (it == texts.end())
        throw std::out_of_range("no text setting " + std::string(name));
    return it->second;
}

Snapshot snapshot()
{
    Snapshot values;
    for (const Key& k : keys) {
        if (auto* number = std::get_if<int*>(&k.value))
            values.numbers.emplace(k.name, **number);
        else
            values.texts.emplace(k.name, *std::get<std::string*>(k.value));
    }
    return values;
}

void resetToDefaults()
{
    for (const Key& k : keys) {
        if (auto* number = std::get_if<int*>(&k.value)) {
            **number = k.defaultValue;
        } else {
            std::get<std::string*>(k.value)->clear();
        }
    }
}

void load(Owner owner, const KeyStore& store)
{
    for (const Key* k : keysInOrder(owner, Order::Read)) {
        if (auto* number = std::get_if<int*>(&k->value)) {
            **number = store.readInteger(k->name, k->defaultValue);
        } else {
            *std::get<std::string*>(k->value) = store.readString(k->name);
        }
    }
}

void save(Owner owner, KeyStore& store)
{
    for (const Key* k : keysInOrder(owner, Order::Write)) {
        if (auto* number = std::get_if<int*>(&k->value)) {
            store.writeInteger(k->name, **number);
        } else {
            store.writeString(k->name, *std::get<std::string*>(k->value));
        }
    }
}

void loadMainWindowSettings(const std::string& configFile)
{
    load(kMain, FileStore(configFile));
}

void loadAdvancedSettings(const std::string& configFile)
{
    load(kAdvanced, FileStore(configFile));
}

void loadMainWindowPlace(const std::string& configFile)
{
    load(kPlace, FileStore(configFile));
}

void saveMainWindowPlace(const std::string& configFile)
{
    FileStore store(configFile);
    save(kPlace, store);
}

void saveMainWindowSettings(const std::string& configFile)
{
    FileStore store(configFile);
    save(kMain, store);
}

void saveAdvancedSettings(const std::string& configFile)
{
    FileStore store(configFile);
    save(kAdvanced, store);
}

void takeInputs(Owner owner, const Inputs& inputs)
{
    for (const Key& k : keys) {
        if (k.owner == owner) {
            takeInput(k, inputs);
        }
    }
}

bool checkedFromStored(int stored, bool formDefault)
{
    return formDefault ? stored != 0 : stored == 1;
}

} // namespace settings
