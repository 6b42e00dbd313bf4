// The shared texture drawn as one quad.
#include "ui/GlFrameView.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QWindow>

namespace app::ui {

GlFrameView::GlFrameView(QWidget* parent) : QOpenGLWidget(parent) {}

GlFrameView::~GlFrameView()
{
    // The blitter's GL objects belong to this widget's context.
    if (m_blitter.isCreated()) {
        makeCurrent();
        m_blitter.destroy();
        doneCurrent();
    }
}

void GlFrameView::showTexture(unsigned texture)
{
    m_texture = texture;
    update();
}

void GlFrameView::initializeGL()
{
    m_blitter.create();
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (m_whenNotSharing && (!shared || !QOpenGLContext::areSharing(context(), shared)))
        QMetaObject::invokeMethod(this, m_whenNotSharing, Qt::QueuedConnection);
}

void GlFrameView::resizeEvent(QResizeEvent* event)
{
    // Qt makes the widget's context at its first resize, sharing with the compositing context
    // of its window as the window is then, and keeps it. Before the window exists (a hidden
    // widget of it grabbed into an image lays the whole window out and resizes this one) that
    // context would share nothing. Until then the size is only taken: Qt makes the context
    // when the window shows the widget.
    if (!context() && !window()->windowHandle()) {
        QWidget::resizeEvent(event);
        return;
    }
    QOpenGLWidget::resizeEvent(event);
}

void GlFrameView::paintGL()
{
    QOpenGLFunctions* gl = context()->functions();
    if (!m_texture || !m_blitter.isCreated()) {
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // The identity target covers the whole viewport.
    m_blitter.bind();
    m_blitter.blit(m_texture, QMatrix4x4(), QOpenGLTextureBlitter::OriginBottomLeft);
    m_blitter.release();
}

} // namespace app::ui
