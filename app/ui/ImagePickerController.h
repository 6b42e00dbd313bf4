// The photo picker: presented over a screen, it hands one picked image to its delegate. The
// platform has no camera or photo library here, so presenting it is recorded (the camera
// recorder for the camera, the picker recorder for the library and the saved photos) and the
// picked image comes from whoever drives the application (`finishPickingWithImage`).
#pragma once
#include "ui/ViewController.h"

#include <QImage>

#include <functional>

namespace app::ui {

class ImagePickerController : public ViewController {
    Q_OBJECT
public:
    enum class SourceType { PhotoLibrary, Camera, SavedPhotosAlbum };
    // The picker and the unedited picked image.
    using Delegate = std::function<void(ImagePickerController* picker, const QImage& image)>;

    explicit ImagePickerController(SourceType source, QObject* parent = nullptr);
    SourceType sourceType() const { return m_source; }
    void setDelegate(Delegate delegate) { m_delegate = std::move(delegate); }

    // "camera", "photoLibrary", "savedPhotosAlbum".
    static QString sourceName(SourceType source);

    // The user picked `image`: recorded, then handed to the delegate (which dismisses the
    // picker). False for a null image, which nothing is told about.
    bool finishPickingWithImage(const QImage& image);

    void loadView() override;
    void viewDidLoad() override;

private:
    SourceType m_source;
    Delegate m_delegate;
};

} // namespace app::ui
