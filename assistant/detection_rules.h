#pragma once
// Which of the maker's tax clients run, as rules without the system: the product codes, the
// region code of "version.ini", the per-region switches of the area configuration file, the
// withholding client's command-line markers and the table the floating button is built from at
// every tick. Portable: no windows.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"

namespace nelto {

// Product codes of the clients reported with the channels.
inline constexpr char const_reza_pid[] = "03210100020000";
inline constexpr char const_2019reza_pid[] = "22660100010000";
inline constexpr char const_nbwd_Pid[] = "22620100010000";
inline constexpr char const_qvsb_pid[] = "22500100010000";
// Installed products looked up in the registry: the tax service centre application and the
// older assistant.
inline constexpr char kRimtalPid[] = "22510100010000";
inline constexpr char kQanuPid[] = "09730100030000";
inline constexpr char kRimtalExe[] = "rimtal.exe";
inline constexpr char kQanuExe[] = "qanu.exe";

// Channels, in the order of the table.
inline constexpr char kRezaChannel[] = "33";
inline constexpr char kNbwdChannel[] = "32";
inline constexpr char kQvsbChannel[] = "34";

// The clients' info files below the system drive root, and the programs behind them.
inline constexpr char kRezaInfoIni[] = "Tarvesk\\Common\\dkdjinfo.ini";
inline constexpr char kNbwdInfoIni[] = "Tarvesk\\Common\\qvnbwdinfo.ini";
inline constexpr char kQvsbInfoIni[] = "Tarvesk\\Common\\qvsbinfo.ini";
inline constexpr char kInfoSection[] = "info";
inline constexpr char kRezaExe[] = "DeZazevozor.exe";
inline constexpr char kNbwdExe[] = "AppFrameMain.exe";
inline constexpr char kQvsbExe[] = "DeZazevozor.exe";

// The withholding client started by the maker's programs carries both markers on its command line.
inline constexpr char kRezaCmdBegin[] = "GSDKDJBEGIN";
inline constexpr char kRezaCmdEnd[] = "GSDKDJEND";

// The region file beside the program: [area] code.
inline constexpr char kAreaIniName[] = "version.ini";
inline constexpr char kAreaSection[] = "area";
inline constexpr char kAreaKey[] = "code";
inline constexpr char kDefaultAreaCode[] = "130000";

// The area configuration is read up to this size; a larger file counts as not parsable.
inline constexpr std::size_t kMaxAreaConfigBytes = 1u << 20;

// The 6-digit area code of the [area] code value: empty gives "130000"; otherwise padded on the
// right with "0" to 6 characters and cut to the first 6.
std::string AreaCodeFromValue(std::string_view code);

// The first n characters (not bytes) of a UTF-8 text; all of it when shorter.
std::string_view Utf8Prefix(std::string_view text, std::size_t n);

// The area file's text as a JSON value; nothing when it does not parse, exceeds maxBytes or goes
// beyond kJsonLimits.
std::optional<Json> ParseAreaConfig(std::string_view text, std::size_t maxBytes = kMaxAreaConfigBytes);

// Whether an area configuration text is one the probes read: a JSON object within the reader's
// limit. A downloaded area configuration replaces the last good one only then.
bool IsAreaConfig(std::string_view text);

// The "pid" value of an info file as an integer: decimal digits with an optional sign, blanks
// around them allowed; 0 for anything else or a value outside the 32-bit integers.
int InfoPidFromText(std::string_view text);

// Per-region switches of the third client.
struct TAreaSoftInf {
    bool publish = false;
    bool bought = false;
    bool operator==(const TAreaSoftInf& other) const { return publish == other.publish && bought == other.bought; }
};

// The switches of an area: the member named by its first 4 characters or, when there is none, the
// province member (first 2 characters + "00"); its object "sbClient" with the Booleans "publish"
// and "bought". The 4-character member wins even without "sbClient" (then both are false). A
// missing member, or one that is not a Boolean, reads as false; so does everything when config is
// null or not an object.
TAreaSoftInf AreaSwitches(const Json* config, std::string_view area);

// Both markers anywhere in the command line, case as written.
bool HasRezaMarkers(std::string_view cmdLine);

// How often the tick searches the command lines for the withholding client (a walk of the whole
// process list, by far the costliest step of an idle tick): at every tick while the last search
// found it, otherwise at every kIdleEvery-th tick, starting with the first. The info file is read
// at every tick; only a client that has none is seen up to kIdleEvery - 1 ticks later.
class CommandLineSearchPace {
public:
    static constexpr int kIdleEvery = 5;

    // Whether this tick searches; asked once per tick that needs the search (the info file did
    // not name the client).
    bool Due() {
        if (found_ || waited_ >= kIdleEvery - 1) {
            waited_ = 0;
            return true;
        }
        ++waited_;
        return false;
    }
    // What the search of this tick found.
    void Searched(bool found) { found_ = found; }

private:
    bool found_ = false;
    int waited_ = kIdleEvery - 1;
};

// Whether the version text of the withholding client names the 2019 edition ("2019", any case).
bool IsRezaVersion2019(std::string_view version);

// What the probes of one tick found.
struct DetectionInput {
    bool rezaFound = false;
    std::string rezaVersion;  // from the info file only
    bool nbwdRunning = false;
    bool qvsbRunning = false;
    TAreaSoftInf qvsbArea;  // the area's switches, looked at only when qvsbRunning
};

// What the button shows: channels and product codes, comma-separated in the same order, and
// whether it is visible.
struct ClientDetection {
    std::string Fchannel;
    std::string FCurPid;
    bool shown = false;
};

// The table of the tick: the withholding client (33), the second client (32), then the third
// (34) when either no other client was found and the area has bought it, or another was found and
// the area has published it.
ClientDetection DetectionTable(const DetectionInput& input);

}  // namespace nelto
