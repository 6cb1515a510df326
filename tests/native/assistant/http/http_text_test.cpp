/*
 * Checks the text helpers used for HTTP download progress: EncodeURI escaping, the speed and
 * time-left texts, and the byte layout of THttpDownloadInfo. It also checks TransferMeter, which
 * turns timed reads into a speed, a time left and byte counts. The meter is driven by calling
 * BeforeRead and then Received for each read, and its values are checked after every read.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "assistant/http/download_info.h"
#include "assistant/http/http_text.h"
#include "assistant/http/transfer_meter.h"

namespace nelto {
namespace {

TEST(HttpText, EncodeURIWritesOnlyCharactersAboveU0080AsUtf8Bytes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"http://h/a b?x=1&y=#f", "http://h/a b?x=1&y=#f"},  // ASCII, blanks and reserved stay
        {"http://h/下载/文件.exe", "http://h/%e4%b8%8b%e8%bd%bd/%e6%96%87%e4%bb%b6.exe"},
        {"\xC2\x80", "\xC2\x80"},        // U+0080 is not above 128
        {"\xC2\x81", "%c2%81"},          // U+0081 is
        {"a\xF0\x9F\x98\x80z", "a%f0%9f%98%80z"},  // a surrogate pair is one character
        {"%41", "%41"},                  // nothing decoded, nothing escaped twice
        {"\xFF", "%ef%bf%bd"},           // invalid UTF-8 reads as U+FFFD
    };
    // Only code points above U+0080 become lower-case %xx escapes of their UTF-8 bytes. ASCII,
    // blanks, reserved characters and existing escapes pass unchanged, and an invalid byte is
    // first read as U+FFFD.
    for (const auto& c : cases) EXPECT_EQ(EncodeURI(c.in), c.out) << c.in;
}

TEST(HttpText, SpeedAndRemainingTime) {
    const struct {
        double bytes;
        const char* text;
    } speeds[] = {{-1, "--"}, {0, "0.00B/s"}, {1024, "1024.00B/s"}, {1025, "1.00KB/s"}, {1536, "1.50KB/s"},
                  {1048576, "1024.00KB/s"}, {3.5 * 1024 * 1024 * 1024, "3.50GB/s"},
                  {2305843009213693952.0, "2048.00PB/s"}};
    // Up to 1024 the unit stays B, so 1024 prints "1024.00B/s" and 1025 prints "1.00KB/s". Each
    // unit is 1024 of the one before, up to PB, and a negative value prints "--".
    for (const auto& s : speeds) EXPECT_EQ(BytesUnitStr(s.bytes), s.text) << s.bytes;

    const struct {
        std::int64_t ms;
        const char* text;
    } times[] = {{-1, "--:--:--"},        {0, "00:00:00"},         {999, "00:00:00"},
                 {3725000, "01:02:05"},   {86399999, "23:59:59"},  {86400000, "1天 "},
                 {90000000, "1天 "},      {86400000LL * 999, "999天 "}, {86400000LL * 1000, "大于999天..."}};
    // Below a day the text is hh:mm:ss with the milliseconds cut off, so 999 gives 00:00:00. From
    // one full day only the day count shows, up to 999 days, and beyond that a fixed text.
    for (const auto& t : times) EXPECT_EQ(TimeUnitStr(t.ms), t.text) << t.ms;
}

TEST(HttpText, ProgressRecordLayout) {
    // The offsets callers read, for this build's pointer size.
    const std::size_t p = sizeof(void*);
    // The fields are packed with no alignment padding: Param sits at 18, and every later field
    // moves by 2 * sizeof(void*), so the record is 80 bytes on 32-bit builds and 88 on 64-bit
    // builds.
    EXPECT_EQ(offsetof(THttpDownloadInfo, WorkCount), 2u);
    EXPECT_EQ(offsetof(THttpDownloadInfo, Param), 18u);
    EXPECT_EQ(offsetof(THttpDownloadInfo, LeftTime), 18u + 2 * p);
    EXPECT_EQ(offsetof(THttpDownloadInfo, Speed), 43u + 2 * p);
    EXPECT_EQ(offsetof(THttpDownloadInfo, Result), 68u + 2 * p);
    EXPECT_EQ(sizeof(THttpDownloadInfo), p == 4 ? 80u : 88u);

    THttpDownloadInfo info;
    info.SpeedStr.Assign("12345678901234567890");
    // SpeedStr keeps at most 16 characters; a longer text is cut, not refused.
    EXPECT_EQ(info.SpeedStr.View(), "1234567890123456");
    info.LeftTimeStr.Assign(TimeUnitStr(90000000));
    EXPECT_EQ(info.LeftTimeStr.View(), "1天 ");
}

}  // namespace
}  // namespace nelto

namespace nelto {
namespace {

TEST(TransferMeter, WindowsOfOneSecondGiveSpeedAndTimeLeft) {
    struct Read {
        std::uint32_t before;  // tick of BeforeRead
        std::uint32_t bytes;
        std::uint32_t after;   // tick of Received
        bool notify;
        std::int64_t speed, left;
    };
    const struct {
        const char* name;
        std::uint32_t length, start;
        std::vector<Read> reads;
    } cases[] = {
        {"a window of one second, notifications after half of it",
         10000, 0,
         {{1000, 1000, 1400, false, 0, 0},
          {1400, 1000, 1600, true, 0, 0},
          {1600, 1000, 2000, true, 3000, 2333},  // 7000 left at 3000 per 1000 ms
          {2000, 500, 2100, false, 3000, 2333},  // a new window
          {2100, 500, 3100, true, 909, 6600}}},  // 1000 B over 1100 ms; 6000 left
        {"unknown length", 0, 0, {{0, 4096, 1000, true, 4096, -1}}},
        {"length already exceeded", 1000, 0, {{0, 1500, 1200, true, 1250, -1}}},
        {"resumed: the bytes present count", 1000, 300, {{0, 350, 1000, true, 350, 1000}}},
        {"the tick counter wraps", 5000, 0, {{0xFFFFFF00u, 2000, 0x2E8u, true, 2000, 1500}}},
        {"halves round to even", 100, 0, {{0, 3, 2000, true, 2, 64667}, {2000, 5, 4000, true, 2, 36800}}},
    };
    // The speed is bytes * 1000 / elapsed ms over a window of at least 1000 ms, rounded half to
    // even. In the first case, 3000 bytes from 1000 to 2000 give 3000, and 7000 left gives 2333. A
    // wrapped tick counts 0x100 + 0x2E8 = 1000 ms. In the last case, 3 bytes in 2000 ms is 1.5 and
    // rounds to 2, while time left uses the unrounded 1.5: 97 / 1.5 s = 64667.
    for (const auto& c : cases) {
        TransferMeter meter(c.length, c.start);
        std::uint64_t received = 0;
        for (const Read& r : c.reads) {
            meter.BeforeRead(r.before);
            EXPECT_EQ(meter.Received(r.bytes, r.after), r.notify) << c.name << " at " << r.after;
            received += r.bytes;
            EXPECT_EQ(meter.Speed(), r.speed) << c.name << " at " << r.after;
            EXPECT_EQ(meter.LeftTime(), r.left) << c.name << " at " << r.after;
        }
        EXPECT_EQ(meter.TransferredBytes(), received) << c.name;
        // WorkCount adds the resumed start to the bytes read here, while TransferredBytes counts
        // only the bytes read here.
        EXPECT_EQ(meter.WorkCount(), c.start + received) << c.name;
    }
}

}  // namespace
}  // namespace nelto
