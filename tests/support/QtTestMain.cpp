// Test programs need the application object before any widget, timer or hand-over to the main thread.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/CommandLine.h"
#include "support/DialogCatcher.h"

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform warns about window features it lacks; that says nothing about our code.
void DropOffscreenNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
    if (standardHandler) standardHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    standardHandler = qInstallMessageHandler(DropOffscreenNoise);
    platform::RememberCommandLine(argc, argv);
    // Tests are headless, also when CTest lists them without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogCatcher::FailOnUncaughtDialogs();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
