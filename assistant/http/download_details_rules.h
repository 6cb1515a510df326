#pragma once
// The installer's address from the maker's download-details service, as texts: the request
// address, the answer's address and which addresses are opened. No windows.h here.
//
// The service lies on the configuration server's origin (see remote_config_rules.h). In debug mode
// ("config.ini" beside the program with [system] debug = 1) it lies on the test host of that file
// ([system] host), and the built-in test host below serves without one.

#include <optional>
#include <string>
#include <string_view>

namespace nelto {

inline constexpr char kDetailsPath[] = "/pruk-basic-web/basic/app/details";
inline constexpr char kDetailsAppCode[] = "rimtal";
inline constexpr char kDetailsDebugAppCode[] = "rimtal_reza";
inline constexpr char kDefaultDebugDetailsOrigin[] = "http://127.0.0.1:8080";
inline constexpr char kDebugConfigFile[] = "config.ini";
inline constexpr char kDebugConfigSection[] = "system";
inline constexpr char kDebugConfigKey[] = "debug";
inline constexpr char kDebugHostKey[] = "host";
// The user-agent value of the request; the value itself begins with the header's name.
inline constexpr char kDetailsUserAgent[] =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10.6; rv:2.0.1) Gecko/20100101 Firefox/4.0.1";
inline constexpr unsigned kDetailsReadTimeOut = 10000;

// The test host of debug mode: the configured value when it is a usable origin (as for the
// configuration server), otherwise kDefaultDebugDetailsOrigin.
std::string DebugDetailsOrigin(std::string_view configured);

// origin + path + "?appCode=" + rimtal (rimtal_reza in debug) + "&userInfo=" + the compact JSON
// {"locationCode":"<areaCode>"}, written into the query as it is (not percent-encoded).
std::string DetailsUrl(std::string_view origin, bool debug, std::string_view areaCode);

// The answer's string body.appUrl; nothing when the answer is no JSON or has no such string.
std::optional<std::string> DetailsAppUrl(std::string_view answer);

// Whether an address is opened in the browser: it begins with "http://" or "https://" in any case.
bool IsWebAddress(std::string_view address);

}  // namespace nelto
