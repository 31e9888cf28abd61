#include "cli/command_suggestion.h"

#include <gtest/gtest.h>

namespace tarvo::cli {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "pack", 4},
        {"update", "update", 0},
        {"updte", "update", 1},
        {"upadte", "update", 2},
        {"inspekt", "inspect", 1},
        {"ports", "port", 1},
        {"decode", "encode", 2},
        {"image", "voice", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(NearCommands, AUniquePrefixOrNamesWithinTwoEdits) {
    const std::vector<std::string> commands = {"inspect", "pack",   "unpack", "update",
                                               "encode",  "decode", "ports",  "devices"};
    struct Case {
        const char* typed;
        std::vector<std::string> near;
    };
    const Case cases[] = {
        {"updte", {"update"}},
        {"upd", {"update"}},    // the one command it begins
        {"insp", {"inspect"}},  // a prefix farther than two edits
        {"u", {}},              // begins two commands, near neither
        {"pak", {"pack"}},
        {"ncode", {"encode", "decode"}},  // one edit and two, in the list's order
        {"device", {"devices"}},
        {"upack", {"pack", "unpack"}},
        {"frobnicate", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NearCommands(c.typed, commands), c.near) << c.typed;
}

TEST(CommandSummary, IsTheFirstSentenceShortenedWhenLong) {
    struct Case {
        const char* description;
        const char* summary;
    };
    const Case cases[] = {
        {"Show the download header of an image", "Show the download header of an image"},
        {"Update the device. With several devices, --device names one.", "Update the device"},
        {"List ports\nExit codes: 0", "List ports"},
        {"Short (with a remark): kept whole", "Short (with a remark): kept whole"},
        {"Update the device from an update package (the voice, map and software images; all "
         "three when none is chosen). With several devices attached",
         "Update the device from an update package"},
        {"List the serial ports as \"COM<n> (<device>)\": the devices named in a variable "
         "(colon-separated) first",
         "List the serial ports as \"COM<n>\""},
        {"Convert bitmaps (at most 255 x 255 pixels) into images behind an address table; the "
         "table is also written as C source",
         "Convert bitmaps into images behind an address table"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandSummary(c.description), c.summary) << c.description;
}

}  // namespace
}  // namespace tarvo::cli
