// The client-folder check on any text from a request: what it accepts is a local absolute drive
// path without a character that could cut or bend the path on its way to a Windows call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/client_path.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    if (!nelto::IsLocalDrivePath(path)) return 0;
    FUZZ_CHECK(path.size() >= 3);
    FUZZ_CHECK(path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    return 0;
}
