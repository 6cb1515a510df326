// device_install.exe <layout.json> <folder>: lays out a portable device (or a place the worker
// searches) in the folder. Exit code 0 on success, 1 on a usage error, 2 on failure.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/win/unicode.h"
#include "testbed/device/layout.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: device_install <layout.json> <folder>\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::optional<nelto::Json> layout = nelto::ParseJsonObject(text.str());
    if (!layout) {
        std::fprintf(stderr, "device_install: %s is no JSON object\n", nelto::Narrow(argv[1]).c_str());
        return 1;
    }
    const std::string error = nelto::standin::InstallDevice(*layout, nelto::Narrow(argv[2]));
    if (!error.empty()) {
        std::fprintf(stderr, "device_install: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
