/*
 * Checks client versions, builds month and tag texts, picks the registry places and device
 * application code for a region code, and builds and ranks the company-file entries, all without
 * any platform call. VersionAtLeast is the only caller of the local VersionParts. CompanyIniEntry
 * writes the "PATH" and the record's "TIME" into one entry. NewestEntry then ranks such entries by
 * that "TIME", so the two are used as a pair.
 */
#include "worker/invoker/invoker_rules.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "common/format.h"
#include "worker/device/key_value.h"

namespace nelto {
namespace {

// Splits on every "." into decimal numbers: "v3.0.027" gives 3, 0, 27. A part that is empty, not a
// number, or only partly a number ("1a") becomes 0, and an empty text gives the single part 0.
std::vector<std::uint64_t> VersionParts(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size()) value = 0;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

}  // namespace

bool VersionAtLeast(std::string_view installed, std::string_view required) {
    if (required.empty()) return true;
    if (installed.empty()) return false;
    const auto have = VersionParts(installed);
    const auto want = VersionParts(required);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (i >= have.size()) return false;
        if (want[i] < have[i]) return true;
        if (want[i] != have[i]) return false;
    }
    return true;
}

std::string PreviousMonthText(int year, int month) {
    // A month of 0 or below is treated like January and also wraps to December of the year before.
    if (month <= 1) {
        month = 12;
        --year;
    } else {
        --month;
    }
    return FormatText("%04d%02d", year, month);
}

std::string VersionTagOf(std::string_view plain) {
    constexpr std::string_view open = "<VERSION>";
    constexpr std::string_view close = "</VERSION>";
    const auto start = plain.find(open);
    if (start == std::string_view::npos) return {};
    const auto from = start + open.size();
    const auto end = plain.find(close);
    // For "<VERSION>3.0</VERSION>", from points just after the open tag and end at the close tag,
    // giving "3.0".
    if (end == std::string_view::npos || end < from) return {};
    return std::string(plain.substr(from, end - from));
}

std::vector<RegistryPlace> RegistryPlacesFor(std::string_view locationCode) {
    if (locationCode.substr(0, 4) == "3502") return {{"SOFTWARE\\Tarvesk\\KvPortalXM_DS3.0", "InstalledPath", ""}};
    return {
        {"SOFTWARE\\Tarvesk\\KvPortal_DS3.0", "DS_InstalledPath", ""},
        {"SOFTWARE\\Tarvesk\\KvPortal3.0", "InstalledPath", ""},
        {"SOFTWARE\\Tarvesk\\KvPortalSZ_GS3.0", "InstalledPath", ""},
        {"SOFTWARE\\Tarvesk\\KvPortalGD_GS3.0", "InstalledPath", "DS_InstalledPath"},
        {"SOFTWARE\\Tarvesk\\KvPortalXJ_GS3.0", "InstalledPath", ""},
    };
}

const char* DeviceAppCode(std::string_view locationCode) {
    return locationCode.substr(0, 2) == "65" ? "22020100010000" : "03350100030000";
}

std::string CompanyIniEntry(std::string_view section, std::string_view folder, std::string_view record) {
    // Section and folder are escaped; the record is appended as it stands, so its own pairs, such
    // as "TIME", follow the "PATH" pair and can be read from the same entry.
    return "GDSBZ=" + EscapeKeyValue(section) + ";PATH=" + EscapeKeyValue(folder) + ";" + std::string(record);
}

std::size_t NewestEntry(const std::vector<std::string>& entries) {
    std::size_t best = std::string::npos;
    std::string bestTime;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string time = GetKeyValue(entries[i], "TIME");
        // The comparison is by bytes, not by number, so "9" beats "10". Because the test is
        // strictly greater, the earlier of two equal times is kept.
        if (best == std::string::npos || time > bestTime) {
            best = i;
            bestTime = std::move(time);
        }
    }
    return best;
}

}  // namespace nelto
