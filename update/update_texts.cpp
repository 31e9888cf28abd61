/*
 * Holds one constant table of texts per update stage, and TextsOf picks the table for a stage. The
 * update run shows these strings and also takes each stage's image file name from here.
 */
#include "update/update_texts.h"

namespace tarvo {

namespace {

// The values are matched to the fields of StageTexts by position. All are plain strings, so two
// swapped lines would still compile and show the wrong text.
constexpr StageTexts kVoiceTexts = {
    "voice",
    "edogvoice.hdr",
    "语音文件",
    "未找到语音文件",
    "语音文件更新失败!\r\n",
    "语音文件错误，请重新下载。\r\n",
    "语音文件更新失败!",
    "语音文件格式不符合要求，请重新下载。\r\nn",
    "语音文件更新失败!",
    "语音文件更新开始！\r\n",
    "语音文件更新完成！\r\n",
    "语音文件更新成功!\r\n",
    "语音文件更新失败，！\r\n",
    "语音文件错误!\r\n",
};

constexpr StageTexts kMapTexts = {
    "map",
    "edogmap.hdr",
    "数据文件",
    "未找到数据文件",
    "数据库文件更新失败!",
    "数据库文件错误，请重新下载。\r\n",
    "数据库文件更新失败!",
    "数据库文件格式错误，请重新下载。\r\n",
    "数据库文件更新失败!",
    "数据库文件更新开始！\r\n",
    "数据库文件更新完成！\r\n",
    "数据库文件更新成功!\r\n",
    "数据库错误更新失败，！\r\n",
    "数据库文件错误!\r\n",
};

constexpr StageTexts kSoftwareTexts = {
    "software",
    "edogsoftware.hdr",
    "软件文件",
    "未找到数据文件",
    "软件更新失败!",
    "软件错误，请重新下载。\r\n",
    "软件更新失败!",
    "软件格式错误，请重新下载。\r\n",
    "软件更新失败!\r\n",
    "电子狗软件更新开始！\r\n",
    "电子狗软件更新完成！\r\n",
    "软件更新成功!\r\n",
    "电子狗软件更新失败，！\r\n",
    "电子狗软件错误!\r\n",
};

}  // namespace

// The reference stays valid for the whole program. Software is the fall-through, so every path
// returns a table.
const StageTexts& TextsOf(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::kVoice:
            return kVoiceTexts;
        case UpdateStage::kMap:
            return kMapTexts;
        case UpdateStage::kSoftware:
            break;
    }
    return kSoftwareTexts;
}

std::string CannotWriteText(const std::string& reason) {
    return "Cannot unpack the update: " + reason +
           "\n\nFree some disk space, or set TMPDIR to a folder that can be written, and try "
           "again.";
}

}  // namespace tarvo
