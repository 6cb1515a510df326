#pragma once
// The decisions of a download that need no system: the texts of the server's time, the sizes and
// ranges the server states, whether a partial download may be continued and whether the target
// is already up to date. Portable: no windows.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/http/http_header.h"

namespace nelto {

// "yyyy-mm-dd hh:nn:ss" (nn: minutes), as the download configuration file keeps the server's
// Last-Modified time; "" for no time.
std::string FormatLastModified(const HttpDateTime& time);
// "Sun, 06 Nov 1994 08:49:37 GMT", the form a request header carries; "" for no time.
std::string FormatHttpDate(const HttpDateTime& time);

// A decimal length without sign, blanks or anything else, within 64 bits.
std::optional<std::uint64_t> ParseLength(std::string_view text);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") of a partial answer.
struct ContentRange {
    std::uint64_t First = 0;
    std::uint64_t Last = 0;
    std::optional<std::uint64_t> Total;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

// Whether a length is above the limit (a negative limit allows nothing but 0).
bool ExceedsLimit(std::uint64_t size, std::int64_t limit);

// A strong entity tag ("..."); a weak one (W/"...") cannot make a range request conditional.
bool IsStrongETag(std::string_view etag);
// What a range request sends in "If-Range": the strong entity tag when there is one, else the
// Last-Modified date; "" when the server gave neither.
std::string IfRangeValidator(std::string_view etag, const HttpDateTime& lastModified);

// What the server says of the file in the answer to "HEAD" (or "GET").
struct ServerFileInfo {
    std::uint64_t ContentLen = 0;     // 0: not stated
    HttpDateTime LastModified;        // zero: not stated
    std::string ETag;                 // "": not stated
};

// The values of the download configuration file (section "server"), as read.
struct SavedDownloadInfo {
    bool Exists = false;
    std::string ContentLen;    // "ContentLen", "0" when missing
    std::string LastModified;  // "LastModified"
    std::string ETag;          // "ETag"
};

// Whether a temporary file may be continued: the configuration file exists and holds this
// answer's length and validators (Last-Modified when stated; the entity tag, which must match
// whether stated or not), and the server gave a length and at least one validator, so that the
// range request can be made conditional on the same version of the file.
bool IsValidPartialDownload(const SavedDownloadInfo& saved, const ServerFileInfo& server);

// Where a valid partial download of partialSize bytes stands against the server's length.
enum class PartialState { Restart, Continue, Complete };
PartialState ClassifyPartial(std::uint64_t partialSize, std::uint64_t contentLen);

// How to take the answer to a range request from startSize on.
enum class RangeAnswer {
    Restart,  // 200: the whole file follows; the partial file is dropped
    Append,   // 206 starting exactly at startSize (and, when both are known, of the same length)
    Reject    // anything else
};
RangeAnswer CheckRangeAnswer(unsigned status, std::string_view contentRange, std::uint64_t startSize,
                             std::uint64_t contentLen);

// The target holds the server's file: it exists, has the stated length and its last-write time is
// the stated Last-Modified time (to the second).
bool IsUpToDate(bool exists, std::uint64_t fileSize, const HttpDateTime& fileTime, const ServerFileInfo& server);

}  // namespace nelto
