// An image view that loads its picture from a web address in the background: the bytes come
// over HTTP on the main thread's connection, the picture is decoded on a worker thread and
// shown back on the main thread, where its listener hears how the load ended.
#pragma once
#include <QImage>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <memory>

namespace platform::net {
class UrlConnection;
}

namespace app::ui {

class AsyncImageView;

class AsyncImageViewDelegate {
public:
    virtual ~AsyncImageViewDelegate() = default;
    // The load ended with an answer: `hasImage` is false when the bytes held no picture.
    virtual void imageViewLoadedImage(AsyncImageView* view, bool hasImage) = 0;
    // No answer: a refused address, a transport error or an HTTP error status.
    virtual void imageViewFailedToLoadImage(AsyncImageView* view, const QString& error) = 0;
};

class AsyncImageView : public QLabel {
    Q_OBJECT
public:
    // A logo or a photo of a place; a bigger picture is not read.
    static constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;

    explicit AsyncImageView(QWidget* parent = nullptr);
    ~AsyncImageView() override;

    // Not owned.
    void setDelegate(AsyncImageViewDelegate* delegate) { m_delegate = delegate; }
    // Starts loading (ending any load under way, which then reports nothing). Only http and
    // https addresses are fetched; any other fails at once.
    void loadImageFromURL(const QString& url);
    // Ends the load under way without a report and removes the picture.
    void clearImage();
    const QImage& image() const { return m_image; }
    QString url() const { return m_url; }
    bool isLoading() const { return m_connection != nullptr; }

private:
    void fail(const QString& error);
    void decoded(std::uint64_t load, const QImage& image);

    AsyncImageViewDelegate* m_delegate = nullptr;
    std::unique_ptr<platform::net::UrlConnection> m_connection;
    QByteArray m_bytes;
    int m_status = 0;
    QImage m_image;
    QString m_url;
    std::uint64_t m_load = 0;
    // Decoding results check it on the main thread: a view gone meanwhile gets nothing.
    std::shared_ptr<AsyncImageView*> m_alive;
    // How a decoding thread reaches the main thread; emptied when the view goes, so no thread
    // touches the scheduler after that.
    struct Delivery;
    std::shared_ptr<Delivery> m_delivery;
};

} // namespace app::ui
