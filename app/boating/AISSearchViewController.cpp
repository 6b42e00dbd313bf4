/*
 * Builds the ship search page and runs a search on each edit. A typed key passes from
 * AISSearchTextField to textFieldShouldChangeCharacters, which either lets the field insert it or
 * writes it in capitals itself; both ways lead through textFieldDidChangeText to searchForText.
 * That cancels the running task and starts another, whose callback fills m_ships and reloads the
 * table, and the list methods read their rows from m_ships. The view must exist before
 * viewDidLoad, which hangs the widgets on it, and createConstraints comes last because it lays out
 * those widgets.
 */
#include "boating/AISSearchViewController.h"

#include "AppPlatform.h"
#include "boating/AISMapDialogView.h"
#include "foundation/CheckedFormat.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QChildEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace app {

namespace {

QString localized(const char* key) { return TXLocalizedString::getInstance().localizedStringForKey(key); }

// A plain child widget does not paint its palette's window colour unless auto-fill is on, so both
// are set together.
void fill(QWidget* widget, const QColor& color)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

// Held to at least 1 because the cell divides by it; without a platform object it is 1 as well.
int screenScale() { return AppPlatform::exists() ? std::max(1, AppPlatform::current().device().scale()) : 1; }

// Gives a null image when there is no platform object, so a cell can still be built then.
QImage bundleImage(const QString& name)
{
    return AppPlatform::exists() ? AppPlatform::current().bundle().image(name, screenScale()) : QImage();
}

} // namespace

// ---- The root view

AISSearchView::AISSearchView(QWidget* parent) : QWidget(parent) { setObjectName("AISSearchView"); }

// childAt gives the deepest visible widget at the point and null on bare ground, so the view never
// answers for itself.
QWidget* AISSearchView::hitTest(const QPoint& point) const
{
    if (!rect().contains(point))
        return nullptr;
    return childAt(point);
}

// Each new child gets this view as its event filter, since the child's own moves, size changes,
// shows and hides do not arrive here as events of the parent. Installing the filter again on a
// child that comes back does not double it.
bool AISSearchView::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->installEventFilter(this);
    }
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest:
        updateMask();
        break;
    default:
        break;
    }
    return handled;
}

// Only listens: the event still goes on to the child, since the base class's answer is returned.
bool AISSearchView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void AISSearchView::updateMask()
{
    // Where no child stands, the toolkit hands touches to what lies behind the view.
    QRegion region;
    // Direct children are enough, as deeper widgets are clipped to them. The test is isHidden and
    // not isVisible, because before the page is first shown no child is visible yet, though it
    // should already count.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            region += child->geometry();
    if (region.isEmpty())
        region = QRegion(-1, -1, 1, 1); // an empty mask would mean no mask at all
    setMask(region);
}

// ---- The spinner

ActivityIndicatorView::ActivityIndicatorView(QWidget* parent) : QWidget(parent)
{
    setObjectName("activityIndicatorView");
    hide();
}

void ActivityIndicatorView::startAnimating()
{
    // Kept as a flag of its own, so isAnimating stays true while a hidden parent keeps the spinner
    // off the screen.
    m_animating = true;
    show();
}

void ActivityIndicatorView::stopAnimating()
{
    m_animating = false;
    hide();
}

void ActivityIndicatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::gray, 2));
    // The 4 taken off leaves room for the pen, which is 2 wide and straddles the arc. At the
    // hinted 20 x 20 the arc's square is 16 wide and starts at (2, 2).
    const int side = std::min(width(), height()) - 4;
    // Qt counts angles in sixteenths of a degree, so this is three quarters of a circle, starting
    // at three o'clock.
    painter.drawArc(QRect((width() - side) / 2, (height() - side) / 2, side, side), 0, 270 * 16);
}

// ---- The field

