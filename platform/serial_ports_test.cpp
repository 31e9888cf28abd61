// The COM port numbering over a /sys/class/tty tree made by the test.
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_folder.h"

namespace tarvo {
namespace {

using testing::ScratchFolder;

// A tty folder; with a device it gets the device link, with a type its
// "type" attribute.
void AddTty(const ScratchFolder& sysfs, const std::string& name, bool device, int type = -1) {
    std::filesystem::create_directories(sysfs / name);
    if (device)
        std::filesystem::create_directory_symlink(sysfs.path(), sysfs / (name + "/device"));
    if (type >= 0)
        std::ofstream(sysfs / (name + "/type")) << type << "\n";
}

std::vector<std::string> Texts(const std::vector<SerialPortEntry>& ports) {
    std::vector<std::string> texts;
    for (const SerialPortEntry& port : ports)
        texts.push_back(port.Text());
    return texts;
}

TEST(SerialPorts, ExtraPathsFirstThenDevicesInNameOrderNumberedFromOne) {
    ScratchFolder sysfs;
    AddTty(sysfs, "ttyS10", true, 4);
    AddTty(sysfs, "ttyS0", true, 4);
    AddTty(sysfs, "ttyS1", true, 0);  // an empty legacy slot
    AddTty(sysfs, "ttyUSB0", true);
    AddTty(sysfs, "ttyACM2", true);
    AddTty(sysfs, "tty0", false);  // a virtual console: no device
    auto ports = ListSerialPortsFrom(sysfs.path(), "/dev/pts/7::/dev/ttyUSB0:/dev/pts/7");
    EXPECT_EQ(Texts(ports), (std::vector<std::string>{"COM1 (/dev/pts/7)", "COM2 (/dev/ttyUSB0)",
                                                      "COM3 (/dev/ttyACM2)", "COM4 (/dev/ttyS0)",
                                                      "COM5 (/dev/ttyS10)"}));
}

TEST(SerialPorts, NoSysfsAndNoExtraPathsGiveNoPorts) {
    EXPECT_TRUE(ListSerialPortsFrom("/nonexistent", "").empty());
}

TEST(SerialPorts, NumbersStopAt255) {
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "/dev/fake" + std::to_string(i) + ":";
    auto ports = ListSerialPortsFrom("/nonexistent", many);
    ASSERT_EQ(ports.size(), 255u);
    EXPECT_EQ(ports.back().Name(), "COM255");
}

}  // namespace
}  // namespace tarvo
