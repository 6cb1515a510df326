#pragma once
// The progress record a download hands to its caller's callback, packed as callers of the
// program's libraries lay it out: 80 bytes where pointers have 32 bits, 88 where they have 64.
// Portable: no windows.h.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace nelto {

enum class TFileTranState : std::uint8_t { dsBefore, dsExecuting, dsComplete, dsFail, dsError };

// A length-prefixed text of at most 16 bytes (UTF-8), cut at 16 bytes.
struct ShortText16 {
    std::uint8_t length = 0;
    char bytes[16] = {};

    void Assign(std::string_view text) {
        length = static_cast<std::uint8_t>(text.size() < sizeof bytes ? text.size() : sizeof bytes);
        std::memcpy(bytes, text.data(), length);
    }
    std::string_view View() const { return {bytes, length}; }
};

#pragma pack(push, 1)
struct THttpDownloadInfo {
    std::uint8_t Flag = 0;
    TFileTranState State = TFileTranState::dsBefore;
    std::int64_t WorkCount = 0;   // bytes done
    std::int64_t Count = 0;       // bytes in all
    void* Param = nullptr;        // the caller's value
    const char* StatusText = nullptr;  // UTF-8, valid during the callback
    std::int64_t LeftTime = 0;    // milliseconds
    ShortText16 LeftTimeStr;
    std::int64_t Speed = 0;       // bytes per second
    ShortText16 SpeedStr;
    std::int32_t Result = 0;
};
#pragma pack(pop)

static_assert(sizeof(ShortText16) == 17);
static_assert(sizeof(THttpDownloadInfo) == 72 + 2 * sizeof(void*), "80 bytes with 32-bit pointers, 88 with 64-bit");

}  // namespace nelto
