#pragma once
// The contract between the worker and the portable tax device's libraries (the device maker's;
// our stand-ins in testbed/device implement the same).
//
// Device API library: "<system drive>:\Tarvesk\CommonFiles\DMInstaller\ZRMAppAPI.dll", or
// "ZRMAppSafeguard.dll" in a "Zarmoly\" folder (or a plain folder) at or above the running
// program, or in the device's local mirror. Exports undecorated, __stdcall, looked up by name:
//   int ZRMIsInsert()                                      1 = a device is inserted
//   int GetZRMLocalAppPath(const char* appCode, char** buf)   0 = ok, buf holds "AppPath"
//   int ZRMAppInitToLocal(int zero, ZRMProgressFn, char** buf) 0 = ok; buf holds "SoftName"
//   int GetZRMVersion(char** buf)                           0 = ok, buf holds "Version"
//   int ZRMGetTaxpayer(char** buf)                          0 = ok
//   int GetZRMUserDataPath(const char* appCode, char** buf)   0 = ok, buf holds "UserDataPath"
// buf: the address of the caller's pointer to its text buffer of kDeviceBufferSize bytes,
// holding a zero-terminated key-value text (worker/device/key_value.h) in the ANSI code page; zeroed
// by the caller unless the call takes a text in. The library writes at most kDeviceBufferSize
// bytes, zero included; the caller still zeroes the last byte before reading.
//
// Device storage library: "<removable drive>\Zarmoly\VexaUDiskAPI.dll". Every call takes the
// caller's zeroed work area of kStorageAreaSize bytes; 0 = ok.
//   int Mokt_Init(const char* options, void* area)         options: "" here
//   int Mokt_SelectDevice(int index, void* area)
//   int Mokt_FileIsExist(const char* name, int* exists, void* area)
//   int Mokt_ReadFile(const char* name, const char* localPath, void* area)
//   int Mokt_Free(void* area)

#include <cstddef>

namespace nelto::device {

typedef void(__stdcall* ZRMProgressFn)(int percent);

typedef int(__stdcall* ZRMIsInsertFn)();
typedef int(__stdcall* GetZRMLocalAppPathFn)(const char* appCode, char** buffer);
typedef int(__stdcall* ZRMAppInitToLocalFn)(int zero, ZRMProgressFn progress, char** buffer);
typedef int(__stdcall* GetZRMVersionFn)(char** buffer);
typedef int(__stdcall* ZRMGetTaxpayerFn)(char** buffer);
typedef int(__stdcall* GetZRMUserDataPathFn)(const char* appCode, char** buffer);

typedef int(__stdcall* MoktInitFn)(const char* options, void* area);
typedef int(__stdcall* MoktSelectDeviceFn)(int index, void* area);
typedef int(__stdcall* MoktFileIsExistFn)(const char* name, int* exists, void* area);
typedef int(__stdcall* MoktReadFileFn)(const char* name, const char* localPath, void* area);
typedef int(__stdcall* MoktFreeFn)(void* area);

inline constexpr std::size_t kDeviceBufferSize = 1024;
inline constexpr std::size_t kStorageAreaSize = 1024;

// Application codes of the withholding client on the device: "22020100010000" for regions whose
// code starts "65", "03350100030000" elsewhere.
inline constexpr char kAppCodeXJ[] = "22020100010000";
inline constexpr char kAppCodeDefault[] = "03350100030000";
inline constexpr char kOldProductCode[] = "07040100030000";

}  // namespace nelto::device
