#pragma once
// The machine's network adapters as the registry lists them ("NetworkCards": a subkey a card,
// each naming the service that drives it) and the permanent address their drivers report.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nelto {

inline constexpr char kNetworkCardsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";

// The "ServiceName" of every card under root\subKey, the last registered first ("" for a card
// without one; a card whose key does not open is left out). The keys open for reading with the
// access flags added (KEY_WOW64_64KEY, ...); empty when subKey does not open.
std::vector<std::string> NetworkCardServices(HKEY root, const std::string& subKey, REGSAM extraAccess = 0);

// The permanent address the driver of an adapter's service reports, as many bytes as it returns;
// nothing when the device cannot be opened or asked.
std::optional<std::vector<std::uint8_t>> AdapterPermanentAddress(const std::string& service);

}  // namespace nelto
