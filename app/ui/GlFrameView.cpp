// The shared texture drawn as one quad.
#include "ui/GlFrameView.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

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
