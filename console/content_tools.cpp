#include "console/content_tools.h"

#include <array>
#include <memory>
#include <utility>

#include "tools/headergen/header_gen_dialog.h"
#include "tools/image/sel_img_files.h"
#include "tools/voice/sel_wav_files.h"
#include "tools/voice/voice_run_settings.h"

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
    // The voice tool's settings outlive each of its windows: the next opening
    // rebuilds its list from the last started run. The opener keeps them.
    SetContentToolOpener(ContentTool::Voice, [settings = std::make_shared<VoiceRunSettings>()] {
        CSelWavFiles dialog(*settings);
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
