// The boat profile cell of the home menu: the boat's name, a VHF entry, its size, fuel use and
// speed, each shown on a button that turns into a text field while edited, and the boat's
// photo. The values live in user defaults; the photo is picked by the cell's delegate.
#pragma once
#include "controls/Control.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

namespace app {

class MenuTableCell;

using BoatImageCompletion = std::function<void(const QImage& image)>;

class BoatCellDelegate {
public:
    virtual ~BoatCellDelegate() = default;
    // Choose a new photo and call the completion with it.
    virtual void boatTableCellAddImageClicked(MenuTableCell* cell, BoatImageCompletion completion) = 0;
    // Show the photo full screen; the completion gets another photo picked there.
    virtual void boatTableCellShowFullscreenImage(MenuTableCell* cell, const QImage& image,
                                                  BoatImageCompletion completion) = 0;
};

class MenuTableCell : public QWidget {
    Q_OBJECT
public:
    explicit MenuTableCell(QWidget* parent = nullptr);

    enum Field { Name, Vhf, Size, Fuel, Speed, FieldCount };
    struct FieldInfo {
        const char* captionKey;     // null: the name has no caption of its own
        const char* placeholderKey; // null: the name's placeholder is its own
        const char* defaultsKey;
        const char* format;         // null: stored as typed
        const char* unit;
        const char* emptyTitleKey;
    };
    static const FieldInfo& info(Field field);
    // What a typed text is stored as: the text itself for the name and the VHF, the printf
    // form of its leading number (0 without one) for the others.
    static QString storedForm(Field field, const QString& text);
    // The leading decimal number of a text as a single-precision float; 0 when there is none.
    static float leadingFloat(const QString& text);

    BoatCellDelegate* cellDelegate = nullptr; // not owned

    QWidget* imageContainer = nullptr;
    QLabel* boatImageView = nullptr;
    controls::Button* addImageButton = nullptr;
    std::array<controls::Button*, FieldCount> valueButtons{};
    std::array<QLineEdit*, FieldCount> fields{};
    std::array<QLabel*, FieldCount> captions{}; // no caption for the name

    QImage boatImage() const { return m_image; }
    // Whether the image button opens the photo full screen (a photo is there) rather than
    // asking for one.
    bool imageButtonShowsFullscreen() const { return m_showsFullscreen; }

    void setDefaultValues();
    void updateBoatImage();
    void addImageClicked();
    void showFullscreenImage();
    // Shows the photo on the main queue's next turn, then writes it as the boat picture; the
    // picture's path is stored only once the write has succeeded.
    void handleChosenImage(const QImage& image);
    static QString pathToFile();

    void fieldButtonClicked(Field field);
    bool textFieldShouldReturn(Field field);
    // Hides the field and stores its value (once per editing).
    void textFieldDidEndEditing(Field field);
    bool isEditing(Field field) const { return m_editing[static_cast<size_t>(field)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showImage(const QImage& image);
    BoatImageCompletion completion();
    void beginEditing(Field field);

    QImage m_image;
    bool m_showsFullscreen = false;
    std::array<bool, FieldCount> m_editing{};
};

} // namespace app
