#pragma once
// JSON conventions of the system, on nlohmann's basic_json with an insertion-ordered hashed object
// (common/json_object_map.h). Portable: no windows.h.
//  - Exchange text: compact, every non-ASCII character written as a \u escape, so that the text
//    survives files kept in the ANSI code page.
//  - Reads with coercion by dotted path ("rezaPath.path"): a missing key reads as empty text, 0
//    or false; an integer may come as a numeric text; a Boolean is true for true, a non-zero
//    number and any non-empty text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_object_map.h"

namespace nelto {

// Objects keep their members in the order they came; a key given twice keeps the place of its
// first occurrence and the value of its last.
using Json = nlohmann::basic_json<JsonObjectMap>;

// Compact text with \u escapes; invalid UTF-8 in strings is replaced, never thrown on.
std::string ToCompactJson(const Json& value);

// What a text may hold to be parsed at all. Each bound is far above what any caller sends or
// reads (a list of 100 000 employees of 20 fields is about 2 million values and 40 MB) and far
// below what would harm the 32-bit programs: writing, copying and comparing a value recurse once
// per level on the calling thread's stack; memory grows with values and members. All are checked
// while parsing, so the parse of a text beyond them stops there and builds no more.
struct JsonLimits {
    int depth = 64;                               // nesting of arrays and objects (a scalar is 0)
    std::size_t membersPerObject = 1u << 20;      // 1 048 576 distinct keys in one object
    std::size_t values = 1u << 22;                // 4 194 304 values in all, containers included
    std::size_t stringBytes = 16u << 20;          // 16 MiB in one string or key, as UTF-8
    std::size_t textBytes = 64u << 20;            // 64 MiB of text
};
inline constexpr JsonLimits kJsonLimits{};
inline constexpr int kMaxJsonDepth = kJsonLimits.depth;

// The parsed value, or nothing when the text is not JSON (a NUL byte anywhere included) or goes
// beyond a limit. Every text from outside the process is parsed here (or through ParseJsonObject)
// and nowhere else. Time and memory are linear in the text.
std::optional<Json> ParseJson(std::string_view text, const JsonLimits& limits = kJsonLimits);

// ParseJson, and nothing unless the value is an object.
std::optional<Json> ParseJsonObject(std::string_view text, const JsonLimits& limits = kJsonLimits);

// The value under a dotted path, or nullptr when some part is missing or not an object.
const Json* JsonFind(const Json& root, std::string_view path);

// Text of the value: strings as they are, numbers in decimal, Booleans "true"/"false",
// objects and arrays as compact JSON, missing and null as "".
std::string JsonText(const Json& root, std::string_view path);
// JsonText appended to out, a string value without a copy of its own first.
void AppendJsonText(std::string& out, const Json& root, std::string_view path);
// Integer of the value: numbers (fractions cut), numeric texts, true as 1; otherwise def.
std::int64_t JsonInt(const Json& root, std::string_view path, std::int64_t def = 0);
bool JsonBool(const Json& root, std::string_view path);

}  // namespace nelto
