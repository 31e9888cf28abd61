// edog-sim: the simulated device. Parses the flags, turns signals into
// control requests and runs the simulator until SIGTERM, SIGINT, SIGHUP or
// "quit" (or, with a command after "--", until the command ends).
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/version.h"
#include "sim/simulator.h"
#include "sim/usb_emulation.h"
#include "usblink/usb_settings.h"
#include "usblink/usb_wire.h"

namespace {

// Sets a wrong command line apart from a failure to start or restart, which returns 1.
constexpr int kExitUsage = 2;

// The write end of the control pipe. It is global because a signal handler is given no context of
// its own.
int g_ControlWrite = -1;

// Only passes a byte to the simulator through the pipe, since a handler may call just a few
// functions and write is one of them. SIGUSR1 and SIGUSR2 ask for attach and detach; the other
// signals installed below, SIGTERM, SIGINT and SIGHUP, all ask for a stop.
void OnSignal(int signal) {
    char request = signal == SIGUSR1   ? tarvo::sim::kControlAttach
                   : signal == SIGUSR2 ? tarvo::sim::kControlDetach
                                       : tarvo::sim::kControlStop;
    // The handler can run between a failed call and the code that reads its errno, and the write
    // may change that value.
    int saved = errno;
    (void)!::write(g_ControlWrite, &request, 1);
    errno = saved;
}

bool InstallSignals(int controlWrite) {
    // Stored before the first handler is installed, so no signal finds -1 here.
    g_ControlWrite = controlWrite;
    // The flags stay zero. Without SA_RESTART a blocking system call ends with EINTR when one of
    // these signals is handled.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    // With SIGPIPE ignored, writing to a peer that has gone returns EPIPE instead of killing the
    // process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Whether the emulation library's preload is loaded in this process.
bool PreloadLoaded() {
    // Asks the dynamic loader for the objects really mapped, because LD_PRELOAD can name a library
    // that could not be loaded. The walk stops at the first callback that returns nonzero and
    // hands that value back.
    return ::dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void*) {
                   // strstr rather than equality, as the loader may report a full path.
                   return info->dlpi_name &&
                                  std::strstr(info->dlpi_name, tarvo::sim::kUmockdevPreload)
                              ? 1
                              : 0;
               },
               nullptr) != 0;
}

// The emulated devices' hot-plug events are made with the system's udev
// library, which finds the emulated sysfs only through the emulation
// library's preload: the simulator runs with it, as its hosts do. Starts the
// program again with the preload; returns only when that fails.
int RestartWithPreload(char** argv) {
    const char* existing = std::getenv("LD_PRELOAD");
    // The variable already names the library, yet it is not loaded, so another start would end up
    // here again. Giving up prevents an endless chain of restarts.
    if (existing && std::strstr(existing, tarvo::sim::kUmockdevPreload)) {
        std::fprintf(stderr,
                     "edog-sim: cannot load %s for --usb-emulation; install the umockdev "
                     "package (scripts/setup-deps)\n",
                     tarvo::sim::kUmockdevPreload);
        return 1;
    }
    // The emulation library goes first and entries already set are kept after it: "liba.so"
    // becomes the library's name, a colon and "liba.so".
    std::string preload = tarvo::sim::kUmockdevPreload;
    if (existing && *existing)
        preload += std::string(":") + existing;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // By its own path, so that it keeps its name (ps, pgrep).
    char program[4096];
    // readlink does not end the text with a zero byte, so one byte of the buffer is kept back for
    // it.
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        program[length] = '\0';
        ::execv(program, argv);
    }
    ::execv("/proc/self/exe", argv);
    // Reached only when execv has returned, which it does only on failure; errno is from the last
    // attempt.
    std::fprintf(stderr, "edog-sim: cannot start again with %s: %s\n", tarvo::sim::kUmockdevPreload,
                 std::strerror(errno));
    return 1;
}

// The arguments after the first "--": the command to run with the emulated
// device. The rest are edog-sim's own.
std::vector<std::string> SplitCommand(int argc, char** argv, std::vector<char*>& own) {
    // Only the first "--" divides the list, and it goes to neither side. "edog-sim --serial -- run
    // -- x" gives own "edog-sim --serial" and command "run -- x". The program name stays in own,
    // where the parser expects it; a "--" with nothing after it gives an empty command, the same
    // as none.
    std::vector<std::string> command;
    bool after = false;
    for (int i = 0; i < argc; ++i) {
        if (after)
            command.push_back(argv[i]);
        else if (i > 0 && std::string(argv[i]) == "--")
            after = true;
        else
            own.push_back(argv[i]);
    }
    return command;
}

