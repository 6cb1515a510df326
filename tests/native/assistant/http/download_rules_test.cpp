/*
 * Checks the rules a resumable HTTP download follows: date texts, 64-bit length and Content-Range
 * parsing, the limit test, the If-Range validator, whether a saved partial file matches the
 * server's version, how a range answer is taken, the up-to-date check, and how THttpHeader is
 * filled from raw response text. Each test feeds fixed inputs and compares them with expected
 * values, so the cases also serve as a table of the rules.
 */
#include <gtest/gtest.h>

#include "assistant/http/download_rules.h"
#include "assistant/http/http_header.h"

namespace nelto {
namespace {

// Shared time; FormatHttpDate must turn it into "Tue, 15 Nov 2022 ...", so the weekday comes from
// the date and is not stored.
const HttpDateTime kTime{2022, 11, 15, 8, 12, 31};

TEST(DownloadRules, TimeTexts) {
    EXPECT_EQ(FormatLastModified(kTime), "2022-11-15 08:12:31");
    // A default, all-zero time gives an empty text in both formatters, which is how "no time
    // known" is carried.
    EXPECT_EQ(FormatLastModified({}), "");
    EXPECT_EQ(FormatHttpDate(kTime), "Tue, 15 Nov 2022 08:12:31 GMT");
    EXPECT_EQ(FormatHttpDate({1994, 11, 6, 8, 49, 37}), "Sun, 06 Nov 1994 08:49:37 GMT");
    // 29 February 2000 checks the leap rule for a year divisible by 400.
    EXPECT_EQ(FormatHttpDate({2000, 2, 29, 0, 0, 0}), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate({}), "");
}

TEST(DownloadRules, LengthsAndRangesKeep64Bits) {
    EXPECT_EQ(ParseLength("0"), 0u);
    EXPECT_EQ(ParseLength("5000000000"), 5000000000u);
    EXPECT_EQ(ParseLength("18446744073709551615"), UINT64_MAX);
    // Only bare digits are accepted: no sign, no leading blank, no trailing text, no empty input,
    // and a value above UINT64_MAX is refused rather than wrapped.
    for (const char* bad : {"", "-1", " 1", "1x", "18446744073709551616", "99999999999999999999"}) {
        EXPECT_FALSE(ParseLength(bad)) << bad;
    }
    // Offsets and totals above 2^32 show that First, Last and Total keep all 64 bits.
    const auto r = ParseContentRange("bytes 4294967596-4294968295/4294968296");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->First, 4294967596u);
    EXPECT_EQ(r->Last, 4294968295u);
    EXPECT_EQ(r->Total, 4294968296u);
    const auto open = ParseContentRange("bytes 300-999/*");
    ASSERT_TRUE(open);
    // A "*" total gives a range without Total rather than a failure.
    EXPECT_FALSE(open->Total);
    for (const char* bad : {"", "bytes", "bytes 300-/1000", "bytes 5-4/10", "bytes 0-9/9", "items 0-1/2",
                            "bytes */1000", "bytes 1-2"}) {
        EXPECT_FALSE(ParseContentRange(bad)) << bad;
    }
    EXPECT_FALSE(ExceedsLimit(1000, 1000));
    EXPECT_TRUE(ExceedsLimit(1001, 1000));
    EXPECT_TRUE(ExceedsLimit(3000000000u, 0x7D000000));
    // A limit of -1 still refuses one byte and allows zero, so a negative limit does not mean "no
    // limit".
    EXPECT_TRUE(ExceedsLimit(1, -1));
    EXPECT_FALSE(ExceedsLimit(0, -1));
}

TEST(DownloadRules, RangeRequestValidator) {
    // A strong ETag becomes the If-Range validator; a weak (W/) tag or no tag falls back to the
    // HTTP date of the time, and with neither the validator is empty.
    EXPECT_EQ(IfRangeValidator("\"1000-abc\"", kTime), "\"1000-abc\"");
    EXPECT_EQ(IfRangeValidator("W/\"1000-abc\"", kTime), "Tue, 15 Nov 2022 08:12:31 GMT");
    EXPECT_EQ(IfRangeValidator("", kTime), "Tue, 15 Nov 2022 08:12:31 GMT");
    EXPECT_EQ(IfRangeValidator("", {}), "");
}

TEST(DownloadRules, PartialDownloadIsContinuedOnlyForTheSameVersion) {
    const ServerFileInfo server{1000, kTime, "\"e1\""};
    const SavedDownloadInfo match{true, "1000", "2022-11-15 08:12:31", "\"e1\""};
    const struct {
        SavedDownloadInfo saved;
        ServerFileInfo server;
        bool valid;
    } cases[] = {
        {match, server, true},
        {{false, "1000", "2022-11-15 08:12:31", "\"e1\""}, server, false},  // no configuration file
        {{true, "999", "2022-11-15 08:12:31", "\"e1\""}, server, false},    // another length
        {{true, "1000", "2022-11-15 08:12:32", "\"e1\""}, server, false},   // another time
        {{true, "1000", "2022-11-15 08:12:31", "\"e2\""}, server, false},   // another tag
        {{true, "1000", "2022-11-15 08:12:31", ""}, server, false},         // tag not saved
        {{true, "1000", "", ""}, {1000, {}, "\"e1\""}, false},              // tag now stated
        {{true, "1000", "", "\"e1\""}, {1000, {}, "\"e1\""}, true},         // tag only
        {{true, "1000", "2022-11-15 08:12:31", ""}, {1000, kTime, ""}, true},  // time only
        {{true, "1000", "", ""}, {1000, {}, ""}, false},                    // nothing to check against
        {{true, "1000", "", "W/\"e1\""}, {1000, {}, "W/\"e1\""}, false},    // weak tag only
        {{true, "0", "2022-11-15 08:12:31", ""}, {0, kTime, ""}, false},    // no length
    };
    // Each row changes one field of a matching pair. The saved length must equal a nonzero server
    // length; a saved tag must equal the server's strong tag; a tag the server states but was not
    // saved fails; with no tags the times must match; a weak tag alone, or nothing to compare,
    // fails.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(IsValidPartialDownload(cases[i].saved, cases[i].server), cases[i].valid) << i;
    }
    // Saved bytes are compared with the full length: fewer continues, equal is complete, and more
    // or zero restarts; the last case repeats this with values above 2^32.
    EXPECT_EQ(ClassifyPartial(300, 1000), PartialState::Continue);
    EXPECT_EQ(ClassifyPartial(1000, 1000), PartialState::Complete);
    EXPECT_EQ(ClassifyPartial(1200, 1000), PartialState::Restart);
    EXPECT_EQ(ClassifyPartial(0, 1000), PartialState::Restart);
    EXPECT_EQ(ClassifyPartial(4294967596u, 4294968296u), PartialState::Continue);
}

