// Helpers for the dialog tests: finding a control by its id, answering the
// open-file dialog, and the list edits and radio clicks the two list dialogs
// share, as tables every list dialog's test runs.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

#include "guisupport/file_chooser.h"

class QTreeWidget;

namespace tarvo::testing {

// The dialog's control with the id (its object name); a test failure when
// there is none.
template <typename T = QWidget>
T* FindControl(const QWidget& dialog, const char* id) {
    T* control = dialog.findChild<T*>(QString::fromLatin1(id));
    if (control == nullptr)
        ADD_FAILURE() << "no control " << id;
    return control;
}

// Answers every opening of the file dialog with answer and records what
// each opening asked for. Keep it alive while the dialog may ask.
class ScriptedFileChooser {
  public:
    QStringList answer;  // empty: the user cancels
    std::vector<FileRequest> requests;

    FileChooser Chooser() {
        return [this](QWidget*, const FileRequest& request) {
            requests.push_back(request);
            return answer;
        };
    }
};

// The cells of a list, row by row; the selected rows in ascending order.
std::vector<QStringList> ListRows(const QTreeWidget& list);
std::vector<int> SelectedListRows(const QTreeWidget& list);
void SelectListRows(QTreeWidget& list, const std::vector<int>& rows);

// One press of Delete, MoveUp or MoveDown on a list of five rows.
struct ListEditCase {
    const char* name;
    const char* button;         // the button's id
    std::vector<int> selected;  // before the press
    std::vector<int> order;     // the former row index of each row after it
    std::vector<int> selectedAfter;
};
void PrintTo(const ListEditCase& c, std::ostream* out);
std::string ListEditCaseName(const ::testing::TestParamInfo<ListEditCase>& info);
const std::vector<ListEditCase>& ListEditCases();

// Selects, presses the button and checks that every row kept all its cells,
// the new order and the selection. The list must hold five distinct rows.
void ExpectListEdit(const QWidget& dialog, QTreeWidget& list, const ListEditCase& c);

// Clicks through the Flash Select and Port Select radios (1053/1038 and
// 1056/1055) and checks after each click that a click checks its radio and
// clears its partner, a second click keeps the check, and the two pairs
// stand apart.
void ExpectRadioPairs(const QWidget& dialog);

}  // namespace tarvo::testing
