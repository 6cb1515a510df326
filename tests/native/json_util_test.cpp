#include "common/json_util.h"

#include <gtest/gtest.h>

namespace nelto {
namespace {

TEST(JsonUtil, CompactTextEscapesEverythingOutsideAscii) {
    const Json value = Json::parse(R"({"a": "中文", "b": [1, 2], "c": {"d": true}})");
    EXPECT_EQ(ToCompactJson(value), R"({"a":"\u4e2d\u6587","b":[1,2],"c":{"d":true}})");
    // Key order is kept as it came.
    EXPECT_EQ(ToCompactJson(Json::parse(R"({"z":1,"a":2})")), R"({"z":1,"a":2})");
}

TEST(JsonUtil, ParseJsonObjectAcceptsObjectsOnly) {
    EXPECT_TRUE(ParseJsonObject("{}"));
    EXPECT_TRUE(ParseJsonObject(" {\"a\":1} \r\n"));
    for (const char* bad : {"", "[]", "1", "\"x\"", "{", "null", "{} {}"}) {
        EXPECT_FALSE(ParseJsonObject(bad)) << bad;
    }
    // A NUL byte is nowhere valid JSON; the parser would take it for the end of the text and
    // answer the object before it, whatever follows (found by fuzzing).
    using namespace std::string_literals;
    for (const std::string& bad : {"{\"funcId\":9}\0{\"funcId\":20}"s, "{\"a\":1}\0"s, "{\"a\":\"x\0y\"}"s}) {
        EXPECT_FALSE(ParseJsonObject(bad)) << bad.size();
    }
}

// An object nested `levels` deep: {"a":[[...1...]]} with arrays inside, or {"a":{"a":...1}} with
// objects only.
std::string NestedObject(int levels, bool objects = false) {
    const auto n = static_cast<std::size_t>(levels);
    if (objects) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "{\"a\":";
        return text + "1" + std::string(n, '}');
    }
    return "{\"a\":" + std::string(n - 1, '[') + "1" + std::string(n - 1, ']') + "}";
}

TEST(JsonUtil_JsonNestingDepth, CountsBracketsOutsideStrings) {
    struct Case { std::string text; int depth; };
    const Case cases[] = {
        {"", 0},
        {"42", 0},
        {"{}", 1},
        {"[[],[[]]]", 3},
        {R"({"a":[{"b":1}]})", 3},
        {R"({"a":"[[[[{{{{"})", 1},
        {R"({"a":"\"[[[","b":[1]})", 2},   // an escaped quote does not end the string
        {R"({"a":"\\","b":[[1]]})", 3},   // an escaped backslash does not escape the quote
        {"]]]][[", 2},                       // stray closers never count below zero
        {"[[[[\"", 4},                       // unterminated text still counts what came before
    };
    for (const Case& c : cases) EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text;
    // Past the limit the scan stops early and says so.
    EXPECT_EQ(JsonNestingDepth(std::string(100, '['), 10), 11);
}

TEST(JsonUtil_ParseJsonObject, RefusesNestingDeeperThanTheLimit) {
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        {"arrays at the limit", NestedObject(kMaxJsonDepth), true},
        {"arrays one past", NestedObject(kMaxJsonDepth + 1), false},
        {"objects at the limit", NestedObject(kMaxJsonDepth, true), true},
        {"objects one past", NestedObject(kMaxJsonDepth + 1, true), false},
        {"100 000 arrays", NestedObject(100000), false},
        {"100 000 objects", NestedObject(100000, true), false},
        {"100 000 open, never closed", "{\"a\":" + std::string(100000, '['), false},
        {"100 000 brackets inside a string", "{\"a\":\"" + std::string(100000, '[') + "\"}", true},
    };
    for (const Case& c : cases) {
        const std::optional<Json> parsed = ParseJsonObject(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        // What is accepted can be written back: that is where depth would overflow the stack.
        if (parsed) {
            EXPECT_FALSE(ToCompactJson(*parsed).empty()) << c.name;
        }
    }
}

TEST(JsonUtil, CoercedReads) {
    const Json p = Json::parse(R"({
        "timeOut": "60000", "funcId": 20, "neg": -1, "f": 2.9, "text": "abc", "empty": "",
        "t": true, "falseText": "false", "zero": 0, "rezaPath": {"path": "C:\\KvPortal\\"},
        "flat": "x", "nul": null})");
    struct IntCase { const char* path; std::int64_t want; };
    for (const IntCase& c : {IntCase{"timeOut", 60000}, {"funcId", 20}, {"neg", -1}, {"f", 2}, {"text", 0},
                             {"empty", 0}, {"t", 1}, {"missing", 0}, {"nul", 0}}) {
        EXPECT_EQ(JsonInt(p, c.path), c.want) << c.path;
    }
    struct BoolCase { const char* path; bool want; };
    for (const BoolCase& c : {BoolCase{"t", true}, {"falseText", true}, {"empty", false}, {"zero", false},
                              {"funcId", true}, {"missing", false}, {"nul", false}}) {
        EXPECT_EQ(JsonBool(p, c.path), c.want) << c.path;
    }
    EXPECT_EQ(JsonText(p, "rezaPath.path"), "C:\\KvPortal\\");
    EXPECT_EQ(JsonText(p, "flat.path"), "");
    EXPECT_EQ(JsonText(p, "funcId"), "20");
    EXPECT_EQ(JsonText(p, "t"), "true");
    EXPECT_EQ(JsonText(p, "nul"), "");
    EXPECT_EQ(JsonText(p, "rezaPath"), R"({"path":"C:\\KvPortal\\"})");
}

}  // namespace
}  // namespace nelto

#include "common/client_path.h"

namespace nelto {
namespace {

TEST(ClientPath, OnlyLocalAbsoluteDrivePathsPass) {
    struct Case { const char* path; bool ok; };
    const Case cases[] = {
        {"C:\\Program Files\\Tarvesk\\KvPortal\\", true}, {"d:/KvPortal/", true}, {"Z:\\", true},
        {"", false}, {"C:", false}, {"C:KvPortal\\", false}, {"KvPortal\\", false}, {"..\\KvPortal\\", false},
        {"\\\\server\\share\\KvPortal\\", false}, {"//server/share/", false}, {"\\\\?\\C:\\KvPortal\\", false},
        {"\\\\.\\C:\\KvPortal\\", false}, {"\\KvPortal\\", false}, {"1:\\x\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLocalDrivePath(c.path), c.ok) << c.path;
}

}  // namespace
}  // namespace nelto
