/*
 * Reads and drives tree lists and radio buttons for dialog tests. ExpectListEdit copies the rows,
 * selects some, clicks the button of one case from ListEditCases and compares the order and
 * selection with that case. ExpectRadioPairs runs a fixed series of clicks in which each step
 * builds on the state the one before it left.
 */
#include "guisupport/testing/dialog_testing.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <array>

namespace tarvo::testing {

// Only top-level items count as rows; children of an item are not visited.
std::vector<QStringList> ListRows(const QTreeWidget& list) {
    std::vector<QStringList> rows;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list.columnCount(); ++column)
            cells << list.topLevelItem(row)->text(column);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<int> SelectedListRows(const QTreeWidget& list) {
    std::vector<int> rows;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        if (list.topLevelItem(row)->isSelected())
            rows.push_back(row);
    }
    return rows;
}

// Each index must name an existing top-level row, because topLevelItem returns null for others and
// the result is dereferenced here.
void SelectListRows(QTreeWidget& list, const std::vector<int>& rows) {
    list.clearSelection();
    for (int row : rows)
        list.topLevelItem(row)->setSelected(true);
}

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ListEditCase& c, std::ostream* out) {
    *out << c.name;
}

std::string ListEditCaseName(const ::testing::TestParamInfo<ListEditCase>& info) {
    return info.param.name;
}

// In DownMovesSeveral, rows 0 and 2 each swap with the row below. The former rows then stand as 1,
// 0, 3, 2, 4 and the selection has moved along to 1 and 3.
const std::vector<ListEditCase>& ListEditCases() {
    static const std::vector<ListEditCase> cases = {
        {"UpAtTheTopStays", "1021", {0, 1}, {0, 1, 2, 3, 4}, {0, 1}},
        {"UpMovesABlock", "1021", {1, 2}, {1, 2, 0, 3, 4}, {0, 1}},
        // The top row stops the move for every selected row after it.
        {"UpStopsAtTheTopRow", "1021", {0, 2}, {0, 1, 2, 3, 4}, {0, 2}},
        {"DownAtTheBottomStays", "1022", {4}, {0, 1, 2, 3, 4}, {4}},
        {"DownMovesOne", "1022", {2}, {0, 1, 3, 2, 4}, {3}},
        {"DownMovesSeveral", "1022", {0, 2}, {1, 0, 3, 2, 4}, {1, 3}},
        // The bottom row stops the move for every selected row before it.
        {"DownStopsAtTheBottomRow", "1022", {2, 4}, {0, 1, 2, 3, 4}, {2, 4}},
        {"DeleteRemovesTheSelectedRows", "1017", {1, 3}, {0, 2, 4}, {}},
        {"DeleteWithoutSelection", "1017", {}, {0, 1, 2, 3, 4}, {}},
    };
    return cases;
}

void ExpectListEdit(const QWidget& dialog, QTreeWidget& list, const ListEditCase& c) {
    const std::vector<QStringList> before = ListRows(list);
    // The cases use row indexes 0 to 4, so a list of another size would make the lookups in before
    // invalid.
    ASSERT_EQ(before.size(), 5u);
    SelectListRows(list, c.selected);
    QPushButton* button = FindControl<QPushButton>(dialog, c.button);
    ASSERT_NE(button, nullptr);
    button->click();
    std::vector<QStringList> expected;
    // Whole rows are copied, so a move that left a cell behind fails too. For the order {0, 2, 4}
    // the list must equal the former rows 0, 2 and 4.
    for (int former : c.order)
        expected.push_back(before[former]);
    EXPECT_EQ(ListRows(list), expected);
    EXPECT_EQ(SelectedListRows(list), c.selectedAfter);
}

void ExpectRadioPairs(const QWidget& dialog) {
    // The checks of Serial, NAND, USB and UART.
    using Checks = std::array<bool, 4>;
    const char* const ids[4] = {"1053", "1038", "1056", "1055"};
    std::array<QRadioButton*, 4> radios{};
    for (std::size_t i = 0; i < radios.size(); ++i) {
        radios[i] = FindControl<QRadioButton>(dialog, ids[i]);
        ASSERT_NE(radios[i], nullptr);
    }
    // Reads all four radios after a click, so a change in the pair that was not clicked shows up
    // as well.
    auto checks = [&radios] {
        Checks now{};
        for (std::size_t i = 0; i < radios.size(); ++i)
            now[i] = radios[i]->isChecked();
        return now;
    };
    struct Step {
        std::size_t click;  // index into ids
        Checks after;
    };
    // The first step clicks only NAND yet expects USB checked and UART clear, so the dialog must
    // come in with USB chosen.
    const Step steps[] = {
        {1, {false, true, true, false}},  // NAND
        {3, {false, true, false, true}},  // UART: the flash pair stays
        {3, {false, true, false, true}},  // a second click keeps the check
        {0, {true, false, false, true}},  // Serial
        {2, {true, false, true, false}},  // USB
    };
    for (const Step& step : steps) {
        radios[step.click]->click();
        EXPECT_EQ(checks(), step.after) << "after a click on " << ids[step.click];
    }
}

}  // namespace tarvo::testing
