#pragma once

// The JSON reading shared by the site parsers: documents from outside are parsed without
// exceptions and with a bound on their nesting, because writing or copying a value recurses.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace resolve {

using Json = nlohmann::ordered_json;

// Deeper documents are refused before parsing; real answers nest a few dozen levels.
inline constexpr int kMaxJsonDepth = 512;

// True when no bracket of the text (outside strings) opens deeper than `limit`.
bool nestingWithin(std::string_view text, int limit);

// The document when the text parses as JSON and is an object; nothing otherwise.
std::optional<Json> parseJsonObject(std::string_view text);

// A page script's object literal made JSON: outside strings, `undefined`, `NaN`, `Infinity` and
// `-Infinity` become null, `new Map(…)` and `new Set(…)` become their argument (null when they
// have none), and a comma right before a closing bracket is dropped. Text inside strings is
// left as it is.
std::string scriptLiteralAsJson(std::string_view script);

// parseJsonObject of the script literal after scriptLiteralAsJson.
std::optional<Json> parseScriptObject(std::string_view script);

// True when the text ends inside a string or with a bracket still open: a document cut off
// before its end rather than one written wrongly.
bool endsUnfinished(std::string_view text);

// The member `name` of an object, or null when the value is no object or lacks it.
const Json* memberOf(const Json& object, const std::string& name);

// A value read as text: a string as itself, a number or a boolean as its JSON text, and
// empty for null, objects and arrays.
std::string jsonValueText(const Json& value);

// Compact JSON text in document order; only the double quote, the backslash and control
// characters are escaped, everything else (Chinese included) is written as itself.
std::string compactJsonText(const Json& value);

// The token of a number found at document.first.second, exactly as the text writes it;
// nothing when that member is missing or no number. The parsed value would lose the digits
// of integers beyond 64 bits and the spelling of decimals.
std::optional<std::string> numberTokenAt(std::string_view text, const std::string& first,
                                         const std::string& second);

} // namespace resolve
