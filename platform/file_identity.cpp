// Whether paths name one file, the same on every system over FileIdentityOf
// (file_identity_posix.cpp, file_identity_win.cpp).
#include "platform/file_identity.h"

#include <vector>

namespace tarvo {

bool IsSameFile(const std::string& a, const std::string& b) {
    const auto first = FileIdentityOf(a);
    // The check of first is needed because two empty optionals compare equal: without it
    // "missing/x" and "missing/x", whose folder does not exist, would count as one file.
    return first && first == FileIdentityOf(b);
}

Status CheckOutputsStandApart(std::span<const std::string> inputs,
                              std::span<const std::string> outputs) {
    std::vector<std::optional<FileIdentity>> inputIds, outputIds;
    for (const std::string& input : inputs)
        inputIds.push_back(FileIdentityOf(input));
    for (const std::string& output : outputs)
        outputIds.push_back(FileIdentityOf(output));
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        // An output that cannot be told is passed over; otherwise its empty identity would equal
        // that of an input that cannot be told either.
        if (!outputIds[o])
            continue;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (outputIds[o] == inputIds[i])
                return Error{"the output " + outputs[o] + " is the input " + inputs[i] +
                             ": choose another output name"};
        }
        // Only earlier outputs are compared, so each pair is met once: for "o", "b", "./o" the
        // match comes at o = 2, p = 0.
        for (std::size_t p = 0; p < o; ++p) {
            if (outputIds[o] == outputIds[p])
                return Error{"the outputs " + outputs[p] + " and " + outputs[o] +
                             " are one file: choose another output name"};
        }
    }
    return {};
}

}  // namespace tarvo
