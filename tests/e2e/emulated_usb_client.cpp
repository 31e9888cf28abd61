// A small libusb host for the tests of edog-sim's emulated USB device, run
// with the emulation's preload (SimProcess::ClientEnvironment()). It finds the
// devices of the configured id (the link library's USB settings), and says
// what happened in one stdout line per step:
//
//   emulated_usb_client list                    "ffff:ed06 1-1 EDOG0001" per device
//   emulated_usb_client watch COUNT             "arrived 1-1" / "left 1-1", COUNT lines
//   emulated_usb_client claim PATH              "claimed" or "claim failed: ERROR"
//   emulated_usb_client hold PATH               claims, "claimed", lets go at a stdin line
//   emulated_usb_client handshake PATH          "handshake passed" / "no reply" / "wrong key"
//   emulated_usb_client download PATH IMAGE     the handshake, then the image as the
//                                               update sends it: "sent N payload bytes"
//                                               or "transfer failed after N payload
//                                               bytes: ERROR"
//
// Exit code 0 when the step did what it was asked, 1 otherwise, 2 for usage.
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/usb_handshake.h"
#include "package/model_keys.h"
#include "tests/support/model_key_fixture.h"
#include "tests/support/scratch_folder.h"
#include "usblink/usb_settings.h"

namespace {

using tarvo::UsbSettings;

constexpr unsigned kReplyTimeoutMs = 2000;
constexpr unsigned kTransferTimeoutMs = 5000;
constexpr int kTestModel = 10;
constexpr std::size_t kHeaderTransfer = 20;
constexpr std::size_t kPayloadStart = 1024;
constexpr std::size_t kPayloadWrite = 2048;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string PortPath(libusb_device* device) {
    std::array<std::uint8_t, 8> ports{};
    const int count = libusb_get_port_numbers(device, ports.data(), ports.size());
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[static_cast<std::size_t>(i)]);
    return path;
}

bool HasConfiguredId(libusb_device* device, const UsbSettings& settings) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return false;
    return std::any_of(settings.ids.begin(), settings.ids.end(), [&](const tarvo::UsbId& id) {
        return id.vendor == descriptor.idVendor && id.product == descriptor.idProduct;
    });
}

