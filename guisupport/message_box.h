// The console's message boxes: a modal box with an OK button. Tests replace
// the showing with a recorder, so a handler that reports a failure can be
// driven without a box blocking the test.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace tarvo {

enum class MessageIcon { None, Information, Warning };

struct MessageBoxRecord {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
};

// Shows text in a modal box with an OK button and waits for it.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon);

// A warning: the application's name as caption, an exclamation icon.
void WarningBox(const QString& text);

// A plain box owned by the main window: the application's name, no icon.
void PlainBox(QWidget* owner, const QString& text);

// Replaces the showing of every box; an empty hook shows real boxes again.
// Returns the hook it replaced.
using MessageBoxHook = std::function<void(const MessageBoxRecord&)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Records every box instead of showing it while it lives.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const std::vector<MessageBoxRecord>& records() const { return records_; }

  private:
    std::vector<MessageBoxRecord> records_;
    MessageBoxHook previous_;
};

}  // namespace tarvo
