#pragma once
// The usage record posted after every action. Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_util.h"

namespace nelto {

// params: the request parameters (nullptr: none); result: the parsed result envelope (nullptr:
// none); mark: the action's address; cost: milliseconds; mac: GetMacList().
Json BuildUsageRecord(const Json* params, const Json* result, const std::string& mark, std::uint32_t cost,
                      const std::string& mac);

// The path of the usage-collection endpoint on its server: the program's own, not configuration.
inline constexpr char kUsagePath[] = "/hawk/grab/tarveskcommon.htm";

// The endpoint's URL for a configured server: "host" or "host:port", optionally after "http://" or
// "https://" (plain HTTP without a scheme), optionally with one "/" after it. The host is a name
// of letters, digits, "-" and ".", or an IPv6 address in brackets; the port 1 to 65535. Anything
// else (a path, a query, user information, spaces) gives "": no endpoint.
std::string UsageEndpointFor(std::string_view server);

// "001122AABBCC" -> "00-11-22-AA-BB-CC"; empty unless the length is even and not zero.
std::string FormatMac(std::string_view hex);

// Whole seconds an HTTP request may wait for timeoutMs: timeoutMs / 1000 rounded to the nearest
// second, ties to even, at least 1; 0 stays 0 (no limit).
std::uint32_t HttpWaitSeconds(std::uint32_t timeoutMs);

}  // namespace nelto
