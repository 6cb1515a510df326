// The download-details request and answer, as texts.
#include <gtest/gtest.h>

#include "assistant/http/download_details_rules.h"

namespace nelto {
namespace {

// The details path is appended to the origin, and the boolean picks the app code. The location
// code goes verbatim into a JSON string in the query, with its spaces kept and no URL encoding;
// only a quote is escaped.
TEST(DownloadDetailsRules, RequestAddress) {
    EXPECT_EQ(DetailsUrl("https://static.tarvesk.com", false, "130000"),
              "https://static.tarvesk.com/pruk-basic-web/basic/app/details?appCode=rimtal"
              "&userInfo={\"locationCode\":\"130000\"}");
    EXPECT_EQ(DetailsUrl("http://127.0.0.1:9/x", true, "4400  "),
              "http://127.0.0.1:9/x/pruk-basic-web/basic/app/details?appCode=rimtal_reza"
              "&userInfo={\"locationCode\":\"4400  \"}");
    // A quote in the code stays inside the JSON string.
    EXPECT_EQ(DetailsUrl("http://h", false, "a\"b"),
              "http://h/pruk-basic-web/basic/app/details?appCode=rimtal&userInfo={\"locationCode\":\"a\\\"b\"}");
}

TEST(DownloadDetailsRules, DebugHost) {
    // A configured http or https origin is trimmed of spaces and one trailing slash. An empty
    // value, another scheme, or an address with a path and query falls back to
    // kDefaultDebugDetailsOrigin.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
        {" https://test.example.com/ ", "https://test.example.com"},
        {"", kDefaultDebugDetailsOrigin},
        {"ftp://x", kDefaultDebugDetailsOrigin},
        {"http://h/a?b", kDefaultDebugDetailsOrigin},
    };
    for (const auto& [configured, origin] : cases) EXPECT_EQ(DebugDetailsOrigin(configured), origin) << configured;
}

TEST(DownloadDetailsRules, AnswerAddress) {
    struct Case {
        const char* answer;
        std::optional<std::string> url;
    };
    // Only a string at body.appUrl counts as an answer, even an empty one. A number, a null, a
    // missing or misplaced key, an array, broken JSON or HTML all give nullopt.
    const Case cases[] = {
        {R"({"body":{"appUrl":"http://d.example.com/setup.exe"}})", "http://d.example.com/setup.exe"},
        {R"({"code":0,"body":{"name":"x","appUrl":""}})", ""},
        {R"({"body":{"appUrl":12}})", std::nullopt},
        {R"({"body":{"appUrl":null}})", std::nullopt},
        {R"({"body":{}})", std::nullopt},
        {R"({"body":"appUrl"})", std::nullopt},
        {R"({"appUrl":"http://x"})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({"body":{"appUrl":"http://x")", std::nullopt},
        {"", std::nullopt},
        {"<html>502</html>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DetailsAppUrl(c.answer), c.url) << c.answer;
}

TEST(DownloadDetailsRules, OnlyWebAddressesOpen) {
    const std::pair<const char*, bool> cases[] = {
        {"http://d.example.com/a.exe", true}, {"HTTPS://d.example.com", true}, {"Http://x", true},
        {"http", false}, {"httpx://x", false}, {"http:/x", false}, {"C:\\Windows\\notepad.exe", false},
        {"file:///C:/x.exe", false}, {"", false}, {" http://x", false},
    };
    for (const auto& [address, opens] : cases) EXPECT_EQ(IsWebAddress(address), opens) << address;
}

}  // namespace
}  // namespace nelto
