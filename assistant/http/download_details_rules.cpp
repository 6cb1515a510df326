/*
 * Text helpers for the download-details service. DebugDetailsOrigin falls back to the built-in
 * test host, DetailsUrl puts the area code into the query as compact JSON, and DetailsAppUrl reads
 * body.appUrl from the answer.
 */
#include "assistant/http/download_details_rules.h"

#include "assistant/remote_config_rules.h"
#include "common/ascii.h"
#include "common/json_util.h"

namespace nelto {

std::string DebugDetailsOrigin(std::string_view configured) {
    return UsableOrigin(configured).value_or(kDefaultDebugDetailsOrigin);
}

std::string DetailsUrl(std::string_view origin, bool debug, std::string_view areaCode) {
    const Json userInfo{{"locationCode", std::string(areaCode)}};
    // Indent -1 gives compact JSON, and the replace handler substitutes invalid UTF-8 instead of
    // throwing. For example, area "110000" ends the address with
    // &userInfo={"locationCode":"110000"}.
    return std::string(origin) + kDetailsPath + "?appCode=" + (debug ? kDetailsDebugAppCode : kDetailsAppCode) +
           "&userInfo=" + userInfo.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Any missing step or wrong type along the path to body.appUrl gives nothing.
std::optional<std::string> DetailsAppUrl(std::string_view answer) {
    const std::optional<Json> json = ParseJsonObject(answer);
    if (!json) return std::nullopt;
    const auto body = json->find("body");
    if (body == json->end() || !body->is_object()) return std::nullopt;
    const auto url = body->find("appUrl");
    if (url == body->end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
}

bool IsWebAddress(std::string_view address) {
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

}  // namespace nelto
