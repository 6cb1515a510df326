/*
 * Implements the platform-free company rules: the date check on a device taxpayer's validity
 * period, the scan of the device's taxpayer entries, the merge of company lists, and the folder
 * identity used to visit each installation once. The merger and the folder set keep hash sets of
 * keys already seen, so each answer depends on the calls made before it on the same object.
 */
#include "worker/invoker/company_rules.h"

#include <algorithm>

#include "common/ascii.h"

namespace nelto {
namespace {

bool IsDate(std::string_view text) {
    // Only length and ASCII digits are checked, not month or day ranges: "99999999" passes and
    // compares as text.
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool TaxpayerValidOn(std::string_view yxq, std::string_view today) {
    if (yxq.empty()) return true;
    if (yxq.size() != 16 || !IsDate(today)) return false;
    const std::string_view start = yxq.substr(0, 8);
    const std::string_view end = yxq.substr(8);
    if (!IsDate(start) || !IsDate(end)) return false;
    // Equal-length digit texts compare as their dates do.
    return start <= today && today <= end;
}

std::string MatchDeviceTaxpayer(const Json& file, const std::string& shxydm, const std::string& nsrsbh,
                                std::string_view today) {
    const Json* taxpayers = JsonFind(file, "taxpayers");
    if (!taxpayers || !taxpayers->is_array()) return {};
    for (const Json& taxpayer : *taxpayers) {
        if (!taxpayer.is_object()) continue;
        if (!TaxpayerValidOn(JsonText(taxpayer, "yxq"), today)) continue;
        const std::string id = JsonText(taxpayer, "nsrsbh");
        if (!shxydm.empty() && EqualsNoCase(shxydm, id)) return shxydm;
        if (!nsrsbh.empty() && EqualsNoCase(nsrsbh, id)) return nsrsbh;
    }
    return {};
}

std::size_t CompanyListMerger::Append(const Json& companyList) {
    if (!companyList.is_array()) return 0;
    Json& list = result_["companyList"];
    std::size_t added = 0;
    for (const Json& company : companyList) {
        // insert().second is false for a taxpayer already seen, so a later installation's copy is
        // dropped.
        if (!seen_.insert(JsonText(company, "nsrsbh")).second) continue;
        list.push_back(company);
        ++added;
    }
    return added;
}

bool VisitedFolders::FirstVisit(std::string_view folder) {
    while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
    return seen_.insert(LowerAscii(std::string(folder))).second;
}

}  // namespace nelto
