// The base of the root screens: the launch picture stays over the whole view while the map
// and the panels come up underneath; on the first appearance in the process the permissions
// guide is presented when a step is due, and the picture fades away.
#pragma once
#include "ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace app {

// The launch picture as an overlay: opaque black under the picture of the bundle's
// "UILaunchImages" entry that fits the screen (black alone when none fits).
class LaunchScreenView : public QWidget {
    Q_OBJECT
public:
    explicit LaunchScreenView(const QRect& frame, QWidget* parent = nullptr);

    QLabel* logoImageView() const { return m_logoImageView; }
    // The name of the entry that fits the overlay's size, idiom, system and orientation.
    QString splashImageName() const;
    // Fades out over 0.33 s, then leaves its parent.
    void hideLaunchScreen();

    static constexpr int kFadeMs = 330;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_logoImageView = nullptr;
};

// "{w, h}": a size in the platform's size-string form; none when it does not read as one.
std::optional<QSizeF> sizeFromString(const QString& text);

class LaunchImageViewController : public ui::ViewController {
    Q_OBJECT
public:
    using ui::ViewController::ViewController;

    // The overlay while it is shown; none once it has been hidden.
    LaunchScreenView* launchScreen() const { return m_launchScreen; }

    void viewDidLoad() override;
    void setupLaunchScreen();
    void viewDidAppear(bool animated) override;

    // Lets the first-appearance step run again (a new start of the application in tests).
    static void resetFirstAppearance();

private:
    QPointer<LaunchScreenView> m_launchScreen;
};

} // namespace app
