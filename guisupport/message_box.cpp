/*
 * Both convenience functions go through ShowMessageBox, which hands the texts to the installed
 * hook and returns, or runs a modal QMessageBox when there is no hook. The hook is one slot shared
 * by the whole process, without a lock. MessageBoxRecorder fills the slot when built and puts the
 * former hook back when destroyed, so nested recorders must end in reverse order of creation.
 */
#include "guisupport/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace tarvo {
namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) {
    MessageBoxRecord record{text, caption, icon};
    if (Hook()) {
        Hook()(record);
        return;
    }
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(icon == MessageIcon::Warning       ? QMessageBox::Warning
                : icon == MessageIcon::Information ? QMessageBox::Information
                                                   : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void WarningBox(const QString& text) {
    ShowMessageBox(QApplication::activeWindow(), text, QApplication::applicationName(),
                   MessageIcon::Warning);
}

void PlainBox(QWidget* owner, const QString& text) {
    ShowMessageBox(owner, text, QApplication::applicationName(), MessageIcon::None);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    MessageBoxHook previous = std::move(Hook());
    // A moved-from std::function has an unspecified value, so this assignment must follow the
    // move.
    Hook() = std::move(hook);
    return previous;
}

MessageBoxRecorder::MessageBoxRecorder() {
    // The hook keeps this recorder's address until the destructor replaces it.
    previous_ =
        SetMessageBoxHook([this](const MessageBoxRecord& record) { records_.push_back(record); });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxHook(std::move(previous_));
}

}  // namespace tarvo
