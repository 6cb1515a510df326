#pragma once
// Rules of the company operations that need no platform: the validity of a taxpayer entry on the
// portable device, the match of a request against the device's taxpayer file, and the merge of
// the company lists of several installations. Portable: no windows.h.

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json_util.h"

namespace nelto {

// Whether a device taxpayer entry whose "yxq" is this text takes part in a match on today
// ("yyyymmdd").
//
// "yxq" is the entry's period of validity: two dates "yyyymmdd" written one after the other, the
// first the day the validity starts, the second the day it ends, both days included. So an entry
// takes part when start <= today <= end. An entry without "yxq" (empty text) always takes part.
// A "yxq" that is not sixteen decimal digits states no period we can check: such an entry does
// not take part (a company is reported only when the device vouches for it). A period whose end
// comes before its start contains no day.
[[nodiscard]] bool TaxpayerValidOn(std::string_view yxq, std::string_view today);

// The request's id under which the device's taxpayer file lists the company, or empty when none
// does. The entries of file."taxpayers" are visited in order; for each valid one (TaxpayerValidOn)
// the credit code is tried first, then the taxpayer id, each equal to the entry's "nsrsbh"
// without regard to ASCII case. An empty request value matches nothing. The answer is the
// request's own text, not the file's. A file without an array "taxpayers" lists nobody.
[[nodiscard]] std::string MatchDeviceTaxpayer(const Json& file, const std::string& shxydm,
                                              const std::string& nsrsbh, std::string_view today);

// The company list of all installations: each installation's companies are appended in order,
// except those whose "nsrsbh" (exact text) an earlier one already gave; the first installation
// that lists a taxpayer wins. Lookups by hash, so the cost per company stays flat.
class CompanyListMerger {
public:
    // Appends the elements of companyList (an array; anything else adds nothing). Returns the
    // number appended.
    std::size_t Append(const Json& companyList);
    // {"companyList": [...]}.
    const Json& Result() const { return result_; }

private:
    Json result_ = Json{{"companyList", Json::array()}};
    std::unordered_set<std::string> seen_;
};

// The installation folders the company list has visited. The company file may name one folder
// under many keys (the installer keys an installation by the taxpayer that used it, so a client
// with a thousand companies can have a thousand keys for the same folder), and the registry may
// name one of them again. A folder met a second time can add no company: its first visit gave all
// of them, and the first installation wins per taxpayer. Visiting it once keeps the cost of the
// list proportional to the companies, not to companies times keys.
// Folders are the same when they differ only in the case of ASCII letters or in trailing
// backslashes, as Windows paths do.
class VisitedFolders {
public:
    // True the first time the folder is met.
    bool FirstVisit(std::string_view folder);

private:
    std::unordered_set<std::string> seen_;
};

}  // namespace nelto
