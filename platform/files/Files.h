// The application's folders under one home folder (documents, caches, application support,
// preferences, temporary files), and the atomic write every saved file goes through.
#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

class Files {
public:
    // Creates the folders below `home` that are missing.
    explicit Files(const QString& home);

    const QString& home() const { return m_home; }
    QString documents() const { return m_home + "/Documents"; }
    QString caches() const { return m_home + "/Library/Caches"; }
    QString applicationSupport() const { return m_home + "/Library/Application Support"; }
    QString preferences() const { return m_home + "/Library/Preferences"; }
    QString temporary() const { return m_home + "/tmp"; }

private:
    QString m_home;
};

// Removes what writeFileAtomically of `path` left behind when its process was killed in the
// middle (the files beside it named `path` + "." and six letters or digits); answers how many.
// Call it before writing starts, when no other writer of `path` runs.
int removeAtomicWriteLeftovers(const QString& path);

// Writes `bytes` to a new file beside `path` with permissions `mode` (0600: owner only) from
// its creation on, then renames it over `path`: readers see the old or the new contents,
// never a part. False with `error` set when any step fails; `path` is then unchanged.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0600,
                         QString* error = nullptr);

} // namespace platform
