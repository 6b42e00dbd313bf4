// The launch overlay and the root screens' first appearance.
#include "shell/LaunchImageViewController.h"

#include "AppPlatform.h"
#include "shell/PermissionsPageViewController.h"
#include "ui/Animation.h"

#include <QPalette>
#include <QPixmap>
#include <QVersionNumber>

#include <atomic>

namespace app {

namespace {

// Shared by all controllers in the process, so only the first appearance of any of them gets past
// the check in viewDidAppear.
std::atomic<bool> g_firstAppearanceDone{false};

// The system version compared numerically with "8".
bool systemFromEight(const platform::Device& device)
{
    // Compared as text, "10.1" would sort before "8"; compared by number it is the later one. A
    // version that does not parse gives a null version number, which counts as before 8.
    return QVersionNumber::fromString(device.systemVersion()) >= QVersionNumber(8);
}

bool isLandscape(const platform::Device& device)
{
    using O = platform::Device::Orientation;
    // Every other orientation value is treated as portrait by the callers.
    return device.orientation() == O::LandscapeLeft || device.orientation() == O::LandscapeRight;
}

} // namespace

// "{320, 480}" gives 320 by 480, with spaces allowed around each part; "{320}" splits into one
// part and gives none.
std::optional<QSizeF> sizeFromString(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith('{') || !trimmed.endsWith('}'))
        return std::nullopt;
    const QStringList parts = trimmed.mid(1, trimmed.size() - 2).split(',');
    if (parts.size() != 2)
        return std::nullopt;
    bool w = false, h = false;
    const QSizeF size(parts[0].trimmed().toDouble(&w), parts[1].trimmed().toDouble(&h));
    return w && h ? std::optional<QSizeF>(size) : std::nullopt;
}

LaunchScreenView::LaunchScreenView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setObjectName("launchScreen");
    setGeometry(frame);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 255));
    setPalette(palette);
    m_logoImageView = new QLabel(this);
    m_logoImageView->setObjectName("launchScreen.logo");
    m_logoImageView->setGeometry(frame);
    m_logoImageView->setScaledContents(true);
    // The lookup reads width() and height(), so it has to come after setGeometry above.
    const QString name = splashImageName();
    if (!name.isNull() && AppPlatform::exists()) {
        auto& platform = AppPlatform::current();
        const QImage image = platform.bundle().image(name, platform.device().scale());
        if (!image.isNull())
            m_logoImageView->setPixmap(QPixmap::fromImage(image));
    }
}

QString LaunchScreenView::splashImageName() const
{
    if (!AppPlatform::exists())
        return {};
    auto& platform = AppPlatform::current();
    const platform::Device& device = platform.device();
    const QString orientation = isLandscape(device) ? "Landscape" : "Portrait";
    QSizeF reference(width(), height());
    // From system 8 on a tablet's bounds follow the orientation; the sizes are given in portrait.
    if (!device.isPhone() && systemFromEight(device) && isLandscape(device))
        reference.transpose();
    const QVariantList entries = platform.bundle().infoDictionary().value("UILaunchImages").toList();
    for (const QVariant& entry : entries) {
        const QVariantMap image = entry.toMap();
        const auto size = sizeFromString(image.value("UILaunchImageSize").toString());
        // The sizes must match exactly, and the first entry that fits wins. An entry without an
        // orientation reads as an empty string and matches neither case.
        if (size && size->width() == reference.width() && size->height() == reference.height() &&
            image.value("UILaunchImageOrientation").toString() == orientation)
            return image.value("UILaunchImageName").toString();
    }
    return {};
}

void LaunchScreenView::hideLaunchScreen()
{
    // The parent view may delete the overlay during the fade, so the callback checks a guarded
    // pointer.
    QPointer<LaunchScreenView> self(this);
    ui::animateAlpha(this, 0.0, kFadeMs, ui::Curve::EaseInOut, [self](bool) {
        if (self) {
            self->hide();
            self->setParent(nullptr);
            self->deleteLater();
        }
    });
}

void LaunchScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!AppPlatform::exists())
        return;
    // Before system 8 a tablet's frame stays in portrait terms while the picture is a
    // landscape one.
    const platform::Device& device = AppPlatform::current().device();
    // With a frame of 768 by 1024 the label becomes 1024 by 768.
    if (!device.isPhone() && !systemFromEight(device) && isLandscape(device))
        m_logoImageView->setGeometry(QRect(geometry().topLeft(), QSize(height(), width())));
}

void LaunchImageViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    setupLaunchScreen();
}

void LaunchImageViewController::setupLaunchScreen()
{
    m_launchScreen = new LaunchScreenView(view()->rect(), view());
    m_launchScreen->show();
    // This lifts the overlay above the children present now; a widget added to the view later
    // stacks over it.
    m_launchScreen->raise();
}

void LaunchImageViewController::resetFirstAppearance()
{
    g_firstAppearanceDone = false;
}

void LaunchImageViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // The exchange reads and sets the flag in one step.
    if (g_firstAppearanceDone.exchange(true))
        return;
    QPointer<LaunchImageViewController> self(this);
    auto hide = [self] {
        if (!self)
            return;
        if (self->m_launchScreen)
            self->m_launchScreen->hideLaunchScreen();
        // Cleared at once, so launchScreen() gives none while the overlay is still fading; the
        // overlay deletes itself afterwards.
        self->m_launchScreen = nullptr;
    };
    if (!PermissionsPageViewController::areAnyPermissionsToConfirm()) {
        hide();
        return;
    }
    auto* guide = PermissionsPageViewController::instantiateInitialViewController();
    // When presented, the guide takes the hiding as its completion. When refused, the guide is
    // still owned here, so it is deleted and the overlay hidden directly.
    if (!presentViewController(guide, false, hide)) {
        delete guide;
        hide();
    }
}

} // namespace app
