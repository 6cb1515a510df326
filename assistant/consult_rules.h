#pragma once
// What a click on the floating button and a link of the guidance bubble ask of the maker's
// consultation programs, as text: which program a region's click goes to, the channel record the
// click leaves for it, and the request a link leaves. Portable: no windows.h.

#include <string>
#include <string_view>

namespace nelto {

// The named events the click and the links signal.
inline constexpr char kClickEventNew[] = "WELB_VOMD_CLICK_NEW";  // the tax service centre application
inline constexpr char kClickEventZs3[] = "WELB_VOMD_CLICK_ZS3";  // the older assistant
inline constexpr char kOpenUrlEvent[] = "taxAssistant_openUrl";
inline constexpr char kOpenWorkbenchEvent[] = "taxAssistant_openWorkbench";

// The window classes of the started application: its workbench and its embedded browser.
inline constexpr wchar_t kWorkBenchClass[] = L"TfrmWorkBench";
inline constexpr wchar_t kCefWebCoreClass[] = L"TfrmCefWebCore";

// Which program a click goes to: not decided yet (the first click of the process decides), the tax
// service centre application, the older assistant.
enum class ConsultMode { Undecided, Rimtal, Qanu };

// Regions of Guangdong but Shenzhen ("44…" but not "4403…") always use the tax service centre
// application; every other region first looks for the older assistant.
bool AreaUsesRimtalOnly(std::string_view areaCode);

// The channel record of a click: {"channel":"<channel>","cpdm":"<cpdm>"} put together as it
// stands (the values are the program's own detection results), and a line break.
std::string ChannelRecord(std::string_view channel, std::string_view cpdm);

// What a link of the bubble asks: an address (starting with "http" in any case) is opened through
// "taxAssistant_openUrl" with {"url":…}; anything else is a menu of the workbench, opened through
// "taxAssistant_openWorkbench" with {"menuCode":…}. The JSON is compact, every non-ASCII
// character written as a \u escape.
struct LinkRequest {
    std::string event;
    std::string json;
    bool isUrl = false;
};
LinkRequest LinkRequestFor(const std::string& link);

}  // namespace nelto
