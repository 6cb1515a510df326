#pragma once
// The assistant's two remote configuration files as text: their addresses on the configuration
// server, the area file's line endings and the stamp of the last guide download. Portable: no
// windows.h.
//
// The server's origin is a setting of the program's folder: "<program folder>qanuVomd.ini",
// section "server", key "ConfigOrigin" (for example https://config.example.com or
// http://127.0.0.1:8080/assistant). Without a usable value the built-in origin serves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/log_rules.h"

namespace nelto {

inline constexpr char kDefaultConfigOrigin[] = "https://static.tarvesk.com";
inline constexpr char kAreaConfigPath[] = "/rimtal/regionClient.json";
inline constexpr char kGuideConfigPath[] = "/common-assistant/kjkhd-drainage-data.json";
inline constexpr char kConfigOriginFile[] = "qanuVomd.ini";
inline constexpr char kConfigOriginSection[] = "server";
inline constexpr char kConfigOriginKey[] = "ConfigOrigin";

// The configured origin when it is "http://" or "https://", a host (and port) and at most a plain
// path (letters, digits, "-._~/"), without the trailing slash; otherwise the built-in origin. No
// user, query or fragment. Blanks around the value are dropped.
std::string ConfigOrigin(std::string_view configured);
// The same check: the configured origin without its trailing slash, or nothing when unusable.
std::optional<std::string> UsableOrigin(std::string_view configured);

// Origin + the file's path.
std::string AreaConfigUrl(std::string_view origin);
std::string GuideConfigUrl(std::string_view origin);

// The text as the area file stores it: lines broken at CR LF, LF or CR, each ended by CR LF; an
// empty text has no lines.
std::string CrlfLines(std::string_view text);

// "yyyy-MM-dd HH:mm:ss": reading (one or two digits per field but the year, nothing else around
// it) and writing.
std::optional<LocalStamp> ParseStampText(std::string_view text);
std::string StampText(const LocalStamp& stamp);

// After the n-th failed guide download in a row (n >= 1) the next one is asked for this many
// milliseconds later: one minute, doubling with each failure, at most an hour. The last good guide
// stays meanwhile.
std::uint32_t GuideRetryDelayMs(int failures);

// Whole days between two stamps, in either order: the completed 24-hour periods.
long long WholeDaysBetween(const LocalStamp& a, const LocalStamp& b);

}  // namespace nelto
