/*
 * Checks the JSON helpers end to end: compact writing that escapes everything outside ASCII,
 * strict parsing of one object or any value under size and depth limits, an object type that keeps
 * members in arrival order, the SipHash-based key hash, and reads that coerce a value at a dotted
 * path to an integer, a bool or text. Small builders make texts of an exact depth, size, value
 * count or member count, so each limit can be hit exactly and one past it. The file ends with the
 * rule for which client paths count as local drive paths.
 */
#include "common/json_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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
    // Blanks around one object are allowed, but "{} {}" is refused because of the text after the
    // first value, and null is no object.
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
    // With 3 levels of arrays the text is {"a":[[1]]}: the object is one level and n-1 arrays make
    // up the rest. With objects and 2 levels it is {"a":{"a":1}}. Levels must be at least 1, since
    // n - 1 is unsigned.
    const auto n = static_cast<std::size_t>(levels);
    if (objects) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "{\"a\":";
        return text + "1" + std::string(n, '}');
    }
    return "{\"a\":" + std::string(n - 1, '[') + "1" + std::string(n - 1, ']') + "}";
}

// Both shapes are accepted at kMaxJsonDepth and refused one level past it. Brackets inside a
// string add no depth.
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

// A later duplicate replaces the value but keeps the key where it first appeared, at every nesting
// level and even when an object is replaced by an array.
TEST(JsonUtil_ParseJson, DuplicateKeysKeepTheFirstPlaceAndTheLastValue) {
    struct Case { const char* text; const char* compact; };
    const Case cases[] = {
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
        {R"({"c":{"x":1},"d":0,"c":[2]})", R"({"c":[2],"d":0})"},
        {R"({"o":{"k":1,"j":2,"k":{"z":null}}})", R"({"o":{"k":{"z":null},"j":2}})"},
        {R"([{"a":1,"a":"x"},{"a":2}])", R"([{"a":"x"},{"a":2}])"},
    };
    for (const Case& c : cases) {
        const std::optional<Json> parsed = ParseJson(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(ToCompactJson(*parsed), c.compact) << c.text;
        // nlohmann's own parser into the same type gives the same value.
        EXPECT_EQ(*parsed, Json::parse(c.text)) << c.text;
    }
}

TEST(JsonUtil_Json, ObjectsKeepTheOrderMembersCameIn) {
    // Keys in an order that is neither sorted nor hash order, parsed and built.
    std::string text = "{";
    std::vector<std::string> keys;
    // 7919 shares no factor with 5000, so i*7919 % 5000 over i = 0..4999 gives each number below
    // 5000 once. The keys are unique but scrambled: i=1 gives k2919, i=2 gives k838.
    for (int i = 0; i < 5000; ++i) keys.push_back("k" + std::to_string((i * 7919) % 5000));
    for (const std::string& key : keys) {
        // text.size() > 1 is false only while text is still "{", so only the first member has no
        // comma.
        text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + std::to_string(key.size());
    }
    text += "}";
    const std::optional<Json> parsed = ParseJsonObject(text);
    ASSERT_TRUE(parsed);
    Json built = Json::object();
    for (const std::string& key : keys) built[key] = key.size();
    std::vector<std::string> seen;
    for (const auto& [key, value] : parsed->items()) seen.push_back(key);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(*parsed, built);
    // The object built from the same keys in the same order writes back exactly the parsed text,
    // so writing also keeps arrival order.
    EXPECT_EQ(ToCompactJson(built), text);
    // Erasing keeps the order of the others; a key added again goes to the end.
    built.erase(keys[0]);
    built.erase(keys[2500]);
    built[keys[0]] = 0;
    seen.clear();
    for (const auto& [key, value] : built.items()) seen.push_back(key);
    std::vector<std::string> want(keys.begin() + 1, keys.end());
    // With keys[0] gone, keys[2500] sits at index 2499 of want.
    want.erase(want.begin() + 2499);
    want.push_back(keys[0]);
    EXPECT_EQ(seen, want);
    // Look-ups by any kind of text, and objects compare member by member in order.
    EXPECT_TRUE(built.contains(std::string_view("k1")));
    EXPECT_EQ(built.count("k2"), 1u);
    // The same members in another order are unequal, because comparison goes in member order.
    EXPECT_NE(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"));
}

TEST(JsonUtil_JsonKeyHash, SipHashOfTheReferenceAndOneHashForEveryKindOfText) {
    // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
    std::string message;
    // The message is the bytes 0 to 14.
    for (char c = 0; c < 15; ++c) message += c;
    EXPECT_EQ(SipHash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, 2, 4), 0xa129ca6149be45e5ULL);
    // Without the round counts, the result differs from the 2-4 vector, so the default rounds are
    // not 2 and 4.
    EXPECT_NE(SipHash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message), 0xa129ca6149be45e5ULL);
    // Every length up to two words: the last partial word and the length both count.
    std::vector<std::uint64_t> hashes;
    // The 17 all-zero texts of lengths 0 to 16 differ only in length, and all 17 hashes must be
    // distinct.
    for (std::size_t n = 0; n <= 16; ++n) hashes.push_back(SipHash(1, 2, std::string(n, '\0')));
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
    // The same key must hash the same as a string, a string_view and a C string, so look-ups by
    // any of them find the same member. A change of letter case must change the hash.
    const JsonKeyHash hash;
    const std::string key = "identificationNo";
    EXPECT_EQ(hash(key), hash(std::string_view(key)));
    EXPECT_EQ(hash(key), hash(key.c_str()));
    EXPECT_NE(hash(key), hash("identificationNO"));
}

