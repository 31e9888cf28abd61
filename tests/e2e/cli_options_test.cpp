// How tarvo-cli reads a command line, for every command that takes files:
// options before or after the file names, exactly one value per option (a
// comma list where the option takes several), "--" before file names that
// begin with "-", and usage errors that exit with 2, say what is wrong and
// write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "formats/download_header.h"
#include "platform/version.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"
#include "tools/voice/testing/fake_codec_library.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::MakeWaveBytes;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;

// Every input under a plain name and under a name that begins with "-", in a
// scratch folder that is the working folder of the runs: a file name that
// begins with "-" reaches the program only as a relative path.
class CliOptions : public ::testing::Test {
  protected:
    // The working folder is process-wide state, so the old one is saved in the initializer list
    // before the body changes it. The inputs are written through folder while the old working
    // folder still applies; after the switch bare names reach the same files.
    CliOptions() : previous_(fs::current_path()) {
        // Each pass makes one full set of inputs, first as "fw.raw", "v.hdr" and "out", then as
        // "-fw.raw", "-v.hdr" and "-out", so a case with "--" finds the same content as its plain
        // twin.
        for (const std::string dash : {"", "-"}) {
            WriteBytes(folder / (dash + "fw.raw"), PatternBytes(3000, 1));
            for (const char* image : {"v.hdr", "m.hdr", "s.hdr"}) {
                // The size given to the header, 256, is also the number of pattern bytes written
                // behind it; change both together.
                const DownloadHeader header = FillDownloadHeader(256, kPortUsb, kFlashNand, 0);
                EXPECT_TRUE(WriteDownloadImage(folder / (dash + image), header, PatternBytes(256)));
            }
            WriteBytes(folder / (dash + "a.wav"), MakeWaveBytes({8000, 1, 4000}));
            WriteBytes(folder / (dash + "b.wav"), MakeWaveBytes({16000, 1, 12000}));
            testing::WriteBmp(folder / (dash + "a.bmp"), {2, 2, {0xFF0000, 0x00FF00, 0, 0xFFFFFF}});
            // These folders start empty and are the targets of the unpack cases, so an image found
            // in one later comes from the run under test.
            fs::create_directory(folder / (dash + "out"));
        }
        // Codec inputs named like the codec options: raw samples "-4", a code stream "-3".
        for (const char* name : {"in.raw", "-4"})
            WriteBytes(folder / name, PatternBytes(4000, 2));
        // A file really named "-3" lets the decode_dash case tell a file name after "--" from the
        // option of the same spelling.
        for (const char* name : {"c.enc", "-3"})
            WriteBytes(folder / name, PatternBytes(1000, 3));
        // The pack run below names its files relatively, so the switch has to come before it.
        fs::current_path(folder.path());
        // ASSERT macros return from the function and cannot be used in a constructor, hence EXPECT
        // here. If the run fails, the copy below throws because p.dll is not there, and the case
        // fails with it.
        auto packed = Run({"pack", "--model", "3", "-o", "p.dll", "v.hdr", "m.hdr", "s.hdr"});
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        fs::copy_file("p.dll", "-p.dll");
    }
    // The body of a destructor runs before the members go, so the process has left the scratch
    // folder by the time folder is destroyed.
    ~CliOptions() override { fs::current_path(previous_); }

    // Passes the codec library of the tests through the environment of each run, whether or not
    // the command needs a codec. It relies on the working folder set by the constructor, so file
    // names in args may be relative.
    static testing::ProcessResult Run(const std::vector<std::string>& args) {
        return RunProgram("tarvo-cli", args, {{"TARVO_VOXA_LIBRARY", testing::FakeCodecLibrary()}});
    }
    // Collects the names of files and folders at any depth, not their contents. Two equal sets
    // mean that no entry was added or removed in between, and the set makes the order of the
    // directory walk irrelevant.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
            names.insert(entry.path().string());
        return names;
    }

    // Declared before previous_, so it is made first and destroyed last.
    ScratchFolder folder;

  private:
    // Working folder of the test process before this fixture, which later tests in the same
    // process still need.
    fs::path previous_;
};

// One command line that must succeed. With an empty outputs list, as for inspect, the exit code
// alone decides.
struct OrderCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // files the run leaves
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest builds a new fixture for each parameter, so the cases can share output names such as
// q.dll or fw.hdr without seeing each other's files.
class CliOptionOrders : public CliOptions, public ::testing::WithParamInterface<OrderCase> {};

