#pragma once
// The client start: the menu table, the parameter string the client reads and its token.
// Portable: no windows.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace nelto {

// The menu path of a request's "code" ("41" excepted: it depends on the company's pay-tax model);
// empty for a code outside the table. Codes compare as whole texts ("05" is not "5").
std::string MenuPathTable(std::string_view code);
// The menu path of "41": the bank-deduction page when the company's "PayTaxModel" is "YHD".
std::string PayTaxMenuPathFor(std::string_view payTaxModel);

// "lookForPath=1;menuPath=…;appcode=…;MicroAppCode=…;framecode=…;Qysbh=…;GSDKDJBEGINTICKET=…;
// NSRSBH=…;GSDKDJEND;SDYF=…;token=…;  --disable-gpu", the optional parts left out when empty.
std::string BuildStartParameters(std::string_view menu, std::string_view taxId, std::string_view sdyf,
                                 std::string_view frameCode, std::string_view appCode, std::string_view token);

// Whether a request value may go into the parameter string: no ";" (it would end its pair and add
// another), no quote and no control character.
[[nodiscard]] bool IsStartParameterValue(std::string_view value);

// Local date and time as seconds since 1970-01-01 00:00:00, minus 8 hours, to the nearest second
// (a half second goes to the even neighbour).
std::int64_t StartTokenSeconds(int year, int month, int day, int hour, int minute, int second, int millisecond);
// The token's plain text: "ydje=vzevc;vlg=870293;Time=<seconds>".
std::string StartTokenPlain(std::int64_t seconds);
// The token: the plain text (ANSI; it is ASCII) enciphered to upper-case hexadecimal with its
// length header.
std::string StartTokenFromPlain(std::string_view plain);

// Whether the interface library's answer lists the company: "data"."companyList", else "data" as
// a list, holds an element whose "nsrsbh" equals id exactly.
[[nodiscard]] bool CompanyListContains(std::string_view answerText, std::string_view id);

}  // namespace nelto
