/*
 * Reads and writes profile (INI) files for UTF-8 arguments through the wide private profile calls.
 * Every read goes through ProfileString, which grows its buffer until the answer is not cut;
 * booleans are written as "1" or "0" and read back as decimal integers.
 */
#include "common/win/ini_file.h"

#include <cwchar>

#include "common/win/unicode.h"

namespace nelto {
namespace {

// GetPrivateProfileStringW into a buffer that grows until the answer fits. A list answer (all
// keys of a section) ends in two zeros.
std::wstring ProfileString(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                           const wchar_t* fallback) {
    std::wstring buffer(1024, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD got = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
        // A cut answer is size - 1 long (size - 2 for a list).
        if (got + 2 < size || buffer.size() >= (1u << 24)) {
            buffer.resize(got);
            return buffer;
        }
        buffer.assign(buffer.size() * 4, L'\0');
    }
}

}  // namespace

std::string IniReadString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& fallback) {
    const std::wstring s = Widen(section), k = Widen(key), f = Widen(fallback);
    return Narrow(ProfileString(Widen(file), s.c_str(), k.c_str(), f.c_str()));
}

bool IniReadBool(const std::string& file, const std::string& section, const std::string& key, bool fallback) {
    const std::string text = IniReadString(file, section, key);
    if (text.empty()) return fallback;
    wchar_t* end = nullptr;
    const std::wstring wide = Widen(text);
    // Only a whole decimal number counts: "1" and "-3" give true, "0" false, while "yes" or "1x"
    // give the fallback.
    const long value = std::wcstol(wide.c_str(), &end, 10);
    if (end == wide.c_str() || *end != L'\0') return fallback;
    return value != 0;
}

std::vector<std::string> IniSectionKeys(const std::string& file, const std::string& section) {
    const std::wstring s = Widen(section);
    const std::wstring list = ProfileString(Widen(file), s.c_str(), nullptr, L"");
    std::vector<std::string> keys;
    // The list is split at each zero; empty pieces, such as the one made by the final terminators,
    // add no key.
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find(L'\0', at);
        const std::size_t stop = end == std::wstring::npos ? list.size() : end;
        if (stop > at) keys.push_back(Narrow(list.substr(at, stop - at)));
        at = stop + 1;
    }
    return keys;
}

bool IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
    // Each argument is widened separately; false when WritePrivateProfileStringW fails.
    return WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                      Widen(file).c_str()) != FALSE;
}

bool IniWriteBool(const std::string& file, const std::string& section, const std::string& key, bool value) {
    return IniWriteString(file, section, key, value ? "1" : "0");
}

}  // namespace nelto
