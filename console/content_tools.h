// The three content tools the main window opens: the voice data tool, the
// header generation tool and the image data tool. Each tool registers how it
// is opened; a button whose tool is not registered does nothing.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace tarvo {

enum class ContentTool { Voice, HeaderGeneration, Image };

// Creates the tool's dialog with no parent, runs it modally and destroys it;
// the result is ignored.
using ContentToolOpener = std::function<void()>;

void SetContentToolOpener(ContentTool tool, ContentToolOpener opener);
bool HasContentToolOpener(ContentTool tool);
// Runs the tool's opener; false when none is registered.
bool OpenContentTool(ContentTool tool);

// "voice", "headergen" or "image" (the names on the command line).
std::optional<ContentTool> ContentToolFromName(std::string_view name);

// Registers the tools built into this program (content_tools.cpp).
void RegisterContentTools();

}  // namespace tarvo
