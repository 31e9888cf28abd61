#include "console/content_tools.h"

#include <array>
#include <utility>

#include "tools/headergen/header_gen_dialog.h"
#include "tools/image/sel_img_files.h"
#include "tools/voice/sel_wav_files.h"

namespace tarvo {
namespace {

std::array<ContentToolOpener, 3>& Openers() {
    static std::array<ContentToolOpener, 3> openers;
    return openers;
}

}  // namespace

void SetContentToolOpener(ContentTool tool, ContentToolOpener opener) {
    Openers()[static_cast<std::size_t>(tool)] = std::move(opener);
}

bool HasContentToolOpener(ContentTool tool) {
    return static_cast<bool>(Openers()[static_cast<std::size_t>(tool)]);
}

bool OpenContentTool(ContentTool tool) {
    // A copy, so an opener may replace itself while its dialog runs.
    ContentToolOpener opener = Openers()[static_cast<std::size_t>(tool)];
    if (!opener)
        return false;
    opener();
    return true;
}

std::optional<ContentTool> ContentToolFromName(std::string_view name) {
    if (name == "voice")
        return ContentTool::Voice;
    if (name == "headergen")
        return ContentTool::HeaderGeneration;
    if (name == "image")
        return ContentTool::Image;
    return std::nullopt;
}

void RegisterContentTools() {
    SetContentToolOpener(ContentTool::Voice, [] {
        CSelWavFiles dialog;
        dialog.exec();
    });
    SetContentToolOpener(ContentTool::HeaderGeneration, [] {
        CHeaderGenDlg dialog;
        dialog.exec();
    });
    SetContentToolOpener(ContentTool::Image, [] {
        CSelImgFiles dialog;
        dialog.exec();
    });
}

}  // namespace tarvo
