// A short tutorial: pages in a centred sheet, each a silent looping clip from the bundle, one
// line of text and one button (next on every page but the last, OK on the last). The user
// cannot swipe between pages; only the button moves on. The caller decides when a tutorial
// is due, records that it was shown, creates the pager, sets its pages and presents it.
#pragma once
#include "platform/scheduler/Scheduler.h"
#include "ui/ModalPresentation.h"
#include "ui/TVUIPlayerView.h"
#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <QLabel>
#include <QPushButton>

namespace app {

class TutorialVideoController;

class TutorialVideoControllerDelegate {
public:
    virtual ~TutorialVideoControllerDelegate() = default;
    virtual void tutorialVideoControllerDidPressOKButton(TutorialVideoController* page) = 0;
};

// One page: the clip, the text under it and the button.
class TutorialVideoController : public ui::ViewController, public ui::TVUIPlayerViewDelegate {
    Q_OBJECT
public:
    using ui::ViewController::ViewController;

    TutorialVideoControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(TutorialVideoControllerDelegate* delegate) { m_delegate = delegate; }
    QString text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    QString buttonText() const { return m_buttonText; }
    void setButtonText(const QString& text) { m_buttonText = text; }
    QString videoName() const { return m_videoName; }
    void setVideoName(const QString& name) { m_videoName = name; }

    ui::TVUIPlayerView* playerView() const { return m_playerView; }
    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didPressOKButton();
    void playerViewDidFinishVideo(ui::TVUIPlayerView* playerView) override;

    // The clip's loop: fade out, then (rewound and paused) wait, fade in and play again.
    static constexpr int kFadeOutMs = 1000;
    static constexpr int kPauseMs = 500;
    static constexpr int kFadeInMs = 200;

private:
    TutorialVideoControllerDelegate* m_delegate = nullptr;
    QString m_text;
    QString m_buttonText;
    QString m_videoName;
    QPointer<ui::TVUIPlayerView> m_playerView;
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_button;
};

class TutorialPageController : public ui::ViewController,
                               public ui::TransitioningDelegate,
                               public TutorialVideoControllerDelegate {
    Q_OBJECT
public:
    explicit TutorialPageController(QObject* parent = nullptr);

    // One entry per page: "videoName" (a clip of type "mov" in the bundle, without its
    // extension) and "text" (already localised).
    QList<QVariantMap> controllersConfiguration() const { return m_configuration; }
    void setControllersConfiguration(const QList<QVariantMap>& configuration) { m_configuration = configuration; }
    int displayedControllerIndex() const { return m_displayedIndex; }
    // The page on screen, or null.
    TutorialVideoController* displayedController() const { return m_page; }

    void loadView() override;
    void viewDidLoad() override;
    void displayViewControllerAtIndex(int index);
    void tutorialVideoControllerDidPressOKButton(TutorialVideoController* page) override;
    std::unique_ptr<ui::PresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController* source) override;

    static constexpr double kPhonePadding = 22;

private:
    // Shows the page as the only one: slid in from the right when animated.
    void setPage(TutorialVideoController* page, bool animated);

    QList<QVariantMap> m_configuration;
    int m_displayedIndex = 0;
    QPointer<TutorialVideoController> m_page;
    platform::Scheduler::TimerId m_slide = 0;
    bool m_closing = false;
};

} // namespace app
