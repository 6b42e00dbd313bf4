// Folders of the home and the atomic, permission-exact file write.
#include "platform/files/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Files::Files(const QString& home) : m_home(QDir::cleanPath(QDir(home).absolutePath()))
{
    for (const QString& folder : {documents(), caches(), applicationSupport(), preferences(), temporary()})
        QDir().mkpath(folder);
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
    bool written = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    qsizetype done = 0;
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
        const int saved = errno;
        ::unlink(temporary.constData());
        errno = saved;
        return fail("cannot write");
    }
    return true;
}

} // namespace platform
