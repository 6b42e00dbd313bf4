/*
 * Edits the boat's values in place and keeps them in user defaults, with a picture beside them.
 * Each value has a button and a line edit on the same spot: pressing the button starts editing,
 * and Return or loss of focus ends it, stores the text and brings the button back. One table
 * drives captions, placeholders, keys, number formats and units for all the values. The picture
 * button either asks the delegate for a photo or opens the present one, and both ways return
 * through the same completion. Call setDefaultValues after construction, since the constructor
 * leaves the stored values unread.
 */
#include "shell/MenuTableCell.h"

#include "AppPlatform.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "utils/JpegWriter.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QFile>
#include <QRegularExpression>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// Indexed by Field, so the rows must keep the order of the enum. A null format also decides that
// the text is stored as typed and copied into the line edit by setDefaultValues.
const std::array<MenuTableCell::FieldInfo, MenuTableCell::FieldCount> kFields{{
    {nullptr, nullptr, "boatName", nullptr, "", "clickToAddName"},
    {"menuVHF", "vhfPlaceholder", "boatVhf", nullptr, "", "menuAddInfo"},
    {"menuSize", "sizePlaceholder", "boatSize", "%.1f", "ft", "menuAddInfo"},
    {"menuFuel", "fuelPlaceholder", "boatFuel", "%.2f", "l/nm", "menuAddInfo"},
    {"menuSpeed", "speedPlaceholder", "boatSpeed", "%.1f", "kts", "menuAddInfo"},
}};

// Also in Field order, with one entry per field; the constructor builds the widgets' object names
// from it.
constexpr const char* kObjectNames[] = {"boatName", "vhf", "size", "fuel", "speed"};

} // namespace

const MenuTableCell::FieldInfo& MenuTableCell::info(Field field)
{
    return kFields[static_cast<size_t>(field)];
}

float MenuTableCell::leadingFloat(const QString& text)
{
    // Anchored at the start and taking only a point as decimal sign: "9.5 ft" gives 9.5, "9,5"
    // gives 9 and "about 9" gives 0.
    static const QRegularExpression number(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const float value = match.captured(0).trimmed().toFloat(&ok);
    // A number that matches but is too large for a float, such as 1e99, also ends as 0.
    return ok ? value : 0;
}

// For example, "32 ft" as a size becomes "32.0" and then "32", "7" as a speed becomes "7.0", and
// "abc" as a fuel use becomes "0.00".
QString MenuTableCell::storedForm(Field field, const QString& text)
{
    const char* format = info(field).format;
    if (!format)
        return text;
    QString stored = QString::asprintf(format, static_cast<double>(leadingFloat(text)));
    // A size keeps the tenth it was given (9.5 ft is not 10 ft) and shows none when whole.
    if (field == Size && stored.endsWith(".0"))
        stored.chop(2);
    return stored;
}

QString MenuTableCell::pathToFile()
{
    return FileUtils::pathToBoatImage();
}

MenuTableCell::MenuTableCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("MenuTableCell");
    imageContainer = new QWidget(this);
    imageContainer->setObjectName("boat.imageContainer");
    boatImageView = new QLabel(imageContainer);
    boatImageView->setObjectName("boat.image");
    boatImageView->setScaledContents(true);
    addImageButton = new controls::Button(imageContainer);
    addImageButton->setObjectName("boat.addImage");
    // awakeFromNib
    addImageButton->setTitle(localized("addImage"));
    // The choice is made at the press, not here, so the same connection serves before and after
    // showImage has set the flag.
    connect(addImageButton, &controls::Control::touchUpInside, this, [this] {
        if (m_showsFullscreen)
            showFullscreenImage();
        else
            addImageClicked();
    });
    for (int i = 0; i < FieldCount; ++i) {
        const auto field = static_cast<Field>(i);
        auto* button = new controls::Button(this);
        button->setObjectName(QString("boat.%1.value").arg(kObjectNames[i]));
        // The field is captured by value because the loop variable is gone by the time of the
        // press.
        connect(button, &controls::Control::touchUpInside, this, [this, field] { fieldButtonClicked(field); });
        valueButtons[static_cast<size_t>(i)] = button;
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("boat.%1.field").arg(kObjectNames[i]));
        edit->hide();
        // Losing the focus has no signal of its own that is used here; eventFilter watches for it
        // and ends the editing.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::returnPressed, this, [this, field] { textFieldShouldReturn(field); });
        fields[static_cast<size_t>(i)] = edit;
        // The name has no caption key, so its entry in captions stays null and must be skipped
        // wherever that array is used.
        if (info(field).captionKey) {
            auto* caption = new QLabel(this);
            caption->setObjectName(QString("boat.%1.caption").arg(kObjectNames[i]));
            captions[static_cast<size_t>(i)] = caption;
        }
    }
}

void MenuTableCell::resizeEvent(QResizeEvent*)
{
    // The picture at the left, the name over it, the four values in rows to its right.
    const int side = 16, picture = std::min(112, std::max(0, height() - 2 * side - 40));
    // With a width of 375 and a 112 point picture the values start at 140 and have 219 points: 109
    // for the caption and 110 for the value.
    const int valuesLeft = side + picture + 12, valuesWidth = std::max(0, width() - valuesLeft - side);
    // Button and line edit share a rectangle because one replaces the other while editing.
    auto place = [](QWidget* a, QWidget* b, const QRect& r) {
        a->setGeometry(r);
        b->setGeometry(r);
    };
    place(valueButtons[Name], fields[Name], QRect(side, side, std::max(0, width() - 2 * side), 32));
    imageContainer->setGeometry(side, side + 40, picture, picture);
    boatImageView->setGeometry(0, 0, picture, picture);
    addImageButton->setGeometry(0, 0, picture, picture);
    // Starts after the name, whose caption is null. The rows are 30 apart, with tops at 56, 86,
    // 116 and 146.
    for (int i = Vhf; i < FieldCount; ++i) {
        const int top = side + 40 + (i - Vhf) * 30;
        captions[static_cast<size_t>(i)]->setGeometry(valuesLeft, top, valuesWidth / 2, 28);
        place(valueButtons[static_cast<size_t>(i)], fields[static_cast<size_t>(i)],
              QRect(valuesLeft + valuesWidth / 2, top, valuesWidth - valuesWidth / 2, 28));
    }
}

