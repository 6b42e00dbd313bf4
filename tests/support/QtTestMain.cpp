// The main of the Qt tests: a QApplication on the offscreen platform (no display needed),
// then every GoogleTest case on the main thread.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the process and its children put in the temporary folder (a download session's
    // folder, gpsfake's socket, Qt's runtime folder) goes into one of the tests' own, removed
    // when they end.
    QTemporaryDir scratch(QDir::tempPath() + "/" + QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() + "-XXXXXX");
    if (scratch.isValid())
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
