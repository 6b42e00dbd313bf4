// A widget that shows a frame another GL context drew into a texture shared with it: it
// draws the texture over its whole area, with no read-back, and the widgets stacked above
// it are composed over the frame by Qt.
#pragma once
#include <QImage>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>

#include <functional>

namespace app::ui {

class GlFrameView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit GlFrameView(QWidget* parent = nullptr);
    ~GlFrameView() override;

    // Shows the texture (bottom row first; 0 shows black) from the next paint on. The frame
    // in it must be complete: the drawing context finished it.
    void showTexture(unsigned texture);
    unsigned texture() const { return m_texture; }

    // The frame as an image at its full resolution, for pictures of the screen: grabbing the
    // widget would give its framebuffer, which holds the frame scaled to the widget's pixels.
    // A null still: the widget's own pixels will do.
    void setStillSource(std::function<QImage()> source) { m_stillSource = std::move(source); }
    QImage still() const { return m_stillSource ? m_stillSource() : QImage(); }

    // Called (queued) when the widget's own context turns out not to share textures with the
    // drawing context: Qt creates it without sharing where the window's compositing context
    // cannot share, and a texture name then means nothing here (the widget would stay black).
    void setWhenNotSharing(std::function<void()> handler) { m_whenNotSharing = std::move(handler); }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    unsigned m_texture = 0;
    QOpenGLTextureBlitter m_blitter;
    std::function<QImage()> m_stillSource;
    std::function<void()> m_whenNotSharing;
};

} // namespace app::ui