class Host {
  public:
    explicit Host(UsbSettings settings) : settings_(std::move(settings)) {
        if (libusb_init(&context_) != 0)
            context_ = nullptr;
    }
    ~Host() {
        Close();
        if (context_)
            libusb_exit(context_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ready() const { return context_ != nullptr; }
    libusb_context* context() const { return context_; }
    const UsbSettings& settings() const { return settings_; }

    // Every device of the configured id: "VVVV:PPPP PATH SERIAL".
    std::vector<std::string> List() {
        std::vector<std::string> lines;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (!HasConfiguredId(list[i], settings_))
                continue;
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(list[i], &descriptor);
            std::string serial = "-";
            libusb_device_handle* handle = nullptr;
            if (libusb_open(list[i], &handle) == 0) {
                unsigned char text[64] = {};
                if (libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                       sizeof text) > 0)
                    serial = reinterpret_cast<char*>(text);
                libusb_close(handle);
            }
            char id[16];
            std::snprintf(id, sizeof id, "%04x:%04x", descriptor.idVendor, descriptor.idProduct);
            lines.push_back(std::string(id) + " " + PortPath(list[i]) + " " + serial);
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return lines;
    }

    // Opens the device at path and claims its interface: 0 or a libusb error.
    int Open(const std::string& path) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        int result = LIBUSB_ERROR_NOT_FOUND;
        for (ssize_t i = 0; i < count; ++i) {
            if (HasConfiguredId(list[i], settings_) && PortPath(list[i]) == path) {
                result = libusb_open(list[i], &handle_);
                break;
            }
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
        if (result != 0)
            return result;
        result = libusb_claim_interface(handle_, settings_.interfaceNumber);
        claimed_ = result == 0;
        return result;
    }

    void Close() {
        if (!handle_)
            return;
        if (claimed_)
            libusb_release_interface(handle_, settings_.interfaceNumber);
        libusb_close(handle_);
        handle_ = nullptr;
        claimed_ = false;
    }

    // One bulk transfer; 0 when it moved every byte, else the libusb error.
    int Out(const std::uint8_t* bytes, std::size_t length) {
        int done = 0;
        int result =
            libusb_bulk_transfer(handle_, settings_.outEndpoint, const_cast<std::uint8_t*>(bytes),
                                 static_cast<int>(length), &done, kTransferTimeoutMs);
        if (result == 0 && done != static_cast<int>(length))
            result = LIBUSB_ERROR_IO;
        return result;
    }
    int In(std::uint8_t* bytes, std::size_t length, int& done) {
        return libusb_bulk_transfer(handle_, settings_.inEndpoint, bytes, static_cast<int>(length),
                                    &done, kReplyTimeoutMs);
    }

  private:
    UsbSettings settings_;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    bool claimed_ = false;
};

// The handshake with the test keys of model 10; the line says how it went.
bool Handshake(Host& host) {
    tarvo::ModelKeyTable keys = tarvo::testing::MakeTestKeyTable();
    tarvo::Key modelKey{};
    tarvo::Key answerValue{};
    tarvo::ModelKeysOf(keys, kTestModel, modelKey, answerValue);
    std::array<std::uint8_t, tarvo::kHandshakeFrameSize> random{};
    std::mt19937 generator(std::random_device{}());
    for (std::uint8_t& byte : random)
        byte = static_cast<std::uint8_t>(generator());
    const tarvo::HandshakeFrame challenge = tarvo::MakeChallenge(random);
    if (int result = host.Out(challenge.data(), challenge.size()); result != 0) {
        Say(std::string("challenge failed: ") + libusb_error_name(result));
        return false;
    }
    tarvo::HandshakeFrame reply{};
    int done = 0;
    const int result = host.In(reply.data(), reply.size(), done);
    if (result == LIBUSB_ERROR_TIMEOUT) {
        Say("no reply");
        return false;
    }
    if (result != 0 || done != static_cast<int>(reply.size())) {
        Say(std::string("reply failed: ") + libusb_error_name(result));
        return false;
    }
    if (!tarvo::ReplyMatchesKey(tarvo::DecodeReply(challenge, reply, keys.mixTable), modelKey)) {
        Say("wrong key");
        return false;
    }
    const tarvo::HandshakeFrame answer = tarvo::MakeAnswer(challenge, answerValue, keys.mixTable);
    if (int sent = host.Out(answer.data(), answer.size()); sent != 0) {
        Say(std::string("answer failed: ") + libusb_error_name(sent));
        return false;
    }
    Say("handshake passed");
    return true;
}

// The 20 header bytes, then the payload (after the 1024-byte header block)
// in writes of at most 2048 bytes, as the update sends an image.
bool Download(Host& host, const std::vector<std::uint8_t>& image) {
    if (image.size() < kPayloadStart) {
        Say("the image is shorter than its header block");
        return false;
    }
    if (int result = host.Out(image.data(), kHeaderTransfer); result != 0) {
        Say(std::string("transfer failed after 0 payload bytes: ") + libusb_error_name(result));
        return false;
    }
    std::size_t sent = 0;
    while (kPayloadStart + sent < image.size()) {
        const std::size_t length = std::min(kPayloadWrite, image.size() - kPayloadStart - sent);
        if (int result = host.Out(image.data() + kPayloadStart + sent, length); result != 0) {
            Say("transfer failed after " + std::to_string(sent) +
                " payload bytes: " + libusb_error_name(result));
            return false;
        }
        sent += length;
    }
    Say("sent " + std::to_string(sent) + " payload bytes");
    return true;
}

int OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* data) {
    auto* remaining = static_cast<int*>(data);
    Say(std::string(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived " : "left ") +
        PortPath(device));
    --*remaining;
    return 0;
}

// Prints hot-plug events of the configured id until count were seen.
int Watch(Host& host, int count) {
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        Say("no hot-plug events");
        return 1;
    }
    const tarvo::UsbId id = host.settings().ids.front();
    libusb_hotplug_callback_handle callback = 0;
    if (libusb_hotplug_register_callback(
            host.context(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_ENUMERATE, id.vendor, id.product, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug,
            &count, &callback) != 0) {
        Say("cannot watch for hot-plug events");
        return 1;
    }
    while (count > 0) {
        timeval wait{1, 0};
        libusb_handle_events_timeout_completed(host.context(), &wait, nullptr);
    }
    libusb_hotplug_deregister_callback(host.context(), callback);
    return 0;
}

int OpenOrSay(Host& host, const std::string& path) {
    const int result = host.Open(path);
    Say(result == 0 ? std::string("claimed")
                    : std::string("claim failed: ") + libusb_error_name(result));
    return result;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty())
        return 2;
    tarvo::Expected<UsbSettings> settings = tarvo::LoadUsbSettings(TARVO_BIN_DIR);
    if (!settings || settings->ids.empty()) {
        Say("no USB id: " + (settings ? std::string("none configured") : settings.error().message));
        return 1;
    }
    Host host(std::move(*settings));
    if (!host.ready()) {
        Say("libusb_init failed");
        return 1;
    }
    const std::string& step = args[0];
    if (step == "list") {
        for (const std::string& line : host.List())
            Say(line);
        return 0;
    }
    if (step == "watch" && args.size() == 2)
        return Watch(host, std::atoi(args[1].c_str()));
    if (args.size() < 2)
        return 2;
    if (step == "claim")
        return OpenOrSay(host, args[1]) == 0 ? 0 : 1;
    if (OpenOrSay(host, args[1]) != 0)
        return 1;
    if (step == "hold") {
        char byte;
        (void)!::read(STDIN_FILENO, &byte, 1);
        host.Close();
        Say("released");
        return 0;
    }
    if (step == "handshake")
        return Handshake(host) ? 0 : 1;
    if (step == "download" && args.size() == 3)
        return Handshake(host) && Download(host, tarvo::testing::ReadBytes(args[2])) ? 0 : 1;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
