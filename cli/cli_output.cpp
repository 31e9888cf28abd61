#include "cli/cli_output.h"

#include <cstdio>

#include "cli/commands.h"

namespace tarvo::cli {

int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str());
    return kExitFailure;
}

void ReportWarning(const std::string& message) {
    std::fprintf(stderr, "tarvo-cli: warning: %s\n", message.c_str());
}

bool LoadModelKeys(ModelKeyStore& keys, std::vector<std::string>* warnings) {
    auto loaded = keys.Load();
    if (!loaded) {
        ReportFailure(loaded.error().message);
        return false;
    }
    for (const std::string& warning : *loaded)
        ReportWarning(warning);
    if (warnings)
        *warnings = *loaded;
    return true;
}

std::optional<Key> LoadModelKeyFor(int modelIndex) {
    ModelKeyStore keys;
    if (!LoadModelKeys(keys))
        return std::nullopt;
    auto selected = keys.SelectModelKeys(modelIndex);
    if (!selected) {
        ReportFailure(selected.error());
        return std::nullopt;
    }
    return selected->modelKey;
}

}  // namespace tarvo::cli
