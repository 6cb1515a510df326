#pragma once
// The one check for a client folder named by a request (the plug-in's client start and the
// worker's client folder): its text passes IsClientFolderText and its drive is a local one. A
// mapped network drive, or a drive letter substituted onto a share, holds remote code just as a
// UNC path does.

#include <string>

namespace nelto {

// True when nothing may stop the folder from being looked at: the text is a local drive path
// without control or reserved characters, GetDriveTypeW of its root is fixed, removable or CD-ROM,
// and a drive letter substituted onto a folder leads to such a drive (never to a share). Only the
// drive root is asked; the folder itself may not exist.
[[nodiscard]] bool IsLocalClientFolder(const std::string& folder);

}  // namespace nelto
