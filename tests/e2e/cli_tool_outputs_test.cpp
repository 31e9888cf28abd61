// What the content tools and the codec commands of tarvo-cli leave behind:
// an output that is one of the inputs (by any path to the file) is refused
// before anything is written; a run that fails leaves no file of its own and
// older files of the same names as they were; SIGINT, SIGTERM and SIGHUP end a
// run with one line and exit status 128 + signal, leaving no output, no
// intermediate file and no ".part" file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/bmp_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tools/headergen/hex_test_records.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::PatternBytes;
using testing::ProcessResult;
using testing::ReadBytes;
using testing::RunLimits;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

// Bounds two separate waits in milliseconds: for the first intermediate file to appear, and for
// the program to end after the signal.
constexpr int kWaitMs = 15000;
// What an older file of an output's name holds.
const Bytes kOld = {'o', 'l', 'd'};

// A 16-bit mono PCM wave of 8000 Hz holding dataBytes of sample bytes (a
// pattern, or zeros when sparse: then the file is extended without writing,
// so even a large wave costs nothing to make).
void WriteWave(const std::string& path, std::uint32_t dataBytes, bool sparse = false) {
    // Appends the low byte first, as RIFF wants it: 4036, or 0xFC4, becomes C4 0F 00 00.
    auto le32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto le16 = [](Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    Bytes bytes = {'R', 'I', 'F', 'F'};
    // RIFF counts what follows this field. The header is 44 bytes, 8 of them up to here, so 36
    // plus the samples remain.
    le32(bytes, 36 + dataBytes);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(bytes, 16);
    le16(bytes, 1);      // PCM
    le16(bytes, 1);      // mono
    le32(bytes, 8000);   // rate
    // Rate times block alignment, 8000 * 2; it has to change with either of them.
    le32(bytes, 16000);  // byte rate
    le16(bytes, 2);      // block alignment
    le16(bytes, 16);     // bits per sample
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    le32(bytes, dataBytes);
    if (!sparse) {
        // The length is also the seed, so waves of different sizes have different samples.
        Bytes samples = PatternBytes(dataBytes, dataBytes);
        bytes.insert(bytes.end(), samples.begin(), samples.end());
    }
    WriteBytes(path, bytes);
    // Only the 44 header bytes have been written at this point. Extending the file makes the rest
    // read as zeros, which matches the data length already in the header.
    if (sparse)
        fs::resize_file(path, bytes.size() + dataBytes);
}

// A file of size zero bytes that takes no room on disk.
void WriteSparse(const std::string& path, std::uintmax_t size) {
    // resize_file needs an existing file, so an empty one is made first; that also drops any
    // earlier content.
    WriteBytes(path, {});
    fs::resize_file(path, size);
}

// A 255 x 255 bitmap of noise: one run per pixel, the largest converted image.
void WriteNoisyBitmap(const std::string& path) {
    testing::TestPicture picture{255, 255, {}};
    // Three noise bytes for each pixel, 195 075 in all.
    const Bytes noise = PatternBytes(255 * 255 * 3, 7);
    // Packs three bytes into one pixel value, the first in bits 16 to 23 and the third in bits 0
    // to 7. The casts widen each byte before it is shifted.
    for (std::size_t i = 0; i < noise.size(); i += 3)
        picture.pixels.push_back(static_cast<std::uint32_t>(noise[i]) << 16 |
                                 static_cast<std::uint32_t>(noise[i + 1]) << 8 | noise[i + 2]);
    testing::WriteBmp(path, picture);
}

// A small HEX file whose binary ends beyond 64 KiB: -C and -I refuse it only
// after the HEX conversion.
std::string HexPast64KiB() {
    using testing::HexRecord;
    // The type 04 record sets the upper half of the address to 0x0002, so the last byte lands at
    // 0x20000, beyond the 0x10000 that 64 KiB cover, although the file holds just four data bytes.
    return HexRecord(0x00, 0x1000, {1, 2, 3}) + "\n" + HexRecord(0x04, 0, {0x00, 0x02}) + "\n" +
           HexRecord(0x00, 0, {0x42}) + "\n";
}

// Every entry under folder with what it is: a file's size and content digest,
// a link's target. Two snapshots are equal when nothing was added, removed or
// changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "folder";
        } else {
            std::uint64_t digest = 1469598103934665603ull;  // FNV-1a
            std::ifstream in(entry.path(), std::ios::binary);
            char buffer[1 << 16];
            // A short last block makes read fail but still sets gcount, so the second condition
            // keeps its bytes. A file of 70 000 bytes gives 65 536, then 4464, then a read with
            // gcount 0 that ends the loop; an empty file ends it at once.
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended
                // into the upper bits of the digest.
                for (std::streamsize i = 0; i < in.gcount(); ++i)
                    digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
            }
            entries[name] =
                std::to_string(entry.file_size()) + " bytes, digest " + std::to_string(digest);
        }
    }
    return entries;
}

