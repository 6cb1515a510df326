#pragma once
// The message codes the worker records itself, each with its text ("data"."text" of the envelope),
// so that a code cannot be written with another's text. Every other code in a worker result comes
// from the client's interface library unchanged. Portable: no windows.h.

#include "common/exchange.h"  // kSuccessCode, the code of every successful envelope

namespace nelto {

// A code the worker records and its "data"."text"; text nullptr: "data" is an employee list.
struct WorkerResult {
    const char* code;
    const char* text;
};

namespace results {

inline constexpr WorkerResult kClientMissing{
    "10009901", "未找到个税申报软件，请检查是否插入安全U盾或当前电脑是否安装个税申报软件。"};
inline constexpr WorkerResult kLibraryMissing{
    "10009902", "申报软件基础组件没有找到，请重新安装个税申报软件或者联系软件服务商协助解决。"};
inline constexpr WorkerResult kLibraryNotLoaded{
    "10009903", "申报软件基础组件加载失败，请稍候再试或者联系软件服务商协助解决。"};
inline constexpr WorkerResult kExportMissing{
    "10009904", "申报软件基础组件功能加载失败，请重新安装个税申报软件或者联系软件服务商协助解决。"};
inline constexpr WorkerResult kCallFailed{
    "10009905", "申报软件基础组件功能调用失败，请重新安装个税申报软件或者联系软件服务商协助解决。"};
inline constexpr WorkerResult kStartFailed{"10009906", "启动个税申报软件失败，请稍候再试或联系软件服务商协助解决。"};
inline constexpr WorkerResult kTooOld{"10009907", "个税申报软件需要升级，可能需要几分钟，请稍后重试..."};
inline constexpr WorkerResult kClientBroken{"10009908", "个税申报软件已损坏，请联系服务商协助解决。"};
inline constexpr WorkerResult kDatabase{"10009999", "申报软件组件异常，请稍候再试或联系软件服务商协助解决。"};
inline constexpr WorkerResult kDeviceRequired{"10000204", "请插入安全U盾"};
inline constexpr WorkerResult kDeviceList{"10000207", "获取诺途盒企业列表失败，请稍候再试或联系软件服务商协助解决。"};
inline constexpr WorkerResult kDeviceTooOld{"10000208", "诺途盒版本号过低，导致客户端方法无法正常识别。"};

// The database manager's answers, recorded by the invoker with their code and text.
inline constexpr WorkerResult kParameterFault{"10000001", "当前系统参数异常，请重启软件再试或联系软件服务商协助解决。"};
inline constexpr WorkerResult kQueryFailed{"10009909", "查询数据库操作失败！"};
inline constexpr WorkerResult kNotRegistered{
    "10000201",
    "申报软件中还未注册当前企业，请确认是否插入正确的安全U盾。如需将企业注册至申报软件中请点击【自动注册】。"};
// The same outside device mode.
inline constexpr WorkerResult kNotRegisteredWithoutDevice{"10000202", kNotRegistered.text};

// The salary sync: employees the client sent back from an add or update call, salary rows it sent
// back from the salary call ("data" is that employee list).
inline constexpr WorkerResult kEmployeesReturned{"10000302", nullptr};
inline constexpr WorkerResult kSalaryRowsReturned{"10000403", nullptr};

}  // namespace results

// Every failure code the worker records of its own (success carries no text).
inline constexpr WorkerResult kWorkerResults[] = {
    results::kClientMissing,  results::kLibraryMissing, results::kLibraryNotLoaded, results::kExportMissing,
    results::kCallFailed,     results::kStartFailed,    results::kTooOld,            results::kClientBroken,
    results::kDatabase,       results::kDeviceRequired, results::kDeviceList,        results::kDeviceTooOld,
    results::kParameterFault, results::kQueryFailed,    results::kNotRegistered,     results::kNotRegisteredWithoutDevice,
    results::kEmployeesReturned, results::kSalaryRowsReturned,
};

}  // namespace nelto
