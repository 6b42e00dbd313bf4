// The boat picture shown large: on phones a menu page that can replace the picture with a
// photo from the camera or the library (announced on the bus), on tablets an overlay view with
// a button to choose another picture.
#pragma once
#include "shell/AbstractMenuViewController.h"
#include "ui/ImagePickerController.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace app {

// The picker's choices of source behind "chooseOtherImage": the library at once on a device
// without a camera, else an action sheet (cancel, "cameraSource", "photoLibSource") anchored at
// `anchor`; `select` gets the source chosen.
void chooseImageSource(QWidget* anchor, const std::function<void(ui::ImagePickerController::SourceType)>& select);

// A picker of `source` presented over `owner`'s whole stack, animated; `picked` gets the picker
// and the picture.
void presentImagePicker(ui::ViewController* owner, ui::ImagePickerController::SourceType source,
                        ui::ImagePickerController::Delegate picked);

class FullscreenImageViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    explicit FullscreenImageViewController(const QString& nibName = "FullscreenImageViewController",
                                           QObject* parent = nullptr);
    QString nibName;
    QPointer<QLabel> imageView;
    QImage image() const { return m_image; }

    void loadView() override;
    void viewDidLoad() override;
    void imageChange();
    void selectImage(ui::ImagePickerController::SourceType source);
    void imagePickerDidFinishPicking(ui::ImagePickerController* picker, const QImage& image);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showImage(const QImage& image);
    QImage m_image;
};

class FullscreenImageView : public QWidget {
    Q_OBJECT
public:
    explicit FullscreenImageView(const QImage& image, QWidget* parent = nullptr);
    QPushButton* chooseOtherImage = nullptr;
    QLabel* imageView = nullptr;
    QImage image() const { return m_image; }

signals:
    void tapped();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
};

} // namespace app
