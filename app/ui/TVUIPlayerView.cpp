// The player view over the video recorder.
#include "ui/TVUIPlayerView.h"

#include "AppPlatform.h"

#include <QJsonArray>
#include <QPainter>

namespace app::ui {

namespace {

void record(const QString& event, const QJsonObject& fields = {})
{
    // Without a platform the event is dropped and the player's state still changes.
    if (AppPlatform::exists())
        AppPlatform::current().recorders().video.record(event, fields);
}

platform::NotificationCenter* notifications()
{
    // Null without a platform, so each caller checks before it posts, observes or removes.
    return AppPlatform::exists() ? &AppPlatform::current().notifications() : nullptr;
}

} // namespace

void VideoPlayerItem::seekToTime(double seconds)
{
    m_time = seconds;
    record("seek", {{"url", m_url}, {"time", seconds}});
}

QVariant VideoPlayerItem::notificationObject() const
{
    // Stored as a plain QObject pointer so that two variants for the same item compare equal.
    // Observing, removing and the check in playerItemDidReachEnd all depend on this one form; the
    // cast away from const serves identity only.
    return QVariant::fromValue(static_cast<QObject*>(const_cast<VideoPlayerItem*>(this)));
}

VideoPlayer::VideoPlayer(const QString& url) : m_item(std::make_unique<VideoPlayerItem>(url))
{
    record("player", {{"url", url}});
}

void VideoPlayer::play()
{
    m_playing = true;
    record("play", {{"url", m_item->url()}});
}

void VideoPlayer::pause()
{
    m_playing = false;
    record("pause", {{"url", m_item->url()}});
}

void VideoPlayer::setMuted(bool muted)
{
    m_muted = muted;
    record("mute", {{"url", m_item->url()}, {"muted", muted}});
}

void VideoPlayer::playToEnd()
{
    // With the action "none" the player stays on the last frame, still "playing" as the
    // platform's player does; with "pause" it pauses.
    if (m_actionAtItemEnd == ActionAtItemEnd::Pause)
        m_playing = false;
    // Recorded before the post, so that the end stands in the log ahead of whatever observers
    // record in answer.
    record("end", {{"url", m_item->url()}});
    if (auto* centre = notifications())
        centre->post(kPlayerItemDidPlayToEndTimeNotification, m_item->notificationObject());
}

TVUIPlayerView::TVUIPlayerView(QWidget* parent) : QWidget(parent)
{
    setObjectName("tutorial.video");
}

TVUIPlayerView::~TVUIPlayerView()
{
    // Members are destroyed after this body, so m_player can still supply the item the observer
    // was registered with.
    removeObservers();
}

void TVUIPlayerView::setPlayer(std::shared_ptr<VideoPlayer> player)
{
    // Tutorial clips are silent: they must not stop the user's own music.
    record("audioSessionCategory", {{"category", "playback"}, {"options", QJsonArray{"mixWithOthers"}}});
    // Must come before m_player changes: the old item is found through it, and its observer would
    // otherwise stay registered. On the first call there is no player and nothing to remove.
    removeObservers();
    m_player = std::move(player);
    if (!m_player)
        return;
    // Repeating relies on this: rewind only seeks and never calls play, so the player must still
    // count as playing when its clip ends.
    m_player->setActionAtItemEnd(VideoPlayer::ActionAtItemEnd::None);
    // Registered with the same name and item that removeObservers passes; the two must stay alike.
    if (auto* centre = notifications())
        centre->addObserver(this, kPlayerItemDidPlayToEndTimeNotification,
                            [this](const platform::Notification& n) { playerItemDidReachEnd(n.object); },
                            m_player->currentItem()->notificationObject());
}

void TVUIPlayerView::removeObservers()
{
    // The player itself is kept, only the observation ends.
    if (m_player)
        if (auto* centre = notifications())
            centre->removeObserver(this, kPlayerItemDidPlayToEndTimeNotification,
                                   m_player->currentItem()->notificationObject());
}

void TVUIPlayerView::playerItemDidReachEnd(const QVariant& item)
{
    // The delegate may replace the player; the item is checked against the one now playing.
    if (m_delegate)
        m_delegate->playerViewDidFinishVideo(this);
    // If the delegate has set another player, the item that ended no longer matches and the new
    // clip is left at its own time.
    if (m_player && item == m_player->currentItem()->notificationObject() && m_autoRepeat)
        rewind();
}

void TVUIPlayerView::rewind()
{
    if (m_player)
        m_player->currentItem()->seekToTime(0);
}

void TVUIPlayerView::play()
{
    if (m_player)
        m_player->play();
}

void TVUIPlayerView::pause()
{
    if (m_player)
        m_player->pause();
}

void TVUIPlayerView::paintEvent(QPaintEvent*)
{
    // The still frame of a clip.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(40, 40, 40));
    if (m_still.isNull())
        return;
    // Measured in points, not pixels, so that a still with a device pixel ratio of 2 keeps its
    // right size.
    const QSizeF points = m_still.deviceIndependentSize();
    const QSizeF fitted = points.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centred in the space left over: a 200 by 100 still in a 100 by 100 view becomes 100 by 50
    // and starts at y 25.
    painter.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                      m_still);
}

void TVUIPlayerView::setStill(const QImage& still)
{
    m_still = still;
    update();
}

} // namespace app::ui
