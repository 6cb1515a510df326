/*
 * Reads text and DWORD values through the wide registry API and hands text back as UTF-8;
 * RegistryReadString opens a key and defers to RegistryValueText.
 */
#include "common/win/registry.h"

#include <cwchar>

#include "common/win/handles.h"
#include "common/win/unicode.h"

namespace nelto {

std::string RegistryValueText(HKEY key, const std::string& name) {
    const std::wstring valueName = Widen(name);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0 || bytes > 64 * 1024) {
        return {};
    }
    // One extra character past the reported size stays zero, so a value stored without its
    // terminator still ends; "ab" stored in 6 bytes gets a 4-character buffer and is cut back to
    // 2.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The type is checked again because the value can change between the two queries; a value that
    // grew meanwhile fails here and gives empty text.
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return Narrow(text);
}

std::optional<DWORD> RegistryValueDword(HKEY key, const std::string& name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

bool RegistryReadString(HKEY root, const std::string& key, const std::string& name, std::string& value,
                        REGSAM extraAccess) {
    // Clearing first means a key that does not open leaves value empty.
    value.clear();
    UniqueKey handle;
    if (RegOpenKeyExW(root, Widen(key).c_str(), 0, KEY_QUERY_VALUE | extraAccess, handle.put()) != ERROR_SUCCESS) {
        return false;
    }
    value = RegistryValueText(handle.get(), name);
    return true;
}

}  // namespace nelto
