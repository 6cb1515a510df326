#pragma once
// Texts of the assistant's HTTP client: the address as it goes on the wire, and the speed and
// remaining time shown while a file downloads. Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace nelto {

// The address with every character above U+0080 written as the "%xx" (lower-case hex) of its
// UTF-8 bytes; everything else, U+0080 itself, blanks and reserved characters included, stays as
// it is. Characters are those of the UTF-16 form, so a pair of surrogates is one character and an
// unpaired one becomes U+FFFD.
std::string EncodeURI(std::string_view utf8);

// A speed in bytes per second: "--" when negative; otherwise the value divided by 1024 while it
// is greater than 1024 (at most five times: B, KB, MB, GB, TB, PB), as "%.2f" followed by the unit
// and "/s". 1024 stays "1024.00B/s"; 1536 is "1.50KB/s".
std::string BytesUnitStr(double bytesPerSecond);

// A remaining time in milliseconds: "--:--:--" when negative; "大于999天..." from 1000 days on;
// the day count followed by "天 " from one day on; otherwise "hh:mm:ss" (3725000 is "01:02:05").
std::string TimeUnitStr(std::int64_t milliseconds);

}  // namespace nelto