// The map is sorted by name, so the listings of two snapshots run in the same order and can be
// compared by eye.
std::string Describe(const std::map<std::string, std::string>& snapshot) {
    std::string text;
    for (const auto& [name, what] : snapshot)
        text += "  " + name + ": " + what + "\n";
    return text;
}

// The tests work in a scratch folder made the current folder, so that paths
// are given as a user types them ("b.wav", "./b.wav").
class ToolOutputs : public ::testing::Test {
  protected:
    // work is declared before previous_ and therefore exists when the body makes it the working
    // folder.
    ToolOutputs() : previous_(fs::current_path()) { fs::current_path(work.path()); }
    // Leaves the folder before work is destroyed.
    ~ToolOutputs() override { fs::current_path(previous_); }

    ScratchFolder work;

  private:
    fs::path previous_;
};

// ---------------------------------------------------------------------------
// An output that is an input.

struct SameFileCase {
    // Label of the case, used as test name as well as in failure messages.
    const char* label;
    // Called by the test body and not while the table is built, so its relative names land in the
    // scratch folder of that case.
    std::function<void()> setUp;  // makes the files in the current folder
    std::vector<std::string> args;
    const char* message;  // part of stderr
};

void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.label;
}

// A new scratch folder for each case, so links and outputs of one never meet those of another.
class OutputIsInput : public ToolOutputs, public ::testing::WithParamInterface<SameFileCase> {};

// Compares snapshots around the run, contents included: a refusal that came after the output had
// been opened for writing would show as a changed input.
TEST_P(OutputIsInput, IsRefusedBeforeAnythingIsWritten) {
    const SameFileCase& c = GetParam();
    c.setUp();
    // Taken after setUp, so the files and links of the case are part of the expected state.
    const auto before = Snapshot(work.path());
    const ProcessResult result = RunProgram("tarvo-cli", c.args, {}, {.timeoutMs = 60000});
    // Exit 1 and not 2: the command line is well formed, and the clash shows only when the files
    // are looked at.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    const auto after = Snapshot(work.path());
    EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
}

// Two different lengths, so that either wave replaced by the other would change the snapshot.
void TwoWaves() {
    WriteWave("a.wav", 4000);
    WriteWave("b.wav", 6000);
}
void Images() {
    WriteBytes("v.hdr", PatternBytes(3000, 1));
    WriteBytes("m.hdr", PatternBytes(2000, 2));
    WriteBytes("s.hdr", PatternBytes(1000, 3));
}
void Bitmaps() {
    testing::WriteBmp("a.bmp", {2, 1, {0xFF0000, 0x0000FF}});
    testing::WriteBmp("b.bmp", {1, 1, {0x00FF00}});
}

