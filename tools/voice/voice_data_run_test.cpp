#include "tools/voice/voice_data_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "formats/download_header.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wave_builder.h"
#include "tools/voice/testing/fake_codec_library.h"
#include "tools/voice/voice_table_source.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::MakeWaveBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WaveSpec;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

// Records the notifications as texts: "ok 0", "progress 80", "finished 2".
class Recorder : public VoiceRunObserver {
  public:
    void OnVoiceRunOkButton(bool enabled) override { Add("ok " + std::to_string(enabled)); }
    void OnVoiceRunProgress(int percent) override {
        percents.push_back(percent);
        if (onProgress)
            onProgress(percent);
    }
    void OnVoiceRunFinished(int count) override { Add("finished " + std::to_string(count)); }

    std::vector<std::string> events;  // everything but progress
    std::vector<int> percents;
    std::function<void(int)> onProgress;

  private:
    void Add(std::string event) { events.push_back(std::move(event)); }
};

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

class VoiceRun : public ::testing::Test {
  protected:
    VoiceRun() {
        settings.CodecLibrary = testing::FakeCodecLibrary();
        settings.OutputFileName = kDefaultVoiceOutputName;
        settings.TempFileClean = true;
        ::setenv("FAKE_VOXA_LOG", (folder / "codec.log").c_str(), 1);
    }
    ~VoiceRun() override { ::unsetenv("FAKE_VOXA_LOG"); }

    // Writes a wave whose encoded file (by the fake codec) has encodedBytes
    // bytes, and lists it.
    std::string AddWave(const std::string& name, std::uint32_t rate, std::size_t encodedBytes,
                        const std::string& bits = "4", const char* dataId = "data") {
        const std::string path = folder / name;
        fs::create_directories(fs::path(path).parent_path());
        WriteBytes(path, MakeWaveBytes({rate, 1, encodedBytes * 4, 0, dataId}));
        settings.WavePaths.push_back(path);
        settings.FreqTexts.push_back(std::to_string(rate));
        settings.NBitTexts.push_back(bits);
        return path;
    }

    // What the fake codec makes of a listed wave.
    Bytes EncodedOf(std::size_t k) {
        Bytes wave = ReadBytes(settings.WavePaths[k]);
        return Slice(wave, 44, (wave.size() - 44) / 4);
    }

    Expected<VoiceRunResult> Run(std::uint32_t start = 0x10000, std::stop_token stop = {}) {
        return GenerateVoiceData(settings, start, recorder, stop);
    }

    ScratchFolder folder;
    VoiceRunSettings settings;
    Recorder recorder;
};

// The two-wave example (1000 and 3000 encoded bytes at 0x10000) under every
// flash and port choice: the whole data file is compared byte for byte.
struct ImageCase {
    const char* label;
    bool nand, uart, save;
    Bytes tableStart;
    std::size_t tableLength;
    DownloadHeader header;
    std::size_t pad1, pad2, finalFill;
};

DownloadHeader Header(std::uint8_t port, std::uint8_t flash, std::uint32_t start,
                      std::uint32_t size, std::uint32_t packets) {
    return DownloadHeader{kHeaderMark, port, flash, start, size, packets};
}

const Bytes kSerialTable = {2,    0x01, 0x00, 0x0E, 0x00, 0x03, 0xE7,
                            0x01, 0x03, 0xF6, 0x00, 0x0B, 0xB7};
const Bytes kNandTable = {2, 0, 0, 0x82, 0, 0, 0x01, 0, 0, 0x84, 0, 0, 0x05};