TEST(DownloadRules, AnswerToARangeRequest) {
    const struct {
        unsigned status;
        const char* range;
        std::uint64_t start, length;
        RangeAnswer answer;
    } cases[] = {
        {206, "bytes 300-999/1000", 300, 1000, RangeAnswer::Append},
        {206, "bytes 300-999/*", 300, 1000, RangeAnswer::Append},
        {200, "", 300, 1000, RangeAnswer::Restart},
        {206, "bytes 0-999/1000", 300, 1000, RangeAnswer::Reject},    // starts elsewhere
        {206, "bytes 300-1099/1100", 300, 1000, RangeAnswer::Reject},  // another length
        {206, "", 300, 1000, RangeAnswer::Reject},
        {416, "bytes */1000", 300, 1000, RangeAnswer::Reject},
    };
    // A 206 is appended only when its range starts at the requested offset and its total is
    // unknown or equals the expected length. A 200 restarts from scratch. A 206 with no range, and
    // a 416, are rejected.
    for (const auto& c : cases) EXPECT_EQ(CheckRangeAnswer(c.status, c.range, c.start, c.length), c.answer) << c.range;
}

TEST(DownloadRules, UpToDateNeedsLengthAndTime) {
    const ServerFileInfo server{1000, kTime, ""};
    // Up to date needs the file present, an equal length and an equal time; two zero times do not
    // count as equal.
    EXPECT_TRUE(IsUpToDate(true, 1000, kTime, server));
    EXPECT_FALSE(IsUpToDate(false, 1000, kTime, server));
    EXPECT_FALSE(IsUpToDate(true, 999, kTime, server));
    EXPECT_FALSE(IsUpToDate(true, 1000, {2022, 11, 15, 8, 12, 30}, server));
    EXPECT_FALSE(IsUpToDate(true, 1000, {}, {1000, {}, ""}));
}

TEST(HttpHeader, FilledFromRawResponseHeaders) {
    THttpHeader h;
    h.Add("old", "1");
    // The status line, the line without a colon and the line with an empty name are dropped.
    // Blanks and tabs around names and values are trimmed, and a bare "\n" also ends a line. The
    // earlier "old" entry is replaced, which leaves four headers.
    h.SetText("HTTP/1.1 206 Partial Content\r\nContent-Length: 700\r\n  X-Pad :\t v \r\nbroken line\r\n"
              ": no name\r\nETag: \"e1\"\nLast-Modified: Tue, 15 Nov 2022 08:12:31 GMT\r\n\r\n");
    ASSERT_EQ(h.Count(), 4);
    EXPECT_EQ(h.Name(0), "Content-Length");
    EXPECT_EQ(h.Value(0), "700");
    EXPECT_EQ(h.Name(1), "X-Pad");
    EXPECT_EQ(h.Value(1), "v");
    // Find ignores case and returns an empty text for a missing name; Name with an index out of
    // range does the same.
    EXPECT_EQ(h.Find("etag"), "\"e1\"");
    EXPECT_EQ(h.Find("missing"), "");
    EXPECT_EQ(h.Name(9), "");
    // Reading a Last-Modified header does not set LastModified; only SetLastModified does.
    EXPECT_TRUE(h.LastModified().IsZero());
    h.SetLastModified(kTime);
    EXPECT_EQ(h.LastModified(), kTime);
}

}  // namespace
}  // namespace nelto