// Parses first, then restarts with the preload if emulation needs it, and only then opens the pipe
// and creates the simulator, so a restart has nothing to undo. Returns 2 for a usage error, 1 when
// setup fails, and otherwise the code from Run.
int RunSimulator(int argc, char** argv) {
    tarvo::IgnoreFileSizeLimitSignal();  // a flash file that cannot be written is reported
    tarvo::sim::SimOptions options;
    std::vector<char*> ownArgs;
    // Split off before parsing, so that the command's own options are not taken for edog-sim's.
    options.command = SplitCommand(argc, argv, ownArgs);
    options.socketPath = tarvo::UsbSocketPath();
    // Zero means the option was not given. The checks on these three options refuse zero from the
    // user, so the tests after parsing can tell the two apart and leave the defaults alone.
    std::uint64_t detachAfter = 0;
    std::uint32_t nakEvery = 0;
    std::uint32_t stopAfter = 0;

    CLI::App app{
        "edog-sim: a simulated GPS speed-camera warning device for trying updates without "
        "hardware.\n"
        "USB: listens on a Unix seqpacket socket (mode 0600) that libKavrinUSB reaches; "
        "answers the handshake with the model's keys, records every download under the flash "
        "folder (NNN-usb.img, NNN-serial.img and one line each in flash.log) and answers the "
        "\"@\" monitor request with status lines.\n"
        "Serial (--serial): prints the pty's device path as its first stdout line and runs the "
        "loader's block protocol there.\n"
        "\"ready\" on stdout means the device is up. Attach/detach while running: SIGUSR1/SIGUSR2, "
        "or the lines attach, detach, status, quit on stdin; the line hangup closes the serial "
        "line for good, as a pulled cable. SIGTERM/SIGINT/SIGHUP stop it and remove the "
        "socket.\n"
        "One device per socket path (a lock file beside it) and one host process at a time: a "
        "pipe opened by another process while one holds the device is refused.\n"
        "USB emulation (--usb-emulation): instead of the socket, emulated USB devices for libusb "
        "hosts through umockdev. \"edog-sim --usb-emulation [options] -- COMMAND ARGS...\" runs "
        "COMMAND with the device attached (stdin /dev/null) and ends with its exit code; without "
        "a command the line \"umockdev: DIR\" comes before \"ready\", and a client reaches the "
        "device with UMOCKDEV_DIR=DIR and LD_PRELOAD=libumockdev-preload.so.0.",
        "edog-sim [OPTIONS] [-- COMMAND ARGS...]"};
    app.set_version_flag("--version", "edog-sim " + std::string(tarvo::ProgramVersion()),
                         "Show the version and exit");
    std::string usbId;
    auto* socketOption =
        app.add_option("--socket", options.socketPath,
                       "Socket path (default: $KAVRIN_USB_SOCKET, else usb.sock in the private "
                       "folder kavrin-usb-<uid> in $XDG_RUNTIME_DIR or /tmp, made mode 0700 when "
                       "missing)");
    // Kept so that --usb-devices and --usb-id can require it. Giving it together with --socket is
    // a usage error.
    auto* emulationFlag =
        app.add_flag("--usb-emulation", options.usbEmulation,
                     "Serve emulated USB devices (umockdev) instead of the socket; the id, "
                     "endpoints and interface are the link library's USB settings "
                     "(kavrin-usb.conf beside the program, KAVRIN_USB_* variables)")
            ->excludes(socketOption);
    app.add_option("--usb-devices", options.usbDevices,
                   "Number of emulated devices (bus 1, ports 1 to N, serial numbers EDOG0001...)")
        ->check(CLI::Range(1u, tarvo::sim::kMaxEmulatedDevices))
        ->needs(emulationFlag)
        ->capture_default_str();
    app.add_option("--usb-id", usbId, "Vendor:product id of the emulated devices (VVVV:PPPP, hex)")
        ->check([](const std::string& text) {
            // Tries the text on a scratch settings object. CLI11 takes an empty string as accepted
            // and anything else as the error message.
            tarvo::UsbSettings settings;
            tarvo::Status valid = tarvo::ApplyUsbSetting(settings, tarvo::kUsbIdVariable, text);
            if (!valid)
                return valid.error().message;
            return settings.ids.size() == 1 ? std::string() : std::string("--usb-id takes one id");
        })
        ->needs(emulationFlag);
    app.add_option("--flash", options.flashFolder,
                   "Folder that receives the images and flash.log (created when missing)")
        ->capture_default_str();
    app.add_option("--model", options.model, "Device model 0-10 whose keys the device holds")
        ->check(CLI::Range(0, 10))
        ->capture_default_str();
    app.add_option("--keys", options.keyFile,
                   "Model key settings file (default: $TARVO_KEYS, else tarvo-keys.conf beside "
                   "the program)");
    app.add_flag("--serial", options.serial, "Also offer the serial line on a new pty");
    app.add_flag("--start-detached", options.startDetached,
                 "Start unplugged (attach later with SIGUSR1 or \"attach\")");
    app.add_option("--usb-rate", options.usbRate,
                   "Bytes per second the device takes from PIPE00; 0 is unpaced (full-speed USB "
                   "is about 1000000)")
        ->capture_default_str();
    app.add_option("--serial-rate", options.serialRate,
                   "Bytes per second the loader takes from the serial line; 0 is unpaced "
                   "(115200 baud is 11520)")
        ->capture_default_str();
    app.add_option("--monitor-interval", options.monitorIntervalMs,
                   "Milliseconds between monitor status lines after \"@\"")
        ->check(CLI::Range(1u, 3600000u))
        ->capture_default_str();
    app.add_option("--serial-timeout", options.uart.idleTimeoutMs,
                   "Milliseconds without a packet after which the loader ends a transfer")
        ->check(CLI::Range(std::uint64_t{10}, std::uint64_t{3600000}))
        ->capture_default_str();
    // One shared name puts the options that make the device misbehave under a single heading in
    // --help.
    auto* faults = "Faults";
    app.add_flag("--wrong-key", options.wrongKey, "Reply to the challenge with a wrong key")
        ->group(faults);
    app.add_flag("--no-reply", options.noReply, "Never reply to the challenge")->group(faults);
    app.add_option("--detach-after", detachAfter, "Unplug after N payload bytes of a USB download")
        ->check(CLI::PositiveNumber)
        ->group(faults);
    app.add_option("--nak-every", nakEvery,
                   "Refuse (NAK) every Nth serial packet that arrives, good or not")
        ->check(CLI::PositiveNumber)
        ->group(faults);
    app.add_flag("--never-send-c", options.uart.neverSendStartRequest,
                 "Take \"upgrade\" but never ask for the transfer with \"C\"")
        ->group(faults);
    app.add_option("--stop-after", stopAfter, "Stop answering after acknowledging N serial packets")
        ->check(CLI::PositiveNumber)
        ->group(faults);
    try {
        app.parse(static_cast<int>(ownArgs.size()), ownArgs.data());
        // The parser never sees the "--" or the command, so this rule has to be checked by hand.
        // Throwing inside the try gives it the same message format and exit code as other usage
        // errors.
        if (!options.command.empty() && !options.usbEmulation)
            throw CLI::ValidationError("--", "a command after -- needs --usb-emulation");
    } catch (const CLI::ParseError& error) {
        // --help and --version end with 0; every usage error with 2, as
        // tarvo-cli's.
        return app.exit(error) == 0 ? 0 : kExitUsage;
    }
    // Passes on the full argv, command included, because the new process parses everything again.
    // There the preload is found and the run goes on past this point.
    if (options.usbEmulation && !PreloadLoaded())
        return RestartWithPreload(argv);
    if (!usbId.empty()) {
        tarvo::UsbSettings settings;
        (void)tarvo::ApplyUsbSetting(settings, tarvo::kUsbIdVariable, usbId);
        // The option's check accepted this text only with exactly one id, so front() has an
        // element and the status above can be ignored.
        options.usbId = settings.ids.front();
    }
    if (detachAfter)
        options.detachAfter = detachAfter;
    if (nakEvery)
        options.uart.nakEvery = nakEvery;
    if (stopAfter)
        options.uart.stopAfter = stopAfter;

    int control[2];
    // Non-blocking, so a full pipe cannot hang the signal handler; close-on-exec, so a program
    // started with exec does not keep the ends open. The handlers are installed only once the pipe
    // exists.
    if (::pipe2(control, O_CLOEXEC | O_NONBLOCK) != 0 || !InstallSignals(control[1])) {
        std::fprintf(stderr, "edog-sim: cannot set up signal handling\n");
        return 1;
    }
    // The handlers are already active, so a signal that comes during setup waits as a byte in the
    // pipe until it is read.
    auto simulator = tarvo::sim::Simulator::Create(options, control[0]);
    if (!simulator) {
        std::fprintf(stderr, "edog-sim: %s\n", simulator.error().message.c_str());
        return 1;
    }
    // With a command, stdout is the command's.
    if (options.command.empty()) {
        // The order is part of the interface: the serial path is the first line, the emulation
        // folder follows, and "ready" is last, so a client that has read "ready" has the rest too.
        if (options.serial)
            std::printf("%s\n", (*simulator)->SerialDevicePath().c_str());
        if (options.usbEmulation)
            std::printf("umockdev: %s\n", (*simulator)->EmulationFolder().c_str());
        std::printf("ready\n");
        // Stdout to a pipe or file is buffered in blocks; without the flush a waiting client would
        // not see "ready".
        std::fflush(stdout);
    }
    int code = (*simulator)->Run();
    // Calls reset on the pointer inside the result, which destroys the simulator before the exit
    // code is returned.
    simulator->reset();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // An exception that escapes (the options' setup, an allocation) ends the
    // simulator with its reason and unwinds first, so the socket path and its
    // lock are removed.
    try {
        // If nothing caught the exception, C++ would not promise to unwind the stack, and the
        // destructors that clean up might not run.
        return RunSimulator(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "edog-sim: %s\n", error.what());
        return 1;
    }
}
