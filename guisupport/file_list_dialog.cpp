/*
 * Builds a fixed-size dialog around an ordered list of files and runs one piece of work at a time
 * on a worker thread. The tree widget itself holds the rows, so the add, delete and move handlers
 * edit its items directly and no second copy has to be kept in step. A run begins with StartRun
 * and counts as active until FinishRun joins its thread, even if the work has already returned. A
 * close asked for in between is only remembered in closeWhenRunEnds_, and FinishRun hands it to
 * the caller.
 */
#include "guisupport/file_list_dialog.h"

#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>

#include "guisupport/dialog_font_units.h"

namespace tarvo {
namespace {

// The list dialogs' templates use the 8-point dialog font.
constexpr int kDialogFontPoints = 8;

}  // namespace

FileListDialog::FileListDialog(const Frame& frame, QWidget* parent)
    : QDialog(parent), columns_(frame.columns), fileRequest_(frame.files) {
    setObjectName(QString::fromLatin1(frame.id));
    setWindowTitle(QString::fromLatin1(frame.title));
    QFont dialogFont = font();
    dialogFont.setPointSize(kDialogFontPoints);
    setFont(dialogFont);
    // Measured after setFont and before anything is placed, because the dialog's size and the
    // controls' positions are all converted with units_.
    units_ = DialogBaseUnitsOf(font());
    setFixedSize(DialogRect(units_, 0, 0, frame.width, frame.height).size());
    BuildControls(frame);
}

FileListDialog::~FileListDialog() {
    // A run only posts to the dialog, so it can be waited for here; posts that
    // arrive after this are dropped with the dialog.
    if (runThread_.joinable()) {
        runThread_.request_stop();
        runThread_.join();
    }
}

void FileListDialog::PlaceWidget(QWidget* widget, const char* id, int x, int y, int width,
                                 int height) {
    if (id != nullptr)
        widget->setObjectName(QString::fromLatin1(id));
    widget->setGeometry(DialogRect(units_, x, y, width, height));
}

void FileListDialog::BuildControls(const Frame& frame) {
    Place(new QLabel(QStringLiteral("Source Wave Files:"), this), nullptr, 7, 10, 62, 8);
    Place(new QLabel(QStringLiteral("Address"), this), nullptr, 101, 0, 27, 8);
    Place(new QLabel(QStringLiteral("0x"), this), nullptr, 91, 10, 9, 8)
        ->setAlignment(Qt::AlignRight);
    addressEdit_ = Place(new QLineEdit(this), "1026", 101, 8, 33, 12);
    // textEdited fires for the user's typing but not for setText, so the handler does not call
    // itself and UpdateData(false) does not trigger it. setText moves the cursor to the end, hence
    // the saved position; without it, typing in the middle of the address would jump.
    connect(addressEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The address edit takes upper-case letters, as typed hexadecimal reads best.
        const int cursor = addressEdit_->cursorPosition();
        addressEdit_->setText(text.toUpper());
        addressEdit_->setCursorPosition(cursor);
    });

    addFilesButton_ =
        Place(new QPushButton(QStringLiteral("AddFiles"), this), "1024", 146, 7, 40, 12);
    deleteButton_ = Place(new QPushButton(QStringLiteral("Delete"), this), "1017", 198, 7, 40, 12);
    moveUpButton_ = Place(new QPushButton(QStringLiteral("MoveUp"), this), "1021", 250, 7, 40, 12);
    moveDownButton_ =
        Place(new QPushButton(QStringLiteral("MoveDown"), this), "1022", 302, 7, 40, 12);
    m_OkButton = Place(new QPushButton(QStringLiteral("OK"), this), "1", 354, 7, 40, 12);
    m_OkButton->setDefault(true);
    cancelButton_ = Place(new QPushButton(QStringLiteral("Cancel"), this), "2", 406, 7, 40, 12);
    // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
    // would then take the Enter key from OK.
    for (QPushButton* button :
         {addFilesButton_, deleteButton_, moveUpButton_, moveDownButton_, cancelButton_})
        button->setAutoDefault(false);

