#pragma once
// Output of the support check. To a console: UTF-16 through WriteConsoleW, which shows Chinese
// whatever the console's code page. To a pipe or a file: UTF-8 without byte order mark, the
// encoding of --json and of every tool that reads the report; lines end in CR LF either way.

#include <string>

namespace nelto::check {

// Writes the UTF-8 text ("\n" line ends) to standard output or standard error.
void WriteOut(const std::string& text, bool toError = false);

// True when this program opened the console it writes to (started from the desktop rather than
// from a command prompt): then the console closes with the program, and the report with it.
bool OwnsConsole();

// Waits for a key in the console.
void WaitForKey();

}  // namespace nelto::check
