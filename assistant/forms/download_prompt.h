#pragma once
// The offer to install the tax service centre when it is missing: the install prompt, the
// installer's address from the maker's download-details service opened in the browser, and the
// assistant's own uninstall (confirmation, autostart removed, own file moved aside, parting hint,
// end of the program). Every choice is reported through usage tracking.
//
// Threading: main thread (the prompts are modal over the main window).

#include <functional>
#include <string>

namespace nelto {

// Shows the install prompt and carries out the choice. True only when the user chose to install.
bool CheckDownLoadRIMTAS();

// Asks the download-details service for the installer's address and opens it; when there is none
// the user is told so in a message box.
void openDownloadUrl();

// Whether "config.ini" beside the program exists with [system] debug = 1.
bool isDebug();

// The download-details request address of this moment (debug or normal host).
std::string DownloadDetailsUrl();

// What opens the installer's address; by default the shell on its own thread. Tests put a recorder
// here; an empty function brings the default back.
using DownloadUrlOpener = std::function<void(const std::string& url)>;
void SetDownloadUrlOpener(DownloadUrlOpener opener);

}  // namespace nelto