// A text of the given size: {} and then blanks.
std::string PaddedObject(std::size_t size) { return "{}" + std::string(size - 2, ' '); }

// {"a":[0,0,...]} with n zeros: n + 2 values.
std::string ZerosObject(std::size_t n) {
    std::string text = "{\"a\":[";
    text.reserve(text.size() + 2 * n + 2);
    for (std::size_t i = 0; i < n; ++i) text += i ? ",0" : "0";
    return text + "]}";
}

// {"k0":0,"k1":1,...} with n members.
std::string FlatObject(std::size_t n) {
    std::string text = "{";
    // 16 bytes per member is only a reserve estimate; the text grows past it if needed.
    text.reserve(16 * n + 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

TEST(JsonUtil_ParseJson, EachLimitHoldsAtItsBoundAndRefusesOnePast) {
    // Small bounds, so that every case is small: the same code checks the real ones.
    const JsonLimits small{3, 2, 6, 4, 40};
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        {"depth at the bound", R"({"a":[{}]})", true},
        {"depth one past", R"({"a":[{"b":[]}]})", false},
        {"members at the bound", R"({"a":1,"b":2})", true},
        {"members one past", R"({"a":1,"b":2,"c":3})", false},
        {"a key given again is no new member", R"({"a":1,"b":2,"a":3})", true},
        {"values at the bound", "[1,2,3,4,5]", true},
        {"values one past", "[1,2,3,4,5,6]", false},
        {"containers are values too", "[[],[],[],[],[],[]]", false},
        {"string at the bound", R"(["abcd"])", true},
        {"string one past", R"(["abcde"])", false},
        {"string bytes as UTF-8", "[\"\\u4e2d\\u6587\"]", false},
        {"key at the bound", R"({"abcd":1})", true},
        {"key one past", R"({"abcde":1})", false},
        {"text at the bound", PaddedObject(40), true},
        {"text one past", PaddedObject(41), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseJson(c.text, small).has_value(), c.accepted) << c.name;
}

TEST(JsonUtil_ParseJson, TheLimitsInForceHoldAtTheirBounds) {
    // ZerosObject(n) holds n + 2 values, so l.values - 2 zeros reach the bound exactly and one
    // more zero passes it.
    const JsonLimits& l = kJsonLimits;
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        {"text at the bound", PaddedObject(l.textBytes), true},
        {"text one past", PaddedObject(l.textBytes + 1), false},
        {"string at the bound", "{\"a\":\"" + std::string(l.stringBytes, 'x') + "\"}", true},
        {"string one past", "{\"a\":\"" + std::string(l.stringBytes + 1, 'x') + "\"}", false},
        {"key one past", "{\"" + std::string(l.stringBytes + 1, 'x') + "\":1}", false},
        {"values at the bound", ZerosObject(l.values - 2), true},
        {"values one past", ZerosObject(l.values - 1), false},
        {"members at the bound", FlatObject(l.membersPerObject), true},
        {"members one past", FlatObject(l.membersPerObject + 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseJsonObject(c.text).has_value(), c.accepted) << c.name;
}

TEST(JsonUtil_ParseJson, AFlatObjectOfAMillionMembersParsesWhole) {
    // Accepting a million members also requires membersPerObject to be at least 1000000. The first
    // and last keys show that order holds at this size.
    const std::optional<Json> parsed = ParseJsonObject(FlatObject(1000000));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1000000u);
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ((*parsed)["k999999"], 999999);
    EXPECT_EQ(std::prev(parsed->end()).key(), "k999999");
}

// A top-level value of any kind is accepted. Refused: empty text, unclosed input, a second value,
// a missing value, a trailing comma, a lone surrogate escape, a byte that is no valid UTF-8, and
// comments.
TEST(JsonUtil_ParseJson, AnyValueAndNothingElse) {
    struct Case { const char* text; const char* compact; };
    const Case cases[] = {
        {"1", "1"}, {" [1,\"a\"] ", "[1,\"a\"]"}, {"null", "null"}, {"\"x\"", "\"x\""}, {"{}", "{}"},
        {"", nullptr}, {"[", nullptr}, {"1 2", nullptr}, {"{\"a\":}", nullptr}, {"[1,]", nullptr},
        {"\"\\ud800\"", nullptr}, {"\"\xff\"", nullptr}, {"[1]/*c*/", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<Json> parsed = ParseJson(c.text);
        EXPECT_EQ(parsed.has_value(), c.compact != nullptr) << c.text;
        if (parsed && c.compact) {
            EXPECT_EQ(ToCompactJson(*parsed), c.compact) << c.text;
        }
    }
}

// JsonInt reads numeric text, truncates 2.9 to 2, reads true as 1, and gives 0 for other text,
// empty text, null and missing paths. JsonBool takes any non-empty string as true, including
// "false", and zero as false. JsonText gives "" on null, missing paths and paths through a
// non-object. It writes numbers and bools as text and containers as compact JSON.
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
    // AppendJsonText appends what JsonText reads, for every shape and for missing paths.
    for (const char* path : {"rezaPath.path", "flat.path", "funcId", "f", "t", "nul", "rezaPath", "text", "empty",
                             "missing", "rezaPath.missing"}) {
        std::string out = "prefix";
        AppendJsonText(out, p, path);
        EXPECT_EQ(out, "prefix" + JsonText(p, path)) << path;
    }
}

}  // namespace
}  // namespace nelto

#include "common/client_path.h"

namespace nelto {
namespace {

// Only a letter, a colon and then a slash or backslash pass, in either letter case. Refused:
// empty, drive-relative, relative, parent-relative, UNC, device and long-path prefixes, a rooted
// path without a drive, and a digit as the drive letter.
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
