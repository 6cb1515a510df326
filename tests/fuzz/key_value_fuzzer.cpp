// The device library's key-value text on any bytes: no crash, and what SetKeyValue writes,
// GetKeyValue reads back (for values without the escape spellings themselves, which the format
// cannot tell from escapes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "worker/device/key_value.h"

namespace {

bool Plain(std::string_view s) {
    return s.find("&eq%") == std::string_view::npos && s.find("&lim%") == std::string_view::npos &&
           s.find("\\r\\n") == std::string_view::npos && s.find('&') == std::string_view::npos;
}

bool Untrimmed(std::string_view s) {
    return !s.empty() && (static_cast<unsigned char>(s.front()) <= ' ' || static_cast<unsigned char>(s.back()) <= ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: text NUL key NUL value.
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t a = all.find('\0');
    const std::string_view text = all.substr(0, a);
    const std::string_view rest = a == std::string_view::npos ? std::string_view() : all.substr(a + 1);
    const std::size_t b = rest.find('\0');
    const std::string_view key = rest.substr(0, b);
    const std::string_view value = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);

    (void)nelto::GetKeyValue(text, key);
    const std::string written = nelto::SetKeyValue(text, key, value);
    if (key.empty() || !Plain(key) || !Plain(value) || Untrimmed(value)) return 0;
    if (key.find_first_of("\r\n") != std::string_view::npos || Untrimmed(key)) return 0;
    FUZZ_CHECK(nelto::GetKeyValue(written, key) == value);
    return 0;
}
