#pragma once
// The client's own database read through the client's database library "DBManager.dll", the way
// the client opens it (its deciphered configuration, the connection "RODUDMainCon").

#include <optional>
#include <string>

#include "common/json_util.h"

namespace nelto {

// Each entry opens the database of clientFolder (a folder its caller checked, with trailing
// backslash), runs one query operation with the request's values and closes it again. No object
// when the database does not open.
std::optional<Json> GetCompanyList(const Json& request, const std::string& clientFolder);
std::optional<Json> CheckCompanyRegistered(const Json& request, const std::string& clientFolder);
std::optional<Json> GetLastMonthByFilledInSalary(const Json& request, const std::string& clientFolder);

}  // namespace nelto
