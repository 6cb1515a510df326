/*
 * Builds the floating button's table of channels from what one tick's probes found, and provides
 * the text rules those probes use: the area code from version.ini, the per-region switches of the
 * area configuration JSON, an info file's pid, and the withholding client's command-line markers.
 * Utf8Prefix counts characters by skipping UTF-8 continuation bytes, and AreaCodeFromValue and
 * AreaSwitches build on it. DetectionTable adds entries through Add and then removes the trailing
 * comma from both lists.
 */
#include "assistant/detection_rules.h"

#include <cstdint>

#include "common/ascii.h"

namespace nelto {
namespace {

// A member that is there and not null.
const Json* Member(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    // A member set to null counts as missing, so a null 4-character entry falls back to the
    // province entry.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool BooleanMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A value that is not a Boolean reads as false instead of reaching get<bool>.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

void Add(ClientDetection& detection, const char* channel, const char* pid) {
    // Every entry ends with a comma, which DetectionTable removes from the last entry of each
    // list.
    detection.Fchannel += channel;
    detection.Fchannel += ',';
    detection.FCurPid += pid;
    detection.FCurPid += ',';
    detection.shown = true;
}

}  // namespace

std::string_view Utf8Prefix(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // The view ends at the lead byte of character n + 1, so the continuation bytes of
        // character n are kept. When n is 0 the result is empty.
        if (count == n) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string AreaCodeFromValue(std::string_view code) {
    if (code.empty()) return kDefaultAreaCode;
    std::string result(code);
    std::size_t characters = 0;
    for (const char c : result) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // "1301" has 4 characters, so "00" is appended to give "130100". A longer value is cut to its
    // first 6 characters.
    if (characters < 6) result.append(6 - characters, '0');
    return std::string(Utf8Prefix(result, 6));
}

bool IsAreaConfig(std::string_view text) {
    const auto config = ParseAreaConfig(text);
    return config && config->is_object();
}

int InfoPidFromText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // More than 10 digits gives 0 before the loop, so the value stays at most 9999999999 and fits
    // in a long long.
    if (text.empty() || text.size() > 10) return 0;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

std::optional<Json> ParseAreaConfig(std::string_view text, std::size_t maxBytes) {
    if (text.size() > maxBytes) return std::nullopt;
    return ParseJson(text);
}

TAreaSoftInf AreaSwitches(const Json* config, std::string_view area) {
    TAreaSoftInf result;
    if (config == nullptr || !config->is_object()) return result;
    const Json* item = Member(*config, std::string(Utf8Prefix(area, 4)));
    // For area "440300", the member "4403" is tried first, then "4400".
    if (item == nullptr) item = Member(*config, std::string(Utf8Prefix(area, 2)) + "00");
    if (item == nullptr || !item->is_object()) return result;
    const Json* sbClient = Member(*item, "sbClient");
    if (sbClient == nullptr || !sbClient->is_object()) return result;
    result.publish = BooleanMember(*sbClient, "publish");
    result.bought = BooleanMember(*sbClient, "bought");
    return result;
}

bool HasRezaMarkers(std::string_view cmdLine) {
    return cmdLine.find(kRezaCmdBegin) != std::string_view::npos && cmdLine.find(kRezaCmdEnd) != std::string_view::npos;
}

bool IsRezaVersion2019(std::string_view version) { return EqualsNoCase(version, "2019"); }

ClientDetection DetectionTable(const DetectionInput& input) {
    ClientDetection detection;
    int count = 0;
    if (input.rezaFound) {
        Add(detection, kRezaChannel, IsRezaVersion2019(input.rezaVersion) ? const_2019reza_pid : const_reza_pid);
        ++count;
    }
    if (input.nbwdRunning) {
        Add(detection, kNbwdChannel, const_nbwd_Pid);
        ++count;
    }
    // Example: the third client shown alone needs "bought". Shown with the withholding or the
    // second client, it needs "publish".
    if (input.qvsbRunning &&
        ((count <= 0 && input.qvsbArea.bought) || (count > 0 && input.qvsbArea.publish))) {
        Add(detection, kQvsbChannel, const_qvsb_pid);
    }
    // Add always writes to both lists together, so they are empty or non-empty together, and each
    // pop_back removes a trailing comma.
    if (!detection.Fchannel.empty()) {
        detection.Fchannel.pop_back();
        detection.FCurPid.pop_back();
    }
    return detection;
}

}  // namespace nelto
