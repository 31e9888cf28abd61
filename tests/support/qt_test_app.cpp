/*
 * Registers a GoogleTest environment that owns the QApplication, and offers two waits that pump
 * its event loop on the calling thread. Registration happens during static initialisation, so a
 * test program calls nothing itself.
 */
#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <memory>

namespace tarvo::testing {
namespace {

class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    // QApplication keeps referring to argc and argv, so they are members declared before app_ and
    // outlive it.
    int argc_ = 1;
    char name_[16] = "tarvo-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const ::testing::Environment* const g_QtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    // The condition is tested before the deadline, so even a timeout of 0 checks it once.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void ProcessEventsFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration.count());
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace tarvo::testing
