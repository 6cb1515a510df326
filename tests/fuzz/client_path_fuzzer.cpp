// The client-folder text check on any text from a request: what it accepts is a local absolute
// drive path with nothing that could cut or bend the path on its way to a Windows call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/client_path.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const bool drivePath = nelto::IsLocalDrivePath(path);
    if (drivePath) FUZZ_CHECK(path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    if (!nelto::IsClientFolderText(path)) return 0;
    FUZZ_CHECK(drivePath);
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        FUZZ_CHECK(path.substr(i, 1).find_first_of("\"<>|?*") == std::string_view::npos);
        if (i != 1) FUZZ_CHECK(c != ':');
        if (c == 0xC2 && i + 1 < size) FUZZ_CHECK(static_cast<unsigned char>(path[i + 1]) > 0x9F);
    }
    return 0;
}
