#include "console/content_tools.h"

#include <array>
#include <utility>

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
    // Each tool's dialog is added here as it joins the program, e.g.
    //   SetContentToolOpener(ContentTool::Voice, [] {
    //       CSelWavFiles dialog;
    //       dialog.exec();
    //   });
}

}  // namespace tarvo