// The clash comes in several shapes: the same name, "./" before it, a hard link, a symbolic link,
// and two outputs that are one file. Comparing names would catch the first alone. In some cases
// the output is not on the command line at all but follows from an input or a default name.
INSTANTIATE_TEST_SUITE_P(
    Commands, OutputIsInput,
    ::testing::Values(
        SameFileCase{"encode_same_path",
                     TwoWaves,
                     {"encode", "a.wav", "b.wav", "b.wav", "o2"},
                     "the output b.wav is the input b.wav: choose another output name"},
        SameFileCase{"encode_dot_slash",
                     TwoWaves,
                     {"encode", "a.wav", "./a.wav"},
                     "the output ./a.wav is the input a.wav"},
        SameFileCase{"encode_hard_link",
                     [] {
                         TwoWaves();
                         // h.wav is the output of the second pair and the same file as the input
                         // of the first, so each output has to be held against the inputs of all
                         // pairs.
                         fs::create_hard_link("a.wav", "h.wav");
                     },
                     {"encode", "a.wav", "x.enc", "b.wav", "h.wav"},
                     "the output h.wav is the input a.wav"},
        SameFileCase{"encode_symbolic_link",
                     [] {
                         TwoWaves();
                         // The link is the input here and the output is its target, so links have
                         // to be followed on the input side too.
                         fs::create_symlink("b.wav", "s.wav");
                     },
                     {"encode", "s.wav", "b.wav"},
                     "the output b.wav is the input s.wav"},
        SameFileCase{"encode_two_outputs_one_file",
                     TwoWaves,
                     {"encode", "a.wav", "o", "b.wav", "./o"},
                     "the outputs o and ./o are one file: choose another output name"},
        SameFileCase{"decode_hard_link",
                     [] {
                         WriteBytes("c.enc", PatternBytes(500, 4));
                         // A hard link has no target to read: c.raw and c.enc are equal names of
                         // one file, which only the file's identity gives away.
                         fs::create_hard_link("c.enc", "c.raw");
                     },
                     {"decode", "c.enc", "c.raw"},
                     "the output c.raw is the input c.enc"},
        SameFileCase{"pack_same_path",
                     Images,
                     {"pack", "-o", "m.hdr", "v.hdr", "m.hdr", "s.hdr"},
                     "the output m.hdr is the input m.hdr"},
        SameFileCase{"pack_symbolic_link",
                     [] {
                         Images();
                         // The output is a link to the last of the three inputs.
                         fs::create_symlink("s.hdr", "qmzt.dll");
                     },
                     {"pack", "-o", "qmzt.dll", "v.hdr", "m.hdr", "s.hdr"},
                     "the output qmzt.dll is the input s.hdr"},
        SameFileCase{"headergen_image_is_a_hard_link",
                     [] {
                         WriteBytes("fw.raw", PatternBytes(3000, 5));
                         // fw.hdr is not named in the arguments; headergen derives it from fw.raw.
                         fs::create_hard_link("fw.raw", "fw.hdr");
                     },
                     {"headergen", "-N", "fw.raw"},
                     "Output file would replace the input file"},
        SameFileCase{"headergen_binary_is_a_symbolic_link",
                     [] {
                         // The temporary stream is destroyed at the end of the statement, which
                         // closes the file before the program reads it.
                         std::ofstream("fw.hex") << testing::HexFileOf({1, 2, 3});
                         // fw.bin, the binary derived from the HEX file, leads back to that HEX
                         // file.
                         fs::create_symlink("fw.hex", "fw.bin");
                     },
                     {"headergen", "-C", "fw.hex", "--address", "0x0"},
                     "Output file would replace the input file"},
        SameFileCase{"image_output_dot_slash",
                     Bitmaps,
                     {"image", "-o", "./b.bmp", "a.bmp", "b.bmp"},
                     "would overwrite a listed bitmap"},
        SameFileCase{"image_output_hard_link",
                     [] {
                         Bitmaps();
                         // The run gives no -o, so the default name Image.hdr is the one that
                         // meets a.bmp.
                         fs::create_hard_link("a.bmp", "Image.hdr");
                     },
                     {"image", "a.bmp", "b.bmp"},
                     "would overwrite a listed bitmap"},
        SameFileCase{"image_converted_file_is_a_symbolic_link",
                     [] {
                         Bitmaps();
                         // With --keep-temp the converted file of a.bmp is kept as a.bin, which is
                         // a link to the other listed bitmap.
                         fs::create_symlink("b.bmp", "a.bin");
                     },
                     {"image", "--keep-temp", "a.bmp", "b.bmp"},
                     "would overwrite the listed bitmap a.bin"},
        SameFileCase{"voice_output_hard_link",
                     [] {
                         TwoWaves();
                         fs::create_hard_link("a.wav", "out.hdr");
                     },
                     {"voice", "-o", "out.hdr", "a.wav", "b.wav"},
                     "would overwrite out.hdr"},
        SameFileCase{"voice_source_is_a_wave",
                     [] {
                         TwoWaves();
                         // The named output out.hdr is free; the source file derived from it,
                         // out.h, is the one that leads to a wave.
                         fs::create_symlink("b.wav", "out.h");
                     },
                     {"voice", "-o", "out.hdr", "a.wav", "b.wav"},
                     "would overwrite out.h"},
        SameFileCase{"voice_encoded_file_is_a_wave",
                     [] {
                         TwoWaves();
                         // The kept encoded file of the first wave would be written over the
                         // second wave, which is still to be read.
                         fs::create_hard_link("b.wav", "a.enc");
                     },
                     {"voice", "--keep-temp", "a.wav", "b.wav"},
                     "the encoded file of a.wav would overwrite a listed wave file"}),
    [](const auto& info) { return std::string(info.param.label); });

