// The usage record from request parameters and a result of any shape: three parts separated by
// NUL bytes (parameters, result, action address). The record always has its fifteen keys in
// order, its texts are texts, and it serialises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/usage_record.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (auto& part : parts) {
        const auto end = bytes.find('\0');
        part = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    const std::optional<nelto::Json> params = nelto::ParseJsonObject(parts[0]);
    const std::optional<nelto::Json> result = nelto::ParseJsonObject(parts[1]);
    const nelto::Json record = nelto::BuildUsageRecord(params ? &*params : nullptr, result ? &*result : nullptr,
                                                       std::string(parts[2]), static_cast<std::uint32_t>(size),
                                                       nelto::FormatMac(parts[2]));
    static const char* const kKeys[] = {"cjlx",   "rjdm", "mark",   "entrance", "otherParameters",
                                        "nsrsbh", "accountName", "locationCode", "status", "reason",
                                        "djxh",   "source", "mac",  "requestUrl", "cost"};
    FUZZ_CHECK(record.size() == std::size(kKeys));
    std::size_t i = 0;
    for (const auto& [key, value] : record.items()) {
        FUZZ_CHECK(key == kKeys[i++]);
        FUZZ_CHECK(key == "otherParameters" ? value.is_object() : value.is_string());
    }
    const std::string status = record["status"].get<std::string>();
    FUZZ_CHECK(status == "succeed" || status == "fail");
    FUZZ_CHECK(nelto::ParseJsonObject(nelto::ToCompactJson(record)).has_value());
    return 0;
}
