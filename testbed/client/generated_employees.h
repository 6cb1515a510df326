#pragma once
// The employees the installer generates for a company ("generatedEmployees": N in the scenario):
// employee i, from 0 to N - 1, with its one salary row. Tests and benchmarks build their requests
// from the same functions, and take i >= N for employees the client does not know. Portable.

#include <cstdio>
#include <string>

namespace nelto::stub {

inline constexpr int kMaxGeneratedEmployees = 10000000;

// An 18-character resident id number (type "201"): 17 digits and a check digit.
inline std::string GeneratedEmployeeNumber(int i) {
    char number[24];
    std::snprintf(number, sizeof number, "3301061980%07d0", i % kMaxGeneratedEmployees);
    return number;
}

inline std::string GeneratedEmployeeName(int i) { return "员工" + std::to_string(i); }

// The income of its salary row ("sre").
inline int GeneratedSalary(int i) { return 5000 + i % 1000; }

}  // namespace nelto::stub
