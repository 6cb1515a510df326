/*
 * Builds the texts sent with one tracking record: a JSON record of fixed and per-action fields, an
 * envelope that wraps it as the only item of a param array, and the "gatherData=" form text.
 * Helpers format the time, the area code prefix, hardware addresses, the OS version and the
 * browser name that go into the record's fields.
 */
#include "assistant/tracking_rules.h"

#include <algorithm>

#include "common/format.h"
#include "common/hex.h"
#include "common/json_util.h"

namespace nelto {

// The zero-padded widths keep the text fixed-length for values that fit: month 3 becomes "03", and
// a year below 1000 gains leading zeros.
std::string TrackTimeText(int year, int month, int day, int hour, int minute, int second) {
    return FormatText("%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
}

Json TrackRecord(const TrackFacts& facts) {
    Json record{
        {"appname", "radu_radu_bepo_rimtal"},
        {"@version", "rimtal"},
        {"appid", "22510100010000"},
        {"act", facts.act},
        {"time", facts.time},
        {"nsrsbh", facts.nsrsbh},
        {"mac", facts.mac},
        {"osVer", facts.osVer},
        {"defaultBrowser", facts.defaultBrowser},
        {"kvSWJGDM", facts.kvSWJGDM},
        {"area", facts.area},
        {"group", "rimtal_vomd"},
        {"category", facts.category},
    };
    if (!facts.error.empty()) record["error"] = facts.error;
    return record;
}

Json TrackEnvelope(const Json& record) {
    Json item{{"value", record}, {"key", "Radu_vomd"}};
    return Json{
        {"body", {{"params", {{"param", Json::array({item})}}},
                  {"files", {{"customField", Json::array()}}}}}};
}

std::string GatherDataText(const Json& envelope) {
    return "gatherData=" + ToCompactJson(envelope);
}

std::string TrackInitText(const std::string& areaCode) {
    // Four characters, not bytes: a UTF-8 lead byte takes its continuation bytes along.
    std::size_t at = 0;
    // Each round steps over one lead byte and then over every following 10xxxxxx continuation
    // byte. "123456" yields "1234", a code of three-byte characters yields its first 12 bytes, and
    // a shorter code comes back whole.
    for (int n = 0; n < 4 && at < areaCode.size(); ++n) {
        ++at;
        while (at < areaCode.size() && (static_cast<unsigned char>(areaCode[at]) & 0xC0) == 0x80) ++at;
    }
    return areaCode.substr(0, at);
}

std::string MacAddressText(const std::vector<std::uint8_t>& bytes) {
    const std::string hex = HexUpper(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    std::string text;
    // Bytes 0x0A, 0x1B give the hex "0A1B" and the text "0A-1B"; an empty vector gives an empty
    // text.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) text += '-';
        text.append(hex, i, 2);
    }
    return text;
}

std::string MacListText(std::vector<std::string> addresses) {
    // The vector is taken by value, so sorting leaves the caller's order alone and makes the text
    // the same whatever order the addresses arrive in.
    std::sort(addresses.begin(), addresses.end());
    std::string text;
    for (const std::string& a : addresses) {
        if (!text.empty()) text += ',';
        text += a;
    }
    return text;
}

std::string OsVersionText(unsigned major, unsigned minor, unsigned build, unsigned platform,
                          const std::string& servicePack) {
    // Example: 6, 1, 7601, 2 and "SP1" give "6.1.7601 2 SP1".
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + " " +
           std::to_string(platform) + " " + servicePack;
}

std::string BrowserFromCommand(const std::string& command) {
    // Only a backslash separates: C:\a\b.exe gives b.exe.
    const std::size_t slash = command.rfind('\\');
    return slash == std::string::npos ? command : command.substr(slash + 1);
}

}  // namespace nelto
