// The path rules of the configuration rewrite on any text (input: base folder NUL path): no
// crash; a tail of its own is two components after a backslash; a new path starts with the base
// (less one trailing backslash) and ends with the tail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.h"
#include "worker/dbc/dbc_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string_view base = all.substr(0, cut);
    const std::string_view path = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    const std::string tail = nelto::ExtractPathTail(path);
    if (tail != path) {
        FUZZ_CHECK(!tail.empty() && tail.front() == '\\');
        FUZZ_CHECK(std::count(tail.begin(), tail.end(), '\\') == 2);
        FUZZ_CHECK(tail.find('/') == std::string::npos);
    }

    const std::string built = nelto::BuildNewPath(base, tail);
    if (tail.empty()) {
        FUZZ_CHECK(built.empty());
        return 0;
    }
    std::string_view stem = base;
    if (!stem.empty() && stem.back() == '\\') stem.remove_suffix(1);
    FUZZ_CHECK(std::string_view(built).substr(0, stem.size()) == stem);
    FUZZ_CHECK(built.size() >= tail.size() && built.compare(built.size() - tail.size(), tail.size(), tail) == 0);
    FUZZ_CHECK(built.size() > stem.size() && built[stem.size()] == '\\');
    return 0;
}
