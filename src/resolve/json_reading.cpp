#include "resolve/json_reading.h"

#include <algorithm>
#include <cctype>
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

namespace {

bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The word of letters, digits, '_' and '$' that starts at `at`; empty when there is none.
std::string_view wordAt(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && isWordChar(text[end]))
        ++end;
    return text.substr(at, end - at);
}

std::size_t skipBlanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Just after the string that opens at `at`; npos when it is not closed.
std::size_t stringEnd(std::string_view text, std::size_t at)
{
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// Whether the character after the blanks from `at` closes an array or object.
bool closesNext(std::string_view text, std::size_t at)
{
    at = skipBlanks(text, at);
    return at < text.size() && (text[at] == ']' || text[at] == '}');
}

bool isValueWord(std::string_view word)
{
    return word == "undefined" || word == "NaN" || word == "Infinity";
}

} // namespace

// Pages write their state as a script literal, which JSON readers refuse for the few forms
// JSON lacks; each such form is rewritten where it stands, in one pass.
std::string scriptLiteralAsJson(std::string_view script)
{
    std::string out;
    out.reserve(script.size());
    std::vector<bool> dropClose; // per open parenthesis: whether its ')' goes too
    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '"') {
            const std::size_t end = std::min(stringEnd(script, i), script.size());
            out.append(script.substr(i, end - i));
            i = end;
        } else if (c == ',' && closesNext(script, i + 1)) {
            ++i;
        } else if (c == '(') {
            dropClose.push_back(false);
            out += c;
            ++i;
        } else if (c == ')') {
            const bool drop = !dropClose.empty() && dropClose.back();
            if (!dropClose.empty())
                dropClose.pop_back();
            if (!drop)
                out += c;
            ++i;
        } else if (c == '-' && wordAt(script, i + 1) == "Infinity") {
            out += "null";
            i += 1 + std::string_view("Infinity").size();
        } else if (isWordChar(c) && (i == 0 || !isWordChar(script[i - 1]))) {
            const std::string_view word = wordAt(script, i);
            i += word.size();
            const std::size_t kindAt = skipBlanks(script, i);
            const std::string_view kind = word == "new" ? wordAt(script, kindAt) : "";
            const std::size_t open = skipBlanks(script, kindAt + kind.size());
            if (isValueWord(word)) {
                out += "null";
            } else if ((kind == "Map" || kind == "Set") && open < script.size() &&
                       script[open] == '(') {
                // The collection becomes its argument, its entries as the script lists them.
                const std::size_t first = skipBlanks(script, open + 1);
                if (first < script.size() && script[first] == ')') {
                    out += "null";
                    i = first + 1;
                } else {
                    dropClose.push_back(true);
                    i = open + 1;
                }
            } else {
                out.append(word);
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<Json> parseScriptObject(std::string_view script)
{
    return parseJsonObject(scriptLiteralAsJson(script));
}

bool endsUnfinished(std::string_view text)
{
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            const std::size_t end = stringEnd(text, i);
            if (end == std::string_view::npos)
                return true;
            i = end - 1;
        } else if (text[i] == '[' || text[i] == '{') {
            ++depth;
        } else if ((text[i] == ']' || text[i] == '}') && depth > 0) {
            --depth;
        }
    }
    return depth > 0;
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
