// The JSON of the exchange as it arrives from a web page: parsing never throws or crashes, stays
// within the limits, and agrees with nlohmann's own parser into its std::map based json (the same
// value, a key given twice included) whenever it accepts; the compact re-serialisation is ASCII,
// parses again and is stable, and the coercing readers answer for every path without throwing.
// The input's first line is also used as a dotted path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

int Depth(const nelto::Json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, Depth(item));
        return deepest + 1;
    }
    return 0;
}

void ReadEverywhere(const nelto::Json& root, std::string_view path) {
    const nelto::Json* found = nelto::JsonFind(root, path);
    const std::string text = nelto::JsonText(root, path);
    const std::int64_t number = nelto::JsonInt(root, path, -7);
    const bool flag = nelto::JsonBool(root, path);
    if (!found) {
        FUZZ_CHECK(text.empty() && number == -7 && !flag);
    } else if (found->is_string()) {
        FUZZ_CHECK(text == found->get_ref<const std::string&>());
        FUZZ_CHECK(flag == !text.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto value = nelto::ParseJson(bytes);
    const auto parsed = nelto::ParseJsonObject(bytes);
    FUZZ_CHECK(parsed.has_value() == (value && value->is_object()));
    if (!value) return 0;
    FUZZ_CHECK(Depth(*value) <= nelto::kMaxJsonDepth);
    const nlohmann::json plain = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    FUZZ_CHECK(!plain.is_discarded());
    FUZZ_CHECK(nlohmann::json::parse(nelto::ToCompactJson(*value)) == plain);
    if (!parsed) return 0;

    const std::string compact = nelto::ToCompactJson(*parsed);
    for (const char c : compact) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    const auto again = nelto::ParseJsonObject(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(nelto::ToCompactJson(*again) == compact);

    for (const auto& [key, value] : parsed->items()) {
        ReadEverywhere(*parsed, key);
        if (value.is_object()) {
            for (const auto& item : value.items()) ReadEverywhere(*parsed, key + "." + item.key());
        }
    }
    ReadEverywhere(*parsed, bytes.substr(0, bytes.find('\n')));
    return 0;
}
