// A view that shows a silent video clip, and the player behind it. Nothing decodes video in
// this application: the view shows a still frame, and the player keeps its state and writes
// each call to the platform's video recorder. A clip reaches its end when `playToEnd` says so.
#pragma once
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace app::ui {

// The notification a player posts when its current item has played to its end; its object
// is the item (`VideoPlayerItem::notificationObject`).
inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

class VideoPlayerItem : public QObject {
    Q_OBJECT
public:
    explicit VideoPlayerItem(const QString& url) : m_url(url) {}
    const QString& url() const { return m_url; }
    double currentTime() const { return m_time; }
    void seekToTime(double seconds);
    // What the notification of this item carries as its object.
    QVariant notificationObject() const;

private:
    friend class VideoPlayer;
    QString m_url;
    double m_time = 0;
};

class VideoPlayer {
public:
    enum class ActionAtItemEnd { Pause, None };

    // A player of the file at `url` (a file URL).
    explicit VideoPlayer(const QString& url);
    VideoPlayerItem* currentItem() const { return m_item.get(); }
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    ActionAtItemEnd actionAtItemEnd() const { return m_actionAtItemEnd; }
    void setActionAtItemEnd(ActionAtItemEnd action) { m_actionAtItemEnd = action; }
    // The clip has played to its end: it stays on its last frame, and the end is posted.
    void playToEnd();

private:
    std::unique_ptr<VideoPlayerItem> m_item;
    bool m_playing = false;
    bool m_muted = false;
    ActionAtItemEnd m_actionAtItemEnd = ActionAtItemEnd::Pause;
};

class TVUIPlayerView;

class TVUIPlayerViewDelegate {
public:
    virtual ~TVUIPlayerViewDelegate() = default;
    virtual void playerViewDidFinishVideo(TVUIPlayerView*) {}
};

class TVUIPlayerView : public QWidget {
    Q_OBJECT
public:
    explicit TVUIPlayerView(QWidget* parent = nullptr);
    ~TVUIPlayerView() override;

    VideoPlayer* player() const { return m_player.get(); }
    void setPlayer(std::shared_ptr<VideoPlayer> player);
    // The still frame shown for the clip (nothing decodes the clip itself), fitted into the
    // view; a null image leaves the view dark.
    void setStill(const QImage& still);
    const QImage& still() const { return m_still; }
    TVUIPlayerViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(TVUIPlayerViewDelegate* delegate) { m_delegate = delegate; }
    bool autoRepeat() const { return m_autoRepeat; }
    void setAutoRepeat(bool on) { m_autoRepeat = on; }

    void removeObservers();
    void playerItemDidReachEnd(const QVariant& item);
    void rewind();
    void play();
    void pause();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_still;
    std::shared_ptr<VideoPlayer> m_player;
    TVUIPlayerViewDelegate* m_delegate = nullptr;
    bool m_autoRepeat = false;
};

} // namespace app::ui
