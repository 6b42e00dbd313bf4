/*
 * Shows a plain page with the name of the image source, records that the page was loaded, and
 * passes a picked image on to the delegate. Loading writes "present" and picking writes "pick"
 * through the same choice of recorder, so both entries for one source land in the same place.
 * Without an AppPlatform nothing is recorded, yet the page still loads and the pick still reaches
 * the delegate.
 */
#include "ui/ImagePickerController.h"

#include "AppPlatform.h"

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace app::ui {

namespace {
platform::Recorder* recorderFor(ImagePickerController::SourceType source)
{
    // Null when no AppPlatform exists, which is why both callers test the result before recording.
    if (!AppPlatform::exists())
        return nullptr;
    auto& recorders = AppPlatform::current().recorders();
    return source == ImagePickerController::SourceType::Camera ? &recorders.camera : &recorders.picker;
}
} // namespace

ImagePickerController::ImagePickerController(SourceType source, QObject* parent)
    : ViewController(parent), m_source(source)
{
}

QString ImagePickerController::sourceName(SourceType source)
{
    switch (source) {
    case SourceType::Camera:
        return "camera";
    case SourceType::SavedPhotosAlbum:
        return "savedPhotosAlbum";
    case SourceType::PhotoLibrary:
        break;
    }
    return "photoLibrary";
}

void ImagePickerController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName("imagePicker");
    root->setAutoFillBackground(true);
    auto* label = new QLabel(sourceName(m_source), root);
    label->setObjectName("imagePicker.source");
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(label, 0, Qt::AlignCenter);
    setView(root);
}

void ImagePickerController::viewDidLoad()
{
    ViewController::viewDidLoad();
    if (auto* recorder = recorderFor(m_source))
        recorder->record("present", QJsonObject{{"source", sourceName(m_source)}});
}

bool ImagePickerController::finishPickingWithImage(const QImage& image)
{
    if (image.isNull())
        return false;
    if (auto* recorder = recorderFor(m_source))
        recorder->record("pick", QJsonObject{{"source", sourceName(m_source)},
                                            {"width", image.width()},
                                            {"height", image.height()}});
    // A pick with no delegate set is still accepted and gives true.
    if (m_delegate)
        m_delegate(this, image);
    return true;
}

} // namespace app::ui
