/*
 * Shows the boat picture large in two forms and holds the steps for replacing it. On the phone
 * page a new picture goes from chooseImageSource through presentImagePicker to
 * imagePickerDidFinishPicking, which shows it and announces it on the bus; writing it to a file is
 * left to the listeners. The overlay keeps the one picture it was made with, lays itself out on
 * each resize and merely reports taps, so its owner has to connect the signal and the button and
 * remove the view. The two free functions keep no state and serve the menu as well as the phone
 * page.
 */
#include "shell/FullscreenImageViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {
QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}
} // namespace

void chooseImageSource(QWidget* anchor, const std::function<void(ui::ImagePickerController::SourceType)>& select)
{
    using Source = ui::ImagePickerController::SourceType;
    if (!AppPlatform::current().device().hasCamera()) {
        // Here `select` runs before this function returns, while with the sheet it runs when the
        // user answers. Callers have to cope with both.
        select(Source::PhotoLibrary);
        return;
    }
    // The handler takes its own copy of `select`, since the caller's object may be gone by the
    // time the user answers.
    TLVAlertManager::showActionSheetFromView(anchor, std::nullopt, localized("selectImageSource"), localized("cancel"),
                                             QStringList{localized("cameraSource"), localized("photoLibSource")},
                                             [select](int index) {
                                                 // Index 0 is cancel, and the others follow the order
                                                 // of the list: 1 is the camera, 2 the photo library.
                                                 if (index == 0)
                                                     return;
                                                 select(index == 1 ? Source::Camera : Source::SavedPhotosAlbum);
                                             });
}

void presentImagePicker(ui::ViewController* owner, ui::ImagePickerController::SourceType source,
                        ui::ImagePickerController::Delegate picked)
{
    auto* picker = new ui::ImagePickerController(source);
    picker->setDelegate(std::move(picked));
    // Over the whole stack, as the platform's picker covers the screen.
    ui::ViewController* over = owner->navigationController() ? owner->navigationController() : owner;
    // A picker that could not be presented is deleted here, and the caller gets no word of it.
    if (!over->presentViewController(picker, true))
        delete picker;
}

// ---- phone page

FullscreenImageViewController::FullscreenImageViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
}

void FullscreenImageViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("FullscreenImageViewController");
    root->setAutoFillBackground(true);
    // A photo is shown on black, as a photo viewer shows it, not on the menu's colour.
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::black);
    root->setPalette(palette);
    imageView = new QLabel(root);
    imageView->setObjectName("fullscreenImage.image");
    imageView->setAlignment(Qt::AlignCenter);
    // The picture follows the page's size: it is first shown before the page is laid out.
    imageView->installEventFilter(this);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(imageView);
    setView(root);
}

void FullscreenImageViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QPointer<FullscreenImageViewController> self(this);
    setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{localized("chooseOtherImage"),
                                                                                [self] {
                                                                                    if (self)
                                                                                        self->imageChange();
                                                                                },
                                                                                "fullscreenImage.chooseOther"}));
    const QString path = FileUtils::pathToBoatImage();
    // Without a file m_image stays null, so the page is plain black and the resize filter has
    // nothing to scale.
    if (QFile::exists(path))
        showImage(QImage(path));
}

