// Views attached to map icons: each follows its icon's screen point, frame by frame.
#include "map/AttachmentViews.h"
#include "map/MapViewController.h"

#include <algorithm>

namespace app {

void MapViewController::addAttachmentViewToPoi(BaseAttachmentView* view, const QString& poiId)
{
    if (!view)
        return;
    view->setParent(this);
    view->setPoiId(poiId);
    view->show();
    view->raise();
    m_attachments.emplace_back(view);
    moveAttachments();
}

void MapViewController::moveAttachments()
{
    // Views freed elsewhere leave the list.
    m_attachments.erase(std::remove(m_attachments.begin(), m_attachments.end(), nullptr), m_attachments.end());
    for (const QPointer<BaseAttachmentView>& view : m_attachments) {
        // An icon not on the map sends its view far off the screen.
        const QPointF at = poiLocation(view->poiId());
        view->setFrame(QRectF(at, QSizeF(view->size())));
        view->update();
    }
}

void MapViewController::removeAllAttachments(bool all)
{
    std::vector<QPointer<BaseAttachmentView>> kept;
    for (const QPointer<BaseAttachmentView>& view : m_attachments) {
        if (!view)
            continue;
        if (!all && view->special())
            kept.push_back(view);
        else
            delete view.data();
    }
    m_attachments = std::move(kept);
}

} // namespace app
