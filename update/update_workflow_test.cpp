/*
 * Runs RunUpdate from start to end against a fake front end and checks what the user is shown,
 * what is sent and what stays on disk. A test shapes images_ and host_, packs the images into a
 * package in a scratch folder, runs it and reads the lists the fake has filled. TMP and
 * XDG_RUNTIME_DIR point into the scratch folder, so unpacked images and device locks can be
 * inspected there. A change to images_ counts only when made before Pack, which writes them to
 * disk.
 */
#include "update/update_workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "package/model_key_store.h"
#include "package/packer.h"
#include "platform/device_lock.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// The files inside the temporary folders (tmp…) in base.
std::vector<std::string> TempFiles(const std::string& base) {
    std::vector<std::string> files;
    for (auto& folder : std::filesystem::directory_iterator(base)) {
        // With position 0, rfind can match at the very start only, so this is a prefix test. The
        // folder of the device locks lies in the same base under another name and is passed over.
        if (!folder.is_directory() || folder.path().filename().string().rfind("tmp", 0) != 0)
            continue;
        for (auto& file : std::filesystem::directory_iterator(folder.path()))
            files.push_back(file.path());
    }
    return files;
}

// Records what the run asks of its front end.
class FakeHost : public UpdateHost {
  public:
    std::deque<bool> presence;  // answers to UsbPresent, the last one repeats
    bool usbDownloadOk = true;
    bool serialConnected = false;
    std::vector<std::string> devices;  // the identities the run locks

    std::string report;
    std::vector<std::string> statusLines;
    std::vector<unsigned> pauses;
    std::vector<bool> buttonStates;
    std::vector<std::string> warnings, messages;
    std::vector<std::pair<std::string, std::string>> usbDownloads;  // label, image bytes as text
    std::vector<UsbSessionKeys> usbKeys;                            // of each USB download
    std::vector<std::string> uartDownloads;
    std::vector<DeviceLockState> lockStatesDuringDownload;  // of every device, at each download
    int resets = 0;
    std::vector<std::string> stageDetails;  // of each finished stage
    std::vector<StageEvent::Kind> events;
    // The front end asks the run to stop once it has paused this often.
    std::size_t stopAfterPauses = SIZE_MAX;
    // The temporary folders (tmp… in tempBase) and the files in them when the
    // unpack had ended.
    std::string tempBase;
    std::vector<std::string> unpackedDuringRun;

    bool UsbPresent() override {
        // An empty queue means the device is there, so tests that don't care about presence set
        // nothing. With {true, true, false} the calls answer true, true, and from then on false,
        // because the last entry is never popped.
        bool present = presence.empty() ? true : presence.front();
        if (presence.size() > 1)
            presence.pop_front();
        return present;
    }
    void AppendReport(const std::string& text) override { report += text; }
    void AddStatusLine(const std::string& line) override { statusLines.push_back(line); }
    // Notes the length and returns without waiting, so the pauses of 2000 ms cost the tests no
    // time. The number of entries also drives StopRequested.
    void PumpMessages(unsigned ms) override { pauses.push_back(ms); }
    void SetUpdateEnabled(bool enabled) override { buttonStates.push_back(enabled); }
    void ResetStage() override { ++resets; }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool RunUsbDownload(const std::string& imagePath, const std::string& label,
                        const UsbSessionKeys& keys) override {
        // The bytes are read during the call because the run removes its temporary folder before
        // it returns; a stored path would lead nowhere by the time the test looks.
        auto bytes = ReadBytes(imagePath);
        usbDownloads.emplace_back(label, std::string(bytes.begin(), bytes.end()));
        usbKeys.push_back(keys);
        // Tries to take locks the run should be holding. The run is in this same process, so the
        // lock has to refuse a second taker there too. The attempt is a temporary and does not
        // outlive its statement.
        for (const std::string& device : devices)
            lockStatesDuringDownload.push_back(TryLockDevice(device).state);
        return usbDownloadOk;
    }
    bool SerialConnected() override { return serialConnected; }
    void StartUartDownload(const std::string& imagePath) override {
        uartDownloads.push_back(imagePath);
    }
    std::vector<std::string> DeviceIdentities() override { return devices; }
    void OnStageEvent(const StageEvent& event) override {
        events.push_back(event.kind);
        if (event.kind == StageEvent::Kind::kFinished)
            stageDetails.push_back(event.detail);
        // The folder has to be listed while the run is still going, since nothing of it is left
        // once the run returns.
        if (event.kind == StageEvent::Kind::kUnpacked)
            unpackedDuringRun = TempFiles(tempBase);
    }
    // The count grows in PumpMessages: with stopAfterPauses at 1 the answer turns true after the
    // first pause and stays so. The default SIZE_MAX is never reached.
    bool StopRequested() override { return pauses.size() >= stopAfterPauses; }
};

