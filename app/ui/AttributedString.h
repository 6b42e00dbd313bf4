// A text in runs, each with its own font and colour, shown by a label as rich text.
#pragma once
#include <QColor>
#include <QFont>
#include <QString>

#include <vector>

class QLabel;

namespace app::ui {

struct TextRun {
    QString text;
    QFont font;
    QColor color;
};

struct AttributedString {
    std::vector<TextRun> runs;
    Qt::Alignment alignment = Qt::AlignLeft;

    QString string() const;
    // The run that holds the character at `position`; none outside the text.
    const TextRun* runAt(int position) const;
    QString html() const;
    // The runs over [from, from + length) get the font (and the colour, when valid); the runs
    // are split where the range starts and ends.
    void setAttributes(int from, int length, const QFont& font, const QColor& color = QColor());
};

void setAttributedText(QLabel* label, const AttributedString& text);

} // namespace app::ui
