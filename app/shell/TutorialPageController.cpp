// Tutorial pages and their pager.
#include "shell/TutorialPageController.h"

#include "AppPlatform.h"
#include "foundation/TXLocalizedString.h"
#include "ui/Animation.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

// The pager's view: its page follows its size.
class PagerView : public QWidget {
public:
    // Set by the pager controller after construction; it may be empty, so resizeEvent() tests it
    // first.
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

} // namespace

// Builds the widgets only; viewDidLoad() fills them from the stored values. Clip name, text and
// button text therefore have to be set before the view is first asked for, as the setters don't
// touch the widgets.
void TutorialVideoController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName("tutorial.page");
    m_playerView = new ui::TVUIPlayerView(view);
    m_label = new QLabel(view);
    m_label->setObjectName("tutorial.text");
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_button = new QPushButton(view);
    m_button->setObjectName("tutorial.button");
    connect(m_button, &QPushButton::clicked, this, [this]() { didPressOKButton(); });
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // The stretch of 1 gives the video all the spare height; the label and button keep the height
    // they need.
    layout->addWidget(m_playerView, 1);
    layout->addWidget(m_label);
    layout->addWidget(m_button);
    setView(view);
}

void TutorialVideoController::viewDidLoad()
{
    // A clip missing from the bundle leaves the video area on its still frame; the text and
    // the button work as ever.
    const QString path =
        AppPlatform::exists() ? AppPlatform::current().bundle().pathForResource(m_videoName, "mov") : QString();
    if (!path.isEmpty()) {
        auto player = std::make_shared<ui::VideoPlayer>(QUrl::fromLocalFile(path).toString());
        player->setMuted(true);
        m_playerView->setPlayer(std::move(player));
    }
    if (AppPlatform::exists()) {
        AppPlatform& platform = AppPlatform::current();
        // The still is looked up under the same name as the clip, so both resources in the bundle
        // must share it.
        m_playerView->setStill(platform.bundle().image(m_videoName, platform.device().scale()));
    }
    m_playerView->setDelegate(this);
    m_label->setText(m_text);
    m_button->setText(m_buttonText);
}

void TutorialVideoController::viewWillAppear(bool)
{
    // Reached through the appearance transitions that setPage() sends, so a page starts playing as
    // its slide begins and pauses once it has gone.
    m_playerView->play();
}

void TutorialVideoController::viewDidDisappear(bool)
{
    m_playerView->pause();
}

void TutorialVideoController::didPressOKButton()
{
    if (m_delegate)
        m_delegate->tutorialVideoControllerDidPressOKButton(this);
}

// One turn of the loop: fade out for 1000 ms, wait 500 ms, fade in for 200 ms, then play, so 1700
// ms pass between two runs of the clip. Each step holds the view in a QPointer, since the page can
// be deleted during the fades or the wait.
void TutorialVideoController::playerViewDidFinishVideo(ui::TVUIPlayerView* playerView)
{
    QPointer<ui::TVUIPlayerView> view(playerView);
    ui::animateAlpha(playerView, 0.0, kFadeOutMs, ui::Curve::EaseInOut, [view](bool) {
        if (!view)
            return;
        // Rewinding while the view is fully transparent hides the jump back to the first frame.
        view->rewind();
        view->pause();
        AppPlatform::current().scheduler().callAfter(kPauseMs, [view]() {
            if (view)
                ui::animateAlpha(view, 1.0, kFadeInMs, ui::Curve::EaseInOut, [view](bool) {
                    if (view)
                        view->play();
                });
        });
    });
}

TutorialPageController::TutorialPageController(QObject* parent) : ViewController(parent)
{
    // The pager is its own transitioning delegate, which is how its
    // presentationControllerForPresentedViewController() below comes to be asked.
    setTransitioningDelegate(this);
    setPreferredContentSize(QSize(320, 540));
}

void TutorialPageController::loadView()
{
    auto* pager = new PagerView;
    pager->setObjectName("tutorial");
    pager->setAutoFillBackground(true);
    QPalette palette = pager->palette();
    palette.setColor(QPalette::Window, Qt::white);
    pager->setPalette(palette);
    pager->onResize = [this, pager]() {
        // During a slide the animation owns the page's geometry, so a resize is ignored here;
        // settle() in setPage() applies the size of that later moment.
        if (m_page && !m_slide)
            m_page->view()->setGeometry(pager->rect());
    };
    setView(pager);
}

