#include "link/comm.h"

#include <chrono>

#include "platform/serial_ports.h"

namespace tarvo {

CComm::~CComm() {
    Close();
}

void CComm::SetPortParams(std::uint8_t portNumber, std::uint32_t baudRate, std::uint8_t byteSize,
                          std::uint8_t stopBits, std::uint8_t parity) {
    std::lock_guard lock(m_Mutex);
    m_PortNumber = portNumber;
    m_BaudRate = baudRate;
    m_ByteSize = byteSize;
    m_StopBits = stopBits;
    m_Parity = parity;
}

void CComm::SetTextSink(TextSink sink) {
    std::lock_guard lock(m_Mutex);
    m_NotifySink = std::move(sink);
}

SerialSettings CComm::Settings() const {
    SerialSettings settings;
    settings.baudRate = m_BaudRate;
    settings.dataBits = m_ByteSize;
    settings.parity = static_cast<SerialParity>(m_Parity);
    settings.stopBits = m_StopBits == kTwoStopBits ? SerialStopBits::kTwo : SerialStopBits::kOne;
    return settings;
}

void CComm::Fail(std::string error) {
    std::lock_guard lock(m_Mutex);
    m_LastError = std::move(error);
}

std::shared_ptr<SerialDevice> CComm::Device() const {
    std::lock_guard lock(m_Mutex);
    return m_Handle;
}

bool CComm::connected() const {
    std::lock_guard lock(m_Mutex);
    return m_Connected;
}

std::string CComm::devicePath() const {
    std::lock_guard lock(m_Mutex);
    return m_OpenedPath;
}

std::string CComm::lastError() const {
    std::lock_guard lock(m_Mutex);
    return m_LastError;
}

bool CComm::Open() {
    std::string path;
    SerialSettings settings;
    {
        std::lock_guard lock(m_Mutex);
        if (m_Connected || m_Watcher.joinable()) {
            m_LastError = "the serial port " + m_OpenedPath + " is already open";
            return false;
        }
        path = m_DevicePath;
        settings = Settings();
    }
    if (path.empty()) {
        std::optional<std::string> device = SerialPortDevice(m_PortNumber);
        if (!device) {
            Fail("there is no serial port COM" + std::to_string(m_PortNumber) +
                 " (see tarvo-cli ports; a device path can be given instead)");
            return false;
        }
        path = *device;
    }
    auto device = SerialDevice::Open(path, settings);
    std::lock_guard lock(m_Mutex);
    m_OpenedPath = path;
    if (!device) {
        m_LastError = device.error().message;
        return false;
    }
    m_Handle = std::move(*device);
    m_Connected = true;
    m_TextLength = 0;
    m_PauseRequested = false;
    m_WatcherPaused = false;
    m_WatcherEnded = false;
    m_LastError.clear();
    m_Watcher = std::thread(CommWatchThread, this);
    return true;
}

bool CComm::ApplySettings() {
    std::shared_ptr<SerialDevice> device = Device();
    if (!device)
        return false;
    std::lock_guard lock(m_Mutex);
    if (Status st = device->Apply(Settings()); !st) {
        m_LastError = st.error().message;
        return false;
    }
    return true;
}

int CComm::Read(std::uint8_t* buffer, int max) {
    std::shared_ptr<SerialDevice> device = Device();
    if (!device || max < 0)
        return -1;
    auto got = device->ReadQueued(std::span(buffer, static_cast<std::size_t>(max)));
    if (!got) {
        Fail(got.error().message);
        return -1;
    }
    m_LastReadCount = static_cast<int>(*got);
    return m_LastReadCount;
}

bool CComm::Write(const std::uint8_t* data, int count) {
    std::shared_ptr<SerialDevice> device = Device();
    if (!device || count < 0)
        return false;
    if (Status st = device->Write(std::span(data, static_cast<std::size_t>(count))); !st) {
        Fail(st.error().message);
        return false;
    }
    return true;
}

void CComm::WaitForInput(unsigned ms) {
    if (std::shared_ptr<SerialDevice> device = Device())
        device->WaitReadable(static_cast<int>(ms));
}

void CComm::WaitUntilSent(unsigned ms) {
    if (std::shared_ptr<SerialDevice> device = Device())
        device->WaitUntilSent(ms);
}

bool CComm::Close(const std::function<void()>& whileWaiting) {
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(m_Mutex);
        m_Connected = false;
        device = std::move(m_Handle);
        m_WatchChanged.notify_all();
    }
    // One wake-up for the watcher and one for a download waiting for input.
    if (device)
        device->Wake(2);
    if (m_Watcher.joinable() && m_Watcher.get_id() != std::this_thread::get_id()) {
        if (whileWaiting) {
            std::unique_lock lock(m_Mutex);
            while (!m_WatcherEnded) {
                lock.unlock();
                whileWaiting();
                lock.lock();
                m_WatchChanged.wait_for(lock, std::chrono::milliseconds(10),
                                        [this] { return m_WatcherEnded; });
            }
        }
        m_Watcher.join();
    }
    if (device) {
        device->ClearDtr();
        device->Purge();
    }
    // The device closes when a download that still holds it lets go.
    return true;
}

