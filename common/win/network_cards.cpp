/*
 * Reads the adapter list from the registry and asks an adapter's driver for its permanent address.
 * NetworkCardServices first collects every subkey name, then opens each one in reverse order and
 * reads its ServiceName. AdapterPermanentAddress opens the device named after a service and sends
 * it one query.
 */
#include "common/win/network_cards.h"

#include "common/win/handles.h"
#include "common/win/registry.h"
#include "common/win/unicode.h"

namespace nelto {

std::vector<std::string> NetworkCardServices(HKEY root, const std::string& subKey, REGSAM extraAccess) {
    UniqueKey cards;
    if (RegOpenKeyExW(root, Widen(subKey).c_str(), 0, KEY_READ | extraAccess, cards.put()) != ERROR_SUCCESS) {
        return {};
    }
    // A key name is at most 255 characters: every name fits the buffer.
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG rc = RegEnumKeyExW(cards.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // On success, length holds the name's character count without its terminator.
        if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
        // ERROR_MORE_DATA skips only that subkey and goes on to the next index; any other error
        // ends the walk with the names found so far.
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) break;
    }
    std::vector<std::string> services;
    // Walking the names backwards puts the last enumerated card first.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        UniqueKey card;
        if (RegOpenKeyExW(cards.get(), it->c_str(), 0, KEY_READ | extraAccess, card.put()) != ERROR_SUCCESS) continue;
        services.push_back(RegistryValueText(card.get(), "ServiceName"));
    }
    return services;
}

std::optional<std::vector<std::uint8_t>> AdapterPermanentAddress(const std::string& service) {
    UniqueFile device(CreateFileW(Widen("\\\\.\\" + service).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) return std::nullopt;
    constexpr DWORD kQueryGlobalStats = 0x00170002;  // the driver's object query
    DWORD oid = 0x01010101;                          // the permanent address
    unsigned char out[256] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device.get(), kQueryGlobalStats, &oid, sizeof oid, out, sizeof out, &returned, nullptr)) {
        return std::nullopt;
    }
    // The count is capped at the buffer size; a driver that returns no bytes gives an empty
    // vector, not nothing.
    return std::vector<std::uint8_t>(out, out + (returned < sizeof out ? returned : sizeof out));
}

}  // namespace nelto
