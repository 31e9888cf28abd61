#include "cli/cli_output.h"

#include <cstdio>

#include "cli/commands.h"
#include "package/model_keys.h"

namespace tarvo::cli {

int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "tarvo-cli: %s\n", message.c_str());
    return kExitFailure;
}

bool LoadModelKeysFor(int modelIndex) {
    if (auto st = LoadModelKeys(); !st) {
        ReportFailure(st.error().message);
        return false;
    }
    SelectModelKeys(modelIndex);
    return true;
}

}  // namespace tarvo::cli
