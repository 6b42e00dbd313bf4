// Views that float over the map on an icon: the map view places each on its icon's screen
// point after every frame, the anchor (`offset`) landing on the icon. A name tag with an
// outline that grows to the name, and a pin image, optionally numbered.
#pragma once
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QWidget>

namespace app {

class BaseValueObject;

class BaseAttachmentView : public QWidget {
    Q_OBJECT
public:
    explicit BaseAttachmentView(const QRect& frame, QWidget* parent = nullptr);

    QString poiId() const { return m_poiId; }
    void setPoiId(const QString& poiId) { m_poiId = poiId; }
    // The point inside the view that sits on the icon: (19, 34) on screens of scale 2 or
    // more, else (19, 24).
    QPointF offset() const { return m_offset; }
    void setOffset(const QPointF& offset) { m_offset = offset; }
    // Kept by `removeAllAttachments` unless all go.
    bool special() const { return m_special; }
    void setSpecial(bool special) { m_special = special; }
    // The frame with its origin moved back by the offset.
    void setFrame(const QRectF& frame);

private:
    QString m_poiId;
    QPointF m_offset;
    bool m_special = false;
};

// A name tag: the icon image, a pointer and a pill outline around the name.
class PoiAttachmentView : public BaseAttachmentView {
    Q_OBJECT
public:
    PoiAttachmentView(const QRect& frame, const QImage& image, const QString& text, bool animated,
                      QWidget* parent = nullptr);

    QString poitext() const { return m_poitext; }
    // Sizes the label and the outline to the name at once.
    void setPoitext(const QString& text);
    // Grows the outline from the short to the full shape, and the label with it, in 0.3 s.
    void animateAttachment();

    // The outline's short (`startPath`) and full (`endPath`) shapes, and the one shown.
    QPainterPath startPath() const { return outline(40, 28.5); }
    QPainterPath endPath() const { return outline(nameWidth() + 40, 27.5); }
    QPainterPath outlinePath() const { return m_outline; }
    QPolygonF pointer() const;
    QLabel* nameLabel() const { return m_label; }
    QLabel* imageView() const { return m_imageView; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double nameWidth() const;
    QPainterPath outline(double rightEnd, double endX) const;
    static QPainterPath between(const QPainterPath& from, const QPainterPath& to, double progress);

    QString m_poitext;
    QLabel* m_imageView;
    QLabel* m_label;
    QPainterPath m_outline;
};

// A pin: by the kind of search record, or numbered.
class PoiImageAttachmentView : public BaseAttachmentView {
    Q_OBJECT
public:
    PoiImageAttachmentView(const QRect& frame, const BaseValueObject* record, QWidget* parent = nullptr);
    PoiImageAttachmentView(const QRect& frame, const QString& number, QWidget* parent = nullptr);

    QString imageName() const { return m_imageName; }
    QLabel* imageView() const { return m_imageView; }
    QLabel* numberLabel() const { return m_numberLabel; }

private:
    void setImage(const QString& name);

    QString m_imageName;
    QLabel* m_imageView;
    QLabel* m_numberLabel = nullptr;
};

} // namespace app
