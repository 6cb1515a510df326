#include "plugin/usage_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nelto {
namespace {

// Shared params for several tests. companyName is non-ASCII so that the escaping in the compact
// text is exercised.
const Json kParams = Json::parse(R"({"nsrsbh":"91110000X","mobile":"13800000000","locationCode":"11",
                                     "companyName":"测试公司","code":"12"})");

// Returns the keys in the object's iteration order. The tests expect insertion order (cjlx first,
// not alphabetical), so a mismatch here means the record's order changed.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(UsageRecord, KeysInOrderAndFixedValues) {
    const Json result = Json::parse(R"({"messageCode":"00000000","data":{}})");
    // Success case: messageCode "00000000" with an empty data object, a cost of 1234 and a MAC
    // text of "AA-BB".
    const Json r = BuildUsageRecord(&kParams, &result, "nelto/rezaManager/getCompanyInfos", 1234, "AA-BB");
    // Fifteen keys, always in this order.
    EXPECT_EQ(Keys(r), (std::vector<std::string>{"cjlx", "rjdm", "mark", "entrance", "otherParameters", "nsrsbh",
                                                 "accountName", "locationCode", "status", "reason", "djxh",
                                                 "source", "mac", "requestUrl", "cost"}));
    // The cost comes out as a decimal string, and code sits before messageCode and companyName in
    // otherParameters. mobile is renamed accountName.
    EXPECT_EQ(ToCompactJson(r),
              R"({"cjlx":"pqweb","rjdm":"httpd_service_nelto","mark":"nelto/rezaManager/getCompanyInfos",)"
              R"("entrance":"","otherParameters":{"code":"12","messageCode":"00000000",)"
              R"("companyName":"\u6d4b\u8bd5\u516c\u53f8"},"nsrsbh":"91110000X","accountName":"13800000000",)"
              R"("locationCode":"11","status":"succeed","reason":"","djxh":"","source":"","mac":"AA-BB",)"
              R"("requestUrl":"","cost":"1234"})");
}

TEST(UsageRecord, StatusAndReason) {
    struct Case {
        const char* result;
        const char* status;
        const char* reason;
    };
    for (const Case& c : {
             Case{R"({"messageCode":"00000000","data":{"a":"中"}})", "succeed", ""},
             {R"({"messageCode":"00000001","data":{"a":"中","n":1}})", "fail", R"({"a":"\u4e2d","n":1})"},
             {R"({"messageCode":"E1"})", "fail", ""},
             {R"({"messageCode":"E1","data":null})", "fail", ""},
             {R"({"messageCode":"E1","data":"text"})", "fail", "text"},
             {R"({"data":{}})", "fail", "{}"},
         }) {
        const Json result = Json::parse(c.result);
        const Json r = BuildUsageRecord(&kParams, &result, "m", 0, "");
        EXPECT_EQ(r["status"], c.status) << c.result;
        EXPECT_EQ(r["reason"], c.reason) << c.result;
        // The messageCode inside otherParameters is read from the result with JsonText, so it
        // follows the result whether it is present or not.
        EXPECT_EQ(r["otherParameters"]["messageCode"], JsonText(result, "messageCode")) << c.result;
    }
}

TEST(UsageRecord, CodeOnlyWhenGiven) {
    struct Case {
        const char* params;
        std::optional<std::string> code;
    };
    // code is written only when params holds a non-empty, non-null value. A number becomes its
    // text, surrounding spaces are trimmed, and a non-numeric text becomes "0".
    for (const Case& c : {
             Case{R"({"code":"12"})", "12"},
             {R"({"code":12})", "12"},
             {R"({"code":" 7 "})", "7"},
             {R"({"code":"x"})", "0"},
             {R"({"code":""})", std::nullopt},
             {R"({"code":null})", std::nullopt},
             {R"({})", std::nullopt},
         }) {
        const Json params = Json::parse(c.params);
        const Json result = Json::parse(R"({"messageCode":"00000000"})");
        const Json other = BuildUsageRecord(&params, &result, "m", 0, "")["otherParameters"];
        // When code is present it comes first, ahead of messageCode and companyName.
        if (c.code) {
            EXPECT_EQ(Keys(other), (std::vector<std::string>{"code", "messageCode", "companyName"})) << c.params;
            EXPECT_EQ(other["code"], *c.code) << c.params;
        } else {
            EXPECT_EQ(Keys(other), (std::vector<std::string>{"messageCode", "companyName"})) << c.params;
        }
    }
}

