#include "cli/cli_output.h"

#include <cstdio>

#include "cli/commands.h"
#include "package/model_keys.h"

namespace tarvo::cli {

int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str());
    return kExitFailure;
}

void ReportWarning(const std::string& message) {
    std::fprintf(stderr, "tarvo-cli: warning: %s\n", message.c_str());
}

bool LoadModelKeysFor(int modelIndex, std::vector<std::string>* warnings) {
    auto loaded = LoadModelKeys();
    if (!loaded) {
        ReportFailure(loaded.error().message);
        return false;
    }
    for (const std::string& warning : *loaded)
        ReportWarning(warning);
    if (warnings)
        *warnings = *loaded;
    SelectModelKeys(modelIndex);
    return true;
}

}  // namespace tarvo::cli