    list_ = Place(new QTreeWidget(this), frame.listId, 7, 26, 439, 221);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    list_->setColumnCount(static_cast<int>(columns_.size()));
    // Dragging a heading changes only the order on screen; Cell and SetCell go on using the
    // original column numbers.
    list_->header()->setSectionsMovable(true);
    list_->header()->setStretchLastSection(false);
    QStringList headings;
    for (const Column& column : columns_)
        headings << QString::fromLatin1(column.heading);
    list_->setHeaderLabels(headings);
    for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
        list_->headerItem()->setTextAlignment(column,
                                              columns_[column].alignment | Qt::AlignVCenter);
        list_->setColumnWidth(column, columns_[column].width);
    }

    // The group boxes only frame the radios; the dialog sets the radios'
    // checks itself, so they are not grouped automatically.
    Place(new QGroupBox(QStringLiteral("Flash Select"), this), nullptr, 452, 26, 54, 40);
    m_SerialRadio =
        Place(new QRadioButton(QStringLiteral("Serial"), this), "1053", 460, 39, 33, 10);
    m_NandRadio = Place(new QRadioButton(QStringLiteral("NAND"), this), "1038", 460, 52, 35, 10);
    Place(new QGroupBox(QStringLiteral("Port Select"), this), nullptr, 452, 82, 54, 40);
    m_UsbRadio = Place(new QRadioButton(QStringLiteral("USB"), this), "1056", 460, 95, 29, 10);
    m_UartRadio = Place(new QRadioButton(QStringLiteral("UART"), this), "1055", 460, 108, 34, 10);
    for (QRadioButton* radio : {m_SerialRadio, m_NandRadio, m_UsbRadio, m_UartRadio}) {
        // All four radios share the dialog as parent, so Qt would treat them as one exclusive
        // group and checking USB would clear Serial.
        radio->setAutoExclusive(false);
        radio->raise();
    }
    m_SerialRadio->setChecked(true);
    m_UsbRadio->setChecked(true);

    connect(addFilesButton_, &QPushButton::clicked, this, &FileListDialog::OnAddFiles);
    connect(deleteButton_, &QPushButton::clicked, this, &FileListDialog::OnDelete);
    connect(moveUpButton_, &QPushButton::clicked, this, &FileListDialog::OnMoveUp);
    connect(moveDownButton_, &QPushButton::clicked, this, &FileListDialog::OnMoveDown);
    connect(cancelButton_, &QPushButton::clicked, this, &FileListDialog::reject);
    // Connected to clicked, which setChecked does not emit, so when OnSerial clears the NAND radio
    // OnNand does not run in turn.
    connect(m_SerialRadio, &QRadioButton::clicked, this, &FileListDialog::OnSerial);
    connect(m_NandRadio, &QRadioButton::clicked, this, &FileListDialog::OnNand);
    connect(m_UsbRadio, &QRadioButton::clicked, this, &FileListDialog::OnUsb);
    connect(m_UartRadio, &QRadioButton::clicked, this, &FileListDialog::OnUart);
}

void FileListDialog::UpdateData(bool saveAndValidate) {
    if (saveAndValidate)
        m_Address = addressEdit_->text();
    else
        addressEdit_->setText(m_Address);
}

int FileListDialog::RowCount() const {
    return list_->topLevelItemCount();
}

QString FileListDialog::Cell(int row, int column) const {
    return list_->topLevelItem(row)->text(column);
}

void FileListDialog::SetCell(QTreeWidgetItem* row, int column, const QString& text) {
    row->setText(column, text);
    row->setTextAlignment(column, columns_[column].alignment | Qt::AlignVCenter);
    row->setToolTip(column, text);
}

// cells may not be longer than columns_, which SetCell indexes unchecked; a shorter list leaves
// the remaining cells empty. Creating the item with the tree as parent appends it and makes the
// tree its owner.
void FileListDialog::AppendRow(const QStringList& cells) {
    auto* row = new QTreeWidgetItem(list_);
    for (int column = 0; column < cells.size(); ++column)
        SetCell(row, column, cells[column]);
}

std::vector<int> FileListDialog::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
        rows.push_back(list_->indexOfTopLevelItem(item));
    // selectedItems promises no row order, and the delete and move handlers depend on one.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Cancel is left out, as it has to stay usable during a run: reject is how the user asks the run
// to stop.
std::vector<QWidget*> FileListDialog::ListControls() const {
    return {list_,        addFilesButton_, deleteButton_, moveUpButton_, moveDownButton_,
            addressEdit_, m_SerialRadio,   m_NandRadio,   m_UsbRadio,    m_UartRadio};
}

