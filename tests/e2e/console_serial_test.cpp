// The main window's serial controls against edog-sim's serial line: the port
// and baud lists, Connect and its texts, received text in the monitor edit,
// and a UART download with its status lines, progress and closing box.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "console/tarvo_dlg.h"
#include "formats/download_header.h"
#include "guisupport/message_box.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

using testing::PatternBytes;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SimProcess;
using testing::WaitUntil;
using testing::WriteBytes;

// A window whose port list offers ports (colon-separated device paths).
std::unique_ptr<CTarvoDlg> OpenWindow(const std::string& ports) {
    ::setenv("TARVO_SERIAL_PORTS", ports.c_str(), 1);
    auto window = std::make_unique<CTarvoDlg>(nullptr, true);
    window->show();
    return window;
}

QStringList Items(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QStringList Lines(QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

TEST(ConsoleSerial, ListsConnectShowsReceivedTextAndDisconnects) {
    SimProcess sim({"--serial"});
    auto window = OpenWindow(sim.serialDevice());
    const QString entry =
        QStringLiteral("COM1 (%1)").arg(QString::fromStdString(sim.serialDevice()));
    ASSERT_GE(window->m_ComPortCombo->count(), 1);
    EXPECT_EQ(window->m_ComPortCombo->currentText(), entry);
    EXPECT_EQ(Items(window->m_BaudCombo), (QStringList{"115200", "57600"}));
    EXPECT_EQ(window->m_ComSettings.m_Port, 1);
    EXPECT_EQ(window->m_ComSettings.m_Speed, 115200);
    window->m_BaudCombo->setCurrentIndex(1);
    emit window->m_BaudCombo->activated(1);
    EXPECT_EQ(window->m_ComSettings.m_Speed, 57600);

    window->m_ConnectButton->click();
    EXPECT_EQ(window->m_ConnectButton->text(), QStringLiteral("Connect OK!"));
    EXPECT_TRUE(window->SerialConnected());
    // The loader's answer to an unknown command line is silence; "upgrade"
    // brings "C" from the device, which the watcher hands to the monitor.
    const std::uint8_t command[] = {'u', 'p', 'g', 'r', 'a', 'd', 'e', '\r'};
    ASSERT_TRUE(window->m_Comm.Write(command, 8));
    EXPECT_TRUE(WaitUntil([&] { return window->m_MonitorEdit->toPlainText().contains('C'); }));

    window->m_ConnectButton->click();
    EXPECT_EQ(window->m_ConnectButton->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(window->SerialConnected());
}

TEST(ConsoleSerial, PortThatCannotBeOpenedGivesFailConnect) {
    MessageBoxRecorder boxes;
    auto window = OpenWindow("/nonexistent/ttyQ0");
    window->m_ConnectButton->click();
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text, QStringLiteral("Fail connect!"));
    EXPECT_EQ(boxes.records()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(window->m_ConnectButton->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(window->SerialConnected());
    EXPECT_TRUE(Lines(window->m_StatusList).join("\n").contains("/nonexistent/ttyQ0"));
}

TEST(ConsoleSerial, UartDownloadReportsInTheWindowAndEnablesTheUpdateButton) {
    MessageBoxRecorder boxes;
    ScratchFolder folder;
    SimProcess sim({"--serial"});
    auto window = OpenWindow(sim.serialDevice());
    window->m_ConnectButton->click();
    ASSERT_TRUE(window->SerialConnected());

    auto image = MakeHeaderBlock(FillDownloadHeader(1024, kPortUart, kFlashSerial, 0));
    auto payload = PatternBytes(1024, 11);
    image.insert(image.end(), payload.begin(), payload.end());
    WriteBytes(folder / "edogsoftware.hdr", image);
    window->m_UpdateButton->setEnabled(false);
    window->StartUartDownload(QString::fromStdString(folder / "edogsoftware.hdr"));
    window->WaitForUartDownloads();

    EXPECT_EQ(Lines(window->m_StatusList),
              (QStringList{"File Size: 2048 bytes", "Code Download Start...",
                           "Download Size... 2048 bytes", "Code Download End..."}));
    EXPECT_EQ(window->m_Progress->GetPos(), 100);
    EXPECT_TRUE(window->m_UpdateButton->isEnabled());
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].text, QStringLiteral("File Transfer is completed!"));
    // The watcher was paused: the device's "C"s went to the download, not the
    // monitor (which may show the loader's unawaited answer to the end mark).
    EXPECT_FALSE(window->m_MonitorEdit->toPlainText().contains('C'))
        << window->m_MonitorEdit->toPlainText().toStdString();
    ASSERT_TRUE(sim.WaitForFlashLog(1));
    EXPECT_EQ(ReadBytes(sim.FlashFile(0)), image);
}

}  // namespace
}  // namespace tarvo
