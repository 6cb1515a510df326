#include "assistant/consult_rules.h"

#include "common/ascii.h"
#include "common/json_util.h"

namespace nelto {

bool AreaUsesRimtalOnly(std::string_view areaCode) {
    return areaCode.substr(0, 2) == "44" && areaCode.substr(0, 4) != "4403";
}

std::string ChannelRecord(std::string_view channel, std::string_view cpdm) {
    std::string record = "{\"channel\":\"";
    record += channel;
    record += "\",\"cpdm\":\"";
    record += cpdm;
    record += "\"}\n";
    return record;
}

LinkRequest LinkRequestFor(const std::string& link) {
    LinkRequest request;
    Json json = Json::object();
    request.isUrl = StartsWithNoCase(link, "http");
    if (request.isUrl) {
        json["url"] = link;
        request.event = kOpenUrlEvent;
    } else {
        json["menuCode"] = link;
        request.event = kOpenWorkbenchEvent;
    }
    // A link that is no valid UTF-8 (a guide file read in the ANSI code page keeps valid UTF-8
    // here, but a stray byte must not raise) has its bad bytes replaced.
    request.json = json.dump(-1, ' ', false, Json::error_handler_t::replace);
    return request;
}

}  // namespace nelto