void FileListDialog::OnAddFiles() {
    // The typed address is saved first, since UpdateData(false) at the end writes m_Address back
    // and would otherwise restore an older text.
    UpdateData(true);
    const QStringList paths = chooseFiles_ ? chooseFiles_(this, fileRequest_) : QStringList();
    if (paths.isEmpty())
        return;
    AddFiles(paths);
    UpdateData(false);
}

void FileListDialog::OnDelete() {
    std::vector<int> rows = SelectedRows();
    // From the highest index down, so the indices left stay valid.
    std::reverse(rows.begin(), rows.end());
    // takeTopLevelItem gives up the tree's ownership of the item, so it is deleted here.
    for (int row : rows)
        delete list_->takeTopLevelItem(row);
}

// Exchanges the cells' contents and leaves the two items where they are. The selection therefore
// stays with the position, and the callers have to move it with MarkRow.
void FileListDialog::SwapRows(int first, int second) {
    QTreeWidgetItem* a = list_->topLevelItem(first);
    QTreeWidgetItem* b = list_->topLevelItem(second);
    for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
        const QString text = a->text(column);
        SetCell(a, column, b->text(column));
        SetCell(b, column, text);
    }
}

void FileListDialog::MarkRow(int row, bool selected) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    item->setSelected(selected);
    // NoUpdate moves the current row without changing the selection, so other selected rows keep
    // their marks while a block is being moved.
    if (selected)
        list_->selectionModel()->setCurrentIndex(list_->indexFromItem(item),
                                                 QItemSelectionModel::NoUpdate);
}

// Works from the top down on a snapshot of the selection. With rows 2 and 3 selected, 2 swaps with
// 1 and then 3 with 2, so the block keeps its order and ends selected at 1 and 2. The other
// direction would put row 3's text into row 2 and then carry it on to row 1.
void FileListDialog::OnMoveUp() {
    for (int row : SelectedRows()) {
        if (row == 0)
            break;  // the top row and the selected rows after it stay
        SwapRows(row - 1, row);
        MarkRow(row, false);
        MarkRow(row - 1, true);
    }
    list_->setFocus();
}

void FileListDialog::OnMoveDown() {
    std::vector<int> rows = SelectedRows();
    // Bottom row first, the mirror of OnMoveUp: of selected rows 1 and 2, row 2 moves to 3 before
    // row 1 takes its place.
    std::reverse(rows.begin(), rows.end());
    for (int row : rows) {
        if (row + 1 >= RowCount())
            break;  // the bottom row and the selected rows before it stay
        SwapRows(row, row + 1);
        MarkRow(row, false);
        MarkRow(row + 1, true);
    }
    list_->setFocus();
}

void FileListDialog::OnSerial() {
    // Without auto-exclusivity a click on a radio that is already checked clears it, so the check
    // is set again here; the other three handlers do the same.
    m_SerialRadio->setChecked(true);
    m_NandRadio->setChecked(false);
    OnFlashChosen(false);
}

void FileListDialog::OnNand() {
    m_NandRadio->setChecked(true);
    m_SerialRadio->setChecked(false);
    OnFlashChosen(true);
}

void FileListDialog::OnUsb() {
    m_UsbRadio->setChecked(true);
    m_UartRadio->setChecked(false);
    OnPortChosen(false);
}

void FileListDialog::OnUart() {
    m_UartRadio->setChecked(true);
    m_UsbRadio->setChecked(false);
    OnPortChosen(true);
}

void FileListDialog::StartRun(std::function<void(std::stop_token)> work) {
    closeWhenRunEnds_ = false;
    // Assigning over a std::jthread that is still joinable asks the old thread to stop and waits
    // for it, so starting during a run would block the caller until that run ended.
    runThread_ = std::jthread(std::move(work));
}

bool FileListDialog::FinishRun() {
    // join throws on a thread that was never started or is already joined. Once it returns,
    // IsRunning is false and the dialog can close or start again.
    if (runThread_.joinable())
        runThread_.join();
    const bool closing = closeWhenRunEnds_;
    closeWhenRunEnds_ = false;
    return closing;
}

// During a run this returns at once and leaves the dialog open, so the interface does not freeze
// while the work winds down. Calling it again before the run ends just repeats the request.
void FileListDialog::reject() {
    if (IsRunning()) {
        runThread_.request_stop();
        closeWhenRunEnds_ = true;
        return;
    }
    QDialog::reject();
}

}  // namespace tarvo
