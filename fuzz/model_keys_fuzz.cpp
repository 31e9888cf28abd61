// Feeds arbitrary text to the model key file parser. Whatever it accepts must
// format back to a file that parses to the same table; what it refuses must
// name the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/model_key_file.h"

namespace {

bool SameTable(const tarvo::ModelKeyTable& a, const tarvo::ModelKeyTable& b) {
    if (a.keyStrings != b.keyStrings || a.mixTable != b.mixTable)
        return false;
    for (int i = 0; i < tarvo::kModelCount; ++i)
        if (a.rows[i].modelKey != b.rows[i].modelKey ||
            a.rows[i].answerValue != b.rows[i].answerValue)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = tarvo::ParseModelKeyFile(text, "fuzz.conf");
    if (!table) {
        if (table.error().message.rfind("fuzz.conf", 0) != 0)
            std::abort();
        return 0;
    }
    for (int i = 0; i < tarvo::kModelCount; ++i) {
        tarvo::Key modelKey{}, answerValue{};
        if (!tarvo::ModelKeysOf(*table, i, modelKey, answerValue))
            std::abort();
    }
    auto again = tarvo::ParseModelKeyFile(tarvo::FormatModelKeyFile(*table), "again.conf");
    if (!again || !SameTable(*table, *again))
        std::abort();
    return 0;
}
