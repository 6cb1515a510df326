#pragma once
// The twelve web actions of TQvNeltoAction in declaration order: the one table the action methods
// and the host's routing description ("nelto/rezaManager/" + name) are made from.
// Portable: no windows.h.

#include <cstdint>

// X(name, service number, whether the enter line carries the parameters). Salary rows are large
// and personal: syncSalaryData logs its enter line without them.
#define NELTO_ACTIONS(X)                              \
    X(loginREZA, 0, true)                             \
    X(getDeclareStateInfo, 1, true)                   \
    X(getPersonInfos, 2, true)                        \
    X(checkPersonInfos, 3, true)                      \
    X(savePersonInfos, 4, true)                       \
    X(syncSalaryData, 5, false)                       \
    X(startRezaSoft, 6, true)                         \
    X(getKJSDSBGBInfos, 7, true)                      \
    X(callREZAFunc, ::nelto::kServiceFromFuncId, true) \
    X(existCompany, 8, true)                          \
    X(getCompanyInfos, 9, true)                       \
    X(updatePersonInfos, 11, true)

namespace nelto {

// The service number is the request's "funcId".
inline constexpr std::int64_t kServiceFromFuncId = -1;

// The controller the actions live under.
inline constexpr wchar_t kActionHost[] = L"nelto";
inline constexpr wchar_t kActionPath[] = L"/rezaManager";
// The actions' address as the usage record and the support check name it.
inline constexpr char kAddressPrefix[] = "nelto/rezaManager/";

struct NeltoActionInfo {
    const char* name;
    std::int64_t serviceNumber;
};

#define NELTO_ACTION_INFO(name, number, logParams) {#name, number},
inline constexpr NeltoActionInfo kNeltoActions[] = {NELTO_ACTIONS(NELTO_ACTION_INFO)};
#undef NELTO_ACTION_INFO

}  // namespace nelto
