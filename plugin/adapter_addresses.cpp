#include "plugin/adapter_addresses.h"

#include <vector>

#include "common/win/handles.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"
#include "plugin/usage_record.h"

namespace nelto {

std::string ReadAdapterMac(const std::string& service) {
    UniqueFile device(CreateFileW(Widen("\\\\.\\" + service).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) return {};
    constexpr DWORD kQueryGlobalStats = 0x00170002;
    DWORD oid = 0x01010101;  // the permanent address
    unsigned char out[256] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device.get(), kQueryGlobalStats, &oid, sizeof(oid), out, sizeof(out), &returned, nullptr)) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (DWORD i = 0; i < returned && i < sizeof(out); ++i) {
        hex += kDigits[out[i] >> 4];
        hex += kDigits[out[i] & 0x0F];
    }
    return hex;
}

std::string GetMacList(const MacSource& source) {
    const auto query = source.query ? source.query : std::function<std::string(const std::string&)>(ReadAdapterMac);
    // The 64-bit view where there is one: a 32-bit program would otherwise read a redirected copy.
    UniqueKey cards;
    if (RegOpenKeyExW(source.root, Widen(source.subKey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, cards.put()) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG rc = RegEnumKeyExW(cards.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
    }
    std::string list;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        UniqueKey card;
        if (RegOpenKeyExW(cards.get(), it->c_str(), 0, KEY_READ | KEY_WOW64_64KEY, card.put()) != ERROR_SUCCESS) {
            continue;
        }
        const std::string service = RegistryValueText(card.get(), "ServiceName");
        if (query(service).empty()) continue;
        if (!list.empty()) list += '|';
        list += FormatMac(query(service));
    }
    return list;
}

}  // namespace nelto
