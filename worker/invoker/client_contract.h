#pragma once
// The contract between the worker and the withholding client's interface library
// "AppModules\RODUD\REZAInterface.dll" (the client's own; our stand-in implements the same).
//
// Every export has one shape:
//   ClientBool __stdcall <name>(BSTR request, BSTR* result)
//   - request: the request as compact JSON text in a real BSTR (SysAllocStringLen: length word in
//     front, zero after the text, no zero inside), owned and freed by the caller, valid for the
//     call only. Its output argument being a BSTR, the client may well read this one as a BSTR
//     too (SysStringLen reads the length word before the pointer); a real BSTR is right under
//     both readings, a plain wchar_t buffer only under one. The worker sends the request object
//     with what its steps added ("sdyf" defaulted to the previous month, "rezaPath" as given).
//   - result: the caller sets *result to NULL before the call; the library stores a value made
//     with SysAllocString (or leaves NULL). The caller frees it with SysFreeString.
//   - the result is an 8-bit Boolean of which only the low byte counts: non-zero = success.
//   - a failed call's JSON carries "messageCode" and "message"; a successful one "data".
//   - no C++ exception crosses the boundary. The caller initialises COM (apartment model) on the
//     calling thread around every call and guards each call against structured exceptions.
//     A fault on a thread of the library's own reaches no guard: the worker's unhandled-exception
//     filter logs it and ends the process with -1. A fault in the library's DllMain makes the
//     load fail (the loader catches it), which is "10009903".
// Exports are undecorated (a .def file on the library's side) and looked up by name.

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>

typedef std::uint8_t ClientBool;
typedef ClientBool(__stdcall* ClientExportFn)(BSTR request, BSTR* result);
typedef int(__stdcall* RegBackgroundUpdateFn)(const char* runningPath, const char* entryNames,
                                              const char* libraryPath, char** parameters);

namespace nelto::client {

inline constexpr const char* kExportNames[] = {
    "initREZARunEnvironment", "companyLogin",   "getCompanyInfos",   "getPersonInfos",
    "addPersonInfos",         "updatePersonInfos", "verifyPersonInfos", "addGZXJInfos",
    "getSDXMInfos",           "getDeclareStateInfo", "getKJSDSBGBInfos",
};

// Paths relative to the client folder.
inline constexpr char kInterfaceLibrary[] = "AppModules\\RODUD\\REZAInterface.dll";
inline constexpr char kClientProgram[] = "DeZazevozor.exe";
inline constexpr char kComponentList[] = "AppComs\\Main\\RODUDAppComs.app";
inline constexpr char kStaticConfig[] = "AppComs\\Main\\KvStatic.cfg";
inline constexpr char kDatabaseConfig[] = "AppModules\\RODUD\\AppComs\\DB\\GRSDSDB.dbc";
inline constexpr char kClientUserConfig[] = "AppModules\\RODUD\\UserConfig.ini";
// The maker's update library in the client folder and the settings file it leaves in the
// calling program's folder:
//   int __stdcall RegBackgroundUpdate(const char* runningPath, const char* entryNames,
//                                     const char* libraryPath, char** parameters)
// texts zero-terminated ANSI; parameters: the address of the caller's pointer to its buffer of
// kUpdateParameterSize bytes holding a zero-terminated key-value text, read back on return.
inline constexpr char kUpdateLibrary[] = "KvUpdateAgent.dll";
inline constexpr char kUpdateSettings[] = "KvUpdate.ini";
inline constexpr char kUpdateEntryNames[] = "DeZazevozor.exe";
inline constexpr char kUpdateModule[] = "Modules\\ZiDIZer.dll";
inline constexpr std::size_t kUpdateParameterSize = 102400;
// Window class of the running client's main window, which takes the refresh message.
inline constexpr wchar_t kMainWindowClass[] = L"Tfrm_MainFrame";

}  // namespace nelto::client