// Checks that the outputs are absent, runs the command, then wants exit 0 and a non-empty file for
// each output.
TEST_P(CliOptionOrders, TakeFilesWhereverTheOptionsStand) {
    const OrderCase& c = GetParam();
    // An output that was there beforehand would satisfy the check after the run even if the
    // command had written nothing.
    for (const std::string& output : c.outputs)
        ASSERT_FALSE(fs::exists(output)) << output;
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // file_size throws for a missing file, so absence is turned into size 0, which fails the
    // comparison and names the file.
    for (const std::string& output : c.outputs)
        EXPECT_GT(fs::exists(output) ? fs::file_size(output) : 0, 0u) << output;
}

// Each command appears in three forms: plain, options after the files, and file names behind "--".
// The value of an option needs no "--" even when it begins with "-": "-o -q.dll" stands before the
// separator. In encode_dash the "-3" before "--" is the option, while the "-4" after it is the
// input file the fixture wrote.
std::vector<OrderCase> OrderCases() {
    std::vector<OrderCase> cases = {
        {"inspect", {"inspect", "v.hdr"}, {}},
        {"inspect_dash", {"inspect", "--", "-v.hdr"}, {}},
        {"pack", {"pack", "--model", "3", "-o", "q.dll", "v.hdr", "m.hdr", "s.hdr"}, {"q.dll"}},
        {"pack_options_after",
         {"pack", "v.hdr", "m.hdr", "s.hdr", "-o", "q.dll", "--model", "3"},
         {"q.dll"}},
        {"pack_dash",
         {"pack", "--model", "3", "-o", "-q.dll", "--", "-v.hdr", "-m.hdr", "-s.hdr"},
         {"-q.dll"}},
        {"unpack", {"unpack", "--model", "3", "p.dll", "out"}, {"out/edogvoice.hdr"}},
        {"unpack_options_after", {"unpack", "p.dll", "out", "--model", "3"}, {"out/edogmap.hdr"}},
        {"unpack_dash",
         {"unpack", "--model", "3", "--", "-p.dll", "-out"},
         {"-out/edogsoftware.hdr"}},
        {"headergen", {"headergen", "-N", "fw.raw", "--address", "0x40"}, {"fw.hdr"}},
        {"headergen_options_after", {"headergen", "fw.raw", "--port", "uart", "-N"}, {"fw.hdr"}},
        {"headergen_dash", {"headergen", "-N", "--", "-fw.raw"}, {"-fw.hdr"}},
        {"voice", {"voice", "--bits", "4", "a.wav", "b.wav"}, {"VOXA_DATA.HDR"}},
        {"voice_options_after",
         {"voice", "a.wav", "b.wav", "--bits", "4,3", "-o", "v.dat"},
         {"v.dat"}},
        {"voice_dash",
         {"voice", "--bits", "3", "--bits", "4", "-o", "-v.dat", "--", "-a.wav", "-b.wav"},
         {"-v.dat"}},
        {"encode", {"encode", "-3", "in.raw", "o.enc"}, {"o.enc"}},
        {"encode_options_after", {"encode", "in.raw", "o.enc", "-3"}, {"o.enc"}},
        {"encode_dash", {"encode", "-3", "--", "-4", "-o.enc"}, {"-o.enc"}},
        {"decode", {"decode", "-3", "c.enc", "o.raw"}, {"o.raw"}},
        {"decode_options_after", {"decode", "c.enc", "o.raw", "-3"}, {"o.raw"}},
        {"decode_dash", {"decode", "--", "-3", "-o.raw"}, {"-o.raw"}},
    };
    // Without an -o the image command would pick its own output name; i.hdr is given here so that
    // the case knows what to look for.
    cases.push_back({"image", {"image", "--flash", "nand", "-o", "i.hdr", "a.bmp"}, {"i.hdr"}});
    cases.push_back(
        {"image_options_after", {"image", "a.bmp", "-o", "i.hdr", "--port", "uart"}, {"i.hdr"}});
    // "-i.hdr" belongs to -o and stands before the separator; "-a.bmp" is a file argument and has
    // to follow it.
    cases.push_back({"image_dash", {"image", "-o", "-i.hdr", "--", "-a.bmp"}, {"-i.hdr"}});
    return cases;
}