class VoiceRunImage : public VoiceRun, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(VoiceRunImage, TwoWaveExample) {
    const ImageCase& c = GetParam();
    AddWave("hello.wav", 8000, 1000, "4");
    AddWave("bye.wav", 16000, 3000, "3");
    settings.NandFlash = c.nand;
    settings.UartPort = c.uart;
    settings.SaveFreqNBit = c.save;
    auto result = Run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->dataPath, folder / "VOXA_DATA.HDR");
    EXPECT_EQ(result->sourcePath, folder / "VOXA_DATA.h");

    Bytes expected = MakeHeaderBlock(c.header);
    Bytes table = c.tableStart;
    table.resize(c.tableLength, 0);
    expected.insert(expected.end(), table.begin(), table.end());
    for (auto [k, pad] : {std::pair{0, c.pad1}, std::pair{1, c.pad2}}) {
        Bytes encoded = EncodedOf(static_cast<std::size_t>(k));
        expected.insert(expected.end(), encoded.begin(), encoded.end());
        expected.insert(expected.end(), pad, 0);
    }
    expected.insert(expected.end(), c.finalFill, 0);
    EXPECT_EQ(ReadBytes(result->dataPath), expected);

    EXPECT_EQ(recorder.events, (std::vector<std::string>{"ok 0", "finished 2", "ok 1"}));
    // Encoding ends at (N - 1) * 80 / N; then the source, table and data phases.
    EXPECT_EQ(recorder.percents, (std::vector<int>{0, 40, 80, 85, 90, 100}));
    // TempFileClean: the encoded files are gone, and nothing else is left over.
    EXPECT_FALSE(fs::exists(folder / "hello.enc"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceRunImage,
    ::testing::Values(ImageCase{"serial_usb", false, false, false, kSerialTable, 14,
                                Header(kPortUsb, kFlashSerial, 0x10000, 4032, 63), 0, 0, 18},
                      ImageCase{"nand_usb", true, false, false, kNandTable, 512,
                                Header(kPortUsb, kFlashNand, 0x80, 4608, 72), 24, 72, 0},
                      ImageCase{"serial_uart", false, true, false, kSerialTable, 14,
                                Header(kPortUart, kFlashSerial, 0x10000, 4096, 4), 0, 0, 82},
                      ImageCase{"nand_uart", true, true, false, kNandTable, 512,
                                Header(kPortUart, kFlashNand, 0x80, 5120, 5), 24, 72, 512},
                      ImageCase{"save_freq_nbit",
                                false,
                                false,
                                true,
                                {2, 0x01, 0x00, 0x14, 0x00, 0x03, 0xE7, 0x40, 0x1F, 4, 0x01, 0x03,
                                 0xFC, 0x00, 0x0B, 0xB7, 0x80, 0x3E, 3},
                                20,
                                Header(kPortUsb, kFlashSerial, 0x10000, 4032, 63),
                                0,
                                0,
                                12}),
    [](const auto& info) { return std::string(info.param.label); });

// Splits a codec log line into option, input, output and kind.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

TEST_F(VoiceRun, WritesTheTableSourceAndCallsTheCodecPerFile) {
    AddWave("hello.wav", 8000, 1000, "4");
    AddWave("bye.wav", 16000, 3000, "3");
    ASSERT_TRUE(Run());
    Bytes source = ReadBytes(folder / "VOXA_DATA.h");
    EXPECT_EQ(std::string(source.begin(), source.end()),
              VoiceTableSourceText({{"HELLO", "8000", "4", {true, 0x1000E, 999}},
                                    {"BYE", "16000", "3", {true, 0x103F6, 2999}}}));
    // One call per wave, in list order, with its option; the codec writes into
    // the run's temporary file, so its output path is not compared.
    auto log = Lines(folder / "codec.log");
    ASSERT_EQ(log.size(), 2u);
    const std::vector<std::string> expected[] = {{"-4", folder / "hello.wav", "wave"},
                                                 {"-3", folder / "bye.wav", "wave"}};
    for (std::size_t k = 0; k < 2; ++k) {
        auto fields = Fields(log[k]);
        ASSERT_EQ(fields.size(), 4u) << log[k];
        EXPECT_EQ((std::vector<std::string>{fields[0], fields[1], fields[3]}), expected[k]);
    }
}

TEST_F(VoiceRun, UpperCaseWaveIsEncodedAsAWaveAndPathsKeepTheirCase) {
    AddWave("Voice/A.WAV", 8000, 10);
    AddWave("Other/Last.Wav", 8000, 20);
    settings.TempFileClean = false;
    fs::create_directory(folder / "tmp");
    ::setenv("TMP", (folder / "tmp").c_str(), 1);
    auto result = Run(0);
    ::unsetenv("TMP");
    ASSERT_TRUE(result) << result.error().message;
    // The output goes to the last wave's folder as it is named on disk.
    EXPECT_EQ(result->dataPath, folder / "Other/VOXA_DATA.HDR");
    EXPECT_EQ(ReadBytes(folder / "Voice/A.enc"), EncodedOf(0));
    EXPECT_EQ(ReadBytes(folder / "Other/Last.enc"), EncodedOf(1));
    // The codec got inputs ending in a lower-case "wav" and read them as waves
    // (the encoded bytes above prove it read the right files); the link folder
    // is gone afterwards.
    auto log = Lines(folder / "codec.log");
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        auto fields = Fields(log[k]);
        ASSERT_EQ(fields.size(), 4u) << log[k];
        EXPECT_TRUE(fields[1].ends_with(".wav")) << log[k];
        EXPECT_EQ(fields[3], "wave");
    }
    EXPECT_TRUE(fs::is_empty(folder / "tmp"));

    // A RIFF file with another ending reaches the codec under its own path.
    fs::rename(folder / "Other/Last.Wav", folder / "Other/Last.wave");
    settings.WavePaths[1] = folder / "Other/Last.wave";
    ASSERT_TRUE(Run(0));
    auto fields = Fields(Lines(folder / "codec.log").back());
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{fields[0], fields[1], fields[3]}),
              (std::vector<std::string>{"-4", folder / "Other/Last.wave", "raw"}));
    EXPECT_EQ(ReadBytes(folder / "Other/Last.enc"), EncodedOf(1));
}