// Builds an image whose header and length agree: the header block for the given payload size, then
// that many bytes of fill. Tests that need a damaged image change the result afterwards.
std::vector<std::uint8_t> Image(std::uint8_t port, std::uint8_t flash, std::size_t payload,
                                std::uint8_t fill) {
    auto bytes = MakeHeaderBlock(FillDownloadHeader(payload, port, flash, 0x100));
    bytes.insert(bytes.end(), payload, fill);
    return bytes;
}

class UpdateWorkflowTest : public ::testing::Test {
  protected:
    // Runs before each test, so the environment is in place before a run looks for its temporary
    // folder or its lock folder. TearDown takes both variables away again, also where a test has
    // set TMP to something else.
    void SetUp() override {
        ::setenv("TMP", folder_.path().c_str(), 1);
        host_.tempBase = folder_.path();
        // The device locks go to a folder of this test's own.
        ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
        // This is just a name to lock; no test here creates a file at that path.
        host_.devices = {folder_ / "usb.sock"};
        // The order is voice, map, software, the same as the names in Pack. Flash memory, size and
        // fill byte differ for all three, so an image sent in the wrong stage can't pass for the
        // right one.
        images_ = {Image(kPortUsb, kFlashSerial, 128, 0x11),
                   Image(kPortUsb, kFlashNand, 4608, 0x22),
                   Image(kPortUsb, kFlashEFlash, 2048, 0x33)};
    }
    void TearDown() override {
        ::unsetenv("TMP");
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Packs the images (names may be changed to make one missing) for a model.
    std::string Pack(int model, std::array<std::string, 3> names = {"edogvoice.hdr", "edogmap.hdr",
                                                                    "edogsoftware.hdr"}) {
        // Input i joins names[i] with images_[i]. The name is what a stage later looks for, while
        // the file on disk is called image0 to image2 whatever the name, so a renamed entry is
        // still packed with its bytes.
        std::array<PackInput, 3> inputs;
        for (int i = 0; i < 3; ++i) {
            inputs[i] = {names[i], folder_ / ("image" + std::to_string(i))};
            WriteBytes(inputs[i].path, images_[i]);
        }
        // The answer value is filled in as well but the package needs just the model key. The
        // result is not checked, so the model must be one the table has a row for.
        Key key, answer;
        ModelKeysOf(table_, model, key, answer);
        std::string package = folder_ / "qmzt.dll";
        // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
        // function that returns a string.
        EXPECT_TRUE(PackPackage(package, key, inputs));
        return package;
    }

    // Model 10 is the highest valid index and also the default in most calls of Pack; a test that
    // packs for another model has to pass the same one here.
    UpdateRequest All(const std::string& package, int model = 10) {
        return {true, true, true, model, package};
    }

    // The temporary folders the runs left behind.
    int LeftoverTempFolders() {
        // Counts the folders themselves, so an empty one left behind is noticed too; TempFiles
        // would report nothing for it.
        int count = 0;
        for (auto& entry : std::filesystem::directory_iterator(folder_.path()))
            if (entry.is_directory() && entry.path().filename().string().rfind("tmp", 0) == 0)
                ++count;
        return count;
    }

    // A run with the test table's keys.
    UpdateResult Run(const UpdateRequest& request) { return RunUpdate(host_, request, keys_); }

    ScratchFolder folder_;
    // Must stay declared before keys_, which is built from it: members are initialised in the
    // order of their declaration.
    const ModelKeyTable table_ = testing::MakeTestKeyTable();
    ModelKeyStore keys_{table_};
    std::array<std::vector<std::uint8_t>, 3> images_;
    FakeHost host_;
};

TEST_F(UpdateWorkflowTest, AllThreeOverUsbSendEachImageAndSumUp) {
    UpdateResult result = Run(All(Pack(10)));
    EXPECT_EQ(result.outcome, UpdateOutcome::kCompleted);
    ASSERT_EQ(host_.usbDownloads.size(), 3u);
    // The label of the map download differs from the wording in the report and the summary, which
    // say 数据库文件, so the expected texts can't be derived from one another.
    const char* labels[] = {"语音文件", "数据文件", "软件文件"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host_.usbDownloads[i].first, labels[i]);
        EXPECT_EQ(host_.usbDownloads[i].second, std::string(images_[i].begin(), images_[i].end()));
    }
    // One message for the whole run: the stages gather their lines and the box comes up once at
    // the end.
    EXPECT_EQ(host_.messages, std::vector<std::string>{
                                  "语音文件更新成功!\r\n数据库文件更新成功!\r\n软件更新成功!\r\n"});
    EXPECT_EQ(host_.report,
              "正在解压升级程序...\r\n升级程序解压完成！\r\n"
              "语音文件更新开始！\r\n语音文件更新完成！\r\n"
              "数据库文件更新开始！\r\n数据库文件更新完成！\r\n"
              "电子狗软件更新开始！\r\n电子狗软件更新完成！\r\n");
    // One pause before the unpack and one before each of the three stages: 200 ms before the
    // unpack and the voice stage, 2000 ms before the map and software stages.
    EXPECT_EQ(host_.pauses, (std::vector<unsigned>{200, 200, 2000, 2000}));
    // The button is disabled once at the start and enabled once at the end.
    EXPECT_EQ(host_.buttonStates, (std::vector<bool>{false, true}));
    // Five lines are logged per header, so three images give 15. Voice takes 0 to 4 and map 5 to
    // 9, which makes 6 and 7 the second and third line of the map header.
    EXPECT_EQ(host_.statusLines.size(), 15u);
    EXPECT_EQ(host_.statusLines[6], "-> flash memory: NAND");
    // Image passes 0x100 to the header, and the log shows 0x100 times 512, which is 0x20000, for
    // the NAND image.
    EXPECT_EQ(host_.statusLines[7], "-> start address: 0x00020000");
    EXPECT_EQ(host_.resets, 3);
    EXPECT_EQ(LeftoverTempFolders(), 0);
    EXPECT_TRUE(TempFiles(folder_.path()).empty());
}

