#include "plugin/adapter_addresses.h"

#include <string_view>

#include "common/hex.h"
#include "common/win/network_cards.h"
#include "plugin/usage_record.h"

namespace nelto {

std::string ReadAdapterMac(const std::string& service) {
    const auto address = AdapterPermanentAddress(service);
    if (!address) return {};
    return HexUpper(std::string_view(reinterpret_cast<const char*>(address->data()), address->size()));
}

std::string GetMacList(const MacSource& source) {
    const auto query = source.query ? source.query : std::function<std::string(const std::string&)>(ReadAdapterMac);
    // The 64-bit view where there is one: a 32-bit program would otherwise read a redirected copy.
    std::string list;
    for (const std::string& service : NetworkCardServices(source.root, source.subKey, KEY_WOW64_64KEY)) {
        if (query(service).empty()) continue;
        if (!list.empty()) list += '|';
        list += FormatMac(query(service));
    }
    return list;
}

}  // namespace nelto