TEST_F(VoiceRun, ManyFilesAndAnEmptyEncodedFile) {
    AddWave("w0.wav", 8000, 0);
    for (int k = 1; k < 257; ++k)
        AddWave("w" + std::to_string(k) + ".wav", 8000, 1);
    ASSERT_TRUE(Run(0));
    Bytes data = ReadBytes(folder / "VOXA_DATA.HDR");
    const std::size_t table = 6 * 257 + 2;
    auto header = DecodeDownloadHeader(std::span<const std::uint8_t, 15>(data.data(), 15));
    EXPECT_EQ(header.file_size, (table + 256 + 63) / 64 * 64);
    EXPECT_EQ(data.size(), 1024 + header.file_size);
    EXPECT_EQ(data[1024], 257 % 256);
    // The empty file has no entry: the first entry is w1's, right after the table.
    EXPECT_EQ(Slice(data, 1025, 6), (Bytes{0, 0x06, 0x08, 0, 0, 0}));
    Bytes source = ReadBytes(folder / "VOXA_DATA.h");
    std::string text(source.begin(), source.end());
    EXPECT_NE(text.find("\tW0,\r\n"), std::string::npos);
    EXPECT_EQ(text.find("/*  0*/ 0x"), std::string::npos);
    EXPECT_NE(text.find("/*256*/ 0x00, 0x07, 0x07, 0x00, 0x00, 0x00\r\n};\r\n"), std::string::npos);
}

// The names in the scratch folder and its subfolders, relative to it.
std::set<std::string> NamesIn(const ScratchFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        names.insert(fs::relative(entry.path(), folder.path()).string());
    return names;
}

TEST_F(VoiceRun, EncoderFailureLeavesNoFileAndKeepsTheOldOutput) {
    AddWave("one.wav", 8000, 10);
    AddWave("two.wav", 8000, 10, "4", "FAIL");
    AddWave("three.wav", 8000, 10);
    settings.TempFileClean = false;
    WriteBytes(folder / "VOXA_DATA.HDR", {'o', 'l', 'd'});
    WriteBytes(folder / "one.enc", {'e', 'n', 'c'});
    auto result = Run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Internal Error; -1\n"))
        << result.error().message;
    EXPECT_NE(result.error().message.find("fake codec refuses " + folder / "two.wav"),
              std::string::npos);
    // The encoded file of the first wave was made, but only for this run: it
    // goes with it, and the older files of the same names stay as they were.
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"VOXA_DATA.HDR", "codec.log", "one.enc",
                                                      "one.wav", "three.wav", "two.wav"}));
    EXPECT_EQ(ReadBytes(folder / "VOXA_DATA.HDR"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadBytes(folder / "one.enc"), (Bytes{'e', 'n', 'c'}));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"ok 0", "ok 1"}));
}

// A NAME.WAV reaches the codec through a link; the codec's report names the
// wave as it is listed, not the link.
TEST_F(VoiceRun, AnEncoderReportNamesTheWaveAsListed) {
    AddWave("TWO.WAV", 8000, 10, "4", "FAIL");
    auto result = Run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Internal Error; -1\nencoding " + folder / "TWO.WAV" +
                                          " failed: fake codec refuses " + folder / "TWO.WAV");
}

TEST_F(VoiceRun, AnEncodedFileGoneBeforeItIsReadFailsTheRun) {
    AddWave("one.wav", 8000, 10);
    AddWave("two.wav", 8000, 10);
    // Something removes the first encoded file once the last wave is encoded.
    recorder.onProgress = [&](int percent) {
        if (percent != 40)
            return;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.path().filename().string().starts_with("one.enc.part"))
                fs::remove(entry.path());
        }
    };
    auto result = Run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(std::string(kTmpFileText) + "cannot open " +
                                                   folder / "one.enc"))
        << result.error().message;
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"codec.log", "one.wav", "two.wav"}));
}

TEST_F(VoiceRun, ACodecThatWritesNothingGivesAnEmptyEncodedFile) {
    // The encoded file exists from before the codec is called, so a codec that
    // reports success without writing has made an empty file (no table entry).
    AddWave("one.wav", 8000, 10);
    AddWave("two.wav", 8000, 10, "4", "NOUT");
    auto result = Run(0);
    ASSERT_TRUE(result) << result.error().message;
    Bytes data = ReadBytes(folder / "VOXA_DATA.HDR");
    EXPECT_EQ(Slice(data, 1024, 8), (Bytes{2, 0, 0, 0x0E, 0, 0, 9, 0}));
}

