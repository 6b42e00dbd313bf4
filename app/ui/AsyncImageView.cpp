// The image view loading in the background.
#include "ui/AsyncImageView.h"

#include "AppPlatform.h"
#include "platform/net/UrlConnection.h"
#include "utils/OperationQueue.h"

#include <QPixmap>
#include <QUrl>

#include <mutex>

namespace app::ui {

namespace {

using platform::net::UrlConnection;

// The decoding thread of every image view, made on first use and kept.
OperationQueue& decodeQueue()
{
    // Allocated once and not deleted here, so no static destructor takes the queue down at exit
    // while a worker may still be decoding.
    static OperationQueue* queue = new OperationQueue;
    return *queue;
}

} // namespace

// Shared by the view and its decoding operations, so the mutex is still there for a worker that
// finishes after the view is gone. The mutex guards `scheduler`, where null means the view has
// been destroyed.
struct AsyncImageView::Delivery {
    std::mutex mutex;
    platform::Scheduler* scheduler = nullptr;
};

AsyncImageView::AsyncImageView(QWidget* parent)
    : QLabel(parent), m_alive(std::make_shared<AsyncImageView*>(this)), m_delivery(std::make_shared<Delivery>())
{
    setScaledContents(true);
}

// Takes the mutex that workers hold while they post, so destruction waits for a post in progress
// and later workers find null. Results already posted are stopped by `m_alive`, whose weak copies
// expire with the view.
AsyncImageView::~AsyncImageView()
{
    const std::lock_guard<std::mutex> lock(m_delivery->mutex);
    m_delivery->scheduler = nullptr;
}

void AsyncImageView::clearImage()
{
    // A new number makes everything still queued for the old load stale: `fail`, `decoded` and the
    // deferred release of the connection each compare their captured number with it.
    ++m_load;
    m_connection.reset();
    m_bytes.clear();
    m_image = QImage();
    m_url.clear();
    clear();
}

void AsyncImageView::loadImageFromURL(const QString& url)
{
    // Comes first so that a refused address is also reported under a fresh load number and with no
    // older picture showing.
    clearImage();
    m_url = url;
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // The address comes from the server: only web addresses are fetched, never local files.
    if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty()) {
        fail("not a web address");
        return;
    }
    platform::net::UrlRequest request;
    request.url = address;
    request.timeoutInterval = 30;
    request.maxBodyBytes = kMaxImageBytes;
    UrlConnection::Handlers handlers;
    handlers.didReceiveResponse = [this](const platform::net::UrlResponse& response) { m_status = response.statusCode; };
    handlers.didReceiveData = [this](const QByteArray& bytes) { m_bytes += bytes; };
    handlers.didFailWithError = [this](const platform::net::UrlError& error) {
        fail(error.description);
    };
    handlers.didFinishLoading = [this] {
        // An error page has a body too, so the status is checked before decoding: 404 fails here,
        // while 204 goes on and ends as a load without a picture.
        if (m_status < 200 || m_status > 299) {
            fail(QString("HTTP status %1").arg(m_status));
            return;
        }
        const std::uint64_t load = m_load;
        std::weak_ptr<AsyncImageView*> alive = m_alive;
        platform::Scheduler* scheduler = &AppPlatform::current().scheduler();
        // The byte array is implicitly shared, so this copies no bytes; the worker keeps them
        // after the view has let go of its own.
        const QByteArray bytes = m_bytes;
        m_bytes.clear();
        // The connection reports from inside itself: it is let go after this call.
        scheduler->runOnMain([alive, load] {
            const auto view = alive.lock();
            // By the time this runs a new load may have started, and its connection must not be
            // dropped.
            if (view && (*view)->m_load == load)
                (*view)->m_connection.reset();
        });
        {
            const std::lock_guard<std::mutex> lock(m_delivery->mutex);
            m_delivery->scheduler = scheduler;
        }
        std::shared_ptr<Delivery> delivery = m_delivery;
        decodeQueue().addOperation([bytes, alive, load, delivery](Operation& operation) {
            // Bytes that are no picture give a null image, which is still delivered. QImage may be
            // used off the main thread; QPixmap is left to `decoded`.
            const QImage image = QImage::fromData(bytes);
            operation.handOff([&] {
                const std::lock_guard<std::mutex> lock(delivery->mutex);
                if (delivery->scheduler)
                    delivery->scheduler->runOnMain([alive, load, image] {
                        if (const auto view = alive.lock())
                            (*view)->decoded(load, image);
                    });
            });
        });
    };
    m_status = 0;
    m_connection = std::make_unique<UrlConnection>(std::move(request), std::move(handlers), AppPlatform::current().scheduler());
    m_connection->start();
}

void AsyncImageView::fail(const QString& error)
{
    const std::uint64_t load = m_load;
    // Reported from the main loop, never from inside the caller or the connection.
    std::weak_ptr<AsyncImageView*> alive = m_alive;
    AppPlatform::current().scheduler().runOnMain([alive, load, error] {
        const auto view = alive.lock();
        if (!view || (*view)->m_load != load)
            return;
        (*view)->m_connection.reset();
        // The connection is released before the delegate is called, so a delegate that starts
        // another load from here keeps its new connection.
        if ((*view)->m_delegate)
            (*view)->m_delegate->imageViewFailedToLoadImage(*view, error);
    });
}

void AsyncImageView::decoded(std::uint64_t load, const QImage& image)
{
    if (load != m_load)
        return;
    // A null image is stored as well, but the label is then left empty as `clearImage` made it.
    m_image = image;
    if (!image.isNull())
        setPixmap(QPixmap::fromImage(image));
    if (m_delegate)
        m_delegate->imageViewLoadedImage(this, !image.isNull());
}

} // namespace app::ui
