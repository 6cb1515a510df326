#pragma once
// Personal data masked out of the texts of the support file. Portable: no windows.h.
//
// What is masked, in UTF-8 text of any kind (logs, INI files, JSON, XML, the report):
//   - identity numbers and taxpayer ids: runs of 15 to 20 letters and digits standing alone,
//     upper-case letters only (an identity number may end in "x"), at least eight of them digits;
//   - amounts: numbers with exactly two decimals ("8500.00"), not part of a version or a time;
//   - names: the values of the keys that hold a person's or a company's name (xm, cwfzr, fddbr,
//     kjywrmc, ...) in JSON ("xm":"…"), INI lines (xm=…) and XML elements (<xm>…</xm>);
//   - passwords: the values of keys that name a password (any key containing "password", "pwd",
//     "passwd", and "mm"), in the same three forms.
// Each masked value keeps only its last four characters, and only when it has more than eight;
// shorter ones (a name, a small amount) are masked whole: four kept characters of a three-character
// name would keep all of it. Passwords are always masked whole, as "******" of fixed length, so
// that neither their end nor their length is left. Masked characters become "*".
//
// The cost is linear in the text.

#include <string>
#include <string_view>

namespace nelto::check {

std::string MaskPersonalData(std::string_view text);

// The masked form of one value: its last four characters (code points) behind "*" for each
// character before them when it has more than eight, else "*" for each.
std::string MaskValue(std::string_view value);

}  // namespace nelto::check
