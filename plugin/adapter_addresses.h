#pragma once
// The permanent addresses of the machine's network adapters, for the usage record.

#include <windows.h>

#include <functional>
#include <string>

#include "common/win/network_cards.h"

namespace nelto {

// Where GetMacList looks for network adapters; the defaults are the real registry key and device
// query, tests inject their own.
struct MacSource {
    HKEY root = HKEY_LOCAL_MACHINE;
    std::string subKey = kNetworkCardsKey;
    // Hexadecimal permanent address of the adapter driven by a service; "" when unknown.
    std::function<std::string(const std::string& service)> query;  // empty: ReadAdapterMac
};

// The formatted addresses of the adapters, last registered first, joined by "|"; "" when none.
std::string GetMacList(const MacSource& source = {});

// Permanent address of the adapter of a network service as upper-case hexadecimal (two digits a
// byte, as many bytes as the driver returns); "" when the driver cannot be asked.
std::string ReadAdapterMac(const std::string& service);

}  // namespace nelto
