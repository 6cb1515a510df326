#include "assistant/http/http_text.h"

#include "common/format.h"
#include "common/utf.h"

namespace nelto {

std::string EncodeURI(std::string_view utf8) {
    static const char kHex[] = "0123456789abcdef";
    const std::u16string text = Utf8ToUtf16(utf8);
    std::string result;
    result.reserve(utf8.size());
    std::u16string pending;
    auto flush = [&] {
        for (const char byte : Utf16ToUtf8(pending)) {
            const auto b = static_cast<unsigned char>(byte);
            result += '%';
            result += kHex[b >> 4];
            result += kHex[b & 0x0F];
        }
        pending.clear();
    };
    for (const char16_t c : text) {
        if (c > 128) {
            pending += c;
            continue;
        }
        flush();
        result += Utf16ToUtf8(std::u16string_view(&c, 1));
    }
    flush();
    return result;
}

std::string BytesUnitStr(double bytesPerSecond) {
    if (bytesPerSecond < 0) return "--";
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (unit < 5 && bytesPerSecond > 1024) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    return FormatText("%.2f%s/s", bytesPerSecond, kUnits[unit]);
}

std::string TimeUnitStr(std::int64_t milliseconds) {
    if (milliseconds < 0) return "--:--:--";
    const std::int64_t seconds = milliseconds / 1000;
    const std::int64_t days = seconds / 86400;
    if (days >= 1000) return "大于999天...";
    if (days >= 1) return std::to_string(days) + "天 ";
    return FormatText("%02d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
}

}  // namespace nelto
