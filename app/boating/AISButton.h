// The map's AIS switch: a blue shadow button that turns the AIS colour while AIS is on, with
// a thin bar along its bottom filling up until the next poll, and an image in place of its
// title while the last poll failed.
#pragma once
#include "controls/Buttons.h"

#include <QVariantMap>

namespace app {

class AISButton : public controls::TVUIBlueButtonWithShadow {
    Q_OBJECT
public:
    explicit AISButton(QWidget* parent = nullptr);
    ~AISButton() override;

    controls::LayerView* progressBackground() const { return m_progressBackground; }
    controls::LayerView* progressForeground() const { return m_progressForeground; }
    controls::ImageView* offlineImageView() const { return m_offlineImageView; }

    void setSelected(bool selected) override;
    // The fill's share of the bar (0 to 1), reached at once or linearly over the seconds.
    void setProgress(float fraction, double duration);
    void setOffline(bool offline);
    // One poll's result as the map announces it ("kNotificationAISUpdate"): the offline look
    // when it holds "error", then the bar emptied and filled over its "interval" seconds.
    void showUpdate(const QVariantMap& userInfo);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void commonInit();
    void layoutSubviews();

    controls::LayerView* m_progressBackground = nullptr;
    controls::LayerView* m_progressForeground = nullptr;
    controls::ImageView* m_offlineImageView = nullptr;
    platform::Scheduler::TimerId m_fill = 0;
};

} // namespace app
