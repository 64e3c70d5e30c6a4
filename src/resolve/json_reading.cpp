#include "resolve/json_reading.h"

#include <vector>

namespace resolve {

bool nestingWithin(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<Json> parseJsonObject(std::string_view text)
{
    if (text.empty() || !nestingWithin(text, kMaxJsonDepth)) {
        return std::nullopt;
    }
    Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    return doc;
}

const Json* memberOf(const Json& object, const std::string& name)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::string jsonValueText(const Json& value)
{
    if (value.is_string()) {
        return value.get_ref<const std::string&>();
    }
    if (value.is_number() || value.is_boolean()) {
        return value.dump();
    }
    return {};
}

std::string compactJsonText(const Json& value)
{
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

namespace {

// Watches the parse for the number at one two-level member path and keeps its token.
class NumberTokenFinder : public nlohmann::json_sax<Json>
{
public:
    NumberTokenFinder(std::string first, std::string second)
        : m_first(std::move(first)), m_second(std::move(second))
    {
    }

    std::optional<std::string> token;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& s) override { return value(s); }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        m_levels.back().key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        token.reset();
        return false;
    }

private:
    struct Level
    {
        bool isObject;
        std::string key;
    };

    bool atTarget() const
    {
        return m_levels.size() == 2 && m_levels[0].isObject && m_levels[1].isObject &&
               m_levels[0].key == m_first && m_levels[1].key == m_second;
    }
    // A later duplicate member replaces an earlier one, as in the parsed document.
    bool value(std::optional<std::string> text)
    {
        if (atTarget()) {
            token = std::move(text);
        }
        return true;
    }
    bool open(bool isObject)
    {
        if (atTarget()) {
            token.reset();
        }
        m_levels.push_back({isObject, {}});
        return true;
    }
    bool close()
    {
        m_levels.pop_back();
        return true;
    }

    std::string m_first;
    std::string m_second;
    std::vector<Level> m_levels;
};

} // namespace

std::optional<std::string> numberTokenAt(std::string_view text, const std::string& first,
                                         const std::string& second)
{
    if (text.empty() || !nestingWithin(text, kMaxJsonDepth)) {
        return std::nullopt;
    }
    NumberTokenFinder finder(first, second);
    if (!Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true)) {
        return std::nullopt;
    }
    return finder.token;
}

} // namespace resolve