// The table source is named after the output up to its last ".", even when
// that lies in a folder name: kept, but said on stderr before it happens.
TEST_F(ToolOutputs, ImageWarnsBeforeItsSourceReplacesAFileElsewhere) {
    Bitmaps();
    // The last "." of "proj.d/images" is in the folder name, so the name is cut to "proj" and the
    // source becomes proj.h, beside the folder and not in it.
    fs::create_directory("proj.d");
    WriteBytes("proj.h", kOld);
    const ProcessResult result = RunProgram("tarvo-cli", {"image", "-o", "proj.d/images", "a.bmp"},
                                            {}, {.timeoutMs = 60000});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // rfind with position 0 can match only at the start, so this asks that stderr begins with the
    // warning.
    EXPECT_EQ(result.err.rfind("tarvo-cli: warning: The table source of proj.d/images is "
                               "written to proj.h",
                               0),
              0u)
        << result.err;
    EXPECT_NE(result.err.find("replacing the file there"), std::string::npos) << result.err;
    // The warning does not stop the run: the older file must really have been replaced.
    EXPECT_NE(ReadBytes("proj.h"), kOld);
    EXPECT_TRUE(fs::exists("proj.d/images"));
}

// ---------------------------------------------------------------------------
// A failure leaves no file of its own.

