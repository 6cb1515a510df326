/*
 * Exercises the semicolon-separated key=value text format. GetKeyValue looks a key up ignoring
 * case and undoes the escapes &eq% for = and &lim% for ;. SetKeyValue escapes both key and value,
 * then either rewrites the first matching pair in place or appends a new one. The last test writes
 * with Set and reads back with Get to show that the escapes round-trip.
 */
#include "worker/device/key_value.h"

#include <gtest/gtest.h>

#include <string>

namespace nelto {
namespace {

struct GetCase {
    const char* text;
    const char* key;
    const char* value;
};

TEST(KeyValue, GetFindsTheFirstPairIgnoringCaseAndUnescapes) {
    const GetCase cases[] = {
        {"AppPath=C:&eq%x;Mode=1", "apppath", "C:=x"},
        {"AppPath=C:&eq%x;Mode=1", "MODE", "1"},
        {"a=1;b=x&lim%y;c=3", "b", "x;y"},
        {"TIME=2024;PATH=C:\\a\\;TIME=2025", "time", "2024"},  // first occurrence wins
        {"  a=1;b=2  ", "b", "2"},                              // the text is trimmed
        {"a=1;b=2", "c", ""},
        {"ab=1;b=2", "b", "2"},       // only a whole key matches
        {"xb=1", "b", ""},
        {"msg=line1\\r\\nline2", "msg", "line1\r\nline2"},
        {"msg=a\\rb\\n", "msg", "a\\rb\\n"},  // only the four-character pair is a line break
        {"k&eq%1=v", "k=1", "v"},       // the key is escaped for the search
        {"a=", "a", ""},
        {"", "a", ""},
        {"a=1", "", ""},
    };
    // Rows show that: spaces around the whole text are trimmed; a key must match a whole name (ab
    // is not b); a missing or empty key gives the empty string; only the literal four characters
    // backslash r backslash n become a CR LF pair.
    for (const auto& c : cases) {
        EXPECT_EQ(GetKeyValue(c.text, c.key), c.value) << c.text << " / " << c.key;
    }
}

struct SetCase {
    const char* text;
    const char* key;
    const char* value;
    const char* result;
};

TEST(KeyValue, SetReplacesInPlaceOrAppends) {
    const SetCase cases[] = {
        {"a=1;b=2;c=3", "b", "x;y", "a=1;b=x&lim%y;c=3"},
        {"a=1;b=2;c=3", "d", "4", "a=1;b=2;c=3;d=4"},
        {"a=1;b=2;c=3", "A", "9", "A=9;b=2;c=3"},
        {"a=1;b=2;c=3", "c", "", "a=1;b=2;c="},
        {"a=1;b;c=3", "b", "2", "a=1;b=2;c=3"},  // a bare key
        {"a=1;b", "b", "2", "a=1;b=2"},
        {"a=1;bc", "b", "2", "a=1;bc;b=2"},
        {"", "SoftName", "zareza30", "SoftName=zareza30"},
        {"  ", "k", "v=w", "k=v&eq%w"},
        {" a=1 ", "", "v", "a=1"},
        {"a=1", "k;1", "v", "a=1;k&lim%1=v"},
    };
    // Replacing keeps the caller's spelling of the key (A=9 replaces a=1), and a bare key without
    // = counts as a match. bc is no match for b, so that pair is appended. An empty key leaves the
    // trimmed text as it was.
    for (const auto& c : cases) {
        EXPECT_EQ(SetKeyValue(c.text, c.key, c.value), c.result) << c.text << " / " << c.key;
    }
    // The update registration's parameters, built from nothing.
    std::string params = SetKeyValue("", "ProductName", "");
    params = SetKeyValue(params, "nsrsbhlist", "");
    EXPECT_EQ(params, "ProductName=;nsrsbhlist=");
    // Appending after a pair with an empty value still inserts the ; separator first.
    EXPECT_EQ(SetKeyValue(params, "IsNLT", "1"), "ProductName=;nsrsbhlist=;IsNLT=1");
}

TEST(KeyValue, WhatSetWritesGetReadsBack) {
    // The values include separators, = signs and non-ASCII text. Path and PATH name the same pair,
    // and TIME must come through untouched.
    const char* values[] = {"", "C:\\KvPortal\\", "a=b;c", ";;==", "税号=9133;", "x y"};
    for (const char* value : values) {
        const std::string text = SetKeyValue("PATH=old;TIME=1", "Path", value);
        EXPECT_EQ(GetKeyValue(text, "PATH"), value) << text;
        EXPECT_EQ(GetKeyValue(text, "TIME"), "1") << text;
    }
}

}  // namespace
}  // namespace nelto
