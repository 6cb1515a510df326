#pragma once
// The message codes the worker records itself and their texts ("data"."text" of the envelope).
// Every other code in a worker result comes from the client's interface library unchanged.
// Portable: no windows.h.

namespace nelto::texts {

inline constexpr char kClientMissing[] = "未找到个税申报软件，请检查是否插入安全U盾或当前电脑是否安装个税申报软件。";      // 10009901
inline constexpr char kLibraryMissing[] = "申报软件基础组件没有找到，请重新安装个税申报软件或者联系软件服务商协助解决。";  // 10009902
inline constexpr char kLibraryNotLoaded[] = "申报软件基础组件加载失败，请稍候再试或者联系软件服务商协助解决。";            // 10009903
inline constexpr char kExportMissing[] = "申报软件基础组件功能加载失败，请重新安装个税申报软件或者联系软件服务商协助解决。";  // 10009904
inline constexpr char kCallFailed[] = "申报软件基础组件功能调用失败，请重新安装个税申报软件或者联系软件服务商协助解决。";    // 10009905
inline constexpr char kStartFailed[] = "启动个税申报软件失败，请稍候再试或联系软件服务商协助解决。";                        // 10009906
inline constexpr char kTooOld[] = "个税申报软件需要升级，可能需要几分钟，请稍后重试...";                                  // 10009907
inline constexpr char kClientBroken[] = "个税申报软件已损坏，请联系服务商协助解决。";                                      // 10009908
inline constexpr char kDatabase[] = "申报软件组件异常，请稍候再试或联系软件服务商协助解决。";                              // 10009999
inline constexpr char kDeviceRequired[] = "请插入安全U盾";                                                              // 10000204
inline constexpr char kDeviceList[] = "获取诺途盒企业列表失败，请稍候再试或联系软件服务商协助解决。";                      // 10000207
inline constexpr char kDeviceTooOld[] = "诺途盒版本号过低，导致客户端方法无法正常识别。";                                // 10000208

// The database manager's answers, recorded by the invoker with their code and text.
inline constexpr char kParameterFault[] = "当前系统参数异常，请重启软件再试或联系软件服务商协助解决。";  // 10000001
inline constexpr char kQueryFailed[] = "查询数据库操作失败！";                                          // 10009909
// 10000201; recorded as 10000202 outside device mode.
inline constexpr char kNotRegistered[] =
    "申报软件中还未注册当前企业，请确认是否插入正确的安全U盾。如需将企业注册至申报软件中请点击【自动注册】。";

}  // namespace nelto::texts

namespace nelto {

// A code the worker records and its "data"."text"; text nullptr: "data" is an employee list.
struct WorkerResult {
    const char* code;
    const char* text;
};

// Every failure code the worker records of its own (success, "00000000", carries no text).
inline constexpr WorkerResult kWorkerResults[] = {
    {"10009901", texts::kClientMissing},   {"10009902", texts::kLibraryMissing},
    {"10009903", texts::kLibraryNotLoaded}, {"10009904", texts::kExportMissing},
    {"10009905", texts::kCallFailed},      {"10009906", texts::kStartFailed},
    {"10009907", texts::kTooOld},          {"10009908", texts::kClientBroken},
    {"10009999", texts::kDatabase},        {"10000204", texts::kDeviceRequired},
    {"10000207", texts::kDeviceList},      {"10000208", texts::kDeviceTooOld},
    {"10000001", texts::kParameterFault},  {"10009909", texts::kQueryFailed},
    {"10000201", texts::kNotRegistered},   {"10000202", texts::kNotRegistered},
    {"10000302", nullptr},                 {"10000403", nullptr},
};

}  // namespace nelto