void AISSearchTextField::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Only keys that would insert text are put to the page. Arrows carry no text, backspace
    // carries a control character and Ctrl shortcuts are left out, so all of these go straight to
    // QLineEdit.
    const bool inserts = !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier);
    if (inserts && m_shouldChange) {
        // The range the key would replace: the selection, or an empty range at the cursor. With
        // "BC" selected in "ABCD" it is start 1, length 2.
        const int start = hasSelectedText() ? selectionStart() : cursorPosition();
        const int length = hasSelectedText() ? selectedText().size() : 0;
        // On a refusal the key is used up here; passed on, it would be inserted a second time
        // after the page has written the text itself.
        if (!m_shouldChange(start, length, text)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// ---- The cell

AISSearchShipCell::AISSearchShipCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("AISSearchShipCell");
    flagImageView = new controls::ImageView({}, this);
    flagImageView->setObjectName("flagImageView");
    flagImageView->setFixedSize(24, 16);
    nameLabel = makeAISLabel(this, "nameLabel", tlv_appMediumFontWithSize(16));
    callsignLabel = makeAISLabel(this, "callsignLabel", tlv_appLightFontWithSize(13));
    lengthLabel = makeAISLabel(this, "lengthLabel", tlv_appLightFontWithSize(13));
    mmsiLabel = makeAISLabel(this, "mmsiLabel", tlv_appLightFontWithSize(13));
    typeLabel = makeAISLabel(this, "typeLabel", tlv_appLightFontWithSize(11));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->addWidget(flagImageView, 0, 0);
    // Name and type span the three text columns, while call sign, length and MMSI share the middle
    // row. Only the last column stretches, so spare width goes to the right of the MMSI instead of
    // spreading the three apart.
    grid->addWidget(nameLabel, 0, 1, 1, 3);
    grid->addWidget(callsignLabel, 1, 1);
    grid->addWidget(lengthLabel, 1, 2);
    grid->addWidget(mmsiLabel, 1, 3);
    grid->addWidget(typeLabel, 2, 1, 1, 3);
    grid->setColumnStretch(3, 1);
    // The cell is built in code, so the call that sets the separator's height is made here, before
    // the first paint.
    awakeFromNib();
}

// At a scale of 2 this is 0.5 points.
void AISSearchShipCell::awakeFromNib() { separatorHeightConstraint = 1.0 / screenScale(); }

void AISSearchShipCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A QRectF is needed because the height may be a fraction of a point; whole numbers would
    // round the line away or make it thicker.
    painter.fillRect(QRectF(0, height() - separatorHeightConstraint, width(), separatorHeightConstraint),
                     tlv_thinSeparatorColor());
}

NumberFormatter& AISSearchShipCell::metersFormatter()
{
    static NumberFormatter formatter(0, 1);
    static std::once_flag once;
    // The suffix is set once, even if two threads ask first at the same time. Callers get the
    // shared object itself, so changing it changes the text of every cell filled afterwards.
    std::call_once(once, [] { formatter.setSuffix("M"); });
    return formatter;
}

void AISSearchShipCell::setShip(const AISShip& ship)
{
    m_ship = ship;
    // An MMSI whose first digits are in no table gives the code "-", so the name asked for is then
    // "ais_flag_-".
    m_flagImageName = "ais_flag_" + AISUtils::countryCodeFromAISMMSI(ship.mmsi).toLower();
    flagImageView->setImage(bundleImage(m_flagImageName));
    nameLabel->setText(ship.name.value_or(QString()));
    callsignLabel->setText(ship.callsign && !ship.callsign->isEmpty() ? *ship.callsign : QStringLiteral("-"));
    // A length of 0 means not reported: AISShip::fromFeature stores 0 when bow or stern is not
    // available.
    lengthLabel->setText(ship.size.length > 0 ? metersFormatter().stringFromNumber(ship.size.length) : QStringLiteral("-"));
    mmsiLabel->setText(ship.mmsi);
    // The category texts come in mixed case; capitals are made by the rules of the default locale.
    typeLabel->setText(
        QLocale().toUpper(AISUtils::stringFromAISShipTypeCategory(ship.shipTypeCategory, ship.shipTypeCategoryDetail)));
}

// ---- The page

AISSearchViewController::AISSearchViewController(QObject* parent) : ui::ViewController(parent) {}

// The task's callback holds only a weak pointer to the page, so an answer that comes after this is
// dropped.
AISSearchViewController::~AISSearchViewController() { cancelTask(); }

void AISSearchViewController::loadView() { setView(new AISSearchView); }