// The name becomes the last part of the test name, so names must be unique in the suite and hold
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Commands, CliOptionOrders, ::testing::ValuesIn(OrderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A placing of --bits among the two waves and the value each wave should end up with.
struct BitsCase {
    const char* name;
    std::vector<std::string> args;  // beside --save-freq-nbit, a.wav and b.wav
    std::uint8_t bits[2];           // what the address table holds for the two files
};

void PrintTo(const BitsCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case writes VOXA_DATA.HDR in its own scratch folder, so the file that is read back cannot
// come from an earlier case.
class CliVoiceBits : public CliOptions, public ::testing::WithParamInterface<BitsCase> {};

// --bits takes one argument, never a wave name: one value for every file, or
// one per file from a comma list or from repeated --bits.
TEST_P(CliVoiceBits, GoIntoTheAddressTable) {
    const BitsCase& c = GetParam();
    // The case's arguments go behind the command and this option, which keeps the relative order
    // of --bits and the waves exactly as the case lists it. No -o is given, so the result is read
    // from the default name.
    std::vector<std::string> args = {"voice", "--save-freq-nbit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = Run(args);
    // Fatal, because the reads below make no sense without the file of a successful run.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::uint8_t> image = ReadBytes("VOXA_DATA.HDR");
    // The highest index read below is 1024 + 18 = 1042, so the image needs at least 1043 bytes; a
    // shorter one must stop the test here.
    ASSERT_GT(image.size(), 1024u + 18);
    // The values of the two files lie nine bytes apart, at 1033 for a.wav and at 1042 for b.wav.
    EXPECT_EQ(image[1024 + 9], c.bits[0]);
    EXPECT_EQ(image[1024 + 18], c.bits[1]);
}

// With "3,4" the first wave gets 3 and the second 4, so swapped values would show. In
// between_the_waves, b.wav must stay a file although it follows "--bits 3". The default case gives
// no --bits and expects 4 for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliVoiceBits,
    ::testing::Values(
        BitsCase{"one_value_before_the_waves", {"--bits", "3", "a.wav", "b.wav"}, {3, 3}},
        BitsCase{"comma_list", {"--bits", "3,4", "a.wav", "b.wav"}, {3, 4}},
        BitsCase{"repeated", {"--bits", "4", "--bits", "3", "a.wav", "b.wav"}, {4, 3}},
        BitsCase{"between_the_waves", {"a.wav", "--bits", "3", "b.wav"}, {3, 3}},
        BitsCase{"after_the_waves", {"a.wav", "b.wav", "--bits=4,3"}, {4, 3}},
        BitsCase{"default", {"a.wav", "b.wav"}, {4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that must be refused as a usage error, with a fragment of the explanation
// expected.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of stderr
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture's files exist for these cases too, so a refusal such as that of "-a.wav" cannot be
// put down to a missing file.
class CliUsageErrors : public CliOptions, public ::testing::WithParamInterface<UsageCase> {};

// Compares the entries of the scratch folder before and after the run, on top of the exit code and
// the message.
TEST_P(CliUsageErrors, ExitWithTwoSayWhatIsWrongAndWriteNothing) {
    const UsageCase& c = GetParam();
    // Taken after the constructor has run, so p.dll and the other inputs belong to the expected
    // state.
    const std::set<std::string> before = Files();
    auto result = Run(c.args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(Files(), before);
}

// Holds both the command and the file name, so it fits cases that give "-a.wav" to voice without a
// separator.
const char* const kDashHint =
    "\"-a.wav\" is not an option of voice; to name a file that begins "
    "with \"-\", put \"--\" before it";

// A list must have one value or as many as there are files: "4,3,4" for two waves is neither,
// hence "2 files, 3 values", and repeated options add up in the same way, two values for one wave.
// Some messages are just the option's name, which leaves the wording free but still demands that
// the culprit is named.
std::vector<UsageCase> UsageCases() {
    std::vector<UsageCase> cases = {
        {"bits_value", {"voice", "--bits", "5", "a.wav"}, "--bits: \"5\" is not 4, 3"},
        {"bits_empty_list_item", {"voice", "--bits", "4,", "a.wav"}, "--bits: \"4,\" is not"},
        {"bits_count",
         {"voice", "--bits", "4,3,4", "a.wav", "b.wav"},
         "give one value for every file or one per file (2 files, 3 values)"},
        {"bits_repeated_count",
         {"voice", "--bits", "4", "--bits", "3", "a.wav"},
         "(1 files, 2 values)"},
        {"bits_without_value", {"voice", "a.wav", "--bits"}, "--bits"},
        {"dash_file_without_separator", {"voice", "b.wav", "-a.wav"}, kDashHint},
        {"only_a_dash_file", {"voice", "-a.wav"}, kDashHint},
        {"codec_options_together", {"encode", "-4", "-3", "in.raw", "o.enc"}, "-4"},
        {"codec_files_not_in_pairs", {"decode", "c.enc"}, "FILES"},
        {"model_out_of_range",
         {"pack", "--model", "11", "-o", "q.dll", "v.hdr", "m.hdr", "s.hdr"},
         "--model"},
        {"model_not_a_number", {"unpack", "--model", "x", "p.dll", "out"}, "--model"},
        {"baud_rate", {"update", "--check", "--baud", "9600"}, "--baud"},
        {"extra_file", {"inspect", "v.hdr", "m.hdr"}, "m.hdr"},
        {"port_without_value", {"headergen", "-N", "fw.raw", "--port"}, "--port"},
        {"ports_takes_no_file", {"ports", "v.hdr"}, "v.hdr"},
        {"devices_json_and_udev_rule", {"devices", "--json", "--udev-rule"}, "--udev-rule"},
        {"device_without_value", {"update", "--check", "--device"}, "--device"},
    };
    // The bitmap exists, so the value of --flash is the one thing wrong with this command line.
    cases.push_back({"image_flash", {"image", "--flash", "emmc", "a.bmp"}, "--flash"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, CliUsageErrors, ::testing::ValuesIn(UsageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One run with its expected exit code; each listed part must occur somewhere in its stream, and an
// empty list asks for nothing.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> out;  // parts of stdout
    std::vector<std::string> err;  // parts of stderr
};

// Without a command, with one that does not exist, or asked for help or its
// version, tarvo-cli says what it can do: the command list with exit 2 on a
// usage error, the commands a mistyped name most likely meant.
TEST(CliCommandLine, ExplainsItself) {
    const std::string version = "tarvo-cli " + std::string(ProgramVersion()) + "\n";
    // Ties the heading to the entry right below it, so inspect has to be the first command listed.
    const std::string list = "Commands:\n  inspect ";
    // "updte" lacks one letter of update, "insp" is the beginning of inspect, and "ncode" has to
    // bring up two suggestions. Arguments after an unknown command, such as "x" or "--check", must
    // not change the answer.
    const CommandLineCase cases[] = {
        {"bare", {}, 2, {}, {"tarvo-cli: give a command\n", list, "  devices "}},
        {"unknown", {"frobnicate", "x"}, 2, {}, {"\"frobnicate\" is not a command\n", list}},
        {"near_miss",
         {"updte", "--check"},
         2,
         {},
         {"\"updte\" is not a command; did you mean update?\n", list}},
        {"unique_prefix", {"insp", "v.hdr"}, 2, {}, {"did you mean inspect?\n", list}},
        {"two_near", {"ncode"}, 2, {}, {"did you mean encode or decode?\n"}},
        {"version", {"--version"}, 0, {version}, {}},
        {"short_help", {"-h"}, 0, {"update", "devices", "--version"}, {}},
        {"command_help", {"update", "--help"}, 0, {"--model"}, {}},
    };
    for (const CommandLineCase& c : cases) {
        // Adds the case's name to failures in this pass, since all cases share one test.
        SCOPED_TRACE(c.name);
        const testing::ProcessResult result = RunProgram("tarvo-cli", c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        for (const std::string& part : c.out)
            EXPECT_NE(result.out.find(part), std::string::npos) << result.out;
        for (const std::string& part : c.err)
            EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
        // The two streams exclude each other: help and version leave stderr empty, while a usage
        // error leaves stdout empty so that nothing reaches a pipe.
        if (c.exitCode == 0)
            EXPECT_EQ(result.err, "");
        else
            EXPECT_EQ(result.out, "");
    }
    // The table checks the version only as a part of stdout; this wants it to be the whole of
    // stdout.
    EXPECT_EQ(RunProgram("tarvo-cli", {"--version"}).out, version);
}

}  // namespace
}  // namespace tarvo
