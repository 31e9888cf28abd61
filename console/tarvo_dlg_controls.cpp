// The main window's controls: created from the window's layout table in
// dialog units, and the advanced arrangement that shows the hidden ones.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

#include "console/artwork.h"
#include "console/tarvo_dlg.h"
#include "guisupport/dialog_units.h"
#include "widgets/gradient_progress_ctrl.h"

namespace tarvo {
namespace {

// Builds the main window's child widgets from one table and, for the advanced layout, rearranges
// them. CreateControls turns each row into a widget with the row's name as its object name, places
// it at fixed pixels and then stores pointers to the controls the rest of the window uses.
// ArrangeAdvanced looks the same widgets up by name and moves them into two panels beside and
// below the normal area, so it must run after CreateControls and once the banner is loaded. The
// widgets are created once and only change parent, so the stored pointers stay valid in both
// layouts. The dialog owns them through Qt's parent chain.
enum class Kind {
    ListBox,
    Button,
    ReadOnlyEdit,
    Progress,
    Label,
    CentredLabel,
    ComboBox,
    GroupBox,
    Edit,
    MultiLineEdit,
    CheckBox,
    Picture,
    Radio
};

// One row of the window's layout. The name is the key for every later lookup, so it must be unique
// and match the strings used in CreateControls and ArrangeAdvanced.
struct ControlEntry {
    const char* name;  // the control id, or a name for a control without one
    Kind kind;
    // UTF-8 text for buttons, labels, group boxes, check boxes and radios; the other kinds ignore
    // it.
    const char* text;
    int x, y, width, height;  // dialog units
    // False keeps the control hidden until ArrangeAdvanced moves and shows it.
    bool shown;
};

// In the window's stacking order.
constexpr ControlEntry kControls[] = {
    {"1003", Kind::ListBox, "", 8, 73, 178, 52, false},
    {"1006", Kind::Button, "Reset", 181, 129, 50, 21, false},
    {"1009", Kind::Button, "Browse", 232, 129, 50, 22, false},
    {"1010", Kind::Button, "更新", 267, 169, 56, 34, true},
    {"1011", Kind::ReadOnlyEdit, "", 174, 370, 172, 13, false},
    {"1014", Kind::Progress, "", 3, 332, 330, 15, false},
    {"labelFile", Kind::Label, "File  :", 108, 323, 19, 9, false},
    {"labelComPort", Kind::Label, "COM Port :", 19, 83, 37, 9, false},
    {"1019", Kind::ComboBox, "", 64, 78, 48, 58, false},
    {"1017", Kind::Button, "VOXA Data Generation", 61, 101, 132, 21, false},
    {"labelBaudRate", Kind::Label, "BaudRate :", 129, 83, 36, 9, false},
    {"1020", Kind::ComboBox, "", 173, 78, 48, 58, false},
    {"1025", Kind::Button, "Connect", 255, 76, 79, 17, false},
    {"groupStep2", Kind::GroupBox, "STEP. 2", 17, 67, 331, 31, false},
    {"groupStep1", Kind::GroupBox, "STEP. 1", 18, 119, 330, 35, false},
    {"groupStep3", Kind::GroupBox, "STEP. 3", 1, 297, 330, 77, false},
    {"labelConsoleOutput", Kind::Label, "Console Output : ", 39, 325, 58, 9, false},
    {"1026", Kind::Edit, "", 0, 369, 348, 57, true},
    {"1027", Kind::Button, "Header Generation", 202, 97, 132, 21, false},
    {"1021", Kind::Button, "Select Imgae Files", 146, 0, 123, 15, false},
    {"1045", Kind::CentredLabel, "USB: OK", 8, 194, 221, 16, true},
    {"1035", Kind::MultiLineEdit, "", 0, 311, 178, 52, false},
    {"1060", Kind::Button, "Read USB", 274, 0, 38, 15, false},
    {"labelMonitor", Kind::Label, "Status Monitor Window:", 12, 10, 77, 9, false},
    {"1063", Kind::Button, "Button4", 91, 0, 50, 15, false},
    {"picture153", Kind::Picture, "", 294, 77, 32, 53, false},
    {"groupUpdateChoice", Kind::GroupBox, "更新选择", 0, 161, 258, 25, true},
    {"1068", Kind::CheckBox, "语音", 63, 170, 32, 11, true},
    {"1069", Kind::CheckBox, "数据", 124, 170, 32, 11, true},
    {"1067", Kind::CheckBox, "软件", 191, 170, 32, 11, true},
    {"groupReport", Kind::GroupBox, "更新说明", 0, 188, 258, 94, false},
    {"1012", Kind::Button, "退出", 267, 232, 56, 38, false},
    {"1070", Kind::MultiLineEdit, "", 4, 197, 248, 78, false},
    {"groupKeys", Kind::GroupBox, "选择加密方式", 6, 27, 337, 32, false},
    {"1071", Kind::Radio, "加密A", 14, 42, 36, 10, false},
    {"1072", Kind::Radio, "加密B", 59, 42, 36, 10, false},
    {"1073", Kind::Radio, "加密C", 103, 41, 36, 10, false},
    {"1074", Kind::Radio, "加密D", 143, 41, 36, 10, false},
    {"1075", Kind::Radio, "加密E", 183, 41, 36, 10, false},
    {"1076", Kind::Radio, "加密F", 223, 41, 36, 10, false},
    {"1077", Kind::Radio, "加密G", 268, 41, 36, 10, false},
    {"1078", Kind::Radio, "加密H", 303, 41, 36, 10, false},
};

// Creates the widget for a row as a child of parent, which owns it. Position, name and visibility
// are left to CreateControls. CreateControls uses the result without a null test, so a new Kind
// needs its own case here.
QWidget* MakeControl(const ControlEntry& entry, QWidget* parent) {
    const QString text = QString::fromUtf8(entry.text);
    switch (entry.kind) {
        case Kind::ListBox:
            return new QListWidget(parent);
        case Kind::Button: {
            auto* button = new QPushButton(text, parent);
            // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could
            // then press one of them, such as the update button, while the user is typing in an
            // edit.
            button->setAutoDefault(false);
            return button;
        }
        case Kind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(parent);
            edit->setReadOnly(true);
            return edit;
        }
        case Kind::Progress:
            return new CGradientProgressCtrl(parent);
        case Kind::Label:
            return new QLabel(text, parent);
        case Kind::CentredLabel: {
            auto* label = new QLabel(text, parent);
            // The text is centred only vertically; horizontally it starts at the left edge.
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            return label;
        }
        case Kind::ComboBox:
            return new QComboBox(parent);
        case Kind::GroupBox:
            return new QGroupBox(text, parent);
        case Kind::Edit:
            return new QLineEdit(parent);
        case Kind::MultiLineEdit:
            return new QPlainTextEdit(parent);
        case Kind::CheckBox:
            return new QCheckBox(text, parent);
        case Kind::Picture: {
            auto* picture = new QLabel(parent);
            // The picture is drawn once, here. The label does not scale it, so a rectangle smaller
            // than the image clips it.
            picture->setPixmap(QPixmap::fromImage(DrawDevicePicture()));
            return picture;
        }
        case Kind::Radio:
            return new QRadioButton(text, parent);
    }
    // Reached only for a value outside the enum, since each Kind returns above.
    return nullptr;
}

}  // namespace

