#pragma once
// A strict reader of one JSON value (RFC 8259 grammar), for checking the command line's --json
// output without an outside tool. It gives the members of a top-level object: strings decoded
// (escapes resolved, as UTF-8), every other value as its JSON text; or the elements of a
// top-level array as their JSON texts.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::test {

using JsonMembers = std::map<std::string, std::string>;

/// The members of `text` when it is exactly one JSON object (blanks around it allowed) and every
/// string in it is valid (no raw control characters, valid escapes, valid UTF-8); nullopt
/// otherwise.
std::optional<JsonMembers> parseJsonObject(std::string_view text);

/// The elements of `text` as their JSON texts when it is exactly one valid JSON array (blanks
/// around it allowed); nullopt otherwise.
std::optional<std::vector<std::string>> parseJsonArray(std::string_view text);

/// Whether `text` is exactly one valid JSON value of any kind.
bool isJsonValue(std::string_view text);

} // namespace zelvo::test
