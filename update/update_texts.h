// The texts of the update run: per-stage report and summary texts and the
// message box texts. They are the device's users' own words; keep them as they are.
#pragma once

#include <array>
#include <string>

namespace tarvo {

enum class UpdateStage { kVoice = 0, kMap = 1, kSoftware = 2 };
inline constexpr std::array<UpdateStage, 3> kUpdateStages = {UpdateStage::kVoice, UpdateStage::kMap,
                                                             UpdateStage::kSoftware};

struct StageTexts {
    const char* name;           // "voice", "map", "software" (for logs and JSON)
    const char* fileName;       // image file in the temporary folder
    const char* label;          // shown by the USB session after "File name:"
    const char* missingReport;  // followed by "\r\n"
    const char* openFailedSummary;
    const char* shortHeaderReport;
    const char* shortHeaderSummary;
    const char* badMarkReport;
    const char* badMarkSummary;
    const char* usbStartReport;
    const char* usbSucceededReport;
    const char* usbSucceededSummary;
    const char* usbFailedReport;
    const char* usbFailedSummary;
};

const StageTexts& TextsOf(UpdateStage stage);

inline constexpr const char* kNoDeviceText =
    "         USB没连接\n\r请检查电子设备与电脑是不是连接正常!";
// What the device choice says when nothing at all answers.
inline constexpr const char* kNoDeviceFoundText = "no device found";
inline constexpr const char* kNothingSelectedText = "请选择要升级的文件！";
inline constexpr const char* kPackageMismatchText = "数据与下载工具不配对，请更换数据！";
inline constexpr const char* kUsbDisconnectText = "USB disconnect!\n\nCheck USB!";
inline constexpr const char* kSerialDisconnectText = "COMx disconnect!\n\nCheck COMx port!";
// The COM port's Connect button and its failure box.
inline constexpr const char* kConnectText = "Connect";
inline constexpr const char* kConnectedText = "Connect OK!";
inline constexpr const char* kFailConnectText = "Fail connect!";
// Our own words for what the device's texts do not cover: the update's
// files could not be written (a full disk, a temporary folder that cannot be
// written). The reason names the file or folder and the system's error.
std::string CannotWriteText(const std::string& reason);
inline constexpr const char* kUnpackingReport = "正在解压升级程序...\r\n";
inline constexpr const char* kUnpackedReport = "升级程序解压完成！\r\n";

}  // namespace tarvo
