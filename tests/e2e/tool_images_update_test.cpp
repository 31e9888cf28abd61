// The images our own content tools write, over every link and flash memory
// they offer, pass the check the update makes before sending, and reach
// edog-sim through tarvo-cli update with the device's verdict ok: padded
// images hold exactly their file_size, NAND images over USB are unpadded.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/download_image_check.h"
#include "package/packer.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "tests/support/wave_builder.h"
#include "tools/voice/testing/fake_codec_library.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::MakeWaveBytes;
using testing::RunProgram;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::WriteBytes;

struct ToolImage {
    const char* name;  // also the image's file name
    std::vector<std::string> args;
};

class ToolImages : public ::testing::Test {
  protected:
    ToolImages() {
        // Odd sizes everywhere, so that padding and NAND sectors matter.
        for (const char* name : {"firmware_usb.bin", "firmware_uart.bin", "firmware_nand_usb.bin",
                                 "firmware_nand_uart.bin"})
            WriteBytes(folder_ / name, testing::PatternBytes(3001, 1));
        testing::WriteBmp(folder_ / "logo.bmp",
                          {3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0x00FF00, 0x0000FF}});
        testing::WriteBmp(folder_ / "arrow.bmp",
                          {5, 1, {0x123456, 0x654321, 0x123456, 0x654321, 0x123456}});
        // The tests' codec writes a quarter of the data bytes: 1001 and 525 bytes.
        WriteBytes(folder_ / "hello.wav", MakeWaveBytes({8000, 1, 4004}));
        WriteBytes(folder_ / "bye.wav", MakeWaveBytes({8000, 1, 2100}));
    }

    // Runs the tool of a case and returns the image's path.
    std::string Make(const ToolImage& image) {
        std::vector<std::string> args;
        for (const std::string& arg : image.args)
            args.push_back(arg.front() == '@' ? folder_ / arg.substr(1) : arg);
        auto result =
            RunProgram("tarvo-cli", args, {{"TARVO_VOXA_LIBRARY", testing::FakeCodecLibrary()}});
        EXPECT_EQ(result.exitCode, 0) << image.name << ": " << result.err;
        return folder_ / image.name;
    }

    ScratchFolder folder_;
};

// Three images that go over one link, as the package's voice, map and software
// images. headergen writes INPUT with "hdr" for its last three characters.
struct LinkImages {
    const char* link;
    ToolImage voice, map, software;
};

const LinkImages kUsb = {
    "usb",
    {"voice_nand_usb.hdr",
     {"voice", "--address", "0x100", "--flash", "nand", "--port", "usb", "-o",
      "@voice_nand_usb.hdr", "@hello.wav", "@bye.wav"}},
    {"image_nand_usb.hdr",
     {"image", "--address", "0x200", "--flash", "nand", "--port", "usb", "-o",
      "@image_nand_usb.hdr", "@logo.bmp", "@arrow.bmp"}},
    {"firmware_usb.hdr", {"headergen", "-S", "@firmware_usb.bin", "--port", "usb"}},
};

const LinkImages kUart = {
    "uart",
    {"voice_nand_uart.hdr",
     {"voice", "--address", "0x100", "--flash", "nand", "--port", "uart", "-o",
      "@voice_nand_uart.hdr", "@hello.wav", "@bye.wav"}},
    {"image_nand_uart.hdr",
     {"image", "--address", "0x200", "--flash", "nand", "--port", "uart", "-o",
      "@image_nand_uart.hdr", "@logo.bmp", "@arrow.bmp"}},
    {"firmware_uart.hdr", {"headergen", "-N", "@firmware_uart.bin", "--port", "uart"}},
};

const ToolImage kOtherImages[] = {
    {"voice_serial_usb.hdr",
     {"voice", "--address", "0x100", "--port", "usb", "-o", "@voice_serial_usb.hdr", "@hello.wav",
      "@bye.wav"}},
    {"voice_serial_uart.hdr",
     {"voice", "--port", "uart", "-o", "@voice_serial_uart.hdr", "@hello.wav", "@bye.wav"}},
    {"image_serial_usb.hdr",
     {"image", "--address", "0x200", "--port", "usb", "-o", "@image_serial_usb.hdr", "@logo.bmp",
      "@arrow.bmp"}},
    {"image_serial_uart.hdr",
     {"image", "--port", "uart", "-o", "@image_serial_uart.hdr", "@logo.bmp", "@arrow.bmp"}},
    {"firmware_nand_usb.hdr",
     {"headergen", "-S", "@firmware_nand_usb.bin", "--port", "usb", "--flash", "nand"}},
    {"firmware_nand_uart.hdr",
     {"headergen", "-S", "@firmware_nand_uart.bin", "--port", "uart", "--flash", "nand"}},
};

TEST_F(ToolImages, EveryLinkAndFlashPassesTheCheckBeforeSending) {
    std::vector<ToolImage> all(std::begin(kOtherImages), std::end(kOtherImages));
    for (const LinkImages& link : {kUsb, kUart})
        all.insert(all.end(), {link.voice, link.map, link.software});
    for (const ToolImage& image : all) {
        const std::string path = Make(image);
        auto header = ReadDownloadHeader(path);
        ASSERT_TRUE(header) << image.name << ": " << header.error().message;
        const Status st =
            CheckDownloadImage(*header, LinkOf(*header), fs::file_size(path), image.name);
        EXPECT_TRUE(st) << st.error().message;
    }
}

// The whole road: the update checks them, sends them, and the device, which
// checks each image it receives by the same rule, records each one as ok.
TEST_F(ToolImages, EachLinksImagesReachTheDeviceWithItsVerdictOk) {
    for (const LinkImages& link : {kUsb, kUart}) {
        SCOPED_TRACE(link.link);
        const std::array<PackInput, 3> inputs = {
            PackInput{"edogvoice.hdr", Make(link.voice)}, PackInput{"edogmap.hdr", Make(link.map)},
            PackInput{"edogsoftware.hdr", Make(link.software)}};
        Key key, answer;
        ModelKeysOf(testing::MakeTestKeyTable(), 10, key, answer);
        ASSERT_TRUE(PackPackage(folder_ / "qmzt.dll", key, inputs));

        const bool serial = link.link == kUart.link;
        SimProcess sim(serial ? std::vector<std::string>{"--serial"} : std::vector<std::string>{});
        auto env = sim.ClientEnvironment();
        env["TARVO_KEYS"] = sim.keyFile();
        std::vector<std::string> args = {"update", "--package", folder_ / "qmzt.dll"};
        if (serial) {
            env["TARVO_SERIAL_PORTS"] = sim.serialDevice();
            args.insert(args.end(), {"--serial", "COM1"});
        }
        auto result = RunProgram("tarvo-cli", args, env);
        EXPECT_EQ(result.exitCode, 0) << result.err << result.out;
        ASSERT_TRUE(sim.WaitForFlashLog(3)) << sim.Stderr();
        for (const std::string& line : sim.FlashLog())
            EXPECT_NE(line.find("verdict=ok"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tarvo
