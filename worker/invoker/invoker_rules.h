#pragma once
// Small rules of the invoker that need no platform. Portable: no windows.h.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nelto {

// Whether the installed client version satisfies the required one. A leading "v"/"V" is ignored,
// parts are compared as decimal numbers (a part that is not a number counts as 0), so
// "V3.0.027" satisfies "v3.0.27" and "3.0.9" does not satisfy "V3.0.014".
// An empty required version asks for nothing (true); an empty installed version satisfies no
// requirement (false).
[[nodiscard]] bool VersionAtLeast(std::string_view installed, std::string_view required);

// "yyyymm" of the calendar month before (year, month): January gives December of the year before.
std::string PreviousMonthText(int year, int month);

// The text between the first "<VERSION>" and the first "</VERSION>" of the whole text; empty when
// either is missing or that "</VERSION>" comes before the end of the first "<VERSION>".
std::string VersionTagOf(std::string_view plain);

// The text of the refresh message sent to a running client.
inline constexpr char kRefreshMessageText[] =
    "FilterList=93101-01-00-00-00,93101-02-01-00-00,93101-02-01-01-00,93103-02-00-00-00,93;MsgId=3329";
inline constexpr unsigned kRefreshMessageId = 3330;

// Locating the client.

// One registry place of an installation folder: HKCU\key, value (and, when that is empty, the
// fallback value; "" for none).
struct RegistryPlace {
    const char* key;
    const char* value;
    const char* fallbackValue;
};
// The places in search order for a region code: only the XM key for "3502...", else the five others.
std::vector<RegistryPlace> RegistryPlacesFor(std::string_view locationCode);

// The device's application code of the withholding client for a region code.
const char* DeviceAppCode(std::string_view locationCode);

// A company-file entry for one installation: "GDSBZ=<section>;PATH=<folder>;" and the taxpayer's
// record (which carries "TIME"). The folder is escaped, so a ";" or "=" in it reads back whole.
std::string CompanyIniEntry(std::string_view section, std::string_view folder, std::string_view record);
// Index of the entry whose "TIME" is greatest (texts compared byte by byte); on equal times the
// earlier entry; npos for no entries.
std::size_t NewestEntry(const std::vector<std::string>& entries);

}  // namespace nelto
