#pragma once
// The texts of the assistant's two autostart registrations. Portable: no windows.h.

#include <cstddef>
#include <string>
#include <string_view>

namespace nelto {

// HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run, value "Qanu_vomd".
inline constexpr char kRunValueName[] = "Qanu_vomd";
// The service host's entry, and how often it looks at it.
inline constexpr char kServiceId[] = "Tarvesk_Qanu_vomd";
inline constexpr int kServiceEventPlan = 30;
// The service host library reads the parameter text from a buffer of this many bytes.
inline constexpr std::size_t kServiceParameterBytes = 1024;

// The Run value's data: the program's full path in double quotes, a blank and "hide".
inline std::string RunValueText(std::string_view program) {
    return "\"" + std::string(program) + "\" hide";
}

// "SvcBin=<program>;CmdLine= hide;EventPlan=30;" (the command line with its leading blank).
inline std::string ServiceParameterText(std::string_view program) {
    return "SvcBin=" + std::string(program) + ";CmdLine= hide;EventPlan=" + std::to_string(kServiceEventPlan) + ";";
}

}  // namespace nelto