void MenuTableCell::setDefaultValues()
{
    const auto& defaults = AppPlatform::current().defaults();
    for (int i = 0; i < FieldCount; ++i) {
        const auto field = static_cast<Field>(i);
        const FieldInfo& f = info(field);
        QLineEdit* edit = fields[static_cast<size_t>(i)];
        if (f.captionKey)
            captions[static_cast<size_t>(i)]->setText(localized(f.captionKey));
        if (f.placeholderKey)
            edit->setPlaceholderText(localized(f.placeholderKey));
        controls::Button* button = valueButtons[static_cast<size_t>(i)];
        // With nothing stored the button shows its prompt and the line edit is left as it is.
        if (!defaults.contains(f.defaultsKey)) {
            button->setTitle(localized(f.emptyTitleKey));
            continue;
        }
        const QString value = defaults.stringValue(f.defaultsKey);
        // Numbers go on the button with their unit, as in "9.5 ft", and are not copied into the
        // line edit.
        if (f.format) {
            button->setTitle(QString("%1 %2").arg(value, f.unit));
        } else {
            button->setTitle(value);
            edit->setText(value);
        }
    }
    updateBoatImage();
}

// Clears the title so that it does not lie over the picture, and turns the button from asking for
// a photo to opening it.
void MenuTableCell::showImage(const QImage& image)
{
    m_image = image;
    boatImageView->setPixmap(QPixmap::fromImage(image));
    addImageButton->setTitle(QString());
    m_showsFullscreen = true;
}

// A missing or unreadable file changes nothing, so the button goes on asking for a photo.
void MenuTableCell::updateBoatImage()
{
    const QString path = pathToFile();
    if (!QFile::exists(path))
        return;
    const QImage image(path);
    if (!image.isNull())
        showImage(image);
}

BoatImageCompletion MenuTableCell::completion()
{
    // The delegate may keep the completion longer than the cell lives; the guarded pointer then
    // makes it do nothing.
    QPointer<MenuTableCell> self(this);
    return [self](const QImage& image) {
        if (self)
            self->handleChosenImage(image);
    };
}

void MenuTableCell::addImageClicked()
{
    if (cellDelegate)
        cellDelegate->boatTableCellAddImageClicked(this, completion());
}

void MenuTableCell::showFullscreenImage()
{
    if (cellDelegate)
        cellDelegate->boatTableCellShowFullscreenImage(this, m_image, completion());
}

void MenuTableCell::handleChosenImage(const QImage& image)
{
    if (image.isNull())
        return;
    // Guarded a second time, since the cell can be destroyed between this call and the main
    // queue's turn.
    QPointer<MenuTableCell> self(this);
    AppPlatform::current().scheduler().runOnMain([self, image] {
        if (!self)
            return;
        self->showImage(image);
        const QString path = pathToFile();
        // After a failed write the new picture stays on screen while the stored path is left
        // untouched.
        if (!writeFileAtomically(path, jpegRepresentation(image, 1.0))) {
            appLog("The boat picture could not be written to " + path, kLogError);
            return;
        }
        AppPlatform::current().defaults().setObject("boatImageUrl", path);
    });
}

void MenuTableCell::beginEditing(Field field)
{
    const auto i = static_cast<size_t>(field);
    valueButtons[i]->hide();
    fields[i]->show();
    // Taking the focus also takes it from a field still being edited, whose FocusOut then stores
    // its value through eventFilter.
    fields[i]->setFocus(Qt::OtherFocusReason);
    m_editing[i] = true;
}

void MenuTableCell::fieldButtonClicked(Field field)
{
    beginEditing(field);
}

// Return works through the fields in order: it stores this one and opens the next, and after the
// speed it just closes.
bool MenuTableCell::textFieldShouldReturn(Field field)
{
    textFieldDidEndEditing(field);
    if (field + 1 < FieldCount)
        beginEditing(static_cast<Field>(field + 1));
    return true;
}

void MenuTableCell::textFieldDidEndEditing(Field field)
{
    const auto i = static_cast<size_t>(field);
    if (!m_editing[i])
        return;
    // Cleared before hiding, because hiding a focused field makes it lose the focus and
    // eventFilter calls this method again. The second call stops at the test above.
    m_editing[i] = false;
    QLineEdit* edit = fields[i];
    edit->hide();
    const QString text = edit->text();
    // An empty text leaves both the stored value and the button's title as they were.
    if (!text.isEmpty()) {
        const FieldInfo& f = info(field);
        const QString stored = storedForm(field, text);
        AppPlatform::current().defaults().setObject(f.defaultsKey, stored);
        valueButtons[i]->setTitle(QString("%1 %2").arg(stored, f.unit));
    }
    valueButtons[i]->show();
}

bool MenuTableCell::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        for (int i = 0; i < FieldCount; ++i)
            if (watched == fields[static_cast<size_t>(i)])
                textFieldDidEndEditing(static_cast<Field>(i));
    // The event is passed on, so the line edit still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

} // namespace app
