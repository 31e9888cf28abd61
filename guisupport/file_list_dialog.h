// The frame the two content tools' list dialogs share: an ordered list of
// files with AddFiles, Delete, MoveUp and MoveDown, the start address, the
// Flash Select and Port Select radios, OK and Cancel, and one worker-thread
// run at a time started by OK. Each dialog adds its own columns, its own add
// procedure, its bottom row and what its run does. Control ids are the
// widgets' object names; positions are in dialog units of the dialog's font.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "guisupport/dialog_units.h"
#include "guisupport/file_chooser.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvo {

class FileListDialog : public QDialog {
    Q_OBJECT

  public:
    struct Column {
        const char* heading;
        Qt::Alignment alignment;
        int width;  // pixels
    };
    // What sets one list dialog apart from the other.
    struct Frame {
        const char* id;      // the dialog template's id
        const char* title;   // the caption
        int width, height;   // dialog units
        const char* listId;  // the list control's id
        std::vector<Column> columns;
        FileRequest files;  // the AddFiles file dialog
    };

    FileListDialog(const Frame& frame, QWidget* parent);
    // Asks a run to stop and waits for it.
    ~FileListDialog() override;

    // Tests replace the AddFiles file dialog through this.
    void SetFileChooser(FileChooser chooser) { chooseFiles_ = std::move(chooser); }
    // Adds one row per path by the dialog's add procedure.
    virtual void AddFiles(const QStringList& paths) = 0;
    bool IsRunning() const { return runThread_.joinable(); }

  signals:
    // After a run's thread has ended and its message (if any) was shown;
    // message is the run's failure or its finish text.
    void RunEnded(bool complete, const QString& message);

  public slots:
    void OnAddFiles();
    void OnDelete();
    void OnMoveUp();
    void OnMoveDown();
    void OnSerial();
    void OnNand();
    void OnUsb();
    void OnUart();
    // Cancel, Esc and the close box: while a run is active it is asked to
    // stop and the dialog closes when it has ended.
    void reject() override;

  protected:
    // Reads the controls into the members (true) or writes the members into
    // the controls (false). Each dialog adds its own fields.
    virtual void UpdateData(bool saveAndValidate);
    // The radios' choice, at the click.
    virtual void OnFlashChosen(bool /*nand*/) {}
    virtual void OnPortChosen(bool /*uart*/) {}

    const DialogBaseUnits& Units() const { return units_; }
    // Names widget id (none for nullptr) and places it at a rectangle in
    // dialog units.
    template <typename Widget>
    Widget* Place(Widget* widget, const char* id, int x, int y, int width, int height) {
        PlaceWidget(widget, id, x, y, width, height);
        return widget;
    }

    QTreeWidget* List() const { return list_; }
    int RowCount() const;
    QString Cell(int row, int column) const;
    // Sets a cell's text with its column's alignment; a text cut off by its
    // column shows whole as a tip.
    void SetCell(QTreeWidgetItem* row, int column, const QString& text);
    void AppendRow(const QStringList& cells);
    // The selected rows, in ascending order.
    std::vector<int> SelectedRows() const;
    // The controls that change the list or the settings a run reads.
    std::vector<QWidget*> ListControls() const;

    // Starts work on the run's thread. It posts its end to the dialog, which
    // then calls FinishRun.
    void StartRun(std::function<void(std::stop_token)> work);
    // Waits for the ended run's thread; true when the dialog was asked to
    // close during the run (the caller closes it with CloseDialog).
    bool FinishRun();
    // A run that completes closes the dialog its own way: a close asked for
    // meanwhile is dropped.
    void ForgetCloseRequest() { closeWhenRunEnds_ = false; }
    void CloseDialog() { QDialog::reject(); }

    QString m_Address = QStringLiteral("0");
    QLineEdit* addressEdit_ = nullptr;
    QPushButton* m_OkButton = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QRadioButton* m_SerialRadio = nullptr;
    QRadioButton* m_NandRadio = nullptr;
    QRadioButton* m_UsbRadio = nullptr;
    QRadioButton* m_UartRadio = nullptr;

  private:
    void PlaceWidget(QWidget* widget, const char* id, int x, int y, int width, int height);
    void BuildControls(const Frame& frame);
    void SwapRows(int first, int second);
    void MarkRow(int row, bool selected);

    DialogBaseUnits units_;
    std::vector<Column> columns_;
    FileRequest fileRequest_;
    FileChooser chooseFiles_ = ChooseWithFileDialog;
    QTreeWidget* list_ = nullptr;
    QPushButton* addFilesButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* moveUpButton_ = nullptr;
    QPushButton* moveDownButton_ = nullptr;

    std::jthread runThread_;
    bool closeWhenRunEnds_ = false;
};

}  // namespace tarvo
