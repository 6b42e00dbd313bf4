// The small callout over a selected AIS ship: its name, its type (and where it is bound) in a
// bubble whose arrow points down at the ship's icon, and a button that asks for the details.
#pragma once
#include "controls/Callout.h"
#include "controls/Control.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace app {

class AISMapDialogView;

// A label of the ship views: the face given, in the application's dark colour.
QLabel* makeAISLabel(QWidget* parent, const char* name, const QFont& font);

class AISMapDialogViewDelegate {
public:
    virtual ~AISMapDialogViewDelegate() = default;
    virtual void AISMapDialogViewDidPressExpandDetails(AISMapDialogView* view) = 0;
};

class AISMapDialogView : public QWidget {
    Q_OBJECT
public:
    // The space kept beside the widest line for the button.
    static constexpr double kButtonSpace = 38;

    explicit AISMapDialogView(const QRect& frame = {}, QWidget* parent = nullptr);

    // Not owned; the delegate clears itself (or the view goes) first.
    AISMapDialogViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(AISMapDialogViewDelegate* delegate) { m_delegate = delegate; }

    std::optional<QString> name() const { return m_name; }
    std::optional<QString> type() const { return m_type; }
    std::optional<QString> destination() const { return m_destination; }
    void setName(const std::optional<QString>& name);
    // The second line: "type >> destination" when both are there, else the type alone; a
    // destination without a type shows nothing yet.
    void setType(const std::optional<QString>& type);
    void setDestination(const std::optional<QString>& destination);
    // The third line: how old the ship's report is, and whether AIS updates fail (`warning`,
    // drawn in red). Empty: no third line.
    void setStatus(const QString& text, bool warning);
    QString status() const { return m_status; }
    bool statusIsWarning() const { return m_statusWarning; }

    // Fits the labels and grows the view around them (not below its present width).
    void sizeToFit();
    virtual void layoutSubviews();
    void didPressButton();

    controls::TVUICalloutBackgroundView* backgroundView() const { return m_backgroundView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* subLabel() const { return m_subLabel; }
    QLabel* statusLabel() const { return m_statusLabel; }
    controls::Button* button() const { return m_button; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateSubLabel();

    AISMapDialogViewDelegate* m_delegate = nullptr;
    std::optional<QString> m_name, m_type, m_destination;
    QString m_status;
    bool m_statusWarning = false;
    controls::TVUICalloutBackgroundView* m_backgroundView;
    QLabel* m_nameLabel;
    QLabel* m_subLabel;
    QLabel* m_statusLabel;
    controls::Button* m_button;
};

} // namespace app
