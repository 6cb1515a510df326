#pragma once
// Posting the usage record: built on the action's thread, sent by a short-lived thread that
// nobody waits for. Failures are dropped silently.

#include <cstdint>
#include <string>

#include "common/json_util.h"

namespace nelto {

// Builds the record and starts a TRDCJThread to post it to UsageUrl(); returns at once. Does
// nothing when no usage server is configured, and says so in the log once per process. Never
// throws; true when a post thread was started.
bool PostUsageRecord(const Json* params, const Json* result, const std::string& address,
                     std::uint32_t cost) noexcept;

// Where the installer writes the usage server ("host" or "host:port", see UsageEndpointFor):
// HKEY_LOCAL_MACHINE, this program's own view of it (a 32-bit build on 64-bit Windows: under
// WOW6432Node, where the 32-bit package writes it).
inline constexpr char kUsageServerKey[] = "Software\\Tarvesk\\Nelto";
inline constexpr char kUsageServerValue[] = "UsageServer";
// The configured server, "" when none.
std::string UsageServer();
// Where the records go: UsageEndpointFor(UsageServer()); "" when no usable server is configured.
std::string UsageUrl();

}  // namespace nelto