TEST(UsageRecord, DataFlags) {
    struct Case {
        const char* data;
        const char* other;  // otherParameters after messageCode and companyName
    };
    // A true boolean flag gives "1" and a false one gives nothing. A non-empty REZAVersion becomes
    // UpdateReza's value and adds UpdateReza on its own; an empty one falls back to "1". The last
    // case shows the output order is CheckUpdateEnvironment, REZAVerLower, UpdateReza whatever
    // order data uses.
    for (const Case& c : {
             Case{R"({})", R"({})"},
             {R"({"CheckUpdateEnvironment":true})", R"({"CheckUpdateEnvironment":"1"})"},
             {R"({"CheckUpdateEnvironment":false,"REZAVerLower":false,"UpdateReza":false})", R"({})"},
             {R"({"REZAVerLower":true})", R"({"REZAVerLower":"1"})"},
             {R"({"UpdateReza":true})", R"({"UpdateReza":"1"})"},
             {R"({"UpdateReza":true,"REZAVersion":"3.2.1"})", R"({"UpdateReza":"3.2.1"})"},
             {R"({"REZAVersion":"3.2.1"})", R"({"UpdateReza":"3.2.1"})"},
             {R"({"UpdateReza":true,"REZAVersion":""})", R"({"UpdateReza":"1"})"},
             {R"({"REZAVersion":"2","REZAVerLower":true,"CheckUpdateEnvironment":true,"UpdateReza":true})",
              R"({"CheckUpdateEnvironment":"1","REZAVerLower":"1","UpdateReza":"2"})"},
         }) {
        // The flags are copied whether the call succeeded or not, so both messageCodes must give
        // the same extras.
        for (const char* messageCode : {"00000000", "00000009"}) {
            const Json result = {{"messageCode", messageCode}, {"data", Json::parse(c.data)}};
            const Json params = {{"companyName", "c"}};
            Json want = {{"messageCode", messageCode}, {"companyName", "c"}};
            // update appends the case's keys after messageCode and companyName, which is the order
            // the record must have.
            want.update(Json::parse(c.other));
            EXPECT_EQ(ToCompactJson(BuildUsageRecord(&params, &result, "m", 0, "")["otherParameters"]),
                      ToCompactJson(want))
                << c.data << " " << messageCode;
        }
    }
    // A data that is not an object carries no flags.
    const Json result = Json::parse(R"({"messageCode":"00000000","data":"CheckUpdateEnvironment"})");
    // Data that is a string adds no flags, even when it spells a flag name. Only code, messageCode
    // and companyName remain.
    EXPECT_EQ(Keys(BuildUsageRecord(&kParams, &result, "m", 0, "")["otherParameters"]),
              (std::vector<std::string>{"code", "messageCode", "companyName"}));
}

TEST(UsageRecord, WithoutParams) {
    const Json result = Json::parse(R"({"messageCode":"00000000","data":{"UpdateReza":true}})");
    // Without params the record is the same whether the result exists or is null. The result's
    // messageCode and data are ignored in favour of a fixed error code and a fixed reason. mark,
    // mac and cost are still taken from the arguments.
    for (const Json* r : {&result, static_cast<const Json*>(nullptr)}) {
        const Json record = BuildUsageRecord(nullptr, r, "nelto/x", 5, "00-11");
        EXPECT_EQ(ToCompactJson(record),
                  R"({"cjlx":"pqweb","rjdm":"httpd_service_nelto","mark":"nelto/x","entrance":"",)"
                  R"("otherParameters":{"messageCode":"X99999999"},"nsrsbh":"","accountName":"",)"
                  R"("locationCode":"","status":"fail",)"
                  R"("reason":"\u8c03\u7528\u7ec4\u4ef6\u529f\u80fd\u70b9\u5f02\u5e38,\u8bf7\u7a0d\u540e\u91cd\u8bd5",)"
                  R"("djxh":"","source":"","mac":"00-11","requestUrl":"","cost":"5"})");
        EXPECT_EQ(record["reason"], "调用组件功能点异常,请稍后重试");
    }
}

TEST(UsageRecord, WithoutResult) {
    // 4294967295 is the largest std::uint32_t value; it must be written out in full in cost.
    const Json record = BuildUsageRecord(&kParams, nullptr, "m", 4294967295u, "");
    // Without a result, messageCode is "", status is "fail" and reason is "", while the params
    // fields are still read.
    EXPECT_EQ(ToCompactJson(record["otherParameters"]),
              R"({"code":"12","messageCode":"","companyName":"\u6d4b\u8bd5\u516c\u53f8"})");
    EXPECT_EQ(record["status"], "fail");
    EXPECT_EQ(record["reason"], "");
    EXPECT_EQ(record["nsrsbh"], "91110000X");
    EXPECT_EQ(record["accountName"], "13800000000");
    EXPECT_EQ(record["locationCode"], "11");
    EXPECT_EQ(record["cost"], "4294967295");
}

