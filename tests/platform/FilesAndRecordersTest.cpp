// The home's folders, the atomic owner-only write, the device and the recorders.
#include "platform/device/Device.h"
#include "platform/files/Files.h"
#include "platform/recorders/Recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A file that can't be opened reads as an empty array, so a missing file fails the caller's
// comparison of contents.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Files, TheHomeHasItsFoldersAndWritesAreAtomicAndOwnerOnly)
{
    QTemporaryDir home;
    const platform::Files files(home.path());
    // The temporary home starts out empty, so these folders exist only if Files made them.
    for (const QString& folder : {files.documents(), files.caches(), files.applicationSupport(), files.temporary()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();

    const QString path = files.documents() + "/secret.json";
    ASSERT_TRUE(platform::writeFileAtomically(path, "first"));
    // The second write goes over an existing file, which has to be replaced whole.
    ASSERT_TRUE(platform::writeFileAtomically(path, "second"));
    EXPECT_EQ(readFile(path), "second");
    // Qt keeps one hex digit for each class of user, so the mask is 0x0777, not octal; it drops
    // the separate owner digit, leaving 0x0600.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QDir(files.documents()).entryList(QDir::Files), QStringList{"secret.json"}) << "no temporary left";

    QString error;
    // The missing parent folder makes the write fail; it is not created on the way.
    EXPECT_FALSE(platform::writeFileAtomically(files.documents() + "/missing/x.json", "x", 0600, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Device, ScaleAndFreeSpace)
{
    platform::Device phone(platform::Device::Idiom::Phone, 2, {320, 480});
    EXPECT_EQ(phone.screenPixels(), QSize(640, 960));
    EXPECT_TRUE(phone.isPhone());
    EXPECT_GT(phone.freeBytes(QDir::tempPath()), 0);
    // From here the set figure is returned instead of the disk's own.
    phone.setFreeBytes(1024);
    EXPECT_EQ(phone.freeBytes(QDir::tempPath()), 1024);
    // A scale of 7 is brought down to 3.
    EXPECT_EQ(platform::Device(platform::Device::Idiom::Pad, 7, {768, 1024}).scale(), 3);
    EXPECT_EQ(platform::Device::idiomNamed("pad"), platform::Device::Idiom::Pad);
    EXPECT_FALSE(platform::Device::idiomNamed("watch").has_value());
}

TEST(Recorders, EachCallIsOneJsonLineInMemoryFileAndSink)
{
    QTemporaryDir home;
    platform::Recorders recorders(home.filePath("recorders"));
    QStringList sunk;
    recorders.setSink([&](const QString& line) { sunk << line; });
    recorders.openURL.record("open", {{"url", "tel:112"}});
    recorders.analytics.record("trackState", {{"state", "map"}});
    recorders.analytics.record("trackAction");
    // QJsonObject sorts its keys, so "event" comes before "recorder" and "state" whatever the
    // order of insertion. The file is read while the recorders are still alive, so each line must
    // have reached it by the time record returns.
    EXPECT_EQ(readFile(home.filePath("recorders/analytics.jsonl")),
              "{\"event\":\"trackState\",\"recorder\":\"analytics\",\"state\":\"map\"}\n"
              "{\"event\":\"trackAction\",\"recorder\":\"analytics\"}\n");
    // The sink hears both recorders, and its lines carry no newline.
    EXPECT_EQ(sunk.first(), "{\"event\":\"open\",\"recorder\":\"openURL\",\"url\":\"tel:112\"}");
    EXPECT_EQ(recorders.analytics.entries().size(), 2);
}

} // namespace
