/*
 * Fixed user-facing texts that the invoker records beside its own numeric message codes, in the
 * envelope's "data"."text". Each constant is a compile-time character array. The code it pairs
 * with appears only in its trailing comment.
 */
#pragma once
// The texts the invoker records with its own message codes ("data"."text" of the envelope).

namespace nelto::texts {

// The codes run 10009901 to 10009908 for client, library and start failures, 10009999 for a
// component fault, and 100002xx for the device. Only the trailing comments tie each text to its
// code, so a change to either must keep the pair together.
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

}  // namespace nelto::texts
