/*
 * Compares the size a text needs with the room its widget leaves for it, without the window having
 * to be shown. ClippedTexts activates the layouts first, because the geometry read afterwards
 * depends on them. It then passes the child widgets to RoomOf, which returns both sizes or
 * nothing, and has Describe write a line for those that do not fit.
 */
#include "guisupport/testing/clipped_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <climits>
#include <optional>

namespace tarvo::testing {
namespace {

struct Room {
    QString text;
    QSize needed;
    // A height of INT_MAX means that only the width is judged: no needed height exceeds it, and
    // Describe leaves the height out.
    QSize available;
};

QString Describe(const QWidget& widget, const Room& room) {
    const QString name = widget.objectName().isEmpty()
                             ? QString::fromLatin1(widget.metaObject()->className())
                             : widget.objectName();
    QString line = QStringLiteral("%1 \"%2\" needs %3 pixels across, has %4")
                       .arg(name, room.text)
                       .arg(room.needed.width())
                       .arg(room.available.width());
    if (room.available.height() != INT_MAX)
        line += QStringLiteral("; needs %1 down, has %2")
                    .arg(room.needed.height())
                    .arg(room.available.height());
    return line;
}

// The text's extent on one line, without the mnemonic marks.
QSize TextExtent(const QWidget& widget, QString text) {
    // Removes an ampersand unless another one follows it. "&Save" becomes "Save", and "A && B"
    // keeps the first of its two and becomes "A & B", as it is drawn.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    const QFontMetrics metrics = widget.fontMetrics();
    return QSize(metrics.horizontalAdvance(text), metrics.ascent() + metrics.descent());
}

// The room a widget gives its text, or none for a widget without text.
std::optional<Room> RoomOf(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // A wrapping label is skipped because TextExtent measures a single line, which says
        // nothing about wrapped text.
        if (label->text().isEmpty() || label->wordWrap())
            return std::nullopt;
        return Room{label->text(), TextExtent(widget, label->text()), label->contentsRect().size()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (button->text().isEmpty())
            return std::nullopt;
        // The style works out the rectangle from this option, so it needs the button's own state
        // and geometry, which initFrom copies.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // A button that is neither a check box nor a radio button is measured as a push button.
        // The other two have their own element because the indicator takes part of the width.
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (qobject_cast<const QCheckBox*>(button))
            contents = QStyle::SE_CheckBoxContents;
        else if (qobject_cast<const QRadioButton*>(button))
            contents = QStyle::SE_RadioButtonContents;
        const QRect room = widget.style()->subElementRect(contents, &option, button);
        // Only the width: a button's text is centred and may reach its frame.
        return Room{button->text(), TextExtent(widget, button->text()),
                    QSize(room.width(), INT_MAX)};
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
        if (group->title().isEmpty())
            return std::nullopt;
        return Room{group->title(), TextExtent(widget, group->title()),
                    QSize(group->width(), INT_MAX)};
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        // Only the current text is measured, not the other entries of the list.
        if (combo->currentText().isEmpty())
            return std::nullopt;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        const QRect field = widget.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        return Room{combo->currentText(), TextExtent(widget, combo->currentText()),
                    QSize(field.width(), INT_MAX)};
    }
    return std::nullopt;
}

}  // namespace

QStringList ClippedTexts(QWidget& window) {
    // Places what layouts manage, as showing the window would.
    if (window.layout() != nullptr)
        window.layout()->activate();
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->layout() != nullptr)
            widget->layout()->activate();
    }
    QStringList clipped;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the window did, so this works on a
        // window that was never shown and still skips explicitly hidden widgets.
        if (!widget->isVisibleTo(&window))
            continue;
        const std::optional<Room> room = RoomOf(*widget);
        if (!room)
            continue;
        // An exact fit passes: 80 pixels needed in 80 is fine, 81 in 80 is reported.
        if (room->needed.width() > room->available.width() ||
            room->needed.height() > room->available.height())
            clipped << Describe(*widget, *room);
    }
    return clipped;
}

}  // namespace tarvo::testing