struct FailureCase {
    // One run that has to fail, some of them after part of the work is done.
    const char* label;
    std::function<void()> setUp;
    std::vector<std::string> args;
    long long fileSizeLimit;  // bytes; negative: none
    const char* message;      // part of stderr
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

// Each case starts in a new scratch folder, so the older files in a snapshot are those its own
// setUp wrote.
class FailureLeavesNothing : public ToolOutputs,
                             public ::testing::WithParamInterface<FailureCase> {};

// The snapshot covers names and contents, so it catches a leftover temporary file as well as an
// older file that was replaced or cut short.
TEST_P(FailureLeavesNothing, AndOlderFilesStayAsTheyWere) {
    const FailureCase& c = GetParam();
    c.setUp();
    const auto before = Snapshot(work.path());
    const ProcessResult result =
        RunProgram("tarvo-cli", c.args, {}, {.timeoutMs = 60000, .fileSizeLimit = c.fileSizeLimit});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Writing beyond a process's file size limit raises SIGXFSZ, which ends a process by default.
    // Signal 0 shows that the program got the error back and ended by itself, with the chance to
    // clean up.
    EXPECT_EQ(result.signal, 0);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    const auto after = Snapshot(work.path());
    EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
}

// Many cases put an older file with the content of kOld under a name the run would write. It has
// to survive even where that particular output could have been finished.
INSTANTIATE_TEST_SUITE_P(
    Commands, FailureLeavesNothing,
    ::testing::Values(
        // 4-bit codes: a wave of 2n sample bytes gives n / 2 code bytes. The
        // first pair fits the limit, the second does not.
        FailureCase{"encode_file_size_limit",
                    [] {
                        // 8000 sample bytes give 2000 code bytes, well below the limit of 65 536.
                        WriteWave("small.wav", 8000);
                        // 400 000 sample bytes give 100 000 code bytes, above the limit, so the
                        // run fails in its second pair.
                        WriteWave("large.wav", 400000);
                        // The finished first output must not take this file's place once the
                        // second pair has failed.
                        WriteBytes("small.enc", kOld);
                    },
                    {"encode", "small.wav", "small.enc", "large.wav", "large.enc"},
                    64 * 1024,
                    "large.enc file cannot be written"},
        FailureCase{"decode_file_size_limit",
                    [] {
                        WriteBytes("small.enc", PatternBytes(1000, 1));
                        // At 4 bits a code, one byte stands for two samples of two bytes: 40 000
                        // bytes decode to 160 000, above the limit, while the 1000 of small.enc
                        // give 4000.
                        WriteBytes("large.enc", PatternBytes(40000, 2));
                        WriteBytes("small.raw", kOld);
                    },
                    {"decode", "small.enc", "small.raw", "large.enc", "large.raw"},
                    64 * 1024,
                    "large.raw file cannot be written"},
        FailureCase{"encode_output_folder_is_a_file",
                    [] {
                        WriteWave("a.wav", 8000);
                        // A regular file where the output path needs a folder, so file/b.enc
                        // cannot be created. The first pair, a.enc, has nothing wrong with it and
                        // must still leave no file.
                        WriteBytes("file", kOld);
                    },
                    {"encode", "a.wav", "a.enc", "a.wav", "file/b.enc"},
                    -1,
                    "cannot create file/b.enc"},
        FailureCase{"encode_output_is_a_folder",
                    [] {
                        WriteWave("a.wav", 8000);
                        fs::create_directory("out");
                    },
                    {"encode", "a.wav", "out"},
                    -1,
                    "the output out is a folder"},
        // The encoded files (25 000 bytes each) fit the limit, the data file
        // does not; the encoded files were to be kept.
        FailureCase{"voice_file_size_limit",
                    [] {
                        // 100 000 sample bytes become 25 000 code bytes. Each encoded file stays
                        // below the limit of 40 000, but the two together, 50 000, do not.
                        WriteWave("a.wav", 100000);
                        WriteWave("b.wav", 100000);
                        WriteBytes("VOXA_DATA.HDR", kOld);
                        // --keep-temp would replace this file by the new encoded one; as the data
                        // file fails, it has to stay.
                        WriteBytes("a.enc", kOld);
                    },
                    {"voice", "--keep-temp", "a.wav", "b.wav"},
                    40000,
                    "cannot write VOXA_DATA.HDR"},
        FailureCase{"voice_kept_encoded_file_is_a_folder",
                    [] {
                        TwoWaves();
                        // The obstacle is the kept file of the second wave, so what was made for
                        // the first has to go as well.
                        fs::create_directory("b.enc");
                        WriteBytes("VOXA_DATA.HDR", kOld);
                    },
                    {"voice", "--keep-temp", "a.wav", "b.wav"},
                    -1,
                    "b.enc, which is a folder"},
        FailureCase{"voice_output_folder_is_a_file",
                    [] {
                        WriteWave("a.wav", 8000);
                        WriteBytes("file", kOld);
                    },
                    {"voice", "--keep-temp", "-o", "file/v.hdr", "a.wav"},
                    -1,
                    "Tmp File could not be opened !"},
        FailureCase{"image_second_bitmap_unreadable",
                    [] {
                        testing::WriteBmp("a.bmp", {2, 1, {0xFF0000, 0x0000FF}});
                        // Three bytes that begin like a bitmap but have no complete header. The
                        // first bitmap is good, so the failure comes at the second.
                        WriteBytes("b.bmp", {'B', 'M', 'x'});
                        // Would be replaced by the kept conversion of a.bmp, which succeeds before
                        // b.bmp is refused.
                        WriteBytes("a.bin", kOld);
                        WriteBytes("Image.hdr", kOld);
                    },
                    {"image", "--keep-temp", "a.bmp", "b.bmp"},
                    -1,
                    "b.bmp"},
        FailureCase{"image_output_folder_is_a_file",
                    [] {
                        testing::WriteBmp("a.bmp", {2, 1, {0xFF0000, 0x0000FF}});
                        WriteBytes("file", kOld);
                    },
                    {"image", "-o", "file/Image.hdr", "a.bmp"},
                    -1,
                    "Tmp File could not be opened !"},
        FailureCase{"image_kept_converted_file_is_a_folder",
                    [] {
                        Bitmaps();
                        // The folder has the name under which --keep-temp would keep the
                        // conversion of the second bitmap.
                        fs::create_directory("b.bin");
                        WriteBytes("Image.hdr", kOld);
                    },
                    {"image", "--keep-temp", "a.bmp", "b.bmp"},
                    -1,
                    "b.bin, which is a folder"},
        FailureCase{"image_output_is_a_folder",
                    [] {
                        testing::WriteBmp("a.bmp", {2, 1, {0xFF0000, 0x0000FF}});
                        fs::create_directory("out");
                    },
                    {"image", "-o", "out", "a.bmp"},
                    -1,
                    "The output out is a folder"},
        // Two converted files of 195 K fit the limit; the image data file
        // holding both does not.
        FailureCase{"image_file_size_limit",
                    [] {
                        // One converted image takes about 195 000 bytes and fits the limit of 300
                        // 000; two need about 390 000.
                        WriteNoisyBitmap("a.bmp");
                        WriteNoisyBitmap("b.bmp");
                        WriteBytes("Image.hdr", kOld);
                    },
                    {"image", "--keep-temp", "a.bmp", "b.bmp"},
                    300000,
                    "Image.hdr"},
        FailureCase{"headergen_out_of_range_record",
                    [] {
                        // The range error comes after the HEX file has been turned into a binary,
                        // so by then there is something that could wrongly replace fw.bin.
                        std::ofstream("fw.hex") << HexPast64KiB();
                        WriteBytes("fw.bin", kOld);
                        WriteBytes("fw.hdr", kOld);
                    },
                    {"headergen", "-C", "fw.hex", "--address", "0x1000"},
                    -1,
                    "Max_Address_Chips Error"},
        FailureCase{"headergen_image_name_is_a_folder",
                    [] {
                        std::ofstream("fw.hex") << testing::HexFileOf({1, 2, 3});
                        // The last file of the run cannot be put in place, so the binary made on
                        // the way there must not replace the older fw.bin either.
                        fs::create_directory("fw.hdr");
                        WriteBytes("fw.bin", kOld);
                    },
                    {"headergen", "-I", "fw.hex"},
                    -1,
                    "fw.hdr is a folder"},
        FailureCase{"headergen_file_size_limit",
                    [] {
                        // The input alone is twice the limit, so writing the image breaks off
                        // partway.
                        WriteBytes("fw.raw", PatternBytes(200000, 6));
                        WriteBytes("fw.hdr", kOld);
                    },
                    {"headergen", "-S", "fw.raw"},
                    100000,
                    "Error writing output file."}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Interrupted runs.

// tarvo-cli started in the background, its output going to files of a folder
// of its own.
class BackgroundRun {
  public:
    // logs must be another folder than the one under test, otherwise the two log files would count
    // as files the run had left.
    BackgroundRun(const std::vector<std::string>& args, const ScratchFolder& logs)
        : errPath_(logs / "stderr") {
        // Owns the argument strings for argv. It is filled completely before any pointer is taken,
        // since a later insert could move the strings.
        std::vector<std::string> store = {BinDir() + "/tarvo-cli"};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : store)
            argv.push_back(arg.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Built before the fork, so that the child has no memory to allocate and goes straight
        // through system calls to execv.
        const std::string outPath = logs / "stdout";
        // On failure pid_ is -1 and the constructor simply ends; the caller has to check pid()
        // before going on.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            // Puts the three files in place of the standard streams. _exit ends a child that
            // cannot start without running the exit handlers or flushing the buffers it copied
            // from the test process; 127 is the shell's status for a command that could not be
            // run.
            if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(err, 2) < 0)
                ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // Ends a program that is still running when a failed assertion leaves the test early, and
    // reaps it so that no zombie stays. The check of pid_ matters: kill with -1 would signal every
    // process the user may reach.
    ~BackgroundRun() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Whether the program is still running (reaps it when it has ended).
    bool Running() {
        // Once reaped, the process id may belong to another process, so waitpid must not be called
        // with it again.
        if (reaped_)
            return false;
        // With WNOHANG waitpid returns 0 at once while the program runs, and its pid when it has
        // ended; status_ is valid from then on.
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            reaped_ = true;
        return !reaped_;
    }

    // Waits (bounded) for the end; the raw wait status, or nothing (the
    // program is then killed).
    std::optional<int> Wait() {
        // The steady clock does not jump when the system time is set, so the bound holds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Running()) {
            // Nothing is killed here; the destructor does that when the object goes out of scope.
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status_;
    }

    // Reads the log file anew on each call, so during a run it returns what has been written so
    // far.
    std::string Err() const {
        const Bytes bytes = ReadBytes(errPath_);
        return {bytes.begin(), bytes.end()};
    }

  private:
    std::string errPath_;
    pid_t pid_ = -1;
    int status_ = 0;
    // Set once the exit status has been collected; from then on neither Running nor the destructor
    // touches pid_.
    bool reaped_ = false;
};

// A run that takes long enough to be interrupted, with the sign that it is under way and the line
// it must leave on stderr.
struct LongRun {
    const char* label;
    std::function<void()> setUp;
    std::vector<std::string> args;
    const char* intermediate;  // the run is under way once a file name holds this
    const char* note;          // the line after "tarvo-cli: "
};

void PrintTo(const LongRun& run, std::ostream* os) {
    *os << run.label;
}

// Whether a file whose name holds part is in folder.
bool HasFileNamed(const std::string& folder, const std::string& part) {
    // With an error code, a folder that cannot be opened gives an empty walk and so the answer
    // false, where the other form would throw.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        // A match anywhere in the name will do, so ".part" finds a.enc.part without the test
        // knowing which file is written first. Subfolders are not searched.
        if (entry.path().filename().string().find(part) != std::string::npos)
            return true;
    }
    return false;
}

// The inputs are large or many so that the signal arrives in the middle of the work. The setUp
// functions run within each test; the args are built once, when this array is initialized.
const LongRun kLongRuns[] = {
    {"encode",
     [] {
         // 64 MiB of samples, written as a 44-byte header and an extension that reads as zeros.
         WriteWave("a.wav", 64u << 20, true);
         WriteWave("b.wav", 64u << 20, true);
         // Must come through the interruption unchanged, although it has the name of the first
         // output.
         WriteBytes("a.enc", kOld);
     },
     {"encode", "a.wav", "a.enc", "b.wav", "b.enc"},
     ".part",
     "interrupted while encoding: no output file was left"},
    {"decode",
     [] {
         // Zeros serve as codes, since the decoder's output is never looked at.
         WriteSparse("a.enc", 16u << 20);
         WriteSparse("b.enc", 16u << 20);
     },
     {"decode", "a.enc", "a.raw", "b.enc", "b.raw"},
     ".part",
     "interrupted while decoding: no output file was left"},
    {"voice",
     [] {
         WriteWave("a.wav", 64u << 20, true);
         WriteWave("b.wav", 64u << 20, true);
         WriteBytes("VOXA_DATA.HDR", kOld);
     },
     {"voice", "--keep-temp", "a.wav", "b.wav"},
     ".enc.part",
     "interrupted while making the voice data: no file was written"},
    {"image", [] { WriteNoisyBitmap("a.bmp"); },
     // One bitmap listed many times: a long bitmap pass from one small fixture.
     [] {
         std::vector<std::string> args = {"image", "--keep-temp"};
         // Inserts 2000 copies of the one name. The surrounding lambda is called on the spot, so
         // the member receives the finished list.
         args.insert(args.end(), 2000, "a.bmp");
         return args;
     }(),
     ".bin.part", "interrupted while converting the images: no file was written"},
    {"headergen",
     [] {
         // 256 MiB, so that writing the image is still going on when the signal comes.
         WriteSparse("fw.raw", 256u << 20);
         WriteBytes("fw.hdr", kOld);
     },
     {"headergen", "-S", "fw.raw"},
     ".hdr.part",
     "interrupted during the conversion: no file was written"},
};

// The parameter is a pair of run and signal; Combine below yields each of the five runs with each
// of the three signals, 15 tests.
class Interrupted : public ToolOutputs,
                    public ::testing::WithParamInterface<std::tuple<LongRun, int>> {};

// Starts the run, waits for its first intermediate file, sends the signal, and then checks the
// exit status, the one line on stderr and the state of the folder.
TEST_P(Interrupted, LeavesNoFileAndSaysWhatWasInterrupted) {
    const auto& [run, signal] = GetParam();
    run.setUp();
    // Taken before the program starts, so it cannot contain an intermediate file.
    const auto before = Snapshot(work.path());
    // A second scratch folder keeps the log files out of the snapshots of work.
    ScratchFolder logs;
    BackgroundRun program(run.args, logs);
    // Later calls use the pid for kill, where a value of -1 would have a far wider meaning.
    ASSERT_GT(program.pid(), 0);

    // Under way once its first intermediate file appears.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // A signal sent before this point could hit a program that has not yet written anything, and
    // an empty result would then prove nothing.
    while (!HasFileNamed(work.path(), run.intermediate)) {
        // If the run ends first, the wait would go on to its time limit; this stops at once and
        // shows what the program said. Too small an input fails here.
        ASSERT_TRUE(program.Running()) << "the run ended before it could be interrupted\n"
                                       << program.Err();
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no " << run.intermediate << " file";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(program.pid(), signal), 0);

    const std::optional<int> status = program.Wait();
    ASSERT_TRUE(status) << "still running " << kWaitMs << " ms after " << strsignal(signal);
    // The raw status tells a normal exit from death by a signal. The program has to catch the
    // signal and leave by itself, since a killed one could not remove its files.
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    // SIGHUP gives 129, SIGINT 130 and SIGTERM 143, as a shell would report them.
    EXPECT_EQ(WEXITSTATUS(*status), 128 + signal);
    // The whole of stderr is compared, so a second message, for instance about a failed write,
    // would fail the test.
    EXPECT_EQ(program.Err(), "tarvo-cli: " + std::string(run.note) + "\n");
    // The same snapshot covers both demands: no new file of any name, and older files such as
    // a.enc with their content.
    const auto after = Snapshot(work.path());
    EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
}

INSTANTIATE_TEST_SUITE_P(Commands, Interrupted,
                         ::testing::Combine(::testing::ValuesIn(kLongRuns),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                             // Builds names such as encode_SIGINT. Another signal added to the
                             // values above needs its own branch here, or it would be called
                             // SIGHUP and clash with that name.
                             const int signal = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    (signal == SIGINT    ? "SIGINT"
                                     : signal == SIGTERM ? "SIGTERM"
                                                         : "SIGHUP");
                         });

}  // namespace
}  // namespace tarvo