// Params values are coerced to text: a number to its decimal form, null to "", and true to "true".
// The missing locationCode gives "".
TEST(UsageRecord, ParamsReadWithCoercion) {
    const Json params = Json::parse(R"({"nsrsbh":123,"mobile":null,"companyName":true})");
    const Json result = Json::parse(R"({"messageCode":"00000000"})");
    const Json record = BuildUsageRecord(&params, &result, "m", 0, "");
    EXPECT_EQ(record["nsrsbh"], "123");
    EXPECT_EQ(record["accountName"], "");
    EXPECT_EQ(record["locationCode"], "");
    EXPECT_EQ(record["otherParameters"]["companyName"], "true");
}

TEST(FormatMac, Table) {
    struct Case {
        const char* hex;
        const char* want;
    };
    // Hex digits are taken in pairs and joined with hyphens. Any odd count, including a single
    // digit, gives "".
    for (const Case& c : {
             Case{"", ""},
             {"0", ""},
             {"001", ""},
             {"00", "00"},
             {"00AB", "00-AB"},
             {"001122AABBCC", "00-11-22-AA-BB-CC"},
             {"001122AABBC", ""},
         }) {
        EXPECT_EQ(FormatMac(c.hex), c.want) << c.hex;
    }
    // Twelve digits give six pairs plus five hyphens, 17 characters.
    EXPECT_EQ(FormatMac("001122AABBCC").size(), 17u);
}

TEST(HttpWaitSeconds, RoundsToNearestTiesToEven) {
    struct Case {
        std::uint32_t ms;
        std::uint32_t seconds;
    };
    // The milliseconds are divided by 1000 and rounded to nearest with ties to even, but any
    // non-zero value gives at least one second. 400 and 500 give 1 rather than 0, 1500 gives 2,
    // 2500 gives 2, 3500 and 4500 give 4, and only 0 gives 0.
    for (const Case& c : {Case{0, 0}, {1, 1}, {400, 1}, {499, 1}, {500, 1}, {1000, 1}, {1499, 1}, {1500, 2},
                          {2000, 2}, {2500, 2}, {2501, 3}, {3500, 4}, {4500, 4}, {60000, 60}}) {
        EXPECT_EQ(HttpWaitSeconds(c.ms), c.seconds) << c.ms;
    }
}

// The server text may only hold an optional http or https scheme in any case, a host, a port from
// 1 to 65535 without leading zeros, and at most one trailing slash. The scheme is lower-cased and
// http is the default. A path, query, user part, space, empty port, second port, other scheme,
// leading hyphen, broken or non-hex brackets, or a non-ASCII host gives "". The fixed path is
// always appended.
TEST(UsageEndpointFor, HostAndPortOnlyThePathIsOurs) {
    const struct {
        const char* server;
        const char* url;  // "" for none
    } cases[] = {
        {"collect.tarvesk.com", "http://collect.tarvesk.com/hawk/grab/tarveskcommon.htm"},
        {"collect.tarvesk.com:8080", "http://collect.tarvesk.com:8080/hawk/grab/tarveskcommon.htm"},
        {"http://10.0.0.7:80/", "http://10.0.0.7:80/hawk/grab/tarveskcommon.htm"},
        {"HTTPS://collect.tarvesk.com", "https://collect.tarvesk.com/hawk/grab/tarveskcommon.htm"},
        {"[::1]:9000", "http://[::1]:9000/hawk/grab/tarveskcommon.htm"},
        {"https://[fe80::1]", "https://[fe80::1]/hawk/grab/tarveskcommon.htm"},
        {"", ""},
        {"http://", ""},
        {"collect.tarvesk.com/hawk/grab/tarveskcommon.htm", ""},
        {"collect.tarvesk.com/", "http://collect.tarvesk.com/hawk/grab/tarveskcommon.htm"},
        {"collect.tarvesk.com//", ""},
        {"collect.tarvesk.com?x=1", ""},
        {"user@collect.tarvesk.com", ""},
        {"collect tarvesk.com", ""},
        {"collect.tarvesk.com:", ""},
        {"collect.tarvesk.com:0", ""},
        {"collect.tarvesk.com:65536", ""},
        {"collect.tarvesk.com:065535", ""},
        {"collect.tarvesk.com:65535", "http://collect.tarvesk.com:65535/hawk/grab/tarveskcommon.htm"},
        {"collect.tarvesk.com:80:81", ""},
        {"ftp://collect.tarvesk.com", ""},
        {"-x.com", ""},
        {"[::1", ""},
        {"[]", ""},
        {"[::1]x", ""},
        {"[::g]", ""},
        {"\xe6\x94\xb6\xe9\x9b\x86.com", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UsageEndpointFor(c.server), c.url) << c.server;
}

}  // namespace
}  // namespace nelto