bool CComm::PauseWatcher(unsigned timeoutMs) {
    std::unique_lock lock(m_Mutex);
    if (m_WatcherEnded || !m_Connected)
        return true;
    m_PauseRequested = true;
    std::shared_ptr<SerialDevice> device = m_Handle;
    lock.unlock();
    device->Wake();
    lock.lock();
    return m_WatchChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_WatcherPaused || m_WatcherEnded || !m_Connected;
    });
}

void CComm::ResumeWatcher() {
    std::lock_guard lock(m_Mutex);
    m_PauseRequested = false;
    m_WatchChanged.notify_all();
}

int CComm::Deliver(const std::uint8_t* received) {
    for (int i = 0; i < m_LastReadCount; ++i) {
        if (received[i] == '\n')
            m_Text[m_TextLength++] = '\r';
        m_Text[m_TextLength++] = static_cast<char>(received[i]);
    }
    m_Text[m_TextLength++] = '\0';
    TextSink sink;
    {
        std::lock_guard lock(m_Mutex);
        sink = m_NotifySink;
    }
    const int result = sink ? sink(m_Text, m_TextLength) : 0;
    m_TextLength = 0;
    return result;
}

void CommWatchThread(CComm* port) {
    for (;;) {
        std::shared_ptr<SerialDevice> device;
        {
            std::unique_lock lock(port->m_Mutex);
            if (port->m_PauseRequested && port->m_Connected) {
                // Confirm that reading has stopped; the download has the line now.
                port->m_WatcherPaused = true;
                port->m_WatchChanged.notify_all();
                port->m_WatchChanged.wait(
                    lock, [port] { return !port->m_PauseRequested || !port->m_Connected; });
                port->m_WatcherPaused = false;
            }
            if (!port->m_Connected)
                break;
            device = port->m_Handle;
        }
        const SerialDevice::WaitResult woke = device->WaitReadable(-1);
        if (woke == SerialDevice::WaitResult::kGone) {
            port->Fail("the serial port " + device->path() + " is gone (hang-up)");
            break;  // nothing more will arrive; Close ends the connection
        }
        if (woke != SerialDevice::WaitResult::kReadable)
            continue;
        bool gone = false;
        for (;;) {
            {
                std::lock_guard lock(port->m_Mutex);
                if (port->m_PauseRequested || !port->m_Connected)
                    break;
            }
            std::uint8_t buffer[kWatchReadSize] = {};
            const int got = port->Read(buffer, kWatchReadSize);
            gone = got < 0;
            if (got <= 0)
                break;
            port->Deliver(buffer);
        }
        if (gone)
            break;
    }
    std::lock_guard lock(port->m_Mutex);
    port->m_WatcherEnded = true;
    port->m_WatchChanged.notify_all();
}

}  // namespace tarvo