void FullscreenImageViewController::showImage(const QImage& image)
{
    // The picture is kept at its full size, and each resize scales from it. Scaling the label's
    // pixmap again would lose detail every time.
    m_image = image;
    // Before the layout has run the label may have no size, and scaling to nothing would give an
    // empty pixmap, hence at least 1 by 1. A picture of 4000 by 3000 in a label of 400 by 800 is
    // drawn at 400 by 300.
    if (imageView)
        imageView->setPixmap(QPixmap::fromImage(image).scaled(imageView->size().expandedTo(QSize(1, 1)),
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

bool FullscreenImageViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the label being destroyed is no longer one to compare with.
    if (event->type() == QEvent::Resize && watched == imageView && !m_image.isNull())
        showImage(m_image);
    return AbstractMenuViewController::eventFilter(watched, event);
}

void FullscreenImageViewController::imageChange()
{
    // The sheet and the picker can be answered after this page has been closed, so both steps go
    // through a guarded pointer.
    QPointer<FullscreenImageViewController> self(this);
    chooseImageSource(view(), [self](ui::ImagePickerController::SourceType source) {
        if (self)
            self->selectImage(source);
    });
}

void FullscreenImageViewController::selectImage(ui::ImagePickerController::SourceType source)
{
    QPointer<FullscreenImageViewController> self(this);
    presentImagePicker(this, source, [self](ui::ImagePickerController* picker, const QImage& image) {
        if (self)
            self->imagePickerDidFinishPicking(picker, image);
    });
}

void FullscreenImageViewController::imagePickerDidFinishPicking(ui::ImagePickerController* picker, const QImage& image)
{
    // The picker is dismissed through whoever presented it, which is the navigation controller
    // when there is one and not this page.
    if (picker && picker->presentingViewController())
        picker->presentingViewController()->dismissViewControllerAnimated(true);
    showImage(image);
    // The picture travels both as the notification's object and in the user info under the
    // notification's own name. The menu reads the second and saves the file from it, so that key
    // must stay.
    NotificationManager::getInstance().notifyListeners(kNotificationImageSelected, QVariant::fromValue(image),
                                                       QVariantMap{{kNotificationImageSelected, image}});
}

// ---- tablet overlay

FullscreenImageView::FullscreenImageView(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image)
{
    setObjectName("fullscreenImageView");
    imageView = new QLabel(this);
    imageView->setObjectName("fullscreenImageView.image");
    imageView->setAlignment(Qt::AlignCenter);
    chooseOtherImage = new QPushButton(localized("chooseOtherImage"), this);
    chooseOtherImage->setObjectName("fullscreenImageView.chooseOther");
    chooseOtherImage->setStyleSheet("background: lightgray; border-radius: 4px");
}

void FullscreenImageView::resizeEvent(QResizeEvent*)
{
    // The picture centred at 0.8 of the view each way; the button centred, 60 above its bottom,
    // which lies below the picture where the picture is wider than the view. Where the picture
    // reaches lower, the button goes just below it, and the picture leaves room for it.
    constexpr int kButtonWidth = 140, kButtonHeight = 30, kGap = 8;
    // A view of 1000 by 800 gives a frame of 800 by 640 placed at (100, 80).
    const int w = static_cast<int>(width() * 0.8), h = static_cast<int>(height() * 0.8);
    const QRect frame((width() - w) / 2, (height() - h) / 2, w, h);
    imageView->setGeometry(frame);
    QRect drawn;
    if (!m_image.isNull() && w > 0 && h > 0) {
        const int roomBelow = kButtonHeight + 2 * kGap;
        // The height limit leaves 46 above and below the centred picture: a gap of 8, the button's
        // 30 and another 8. In a view 200 high a square picture is held to 108 and ends at 154, so
        // the button runs from 162 to 192. The lower bound of 1 keeps the size usable in very low
        // views.
        const QSize fitted = m_image.size().scaled(w, std::max(1, std::min(h, height() - 2 * roomBelow)),
                                                   Qt::KeepAspectRatio);
        imageView->setPixmap(QPixmap::fromImage(m_image).scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        drawn = QRect(QPoint(0, 0), fitted);
        drawn.moveCenter(frame.center());
    }
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge. In the
    // view of 1000 by 800 the button starts at 720 - 60 - 30 = 630. A 4:3 picture is drawn 800 by
    // 600 and ends at 700, which moves the button down to 708; one drawn 800 by 200 ends at 500
    // and leaves it at 630.
    int top = frame.bottom() + 1 - 60 - kButtonHeight;
    if (drawn.isValid() && top < drawn.bottom() + 1 + kGap)
        top = drawn.bottom() + 1 + kGap;
    chooseOtherImage->setGeometry((width() - kButtonWidth) / 2, top, kButtonWidth, kButtonHeight);
}

void FullscreenImageView::paintEvent(QPaintEvent*)
{
    // An alpha of 89 out of 255 dims what lies behind the overlay and leaves it visible.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.35 * 255)));
}

void FullscreenImageView::mouseReleaseEvent(QMouseEvent* event)
{
    // Taps on the picture arrive here too, as a plain label passes mouse events on to its parent,
    // while the button keeps its own. A press dragged out of the view and released there does not
    // count as a tap.
    if (rect().contains(event->position().toPoint()))
        emit tapped();
}

} // namespace app