void TutorialPageController::viewDidLoad()
{
    // The first page is made when the view loads, so the configuration must be set before that; an
    // empty one leaves the pager blank.
    if (!m_configuration.isEmpty())
        displayViewControllerAtIndex(0);
}

void TutorialPageController::displayViewControllerAtIndex(int index)
{
    if (index < 0 || index >= m_configuration.size())
        return;
    const QVariantMap& entry = m_configuration[index];
    auto* page = new TutorialVideoController;
    page->setVideoName(entry.value("videoName").toString());
    page->setText(entry.value("text").toString());
    page->setDelegate(this);
    // With three entries, indexes 0 and 1 get the "next" text and index 2 the "ok" text; a single
    // entry gets "ok" at once.
    page->setButtonText(localized(index == m_configuration.size() - 1 ? "tutorial_button_ok" : "tutorial_button_next"));
    // The first page has nothing to replace, so it appears without a slide. setPage() loads the
    // page's view, which is why the page is filled in first.
    setPage(page, index != 0);
    m_displayedIndex = index;
}

void TutorialPageController::setPage(TutorialVideoController* page, bool animated)
{
    // A slide still running ends at once: its old page goes.
    if (m_slide)
        ui::cancelAnimation(m_slide);
    QPointer<TutorialVideoController> old(m_page);
    m_page = page;
    addChildViewController(page);
    QWidget* pageView = page->view();
    pageView->setParent(view());
    const QRect bounds = view()->rect();
    // Remembered for settle(), so every begin of an appearance transition gets its matching end
    // even if the pager's own state changes during the slide.
    const bool onScreen = isAppeared();
    if (old && onScreen)
        old->beginAppearanceTransition(false, animated);
    if (onScreen)
        page->beginAppearanceTransition(true, animated);
    page->didMoveToParentViewController(this);
    auto settle = [this, old, page = QPointer<TutorialVideoController>(page), onScreen](bool) {
        m_slide = 0;
        if (old) {
            if (onScreen)
                old->endAppearanceTransition();
            old->view()->hide();
            old->removeFromParentViewController();
            // Deletion waits for the event loop, so calls still running on the old page, such as
            // its button's click, can finish.
            old->deleteLater();
        }
        if (page) {
            page->view()->setGeometry(view()->rect());
            if (onScreen)
                page->endAppearanceTransition();
        }
    };
    // Without a slide the page is placed and settled in the same call, and m_slide stays 0.
    if (!animated || !old) {
        pageView->setGeometry(bounds);
        pageView->show();
        settle(true);
        return;
    }
    // The new page starts one width to the right and the old one leaves by the left: at a width of
    // 320 they move from 320 to 0 and from 0 to -320.
    pageView->setGeometry(bounds.translated(bounds.width(), 0));
    pageView->show();
    ui::animateFrame(old->view(), bounds.translated(-bounds.width(), 0), ui::ViewController::kTransitionMs,
                     ui::Curve::EaseInOut);
    // Only the incoming page's animation carries settle() and has its id kept, so it alone marks
    // the end of the slide.
    m_slide = ui::animateFrame(pageView, bounds, ui::ViewController::kTransitionMs, ui::Curve::EaseInOut, settle);
}

void TutorialPageController::tutorialVideoControllerDidPressOKButton(TutorialVideoController*)
{
    // The dismissal is animated and the button stays clickable meanwhile; further presses are
    // dropped.
    if (m_closing)
        return;
    // With three pages, a press at index 2 gives 3 >= 3 and closes the pager; at index 1 it moves
    // on to index 2.
    if (m_displayedIndex + 1 >= m_configuration.size()) {
        m_closing = true;
        dismissViewControllerAnimated(true);
    } else {
        displayViewControllerAtIndex(m_displayedIndex + 1);
    }
}

std::unique_ptr<ui::PresentationController>
TutorialPageController::presentationControllerForPresentedViewController(ui::ViewController* presented,
                                                                         ui::ViewController* presenting,
                                                                         ui::ViewController*)
{
    auto controller = std::make_unique<ui::TVUIModalPresentationController>(presented, presenting);
    controller->setMinimalPaddingForFullScreen(kPhonePadding);
    return controller;
}

} // namespace app
