// One QApplication for a GoogleTest program that tests widgets and dialogs.
// Linking tarvo_qt_test_support is enough: the application is made before the
// first test runs, on the offscreen platform unless QT_QPA_PLATFORM names
// another, and destroyed after the last.
#pragma once

#include <chrono>
#include <functional>

namespace tarvo::testing {

// Runs the event loop until condition holds or timeout passes; true when it
// held. The default is generous: a sanitizer build among many tests at once
// is slow, and a condition that holds ends the wait at once.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Runs the event loop for the given time.
void ProcessEventsFor(std::chrono::milliseconds duration);

}  // namespace tarvo::testing
