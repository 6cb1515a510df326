/*
 * Builds the usage record as JSON from an action's parameters and result, and provides the pure
 * helpers around it: turning a configured server string into the endpoint URL or "", formatting a
 * MAC hex string, and rounding a millisecond timeout to whole seconds. All functions only read
 * their arguments and build strings or JSON.
 */
#include "plugin/usage_record.h"

#include "common/ascii.h"
#include "common/exchange.h"

namespace nelto {
namespace {

// What the record says when the action did not even get its parameters.
constexpr const char* kNoParamsCode = "X99999999";
constexpr const char* kNoParamsReason = "调用组件功能点异常,请稍后重试";

// The flags of the result's data object that are passed on as "1".
void AddDataFlags(const Json& data, Json& other) {
    // A flag that is missing or false is left out; a true one becomes "1".
    for (const char* flag : {"CheckUpdateEnvironment", "REZAVerLower", "UpdateReza"}) {
        if (JsonBool(data, flag)) other[flag] = "1";
    }
    // A non-empty "REZAVersion" replaces "UpdateReza": with UpdateReza true and version "3.2", the
    // record says "3.2".
    const std::string version = JsonText(data, "REZAVersion");
    if (!version.empty()) other["UpdateReza"] = version;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsIpv6Character(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

std::string UsageEndpointFor(std::string_view server) {
    std::string scheme = "http://";
    if (StartsWithNoCase(server, "https://")) {
        scheme = "https://";
        server.remove_prefix(8);
    } else if (StartsWithNoCase(server, "http://")) {
        server.remove_prefix(7);
    }
    // Only one slash is removed: "host//" keeps "host/" and is rejected by the name check.
    if (!server.empty() && server.back() == '/') server.remove_suffix(1);
    std::string_view host = server;
    std::string_view port;
    if (!server.empty() && server.front() == '[') {
        const auto close = server.find(']');
        // At least two characters between the brackets: "[::]" (close 3) passes, "[:]" (close 2)
        // does not.
        if (close == std::string_view::npos || close < 3) return {};
        for (char c : server.substr(1, close - 1)) {
            if (!IsIpv6Character(c)) return {};
        }
        host = server.substr(0, close + 1);
        const std::string_view rest = server.substr(close + 1);
        if (!rest.empty()) {
            // Anything after the bracket other than ":port", as in "[::1]x", is rejected.
            if (rest.front() != ':') return {};
            port = rest.substr(1);
            if (port.empty()) return {};
        }
    } else {
        // The first colon splits host and port, so an unbracketed "::1" has an empty host and is
        // rejected below.
        const auto colon = server.find(':');
        if (colon != std::string_view::npos) {
            host = server.substr(0, colon);
            port = server.substr(colon + 1);
            if (port.empty()) return {};
        }
        if (host.empty() || host.front() == '.' || host.front() == '-') return {};
        for (char c : host) {
            if (!IsNameCharacter(c)) return {};
        }
    }
    if (!port.empty()) {
        // More than five digits is rejected before accumulating, so value cannot overflow; "00080"
        // passes as port 80.
        if (port.size() > 5) return {};
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return {};
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return {};
    }
    // The validated server string, not just the host, is appended, so the port stays in the URL.
    return scheme + std::string(server) + kUsagePath;
}

Json BuildUsageRecord(const Json* params, const Json* result, const std::string& mark, std::uint32_t cost,
                      const std::string& mac) {
    Json other = Json::object();
    std::string status = "fail";
    std::string reason;
    if (params) {
        // "code" is added only when its text is non-empty, and is written as the decimal text of
        // its integer value.
        if (!JsonText(*params, "code").empty()) other["code"] = std::to_string(JsonInt(*params, "code"));
        // No result (the action failed before one was parsed): the message code is empty, so the
        // record says "fail" with an empty reason; there is no data to report.
        const std::string messageCode = result ? JsonText(*result, "messageCode") : std::string();
        // "messageCode" is always present, empty when there is no result.
        other["messageCode"] = messageCode;
        other["companyName"] = JsonText(*params, "companyName");
        if (result) {
            const Json* data = JsonFind(*result, "data");
            if (data && data->is_object()) AddDataFlags(*data, other);
            if (messageCode == kSuccessCode) {
                status = "succeed";
            } else {
                // The data object as compact JSON text; a text is taken as it is, a missing or
                // null data gives "".
                reason = JsonText(*result, "data");
            }
        }
    } else {
        // No parameters: the fixed code and reason are recorded and status stays "fail".
        other["messageCode"] = kNoParamsCode;
        reason = kNoParamsReason;
    }

    Json record = Json::object();
    record["cjlx"] = "pqweb";
    record["rjdm"] = "httpd_service_nelto";
    record["mark"] = mark;
    record["entrance"] = "";
    record["otherParameters"] = std::move(other);
    // Without parameters these identifying fields are empty strings.
    record["nsrsbh"] = params ? JsonText(*params, "nsrsbh") : std::string();
    record["accountName"] = params ? JsonText(*params, "mobile") : std::string();
    record["locationCode"] = params ? JsonText(*params, "locationCode") : std::string();
    record["status"] = status;
    record["reason"] = reason;
    record["djxh"] = "";
    record["source"] = "";
    record["mac"] = mac;
    record["requestUrl"] = "";
    record["cost"] = std::to_string(cost);
    return record;
}

std::string FormatMac(std::string_view hex) {
    // "AABB" gives "AA-BB"; an empty or odd-length input gives "".
    if (hex.empty() || hex.size() % 2 != 0) return {};
    std::string out;
    out.reserve(hex.size() + hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) out += '-';
        out.append(hex.substr(i, 2));
    }
    return out;
}

std::uint32_t HttpWaitSeconds(std::uint32_t timeoutMs) {
    if (timeoutMs == 0) return 0;
    std::uint32_t seconds = timeoutMs / 1000;
    const std::uint32_t rest = timeoutMs % 1000;
    // Ties go to even: 1500 ms gives 2 s (1 is odd), 2500 ms gives 2 s; 999 ms rounds up to 1.
    if (rest > 500 || (rest == 500 && seconds % 2 != 0)) ++seconds;
    // A non-zero timeout never becomes 0, which would mean no limit: 300 ms gives 1 s.
    return seconds == 0 ? 1 : seconds;
}

}  // namespace nelto
