/*
 * Builds the text the client is started with: it picks a menu path by request code, assembles
 * semicolon-separated key=value pairs, and makes a time-based token. StartTokenSeconds turns a
 * local date and time into shifted seconds through DaysFromCivil, and StartTokenPlain wraps those
 * seconds in fixed text. StartTokenFromPlain then enciphers that text with AES-128 through
 * EncryptStringToHex, producing the value for the token pair of BuildStartParameters.
 * IsStartParameterValue tells whether a value can go into that string without ending a pair early.
 * CompanyListContains checks the interface library's company answer for one tax id.
 */
#include "worker/invoker/start_rules.h"

#include <cstdio>

#include "common/aes.h"
#include "common/json_util.h"

namespace nelto {
namespace {

constexpr char kTicket[] = "{A2D7F150-3C9B-4E1A-9F06-7B1D2C8E4A93}";
constexpr char kStartPassword[] = "870293";
constexpr char kTokenKey[] = "mw31kq9;";

// Days from 0001-01-01 of the proleptic Gregorian calendar to the date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the previous year, so the leap day falls
    // at the end of a counted year.
    y -= m <= 2;
    // This floors toward negative years, so each era is a whole 400-year cycle of 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year is counted from March 1. Example for 1970-01-01: y=1969, era 4, yoe 369,
    // doy 306, doe 135080, so 4*146097+135080-719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

bool ListHas(const Json& list, std::string_view id) {
    // A list that is not an array never matches, and neither does an element that is not an
    // object.
    if (!list.is_array()) return false;
    for (const Json& item : list) {
        if (item.is_object() && JsonText(item, "nsrsbh") == id) return true;
    }
    return false;
}

}  // namespace

std::string MenuPathTable(std::string_view code) {
    struct Row {
        const char* code;
        const char* path;
    };
    static constexpr Row kRows[] = {
        {"0", "ERVNU-REZA|00-00-00-00"},
        {"1", "ERVNU-REZA|93101-01-00-00-00"},
        {"2", "ERVNU-REZA|93101-02-00-01-00|93101-02-01-00-00"},
        {"21", "ERVNU-REZA|93101-02-00-01-00|93101-02-01-00-00"},
        {"3", "ERVNU-REZA|93103-02-00-00-00"},
        {"4", "ERVNU-REZA|93104-04-00-00-00"},
        {"5", "ERVNU-REZA|93101-03-00-00-00|93101-03-01-00-00"},
        {"51", "ERVNU-REZA|93101-03-00-00-00|93101-03-01-00-00"},
        {"52", "ERVNU-REZA|93101-03-00-00-00|93101-03-02-00-00"},
        {"53", "ERVNU-REZA|93101-03-00-00-00|93106-01-00-00-00"},
        {"54", "ERVNU-REZA|93101-03-00-00-00|93101-03-03-00-00"},
        {"55", "ERVNU-REZA|93101-03-00-00-00|93101-03-04-00-00"},
        {"56", "ERVNU-REZA|93101-03-00-00-00|93101-03-05-00-00"},
        {"6", "ERVNU-REZA|93103-03-00-00-00"},
    };
    // The search is linear with whole-text equality; "2" and "21" share a path, as do "5" and
    // "51".
    for (const Row& row : kRows) {
        if (code == row.code) return row.path;
    }
    return {};
}

std::string PayTaxMenuPathFor(std::string_view payTaxModel) {
    return payTaxModel == "YHD" ? "ERVNU-REZA|93104-04-00-00-00|93104-04-03-00-00"
                                : "ERVNU-REZA|93104-04-00-00-00|93104-04-01-00-00";
}

std::string BuildStartParameters(std::string_view menu, std::string_view taxId, std::string_view sdyf,
                                 std::string_view frameCode, std::string_view appCode, std::string_view token) {
    std::string text = "lookForPath=1;";
    if (!menu.empty()) text.append("menuPath=").append(menu).append(";");
    if (!appCode.empty()) {
        text.append("appcode=").append(appCode).append(";");
        text.append("MicroAppCode=").append(appCode).append(";");
    }
    if (!frameCode.empty()) text.append("framecode=").append(frameCode).append(";");
    if (!taxId.empty()) text.append("Qysbh=").append(taxId).append(";");
    // NSRSBH is written even when taxId is empty, unlike Qysbh.
    text.append("GSDKDJBEGINTICKET=").append(kTicket).append(";NSRSBH=").append(taxId).append(";GSDKDJEND;");
    text.append("SDYF=").append(sdyf).append(";");
    // Two spaces and a command-line switch follow the last pair.
    text.append("token=").append(token).append(";  --disable-gpu");
    return text;
}

bool IsStartParameterValue(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ';' || c == '"' || c == '\'') return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    }
    // Each C2 byte is checked together with the byte after it; a C2 at the very end has no
    // following byte and passes.
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
        if (static_cast<unsigned char>(value[i]) == 0xC2 && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

std::int64_t StartTokenSeconds(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    const std::int64_t whole = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - 28800;
    // Example: whole 11 with 500 ms gives 12, whole 10 with 500 ms stays 10, and 501 ms always
    // adds one.
    if (millisecond > 500 || (millisecond == 500 && (whole % 2 != 0))) return whole + 1;
    return whole;
}

std::string StartTokenPlain(std::int64_t seconds) {
    return std::string("ydje=vzevc;vlg=") + kStartPassword + ";Time=" + std::to_string(seconds);
}

std::string StartTokenFromPlain(std::string_view plain) {
    return EncryptStringToHex(plain, kTokenKey, false, kAes128);
}

bool CompanyListContains(std::string_view answerText, std::string_view id) {
    const auto answer = ParseJsonObject(answerText);
    // Text that does not parse as an object, or that has no "data", lists no company.
    if (!answer) return false;
    const Json* data = JsonFind(*answer, "data");
    if (!data) return false;
    // When "companyList" is present, only it is searched, even if it is not an array.
    if (const Json* list = JsonFind(*data, "companyList")) return ListHas(*list, id);
    return ListHas(*data, id);
}

}  // namespace nelto