void AISSearchViewController::viewDidLoad()
{
    QWidget* root = view();
    // The list, the spinner and the message all live in this one white area, so hiding it takes
    // them away together and leaves the bar.
    backgroundView = new QWidget(root);
    backgroundView->setObjectName("aisSearch.background");
    fill(backgroundView, Qt::white);
    tableView = new ui::TableView(backgroundView);
    tableView->setObjectName("aisSearch.table");
    tableView->setFrameShape(QFrame::NoFrame);
    // Lets the white of the area behind show through the list.
    tableView->setStyleSheet("background: transparent");
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    connect(tableView->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { scrollViewWillBeginDragging(); });

    searchBackgroundView = new QWidget(root);
    searchBackgroundView->setObjectName("aisSearch.bar");
    fill(searchBackgroundView, tlv_nativeAppColor());
    // As high as the field and its margins: the rest belongs to the white area (or, hidden,
    // to the map behind).
    searchBackgroundView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    textField = new AISSearchTextField(searchBackgroundView);
    textField->setObjectName("aisSearch.field");
    fill(textField, Qt::white);
    textField->setClearButtonEnabled(true);
    textField->setPlaceholderText(localized("ais_search_placeholder"));
    textField->setFrame(false);
    textField->setFont(tlv_appLightFontWithSize(14));
    auto* magnifier = new QLabel(tlvIconText(QStringLiteral("🔍")), textField);
    magnifier->setObjectName("aisSearch.magnifier");
    magnifier->setFont(tlv_iconFontWithSize(13));
    magnifier->setAlignment(Qt::AlignCenter);
    magnifier->setFixedSize(26, 20);
    QPalette grey = magnifier->palette();
    grey.setColor(QPalette::WindowText, Qt::lightGray);
    magnifier->setPalette(grey);
    // As wide as the magnifier, which sits inside the field, so the text never runs beneath it.
    textField->setTextMargins(26, 0, 0, 0);
    // The hint in a grey that still reads on white (the default half-clear black does not).
    QPalette hint = textField->palette();
    hint.setColor(QPalette::PlaceholderText, QColor(110, 110, 110));
    textField->setPalette(hint);
    textField->setShouldChange([this](int start, int length, const QString& replacement) {
        return textFieldShouldChangeCharacters(start, length, replacement);
    });
    // textEdited does not fire for setText, so text written by the page does not come back here as
    // an edit.
    connect(textField, &QLineEdit::textEdited, this, [this] { textFieldDidChangeText(); });
    connect(textField, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    // The filter is how the page learns that the field got the focus.
    textField->installEventFilter(this);

    cancelButton = new QPushButton(localized("cancel"), searchBackgroundView);
    cancelButton->setObjectName("aisSearch.cancel");
    cancelButton->setFlat(true);
    cancelButton->setFont(tlv_appLightFontWithSize(16));
    QPalette tint = cancelButton->palette();
    tint.setColor(QPalette::ButtonText, tlv_darkColor());
    cancelButton->setPalette(tint);
    cancelButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancelButton, &QPushButton::clicked, this, [this] { didPressCancelButton(); });

    activityIndicatorView = new ActivityIndicatorView(backgroundView);
    errorLabel = makeAISLabel(backgroundView, "aisSearch.error", tlv_appLightFontWithSize(16));
    errorLabel->setWordWrap(true);
    // The label is shown and hidden by its alpha only, and textFieldShouldReturn reads that alpha
    // to tell whether a message is up.
    ui::setAlpha(errorLabel, 0);
    createConstraints();
}