struct RefusalCase {
    const char* label;
    std::function<void(VoiceRunSettings&, const ScratchFolder&)> change;
    const char* message;   // the start of the error
    bool notified;         // whether the OK button was disabled and enabled again
    bool encodes = false;  // whether the run got as far as encoding
};

class VoiceRunRefusal : public VoiceRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VoiceRunRefusal, RefusesWithoutWriting) {
    AddWave("a.wav", 8000, 10);
    GetParam().change(settings, folder);
    auto result = Run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with(GetParam().message)) << result.error().message;
    // Only the wave, and the codec log of a run that got to encoding, are in
    // the folder: the encoded file went with the failed run.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    std::set<std::string> expected = {"a.wav"};
    if (GetParam().encodes)
        expected.insert("codec.log");
    EXPECT_EQ(names, expected);
    const std::vector<std::string> notified = {"ok 0", "ok 1"};
    EXPECT_EQ(recorder.events, GetParam().notified ? notified : std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceRunRefusal,
    ::testing::Values(
        RefusalCase{"empty_list",
                    [](VoiceRunSettings& s, const ScratchFolder&) {
                        s.WavePaths.clear();
                        s.FreqTexts.clear();
                        s.NBitTexts.clear();
                    },
                    "No Wav Files", false},
        RefusalCase{"no_codec",
                    [](VoiceRunSettings& s, const ScratchFolder& f) {
                        s.CodecLibrary = f / "libVoxa100.so";
                    },
                    "VOXA Encoder does not exist!\n", true},
        RefusalCase{"codec_without_encoder",
                    [](VoiceRunSettings& s, const ScratchFolder&) { s.CodecLibrary = "libc.so.6"; },
                    "VOXA Encoder does not exist!\n", true},
        RefusalCase{"output_name_is_source_name",
                    [](VoiceRunSettings& s, const ScratchFolder&) { s.OutputFileName = "x.h"; },
                    "the output file name \"x.h\" leaves no room", true},
        RefusalCase{"output_over_a_wave",
                    [](VoiceRunSettings& s, const ScratchFolder&) { s.OutputFileName = "a.wav"; },
                    "the output file name \"a.wav\" would overwrite", true},
        RefusalCase{"empty_output_name",
                    [](VoiceRunSettings& s, const ScratchFolder&) { s.OutputFileName = ""; },
                    "the output file name \"\" names no file", true},
        RefusalCase{"wave_named_enc",
                    [](VoiceRunSettings& s, const ScratchFolder& f) {
                        s.WavePaths.push_back(f / "a.enc");
                        s.FreqTexts.push_back("8000");
                        s.NBitTexts.push_back("4");
                    },
                    "the encoded file of", true},
        RefusalCase{"bits_not_4_or_3",
                    [](VoiceRunSettings& s, const ScratchFolder&) { s.NBitTexts[0] = "2"; },
                    "N bit Comp of", true},
        RefusalCase{"output_folder_missing",
                    [](VoiceRunSettings& s, const ScratchFolder&) {
                        s.OutputFileName = "missing/VOXA_DATA.HDR";
                        s.TempFileClean = false;
                    },
                    "Tmp File could not be opened !\ncannot create", true, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(VoiceRun, StopsBetweenFiles) {
    AddWave("one.wav", 8000, 10);
    AddWave("two.wav", 8000, 10);
    std::stop_source stop;
    recorder.onProgress = [&](int) { stop.request_stop(); };
    auto result = Run(0, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("stopped"), std::string::npos);
    EXPECT_EQ(Lines(folder / "codec.log").size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "VOXA_DATA.HDR"));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"ok 0", "ok 1"}));
}

TEST_F(VoiceRun, FlashAndPortAreReadOnceAtTheStart) {
    AddWave("one.wav", 8000, 1000);
    AddWave("two.wav", 8000, 3000);
    // The radios change while the run encodes: the run keeps Serial and USB.
    recorder.onProgress = [&](int) {
        settings.NandFlash = true;
        settings.UartPort = true;
    };
    ASSERT_TRUE(Run());
    Bytes data = ReadBytes(folder / "VOXA_DATA.HDR");
    EXPECT_EQ(DecodeDownloadHeader(std::span<const std::uint8_t, 15>(data.data(), 15)),
              Header(kPortUsb, kFlashSerial, 0x10000, 4032, 63));
    EXPECT_EQ(data.size(), 1024u + 4032);
}

}  // namespace
}  // namespace tarvo
