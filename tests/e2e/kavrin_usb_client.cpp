// A host of the link library for the end-to-end tests of its libusb backend:
// it loads libKavrinUSB.so through the one binding (link/usb_link.h) and
// says what happened in one stdout line per step, with the binding's words
// for a refusal:
//
//   kavrin_usb_client presence          "present", or "absent" and the reason
//   kavrin_usb_client open              "opened", or "refused: ERRNO: TEXT"
//   kavrin_usb_client hold              opens both pipes, "holding", closes them
//                                       at a line on stdin (or its end), "released"
//   kavrin_usb_client download IMAGE    the update's USB session with model 10's
//                                       test keys: "sent N of M", or the reason;
//                                       the program exits right after closing
//                                       the write pipe
//
// Exit code 0 when the step did what it was asked, 1 otherwise, 2 for usage.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "link/usb_download_session.h"
#include "link/usb_link.h"
#include "package/model_key_store.h"
#include "tests/support/model_key_fixture.h"

namespace {

using namespace tarvo;

constexpr int kTestModel = 10;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string ErrnoName(int value) {
    switch (value) {
        case EACCES:
            return "EACCES";
        case EBUSY:
            return "EBUSY";
        case ENODEV:
            return "ENODEV";
        case ENOTUNIQ:
            return "ENOTUNIQ";
        case EINVAL:
            return "EINVAL";
        default:
            return std::to_string(value);
    }
}

std::string Refusal(LibraryUsbLink& link, int saved) {
    Status why = link.DescribeOpenFailure(saved);
    return "refused: " + ErrnoName(saved) + ": " + (why ? std::string() : why.error().message);
}

int Presence(LibraryUsbLink& link) {
    if (IsUsbDevicePresent(link)) {
        Say("present");
        return 0;
    }
    Status why = link.CheckDevice();
    Say("absent" + (why ? std::string() : ": " + why.error().message));
    return 1;
}

int Open(LibraryUsbLink& link) {
    int fd = link.OpenFile(kUsbWritePipe);
    if (fd < 0) {
        Say(Refusal(link, errno));
        return 1;
    }
    ::close(fd);
    Say("opened");
    return 0;
}

int Hold(LibraryUsbLink& link) {
    UniqueFd write(link.OpenFile(kUsbWritePipe));
    if (!write.valid()) {
        Say(Refusal(link, errno));
        return 1;
    }
    UniqueFd read(link.OpenFile(kUsbReadPipe));
    if (!read.valid()) {
        Say(Refusal(link, errno));
        return 1;
    }
    Say("holding");
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
    }
    write.reset();
    read.reset();
    Say("released");
    return 0;
}

class Quiet : public UsbSessionObserver {
  public:
    void OnUsbStatus(int, const std::string&) override {}
    void OnUsbProgress(std::uint32_t) override {}
};

int Download(LibraryUsbLink& link, const std::string& image) {
    ModelKeyStore store(testing::MakeTestKeyTable());
    auto keys = store.SelectModelKeys(kTestModel);
    if (!keys) {
        Say(keys.error().message);
        return 1;
    }
    UsbDownloadSession session(link);
    switch (session.Initialise(image, *keys)) {
        case UsbInitResult::kNoDevice:
            Say("no device: " + session.detail());
            return 1;
        case UsbInitResult::kRefused:
            Say("refused: " + session.detail());
            return 1;
        case UsbInitResult::kImageUnreadable:
            Say("image: " + session.detail());
            return 1;
        case UsbInitResult::kReady:
            break;
    }
    Quiet quiet;
    const bool ok = session.Send(quiet);
    Say((ok ? "sent " : "transfer failed after ") + std::to_string(session.sent()) + " of " +
        std::to_string(session.payloadLength()));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    auto link = LibraryUsbLink::Load();
    if (!link) {
        Say(link.error().message);
        return 1;
    }
    if (step == "presence" && argc == 2)
        return Presence(*link);
    if (step == "open" && argc == 2)
        return Open(*link);
    if (step == "hold" && argc == 2)
        return Hold(*link);
    if (step == "download" && argc == 3)
        return Download(*link, argv[2]);
    std::fprintf(stderr, "usage: kavrin_usb_client presence|open|hold|download IMAGE\n");
    return 2;
}
