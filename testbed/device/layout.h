#pragma once
// Lays out a portable device (or a place the worker searches) in a folder from a layout
// description, copying the stand-ins from the folder of the running program. Keys in README.md.

#include <string>

#include "common/json_util.h"

namespace nelto::standin {

// root: an existing or new folder (a drive root "X:\" too), with or without trailing backslash.
// Returns an empty text on success, else what failed.
std::string InstallDevice(const Json& layout, const std::string& root);

// The file names of the stand-ins as built beside the installer.
inline constexpr char kBuiltApiLibrary[] = "ZRMDeviceStandIn.dll";
inline constexpr char kBuiltStorageLibrary[] = "VexaUDiskAPI.dll";
inline constexpr char kBuiltLauncher[] = "ZRMLauncher.exe";

}  // namespace nelto::standin
