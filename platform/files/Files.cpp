// Folders of the home and the atomic, permission-exact file write.
#include "platform/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Creates the folder tree under a home path made absolute and normalised, and replaces files by
// way of a uniquely named sibling. The sibling sits in the target's own folder, so the final
// rename stays within one directory. The write and the leftover search share one naming rule, so a
// change to the mkstemp template needs the same change in the search.
Files::Files(const QString& home) : m_home(QDir::cleanPath(QDir(home).absolutePath()))
{
    for (const QString& folder : {documents(), caches(), applicationSupport(), preferences(), temporary()})
        QDir().mkpath(folder);
}

int removeAtomicWriteLeftovers(const QString& path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + ".";
    int removed = 0;
    for (const QFileInfo& entry : QDir(info.absolutePath()).entryInfoList({prefix + "??????"}, QDir::Files | QDir::Hidden)) {
        const QString tail = entry.fileName().mid(prefix.size());
        // The glob takes any six characters; this narrows them to ASCII letters and digits, so for
        // notes.txt, notes.txt.a1B2c3 goes and notes.txt.old-01 stays.
        const bool made = tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](QChar c) {
                              return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
                          });
        if (made && !entry.isSymLink() && QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode, QString* error)
{
    const auto fail = [&](const char* step) {
        if (error)
            *error = QString("%1 %2: %3").arg(step, path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file readable and writable by its owner only.
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fail("cannot create a file beside");
    // fchmod is not subject to the umask, so the mode is exact before the first byte is written.
    bool written = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    qsizetype done = 0;
    // write may take only part of the bytes, so each pass resumes at `done`; empty input skips the
    // loop.
    while (written && done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += count > 0 ? count : 0;
    }
    written = written && fsync(fd) == 0;
    written = (::close(fd) == 0) && written;
    if (!written || std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        // unlink may overwrite errno, which `fail` turns into the message.
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail("cannot write");
    }
    return true;
}

} // namespace platform
