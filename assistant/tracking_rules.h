#pragma once
// The usage tracking record and the machine facts in it, as texts: what the tracking library is
// handed for one user action. No windows.h here.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace nelto {

// The library's parameter buffer: at least this many bytes.
constexpr std::size_t kTrackParameterBytes = 102400;
// The user and product ids handed to the library with every record.
constexpr char kTrackProductId[] = "09250100010000";
constexpr char kTrackTheme[] = "Radu_bepo";
// The result of the library's initialisation that turns tracking off for the process.
constexpr int kTrackInitFailed = -1;
// isFinished is asked at most this many times, this many milliseconds apart, at program end.
constexpr int kTrackFinishPolls = 100;
constexpr unsigned kTrackFinishPollMs = 50;

// The facts of one record.
struct TrackFacts {
    std::string act;
    std::string time;  // "yyyymmddhhnnss"
    std::string nsrsbh;
    std::string mac;
    std::string osVer;
    std::string defaultBrowser;
    std::string kvSWJGDM;
    std::string area;
    std::string category;  // the program's file name without extension
    std::string error;     // member written only when not empty
};

// "yyyymmddhhnnss".
std::string TrackTimeText(int year, int month, int day, int hour, int minute, int second);

Json TrackRecord(const TrackFacts& facts);
// {"body": {"params": {"param": [{"value": record, "key": "Radu_vomd"}]}, "files": {"customField": []}}}
Json TrackEnvelope(const Json& record);
// "gatherData=" + the compact envelope (UTF-8; the caller converts to ANSI).
std::string GatherDataText(const Json& envelope);

// The text the library is initialised with: the first four characters of the area code.
std::string TrackInitText(const std::string& areaCode);

// One permanent hardware address: two upper-case hex digits per byte, pairs joined by "-".
std::string MacAddressText(const std::vector<std::uint8_t>& bytes);
// Sorted and comma-joined.
std::string MacListText(std::vector<std::string> addresses);

// "%d.%d.%d %d %s".
std::string OsVersionText(unsigned major, unsigned minor, unsigned build, unsigned platform,
                          const std::string& servicePack);

// The part of the http open command after its last backslash (the whole text without one).
std::string BrowserFromCommand(const std::string& command);

}  // namespace nelto