// The keys the package was unpacked with are the keys every USB session of
// the run proves the device with.
TEST_F(UpdateWorkflowTest, EachUsbSessionGetsTheKeysOfTheRunsModel) {
    // Model 3 instead of the usual 10, so a run that ignored the model in the request would be
    // caught. The package must be packed for the same model or no image would reach a session.
    Run(All(Pack(3), 3));
    Key modelKey, answer;
    ASSERT_TRUE(ModelKeysOf(table_, 3, modelKey, answer));
    ASSERT_EQ(host_.usbKeys.size(), 3u);
    for (const UsbSessionKeys& keys : host_.usbKeys) {
        EXPECT_EQ(keys.modelKey, modelKey);
        EXPECT_EQ(keys.answerValue, answer);
        EXPECT_EQ(keys.mixTable, table_.mixTable);
    }
}

// Keys that cannot be had end the run before the unpack, with one warning
// that says why: a key file that is missing, or a model index the table has
// no row for.
TEST_F(UpdateWorkflowTest, KeysThatCannotBeHadEndTheRunBeforeTheUnpack) {
    // The package itself is good, so nothing but the keys can be the reason for either run to end.
    const std::string package = Pack(10);
    ::setenv("TARVO_KEYS", (folder_ / "absent-keys.conf").c_str(), 1);
    // Built without a table, so it depends on the key file that TARVO_KEYS names, and no such file
    // exists in the scratch folder.
    ModelKeyStore notLoaded;
    UpdateResult missing = RunUpdate(host_, All(package), notLoaded);
    ::unsetenv("TARVO_KEYS");
    // kModelCount is one past the last row: with 11 models the valid indexes are 0 to 10, so 11 is
    // the nearest one that must be refused.
    UpdateResult outside = Run(All(package, kModelCount));

    for (const UpdateResult* result : {&missing, &outside})
        EXPECT_EQ(result->outcome, UpdateOutcome::kKeysUnavailable);
    ASSERT_EQ(host_.warnings.size(), 2u);
    EXPECT_NE(host_.warnings[0].find("absent-keys.conf"), std::string::npos) << host_.warnings[0];
    EXPECT_EQ(host_.warnings[1], "model index 11 is not one of 0 to 10");
    EXPECT_TRUE(host_.usbDownloads.empty());
    EXPECT_TRUE(host_.messages.empty());
    // Two runs, two pairs. The button is already disabled when the keys are asked for, so this way
    // out has to enable it again.
    EXPECT_EQ(host_.buttonStates, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(LeftoverTempFolders(), 0);
}

TEST_F(UpdateWorkflowTest, OnlySoftwareStillPausesBeforeItsStage) {
    Run({false, false, true, 10, Pack(10)});
    // The same four pauses as in a full run: the pause before a stage takes place even when that
    // stage is not ticked.
    EXPECT_EQ(host_.pauses, (std::vector<unsigned>{200, 200, 2000, 2000}));
    EXPECT_EQ(host_.messages, std::vector<std::string>{"软件更新成功!\r\n"});
}

TEST_F(UpdateWorkflowTest, FailedSessionsGiveTheFailureTexts) {
    // A failed session does not end the run. The later stages still take their turn, which is why
    // the summary holds three failure texts.
    host_.usbDownloadOk = false;
    Run(All(Pack(10)));
    EXPECT_EQ(host_.messages,
              std::vector<std::string>{"语音文件错误!\r\n数据库文件错误!\r\n电子狗软件错误!\r\n"});
    EXPECT_NE(host_.report.find("数据库错误更新失败，！\r\n"), std::string::npos);
}

TEST_F(UpdateWorkflowTest, WrongModelKeyGivesEveryStageItsBadFormatText) {
    // The package still unpacks with the keys of another model, so the outcome is kCompleted and
    // not kPackageMismatch. What comes out is no valid image, and it is the check in each stage
    // that notices.
    UpdateResult result = Run(All(Pack(3), 4));
    EXPECT_EQ(result.outcome, UpdateOutcome::kCompleted);
    EXPECT_TRUE(host_.usbDownloads.empty());
    // In the damaged case the voice and map texts carry no line break, while the software text
    // does. A failed session, by contrast, ends each of its texts with one.
    EXPECT_EQ(host_.messages,
              std::vector<std::string>{"语音文件更新失败!数据库文件更新失败!软件更新失败!\r\n"});
    EXPECT_NE(host_.report.find("语音文件格式不符合要求，请重新下载。\r\nn"), std::string::npos);
    EXPECT_EQ(result.StageResult(UpdateStage::kMap), StageOutcome::kImageDamaged);
}

TEST_F(UpdateWorkflowTest, MissingImagesAreReportedAndTheRunGoesOn) {
    // All three images are in the package, but two have names their stages don't look for. To the
    // run that is the same as a missing file.
    Run(All(Pack(10, {"voice.other", "map.other", "edogsoftware.hdr"})));
    EXPECT_NE(host_.report.find("未找到语音文件\r\n"), std::string::npos);
    EXPECT_NE(host_.report.find("未找到数据文件\r\n"), std::string::npos);
    // A missing voice image adds a line break after its text, a damaged one does not; the map text
    // has none in either case.
    EXPECT_EQ(host_.messages, std::vector<std::string>{
                                  "语音文件更新失败!\r\n数据库文件更新失败!软件更新成功!\r\n"});
    EXPECT_EQ(host_.usbDownloads.size(), 1u);
}

TEST_F(UpdateWorkflowTest, ShortHeaderAndUnknownFlashMemory) {
    // Cut before packing, so the unpacked file has 14 bytes. No header can be read from it and
    // nothing is logged for this image.
    images_[0].resize(14);  // voice: too short for a header
    // Byte 2 of the header block holds the flash memory, after the '$' and the port.
    images_[1][2] = 4;      // map: unknown flash memory
    Run({true, true, false, 10, Pack(10)});
    EXPECT_NE(host_.report.find("语音文件错误，请重新下载。\r\n"), std::string::npos);
    // The header is logged, the port line standing in for the unknown memory;
    // then the map image is not sent and gets its format error.
    EXPECT_EQ(host_.statusLines[0], "-> port: USB");
    // Both lines belong to the map image, since the voice image logged none. The second stands
    // where the flash memory line would be.
    EXPECT_EQ(host_.statusLines[1], "-> port: USB");
    EXPECT_NE(host_.report.find("数据库文件格式错误，请重新下载。\r\n"), std::string::npos);
    EXPECT_TRUE(host_.usbDownloads.empty());
    EXPECT_EQ(host_.messages, std::vector<std::string>{"语音文件更新失败!数据库文件更新失败!"});
}

// An image with header fields out of range or a length other than its header
// says is never sent, on either link: the stage ends with its format error,
// and the reason goes with the stage's end.
struct ImageCheckCase {
    const char* name;
    // Its fields run from '$', port and flash memory over the start address to the file size and
    // the packet count; the cases that break one field spell them out in this order.
    DownloadHeader header;
    std::size_t payloadBytes;  // what follows the header block
    StageOutcome outcome;
    const char* detail;  // the stage's detail; empty for an image that is sent
};

// gtest finds this by argument type and prints the case name; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const ImageCheckCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateImageCheck : public UpdateWorkflowTest,
                         public ::testing::WithParamInterface<ImageCheckCase> {};

TEST_P(UpdateImageCheck, OnlyImagesThatHoldWhatTheirHeaderSaysAreSent) {
    const ImageCheckCase& c = GetParam();
    images_[0] = MakeHeaderBlock(c.header);
    // Grows the block by payloadBytes bytes of 0x5A. The count is independent of the size in the
    // header, which is how a case gets a file shorter than its header says.
    images_[0].resize(kHeaderBlockSize + c.payloadBytes, 0x5A);
    // Needed for the UART cases: without a connected port they would end as kSerialDisconnected
    // and say nothing about the image.
    host_.serialConnected = true;
    UpdateResult result = Run({true, false, false, 10, Pack(10)});

    EXPECT_EQ(result.outcome, UpdateOutcome::kCompleted);
    EXPECT_EQ(result.StageResult(UpdateStage::kVoice), c.outcome);
    // Exactly one stage has finished, as voice alone is ticked. An image that is sent is expected
    // to finish with an empty detail.
    EXPECT_EQ(host_.stageDetails, std::vector<std::string>{c.detail});
    EXPECT_EQ(host_.statusLines.size(), 5u);  // the header is logged all the same
    EXPECT_EQ(host_.resets, 1);
    if (c.outcome == StageOutcome::kImageDamaged) {
        EXPECT_TRUE(host_.usbDownloads.empty());
        EXPECT_TRUE(host_.uartDownloads.empty());
        EXPECT_NE(host_.report.find("语音文件格式不符合要求，请重新下载。\r\nn"), std::string::npos)
            << host_.report;
        EXPECT_EQ(host_.messages, std::vector<std::string>{"语音文件更新失败!"});
    } else {
        // Sent once, over one link or the other; which of the two is settled by the stage outcome
        // checked above.
        EXPECT_EQ(host_.usbDownloads.size() + host_.uartDownloads.size(), 1u);
    }
    EXPECT_EQ(LeftoverTempFolders(), 0);
}

constexpr StageOutcome kDamaged = StageOutcome::kImageDamaged;

// USB packets hold 64 bytes and UART packets 1024, so 4096 bytes need 64 or 4 packets. Padding
// rounds the size up to whole packets: 30000 becomes 30016 (469 x 64) and 3000 becomes 3072 (3 x
// 1024). An unpadded NAND image over USB may hold less than its header says, 706 of 1024 bytes
// here, but not zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateImageCheck,
    ::testing::Values(
        ImageCheckCase{"HeaderBlockOnly", FillDownloadHeader(30016, kPortUsb, kFlashSerial, 0), 0,
                       kDamaged,
                       "edogvoice.hdr is damaged: it holds 0 payload bytes, its header says 30016"},
        ImageCheckCase{"OnePacketShortOverUsb",
                       FillDownloadHeader(30016, kPortUsb, kFlashSerial, 0), 30016 - 64, kDamaged,
                       "edogvoice.hdr is damaged: it holds 29952 payload bytes, its header says "
                       "30016"},
        ImageCheckCase{"OnePacketShortOverUart",
                       FillDownloadHeader(4096, kPortUart, kFlashSerial, 0), 3072, kDamaged,
                       "edogvoice.hdr is damaged: it holds 3072 payload bytes, its header says "
                       "4096"},
        ImageCheckCase{"PacketCountInconsistent",
                       {'$', kPortUsb, kFlashSerial, 0, 4096, 63},
                       4096,
                       kDamaged,
                       "edogvoice.hdr is damaged: packet_count 63, file_size needs 64"},
        ImageCheckCase{"FlashZero",
                       {'$', kPortUsb, 0, 0, 4096, 64},
                       4096,
                       kDamaged,
                       "edogvoice.hdr is damaged: unknown flash memory 0"},
        ImageCheckCase{"FlashFour",
                       {'$', kPortUart, 4, 0, 4096, 4},
                       4096,
                       kDamaged,
                       "edogvoice.hdr is damaged: unknown flash memory 4"},
        ImageCheckCase{
            "NandOverUsbWithoutPayload",
            FillDownloadHeader(4608, kPortUsb, kFlashNand, 0x40, PacketPadding::kNoPadding), 0,
            kDamaged,
            "edogvoice.hdr is damaged: it holds 0 payload bytes, its header says 4608 "
            "(a NAND image holds at least 1)"},
        ImageCheckCase{"PaddedUsb", FillDownloadHeader(30000, kPortUsb, kFlashSerial, 0), 30016,
                       StageOutcome::kUsbSucceeded, ""},
        ImageCheckCase{"PaddedUart", FillDownloadHeader(3000, kPortUart, kFlashEFlash, 0x1000),
                       3072, StageOutcome::kUartStarted, ""},
        // The image tool's NAND image: sectors counted, fewer bytes follow.
        ImageCheckCase{"NandUnpaddedOverUsb",
                       FillDownloadHeader(1024, kPortUsb, kFlashNand, 1, PacketPadding::kNoPadding),
                       706, StageOutcome::kUsbSucceeded, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct EarlyEnd {
    std::string description;
    std::deque<bool> presence;
    // The package path stays empty in the table, because the scratch folder exists only once the
    // test runs; the test fills it in.
    UpdateRequest request;
    bool corruptPackage;
    UpdateOutcome outcome;
    std::vector<std::string> warnings;
    std::vector<std::string> messages;
    // Empty when the run ends before it touches the button; otherwise disabled and enabled again.
    std::vector<bool> buttonStates;
};

class UpdateEarlyEnd : public UpdateWorkflowTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(UpdateEarlyEnd, ShowsOneBoxAndLeavesNothingBehind) {
    const EarlyEnd& c = GetParam();
    host_.presence = c.presence;
    UpdateRequest request = c.request;
    request.packagePath = Pack(10);
    // Replaces the good package with 100 bytes of 0xFF, so the file is there and readable but does
    // not unpack.
    if (c.corruptPackage)
        WriteBytes(request.packagePath, std::vector<std::uint8_t>(100, 0xFF));
    UpdateResult result = Run(request);
    EXPECT_EQ(result.outcome, c.outcome) << c.description;
    EXPECT_EQ(host_.warnings, c.warnings) << c.description;
    EXPECT_EQ(host_.messages, c.messages) << c.description;
    EXPECT_EQ(host_.buttonStates, c.buttonStates) << c.description;
    EXPECT_EQ(LeftoverTempFolders(), 0) << c.description;
}

// The first two cases end before the button is touched. The other two end after it was disabled
// and must enable it. In the unplugged case the voice stage has already had its turn, yet there is
// no summary, just the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateEarlyEnd,
    ::testing::Values(EarlyEnd{"no device",
                               {false},
                               {true, true, true, 10, {}},
                               false,
                               UpdateOutcome::kNoDevice,
                               {kNoDeviceText},
                               {},
                               {}},
                      EarlyEnd{"nothing ticked",
                               {true},
                               {false, false, false, 10, {}},
                               false,
                               UpdateOutcome::kNothingSelected,
                               {},
                               {kNothingSelectedText},
                               {}},
                      EarlyEnd{"package does not unpack",
                               {true},
                               {true, false, false, 10, {}},
                               true,
                               UpdateOutcome::kPackageMismatch,
                               {},
                               {kPackageMismatchText},
                               {false, true}},
                      // Present at the start and for the voice stage, gone before the map stage.
                      EarlyEnd{"device unplugged between stages",
                               {true, true, false},
                               {true, true, true, 10, {}},
                               false,
                               UpdateOutcome::kUsbDisconnected,
                               {kUsbDisconnectText},
                               {},
                               {false, true}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A folder that cannot take the files is not a package mismatch: the warning
// names the folder and asks for room, not for other data.
TEST_F(UpdateWorkflowTest, UnwritableTempFolderIsReportedAsSuchNotAsAMismatch) {
    const std::string package = Pack(10);
    ::setenv("TMP", "/proc", 1);  // refuses new folders to every user, root included
    UpdateResult result = Run({true, false, false, 10, package});
    EXPECT_EQ(result.outcome, UpdateOutcome::kCannotWrite);
    ASSERT_EQ(host_.warnings.size(), 1u);
    // Zero means the warning starts with this text. What follows the colon is the system's reason,
    // which the test leaves open.
    EXPECT_EQ(host_.warnings[0].rfind("Cannot unpack the update: cannot create a temporary folder "
                                      "in /proc: ",
                                      0),
              0u)
        << host_.warnings[0];
    EXPECT_NE(host_.warnings[0].find("Free some disk space"), std::string::npos);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(host_.buttonStates, (std::vector<bool>{false, true}));
}

TEST_F(UpdateWorkflowTest, UartImagesNeedAConnectedPort) {
    // The port in the image's own header picks the link, so the same request now needs the serial
    // port. FakeHost starts with that port not connected.
    images_[2] = Image(kPortUart, kFlashEFlash, 2048, 0x44);
    UpdateResult result = Run({false, false, true, 10, Pack(10)});
    // A port that is not connected ends the whole run, unlike a damaged image, which costs just
    // its own stage; hence a warning and no summary.
    EXPECT_EQ(result.outcome, UpdateOutcome::kSerialDisconnected);
    EXPECT_EQ(host_.warnings, std::vector<std::string>{kSerialDisconnectText});
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_TRUE(host_.uartDownloads.empty());
}

TEST_F(UpdateWorkflowTest, UartImagesAreHandedToTheSerialDownload) {
    host_.serialConnected = true;
    images_[2] = Image(kPortUart, kFlashEFlash, 2048, 0x44);
    // Voice goes over USB and software over UART, so one run uses both links.
    UpdateResult result = Run({true, false, true, 10, Pack(10)});
    EXPECT_EQ(result.outcome, UpdateOutcome::kCompleted);
    ASSERT_EQ(host_.uartDownloads.size(), 1u);
    // The name is searched for within the path, since the temporary folder in front of it is not
    // known beforehand.
    EXPECT_NE(host_.uartDownloads[0].find("edogsoftware.hdr"), std::string::npos);
    // Started, not succeeded: the run hands the image over and does not report how the serial
    // download ends.
    EXPECT_EQ(result.StageResult(UpdateStage::kSoftware), StageOutcome::kUartStarted);
    // The serial stage adds nothing to the summary.
    EXPECT_EQ(host_.messages, std::vector<std::string>{"语音文件更新成功!\r\n"});
}

// The run holds a lock on each of its devices from before the unpack until it
// returns: the USB device always, the serial device when the port is connected.
TEST_F(UpdateWorkflowTest, EveryDeviceIsLockedForTheWholeRunAndFreedAfter) {
    host_.serialConnected = true;
    host_.devices.push_back(folder_ / "ttyS9");
    Run({true, true, false, 10, Pack(10)});
    ASSERT_EQ(host_.usbDownloads.size(), 2u);
    // Two downloads with two devices tried at each make four entries, and a busy answer is
    // expected for all of them.
    EXPECT_EQ(host_.lockStatesDuringDownload,
              std::vector<DeviceLockState>(4, DeviceLockState::kBusy));
    for (const std::string& device : host_.devices)
        EXPECT_EQ(TryLockDevice(device).state, DeviceLockState::kTaken) << device;
}

struct BusyCase {
    std::string description;
    bool serialConnected;
    // Index 1 exists only with serialConnected set, because the test adds the serial device in
    // that case alone; at() throws for an index that is not there.
    std::size_t heldDevice;  // index into the host's devices

    friend void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.description; }
};

class UpdateDeviceBusy : public UpdateWorkflowTest,
                         public ::testing::WithParamInterface<BusyCase> {};

// A device another run holds ends the run at once with a warning that names
// the other run: nothing unpacked, nothing sent, the button untouched.
TEST_P(UpdateDeviceBusy, EndsAtOnceNamingTheOtherRun) {
    const BusyCase& c = GetParam();
    host_.serialConnected = c.serialConnected;
    if (c.serialConnected)
        host_.devices.push_back(folder_ / "ttyS9");
    // In the first case the port is not connected, so this image would end a run as
    // kSerialDisconnected. The busy device has to be reported before it comes to that.
    images_[2] = Image(kPortUart, kFlashEFlash, 2048, 0x44);
    // Kept in a variable so the lock lasts until the test ends. As a temporary it would be gone
    // before the run starts.
    DeviceLockAttempt other = TryLockDevice(host_.devices.at(c.heldDevice));
    ASSERT_EQ(other.state, DeviceLockState::kTaken) << other.message;

    UpdateResult result = Run(All(Pack(10)));
    // The holder is this test itself, so the pid in the warning is that of the current process.
    const std::string busy =
        "device is busy: another update is running (pid " + std::to_string(::getpid()) + ")";
    EXPECT_EQ(result.outcome, UpdateOutcome::kDeviceBusy) << c.description;
    EXPECT_EQ(result.detail, busy) << c.description;
    EXPECT_EQ(host_.warnings, std::vector<std::string>{busy}) << c.description;
    EXPECT_TRUE(host_.messages.empty()) << c.description;
    EXPECT_TRUE(host_.report.empty()) << c.description;  // not even "unpacking"
    EXPECT_TRUE(host_.pauses.empty()) << c.description;
    EXPECT_TRUE(host_.buttonStates.empty()) << c.description;
    EXPECT_TRUE(host_.usbDownloads.empty()) << c.description;
    EXPECT_TRUE(host_.uartDownloads.empty()) << c.description;
    EXPECT_EQ(LeftoverTempFolders(), 0) << c.description;
    EXPECT_TRUE(TempFiles(folder_.path()).empty()) << c.description;
    // The locks the refused run took before the busy one are let go.
    for (std::size_t i = 0; i < host_.devices.size(); ++i) {
        // The held device is skipped because other still has its lock. With the serial device
        // busy, this checks the USB lock, which the refused run had taken first.
        if (i != c.heldDevice) {
            EXPECT_EQ(TryLockDevice(host_.devices[i]).state, DeviceLockState::kTaken)
                << c.description;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateDeviceBusy,
                         ::testing::Values(BusyCase{"USB device busy", false, 0},
                                           BusyCase{"USB device busy, port connected", true, 0},
                                           BusyCase{"serial device busy", true, 1}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(UpdateWorkflowTest, AnUnsafeLockFolderIsRefusedBeforeAnythingIsUnpacked) {
    // The lock folder below XDG_RUNTIME_DIR, named after the effective user. It must not exist
    // yet, or the mkdir below fails.
    const std::string lockFolder = folder_ / ("tarvo-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(lockFolder.c_str(), 0777), 0);
    // The umask takes bits away from the mode given to mkdir, so chmod is needed to make the
    // folder writable for all users.
    ASSERT_EQ(::chmod(lockFolder.c_str(), 0777), 0);
    UpdateResult result = Run(All(Pack(10)));
    EXPECT_EQ(result.outcome, UpdateOutcome::kDeviceLockFailed);
    ASSERT_EQ(host_.warnings.size(), 1u);
    // The warning has to give the command that puts the folder right, with its full path.
    EXPECT_NE(host_.warnings[0].find("chmod 700 " + lockFolder), std::string::npos)
        << host_.warnings[0];
    EXPECT_TRUE(host_.report.empty());
    EXPECT_TRUE(host_.usbDownloads.empty());
    EXPECT_TRUE(host_.buttonStates.empty());
}

// The window closing during a run: after the pause the front end was in, the
// run starts nothing more, shows no summary and removes the unpacked images.
struct StopCase {
    const char* description;
    // The number of the pause after which the stop is seen: 1 is the one before the unpack, 2 to 4
    // are those before the voice, map and software stages.
    std::size_t stopAfterPauses;
    std::size_t usbDownloads;
    bool unpacked;
};

class UpdateStop : public UpdateWorkflowTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UpdateStop, StartsNothingMoreAndLeavesNoImage) {
    const StopCase& c = GetParam();
    host_.stopAfterPauses = c.stopAfterPauses;
    UpdateResult result = Run(All(Pack(10)));
    EXPECT_EQ(result.outcome, UpdateOutcome::kStopped) << c.description;
    EXPECT_EQ(host_.usbDownloads.size(), c.usbDownloads) << c.description;
    // Three files in the snapshot show that the images were really there, so the empty folder
    // checked below means they were removed. Stopped before the unpack, the run sends no kUnpacked
    // event and the snapshot stays empty.
    EXPECT_EQ(host_.unpackedDuringRun.size(), c.unpacked ? 3u : 0u) << c.description;
    EXPECT_TRUE(host_.messages.empty()) << c.description;
    EXPECT_TRUE(host_.warnings.empty()) << c.description;
    EXPECT_EQ(host_.buttonStates, (std::vector<bool>{false, true})) << c.description;
    EXPECT_EQ(LeftoverTempFolders(), 0) << c.description;
    EXPECT_TRUE(TempFiles(folder_.path()).empty()) << c.description;
}

// A stop after pause n lets the stages before that pause finish. After pause 3, for example, voice
// has been sent and map has not, which makes one download.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateStop,
                         ::testing::Values(StopCase{"before the unpack", 1, 0, false},
                                           StopCase{"before the voice stage", 2, 0, true},
                                           StopCase{"before the map stage", 3, 1, true},
                                           StopCase{"before the software stage", 4, 2, true}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(UpdateWorkflowTest, ReportsTheUnpackAroundItAndEachStageInOrder) {
    Run({true, true, false, 10, Pack(10)});
    using Kind = StageEvent::Kind;
    // The software stage is not ticked and gives no event at all, not even a start.
    EXPECT_EQ(host_.events,
              (std::vector<Kind>{Kind::kUnpacking, Kind::kUnpacked, Kind::kStarted, Kind::kHeader,
                                 Kind::kFinished, Kind::kStarted, Kind::kHeader, Kind::kFinished}));
    // Two stages are ticked but three files appear: the package is unpacked whole, whatever the
    // request selects.
    ASSERT_EQ(host_.unpackedDuringRun.size(), 3u);
}

}  // namespace
}  // namespace tarvo
