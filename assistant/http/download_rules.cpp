/*
 * Decisions a download makes without the system: formatting the server's time for the
 * configuration file and for If-Range, strict parsing of lengths and Content-Range, the size
 * limit, and the checks that decide whether a partial file continues, restarts or is done.
 * IsValidPartialDownload compares the saved record against the server's answer, ClassifyPartial
 * then sets the starting point, CheckRangeAnswer judges the server's reply, and IsUpToDate decides
 * whether the target can stay.
 */
#include "assistant/http/download_rules.h"

#include "assistant/log_rules.h"
#include "common/ascii.h"
#include "common/format.h"

namespace nelto {
namespace {

}  // namespace

std::string FormatLastModified(const HttpDateTime& t) {
    if (t.IsZero()) return {};
    return FormatText("%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

std::string FormatHttpDate(const HttpDateTime& t) {
    if (t.IsZero() || t.Month < 1 || t.Month > 12) return {};
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // kDays begins at Thursday, so day number 0 is taken as a Thursday. The remainder is negative
    // for earlier days and is corrected, so -1 gives 6, Wednesday.
    long long weekday = DayNumber({t.Year, t.Month, t.Day}) % 7;
    if (weekday < 0) weekday += 7;
    return FormatText("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], t.Day, kMonths[t.Month - 1], t.Year,
                      t.Hour, t.Minute, t.Second);
}

// At most 20 digits, the width of the largest 64-bit value. The check before each step rejects
// overflow, so "18446744073709551616" gives nothing.
std::optional<std::uint64_t> ParseLength(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "bytes 400-999/1000" gives 400, 999 and a total of 1000. A total of "*" leaves the total
// unknown, and a stated total must exceed the last byte.
std::optional<ContentRange> ParseContentRange(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() < 6 || !EqualsNoCase(text.substr(0, 6), "bytes ")) return std::nullopt;
    text = TrimBlanks(text.substr(6));
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = ParseLength(text.substr(0, dash));
    const auto last = ParseLength(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.Total = ParseLength(total);
        if (!range.Total || *range.Total <= *last) return std::nullopt;
    }
    return range;
}

// A negative limit turns away every nonzero size; 0 is never over any limit.
bool ExceedsLimit(std::uint64_t size, std::int64_t limit) {
    return limit < 0 ? size > 0 : size > static_cast<std::uint64_t>(limit);
}

bool IsStrongETag(std::string_view etag) {
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

std::string IfRangeValidator(std::string_view etag, const HttpDateTime& lastModified) {
    if (IsStrongETag(etag)) return std::string(etag);
    return FormatHttpDate(lastModified);
}

// Both a stated length and at least one validator are required, so the range request can be
// conditional. The entity tags must match even when both are empty.
bool IsValidPartialDownload(const SavedDownloadInfo& saved, const ServerFileInfo& server) {
    if (!saved.Exists || server.ContentLen == 0) return false;
    if (server.LastModified.IsZero() && !IsStrongETag(server.ETag)) return false;
    if (saved.ContentLen != std::to_string(server.ContentLen)) return false;
    if (!server.LastModified.IsZero() && saved.LastModified != FormatLastModified(server.LastModified)) return false;
    return saved.ETag == server.ETag;
}

// A partial file of 0 bytes, or one longer than the stated length, restarts; only a size strictly
// between 0 and the length continues.
PartialState ClassifyPartial(std::uint64_t partialSize, std::uint64_t contentLen) {
    if (partialSize == contentLen) return PartialState::Complete;
    return partialSize > 0 && partialSize < contentLen ? PartialState::Continue : PartialState::Restart;
}

RangeAnswer CheckRangeAnswer(unsigned status, std::string_view contentRange, std::uint64_t startSize,
                             std::uint64_t contentLen) {
    if (status == 200) return RangeAnswer::Restart;
    if (status != 206) return RangeAnswer::Reject;
    const auto range = ParseContentRange(contentRange);
    if (!range || range->First != startSize) return RangeAnswer::Reject;
    // A differing total is rejected only when both the total and the length are known.
    if (range->Total && contentLen != 0 && *range->Total != contentLen) return RangeAnswer::Reject;
    return RangeAnswer::Append;
}

// Without a stated Last-Modified time the target is never up to date, so it is fetched again.
bool IsUpToDate(bool exists, std::uint64_t fileSize, const HttpDateTime& fileTime, const ServerFileInfo& server) {
    return exists && !server.LastModified.IsZero() && fileSize == server.ContentLen && fileTime == server.LastModified;
}

}  // namespace nelto
