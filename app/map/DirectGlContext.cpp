// The engine's context on Qt's GLX integration, drawing into a shared texture.
#include "map/DirectGlContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QThread>

#include <map>
#include <memory>


namespace app {

namespace {

QSurfaceFormat glesFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

class DirectGlContext : public GlContext {
public:
    bool create()
    {
        m_context.setFormat(glesFormat());
        m_context.setShareContext(QOpenGLContext::globalShareContext());
        if (!m_context.create() || !m_context.isOpenGLES() || !QOpenGLContext::areSharing(&m_context, m_context.shareContext()))
            return false;
        m_surface.setFormat(m_context.format());
        m_surface.create();
        return m_surface.isValid() && makeCurrent();
    }

    ~DirectGlContext() override
    {
        // The framebuffer objects go with the context current.
        if (!m_context.makeCurrent(&m_surface))
            for (auto& entry : m_targets)
                (void)entry.second.release(); // its context is gone: nothing left to free
        m_targets.clear();
    }

    bool selectTarget(const void* owner, int width, int height) override
    {
        if (width < 1 || height < 1 || !makeCurrent())
            return false;
        std::unique_ptr<QOpenGLFramebufferObject>& target = m_targets[owner];
        if (!target || target->width() != width || target->height() != height) {
            target = std::make_unique<QOpenGLFramebufferObject>(width, height,
                                                                QOpenGLFramebufferObject::CombinedDepthStencil);
            if (!target->isValid()) {
                target.reset();
                m_targets.erase(owner);
                m_fbo = nullptr;
                return false;
            }
        }
        m_fbo = target.get();
        m_fbo->bind();
        return true;
    }

    void releaseTarget(const void* owner) override
    {
        const auto found = m_targets.find(owner);
        if (found == m_targets.end())
            return;
        if (m_fbo == found->second.get())
            m_fbo = nullptr;
        if (!makeCurrent())
            (void)found->second.release(); // its context is gone: nothing left to free
        m_targets.erase(found);
    }

    bool makeCurrent() override { return m_context.makeCurrent(&m_surface); }

    // The context's own target, for whoever draws without naming one.
    bool resize(int width, int height) override { return selectTarget(this, width, height); }

    int width() const override { return m_fbo ? m_fbo->width() : 0; }
    int height() const override { return m_fbo ? m_fbo->height() : 0; }

    using GlContext::readPixels;
    // Only for what must become an image (a screenshot): the frames themselves are not read.
    bool readPixels(std::vector<unsigned char>& rgba) const override
    {
        if (!m_fbo || !const_cast<DirectGlContext*>(this)->makeCurrent())
            return false;
        // Top row first; the bytes as read (Qt takes them for premultiplied, they are not).
        QImage image = m_fbo->toImage(true);
        if (image.isNull() || image.format() != QImage::Format_RGBA8888_Premultiplied)
            return false;
        image.reinterpretAsFormat(QImage::Format_RGBA8888);
        rgba.assign(image.constBits(), image.constBits() + image.sizeInBytes());
        return true;
    }

    bool drawsIntoTexture() const override { return true; }
    unsigned frameTexture() const override { return m_fbo ? m_fbo->texture() : 0; }

    bool beginFrame() override
    {
        if (!m_fbo || !makeCurrent())
            return false;
        m_fbo->bind();
        return true;
    }

    // The GL widget samples the texture on its own context: every command of the frame must
    // have reached the texture first.
    void finishFrame() override { m_context.functions()->glFinish(); }

    void keepCurrent() override
    {
        if (QOpenGLContext::currentContext() != &m_context && QThread::currentThread() == m_context.thread())
            makeCurrent();
    }

private:
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
    std::map<const void*, std::unique_ptr<QOpenGLFramebufferObject>> m_targets;
    // The selected target, one of the above.
    QOpenGLFramebufferObject* m_fbo = nullptr;
};

} // namespace

void requestSharedGlesContexts()
{
    // GLX rather than EGL: Mesa gives OpenGL ES 2.0 contexts through both, but its software
    // swap hands the window's image to the X server in shared memory on GLX where its EGL
    // writes the whole image into the X socket. Qt still falls back to EGL where GLX cannot
    // start.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat::setDefaultFormat(glesFormat());
}

bool sharedGlesContextAvailable()
{
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    return shared && shared->isValid() && shared->isOpenGLES() && shared->format().majorVersion() >= 2;
}

bool directPathForced()
{
    return qEnvironmentVariable("GRIDAL_DIRECT_GL") == "1";
}

bool directPathWanted()
{
    return directPathForced() || !QDir("/dev/dri").entryList({"renderD*"}, QDir::System).isEmpty();
}

std::unique_ptr<GlContext> makeDirectGlContext(int clientVersion)
{
    if (clientVersion < 2 || !sharedGlesContextAvailable())
        return nullptr;
    auto context = std::make_unique<DirectGlContext>();
    if (!context->create())
        return nullptr;
    // A render node does not mean the display draws with it (an X server without DRI does not).
    const auto* renderer = reinterpret_cast<const char*>(QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
    const QString name = renderer ? QString::fromLatin1(renderer) : QString();
    if (!directPathForced() && (name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")))
        return nullptr;
    return context;
}

} // namespace app