void AISSearchViewController::createConstraints()
{
    QWidget* root = view();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(searchBackgroundView);
    column->addWidget(backgroundView, 1);
    // With the list hidden (a ship chosen) the bar stays at the top, the map below it free.
    searchBackgroundView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // While the white area is shown, its factor of 1 takes all spare height and this stretch gets
    // none; with the area hidden the stretch takes it all.
    column->addStretch(0);

    auto* bar = new QHBoxLayout(searchBackgroundView);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    textField->setFixedHeight(30);
    bar->addWidget(textField, 1);
    bar->addWidget(cancelButton);

    // The list fills the white area; the spinner sits across it at a fifth of its height,
    // the message 40 points in from the sides and the top.
    auto* area = new QGridLayout(backgroundView);
    area->setContentsMargins(0, 0, 0, 0);
    // The list covers all three rows and the spinner has the middle one. The outer rows share the
    // spare height 1 to 4: in an area 520 high with a spinner of 20, about 100 lies above it and
    // 400 below.
    area->addWidget(tableView, 0, 0, 3, 1);
    area->setRowStretch(0, 1);
    area->setRowStretch(2, 4);
    area->addWidget(activityIndicatorView, 1, 0, Qt::AlignHCenter);
    // The message gets a container so that its margins do not push the list in. The container lies
    // over the whole list, so it must let the mouse through or the rows could not be pressed.
    auto* message = new QWidget(backgroundView);
    message->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* messageLayout = new QVBoxLayout(message);
    messageLayout->setContentsMargins(40, 40, 40, 0);
    messageLayout->addWidget(errorLabel);
    messageLayout->addStretch(1);
    area->addWidget(message, 0, 0, 3, 1);
}

bool AISSearchViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The field is compared by its class: it may be half destroyed when the last events come.
    if (event->type() == QEvent::FocusIn && qobject_cast<AISSearchTextField*>(watched))
        textFieldDidBeginEditing();
    return ui::ViewController::eventFilter(watched, event);
}

void AISSearchViewController::viewWillAppear(bool)
{
    // Only an empty field takes the focus. Coming back to a finished search leaves the field
    // alone, and the delegate is not told that editing began.
    if (textField && textField->text().isEmpty())
        textField->setFocus();
}

void AISSearchViewController::viewWillDisappear(bool)
{
    if (textField)
        textField->clearFocus();
    cancelTask();
}

// Only asks the task to stop. m_task stays set until the callback or the next searchForText
// forgets it.
void AISSearchViewController::cancelTask()
{
    if (m_task)
        m_task->cancel();
}

// Returns true when the field may insert the text itself, false when it has been written here.
// Typing "b" at position 1 of "AC" gives "ABC" with the cursor at 2.
bool AISSearchViewController::textFieldShouldChangeCharacters(int start, int length, const QString& replacement)
{
    if (!std::any_of(replacement.begin(), replacement.end(), [](QChar c) { return c.isLower(); }))
        return true;
    QString text = textField->text();
    text.replace(start, length, replacement.toUpper());
    textField->setText(text);
    // setText leaves the cursor at the end, so it is put back behind the new characters; otherwise
    // typing in the middle would jump away.
    textField->setCursorPosition(start + replacement.size());
    // The field's own change event does not come for text written by the page: this is still
    // the user's edit, so it searches (typing on a desktop keyboard is mostly lower case).
    textFieldDidChangeText();
    return false;
}

void AISSearchViewController::textFieldDidBeginEditing()
{
    if (m_delegate)
        m_delegate->AISSearchViewControllerDidBeginEditing(this);
}

void AISSearchViewController::textFieldDidChangeText() { searchForText(textField->text()); }

// While a message is showing, Return also repeats the search, so a failed one can be tried again;
// with hits on screen it only gives up the focus. The exact comparison with 1 holds because the
// alpha is set straight to 0 or 1, never animated.
bool AISSearchViewController::textFieldShouldReturn()
{
    textField->clearFocus();
    if (ui::alpha(errorLabel) == 1)
        searchForText(textField->text());
    return true;
}

void AISSearchViewController::scrollViewWillBeginDragging()
{
    if (textField)
        textField->clearFocus();
}