// Creates all controls first and looks up the members afterwards. Call it once: a second call
// would add a duplicate of each widget under the same name.
void CTarvoDlg::CreateControls() {
    for (const ControlEntry& entry : kControls) {
        QWidget* control = MakeControl(entry, this);
        control->setObjectName(QString::fromLatin1(entry.name));
        PixelRect r = DialogUnitsToPixels(entry.x, entry.y, entry.width, entry.height);
        // For example, "1019" keeps its width of 48 units, but its table height of 58 is replaced
        // by the combo box's own size hint.
        if (entry.kind == Kind::ComboBox) {
            // A drop-down list's rectangle includes its open list; closed it
            // is one line high.
            r.height = control->sizeHint().height();
        }
        control->setGeometry(r.x, r.y, r.width, r.height);
        // An explicit hide is needed because Qt shows child widgets together with their parent
        // unless they were hidden themselves.
        if (!entry.shown)
            control->hide();
        // A new child is stacked above its older siblings, so without this a frame would cover
        // controls from earlier rows.
        if (entry.kind == Kind::GroupBox)
            control->lower();  // frames stay behind the controls they surround
    }
    // The widget type is deduced from the member pointer, so a name whose row has a different Kind
    // leaves the member null, as does an unknown name. Only direct children are searched, which
    // works because no control has yet been moved into a group box.
    auto find = [this]<typename T>(T*& member, const char* name) {
        member = findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    find(m_StatusList, "1003");
    find(m_UpdateButton, "1010");
    find(m_SoftwarePathEdit, "1011");
    find(m_Progress, "1014");
    find(m_ComPortCombo, "1019");
    find(m_BaudCombo, "1020");
    find(m_ConnectButton, "1025");
    find(m_Console, "1026");
    find(m_UsbStatusLabel, "1045");
    find(m_MonitorEdit, "1035");
    find(m_ReadUsbButton, "1060");
    find(m_VoiceCheck, "1068");
    find(m_MapCheck, "1069");
    find(m_SoftwareCheck, "1067");
    find(m_ReportEdit, "1070");
    // Index i matches id 1071 + i, so 0 is "1071" (加密A) and 7 is "1078" (加密H). The temporary byte
    // array lives until the call returns.
    for (int i = 0; i < 8; ++i)
        find(m_KeyRadios[i], QByteArray::number(1071 + i).constData());
}

// Moves the controls by adding them to layouts, which gives them a new parent and replaces their
// table geometry. The controls already visible in the normal window stay where they are, except
// the edit "1026", which moves into the step 3 group.
void CTarvoDlg::ArrangeAdvanced() {
    // Each control named here moves into a layout and is shown once all are placed.
    std::vector<QWidget*> moved;
    // Searches at all depths and records the widget for the final show loop. A name missing from
    // the table would put a null pointer in the list, which that loop would dereference.
    auto child = [this, &moved](const char* name) {
        QWidget* widget = findChild<QWidget*>(QString::fromLatin1(name));
        moved.push_back(widget);
        return widget;
    };
    // The cast is unchecked, so the name must belong to a GroupBox row.
    auto group = [&](const char* name) {
        auto* box = static_cast<QGroupBox*>(child(name));
        return box;
    };

    // Beside the shipped window: key choice, the serial path and the tools.
    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("advancedSide"));
    auto* sideLayout = new QVBoxLayout(side);

    QGroupBox* keys = group("groupKeys");
    auto* keyGrid = new QGridLayout(keys);
    // Two rows of four: i = 5 ("1076") goes to row 1, column 1. All eight radios get the same
    // parent, which keeps them mutually exclusive.
    for (int i = 0; i < 8; ++i)
        keyGrid->addWidget(child(QByteArray::number(1071 + i).constData()), i / 4, i % 4);
    sideLayout->addWidget(keys);

    QGroupBox* step1 = group("groupStep1");
    auto* fileRow = new QHBoxLayout(step1);
    fileRow->addWidget(child("labelFile"));
    fileRow->addWidget(child("1011"), 1);
    fileRow->addWidget(child("1009"));
    fileRow->addWidget(child("1006"));
    sideLayout->addWidget(step1);

    QGroupBox* step2 = group("groupStep2");
    auto* serialRow = new QHBoxLayout(step2);
    serialRow->addWidget(child("labelComPort"));
    serialRow->addWidget(child("1019"), 1);
    serialRow->addWidget(child("labelBaudRate"));
    serialRow->addWidget(child("1020"), 1);
    serialRow->addWidget(child("1025"));
    sideLayout->addWidget(step2);

    QGroupBox* step3 = group("groupStep3");
    auto* progressBox = new QVBoxLayout(step3);
    // This row has no parent yet. Its widgets move into the group only when addLayout attaches it
    // below, and the tool rows further down work the same way.
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(child("labelConsoleOutput"));
    QWidget* progress = child("1014");
    // The layout discards the table height, so this keeps the bar at least 22 pixels tall.
    progress->setMinimumHeight(22);
    progressRow->addWidget(progress, 1);
    progressBox->addLayout(progressRow);
    progressBox->addWidget(child("1003"), 1);
    progressBox->addWidget(child("1026"));
    // The stretch gives this group the panel's spare height, and inside it the status list takes
    // that space.
    sideLayout->addWidget(step3, 1);

    auto* tools = new QHBoxLayout;
    auto* toolButtons = new QVBoxLayout;
    auto* toolRow1 = new QHBoxLayout;
    toolRow1->addWidget(child("1027"));
    toolRow1->addWidget(child("1021"));
    toolRow1->addWidget(child("1017"));
    auto* toolRow2 = new QHBoxLayout;
    toolRow2->addWidget(child("1063"));
    toolRow2->addStretch(1);
    toolRow2->addWidget(child("1012"));
    toolButtons->addLayout(toolRow1);
    toolButtons->addLayout(toolRow2);
    tools->addLayout(toolButtons, 1);
    tools->addWidget(child("picture153"));
    sideLayout->addLayout(tools);

    // Below the shipped window: the report and the USB text monitor.
    auto* below = new QWidget(this);
    below->setObjectName(QStringLiteral("advancedBelow"));
    auto* belowLayout = new QVBoxLayout(below);
    QGroupBox* report = group("groupReport");
    auto* reportBox = new QVBoxLayout(report);
    reportBox->addWidget(child("1070"));
    belowLayout->addWidget(report, 1);
    auto* monitorRow = new QHBoxLayout;
    monitorRow->addWidget(child("labelMonitor"), 1);
    monitorRow->addWidget(child("1060"));
    belowLayout->addLayout(monitorRow);
    // With stretch 2 against the report's 1, the monitor gets the larger share of the spare
    // height.
    belowLayout->addWidget(child("1035"), 2);

    const int sideWidth = 520;
    const int height = 680;
    const int shippedWidth = m_Banner.width();
    // The normal area is the banner plus 120 pixels for the controls under it. With a banner 200
    // pixels high, the lower panel would start at 320 and be 360 high; the banner must stay under
    // 560 for any height to remain.
    const int shippedHeight = m_Banner.height() + 120;
    side->setGeometry(shippedWidth, 0, sideWidth, height);
    below->setGeometry(0, shippedHeight, shippedWidth, height - shippedHeight);
    // Changing a widget's parent hides it, and most of these were hidden explicitly before, so
    // showing the panels alone would not bring them back. This also covers "1026", which was
    // visible until it moved.
    for (QWidget* widget : moved)
        widget->setVisible(true);
    // The panels are shown last, so their contents appear already arranged. The explicit call
    // matters if the dialog is already visible, because children added then stay hidden.
    side->show();
    below->show();
}

}  // namespace tarvo
