// The map's compass: a round button, turned against the map so that its needle points north.
#pragma once
#include "controls/Control.h"

#include <QImage>

namespace app {

// An image drawn scaled to fit its bounds and turned about its centre.
class RotatedImageView : public QWidget {
    Q_OBJECT
public:
    explicit RotatedImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    // Degrees, clockwise on screen.
    double transformRotation() const { return m_rotation; }
    void setTransformRotation(double degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    double m_rotation = 0;
};

class MapCompass : public controls::Control {
    Q_OBJECT
public:
    explicit MapCompass(QWidget* parent = nullptr);

    RotatedImageView* compassImageView() const { return m_compassImageView; }
    // Degrees, kept within 0 up to (not including) 360.
    double rotation() const { return m_rotation; }
    // The map's rotation: the image turns the other way.
    void setRotation(double degrees);
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RotatedImageView* m_compassImageView = nullptr;
    double m_rotation = 0;
};

} // namespace app
