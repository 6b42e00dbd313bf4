// Resume data as a session is handed it when a transfer moves between sessions: only a partial
// file of the session's own folder, of the stated length, may come back as a task; the task is
// never started, so no request goes out. "@FILE@" in the input stands for a real partial file.
#include "platform/net/DownloadSession.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* home = new QTemporaryDir();
    static platform::net::DownloadSession* session = [] {
        platform::net::DownloadSessionConfiguration configuration;
        configuration.identifier = "fuzz";
        configuration.temporaryFolder = home->filePath("transfers").toStdString();
        return new platform::net::DownloadSession(configuration);
    }();
    static const std::string partial = [] {
        const std::string path = home->filePath("transfers/download-partial").toStdString();
        std::ofstream(path) << "0123456789";
        return path;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("@FILE@"); at != std::string::npos; at = text.find("@FILE@", at + partial.size()))
        text.replace(at, 6, partial);
    // Dropped at once, so the session's list does not grow from run to run.
    if (const auto task = session->downloadTaskWithResumeData(text))
        task->cancel();
    return 0;
}