void AISSearchViewController::searchForText(const QString& text)
{
    cancelTask();
    // Fewer than two characters clear the page: no message, no task, no hits and no spinner.
    if (text.size() < 2) {
        ui::setAlpha(errorLabel, 0);
        m_task.reset();
        m_ships.reset();
        tableView->reloadData();
        activityIndicatorView->stopAnimating();
        return;
    }
    activityIndicatorView->startAnimating();
    // The old hits are only made invisible; they stay in m_ships until the new answer replaces
    // them.
    ui::setAlpha(tableView, 0);
    ui::setAlpha(errorLabel, 0);
    QPointer<AISSearchViewController> weakSelf(this);
    // An empty cleaned text answers inside the call: the task stays forgotten.
    m_task.reset();
    auto task = AISManager::searchWithText(
        text, [weakSelf, text](std::optional<std::vector<AISShip>> ships, std::optional<AISError> error) {
            // An answer counts only if the page still lives and the field still holds the text it
            // was asked for. A late answer returns before touching anything, since the spinner and
            // m_task by then belong to the newer search.
            AISSearchViewController* self = weakSelf.data();
            if (!self || !self->textField || self->textField->text() != text)
                return;
            if (error) {
                // A cancelled search has an empty message, so the label is left as it is, but the
                // list is still emptied and the spinner stopped below.
                const QString message = textForError(*error);
                if (!message.isEmpty()) {
                    self->errorLabel->setText(message);
                    ui::setAlpha(self->errorLabel, 1);
                }
                ships.reset();
            } else if (ships && !ships->empty()) {
                ui::setAlpha(self->tableView, 1);
                ui::setAlpha(self->errorLabel, 0);
            } else {
                // If the text cannot be put into the localized pattern, the searched text alone is
                // shown.
                self->errorLabel->setText(checkedFormat(localized("ais_search_no_results"), {text}).value_or(text));
                ui::setAlpha(self->errorLabel, 1);
            }
            self->m_ships = std::move(ships);
            self->tableView->reloadData();
            self->activityIndicatorView->stopAnimating();
            self->m_task.reset();
        });
    // If the callback already ran inside the call, it has finished with m_task. Keeping only a
    // running task prevents a finished one from being stored after that.
    if (task && task->isRunning())
        m_task = std::move(task);
}

QString AISSearchViewController::textForError(const AISError& error)
{
    // Code -999 is the cancelled search, and the seven codes below it share the connection
    // message. Everything else is "unexpected", such as code 0 in kAISManagerErrorDomain, which
    // AISJSONSerializer reports for an answer it refuses.
    if (error.domain == kURLErrorDomain) {
        switch (error.code) {
        case -999:
            return {};
        case -1001:
        case -1004:
        case -1005:
        case -1006:
        case -1008:
        case -1009:
        case -1011:
            return localized("ais_search_error_connection");
        default:
            break;
        }
    }
    return localized("ais_search_error_unexpected");
}

void AISSearchViewController::didPressCancelButton()
{
    if (m_delegate)
        m_delegate->AISSearchViewControllerDidPressCancel(this);
}

int AISSearchViewController::numberOfRowsInSection(ui::TableView*, int)
{
    // No list at all, before a search or after a failed one, counts as no rows.
    return m_ships ? static_cast<int>(m_ships->size()) : 0;
}

QWidget* AISSearchViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // A new cell is made for each call and handed over without a parent. The row must be below the
    // count given by numberOfRowsInSection, since at() throws beyond it.
    auto* cell = new AISSearchShipCell;
    cell->setShip(m_ships->at(static_cast<std::size_t>(path.row)));
    return cell;
}

// Measured once on a throwaway cell and kept as long as the program runs, so no cell is built per
// row just to ask its height.
int AISSearchViewController::heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    // Rows take their cell's own height; every cell has the same lines.
    static const int height = AISSearchShipCell().sizeHint().height();
    return height;
}

void AISSearchViewController::didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // The list can be emptied or replaced by a new answer, so the row is checked again before it
    // is used.
    if (!m_ships || path.row < 0 || path.row >= static_cast<int>(m_ships->size()))
        return;
    textField->clearFocus();
    // A copy, because the delegate may start or clear a search while it handles the ship, and that
    // would replace m_ships under a reference.
    const AISShip ship = m_ships->at(static_cast<std::size_t>(path.row));
    if (m_delegate)
        m_delegate->AISSearchViewControllerDidSelectShip(this, ship);
}

void AISSearchViewController::didHighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    // There may be no cell for the row, and then nothing fades. The fade down to 0.7 takes 100 and
    // the way back 300, so a press shows quickly and lets go softly.
    if (QWidget* cell = table->cellForRowAtIndexPath(path))
        ui::animateAlpha(cell, 0.7, 100, ui::Curve::EaseInOut);
}

void AISSearchViewController::didUnhighlightRowAtIndexPath(ui::TableView* table, const ui::IndexPath& path)
{
    if (QWidget* cell = table->cellForRowAtIndexPath(path))
        ui::animateAlpha(cell, 1, 300, ui::Curve::EaseInOut);
}

} // namespace app
