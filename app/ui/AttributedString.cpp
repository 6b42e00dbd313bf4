// Texts in runs.
#include "ui/AttributedString.h"

#include <QLabel>

#include <algorithm>

namespace app::ui {

QString AttributedString::string() const
{
    QString text;
    for (const TextRun& run : runs)
        text += run.text;
    return text;
}

// Runs cover half-open ranges: with "ab" and "cd", position 2 belongs to the second run. Empty
// runs are passed over. The pointer refers into `runs` and is good only until that vector changes.
const TextRun* AttributedString::runAt(int position) const
{
    int start = 0;
    for (const TextRun& run : runs) {
        if (position >= start && position < start + run.text.size())
            return &run;
        start += static_cast<int>(run.text.size());
    }
    return nullptr;
}

// Builds a new list in which each run gives up to three parts. For "hello" with from 1 and length
// 3, a is 1 and b is 4, giving "h", "ell" and "o". A run outside the range has a equal to b and is
// kept whole; empty runs disappear.
void AttributedString::setAttributes(int from, int length, const QFont& font, const QColor& color)
{
    std::vector<TextRun> split;
    int start = 0;
    const int end = from + length;
    for (const TextRun& run : runs) {
        const int runEnd = start + static_cast<int>(run.text.size());
        // The run's parts before, inside and after the range.
        const int a = std::clamp(from, start, runEnd), b = std::clamp(end, start, runEnd);
        if (a > start)
            split.push_back({run.text.mid(0, a - start), run.font, run.color});
        if (b > a)
            split.push_back({run.text.mid(a - start, b - a), font, color.isValid() ? color : run.color});
        if (runEnd > b)
            split.push_back({run.text.mid(b - start), run.font, run.color});
        start = runEnd;
    }
    runs = std::move(split);
}

QString AttributedString::html() const
{
    // Right wins over centre when both flags are set; anything else is shown as left.
    const char* align = alignment & Qt::AlignRight ? "right" : alignment & Qt::AlignHCenter ? "center" : "left";
    QString html = QString("<div align=\"%1\" style=\"white-space:pre\">").arg(align);
    // The escaped text is filled in last, so a "%1" typed in it is not taken for a placeholder,
    // and markup characters show as themselves.
    for (const TextRun& run : runs)
        html += QString("<span style=\"font-family:'%1'; font-size:%2px; font-weight:%3; color:rgba(%4,%5,%6,%7)\">%8</span>")
                    .arg(run.font.family())
                    .arg(run.font.pixelSize() > 0 ? run.font.pixelSize() : run.font.pointSizeF())
                    .arg(static_cast<int>(run.font.weight()))
                    .arg(run.color.red())
                    .arg(run.color.green())
                    .arg(run.color.blue())
                    .arg(run.color.alphaF())
                    .arg(run.text.toHtmlEscaped());
    return html + "</div>";
}

void setAttributedText(QLabel* label, const AttributedString& text)
{
    if (!label)
        return;
    label->setTextFormat(Qt::RichText);
    label->setText(text.html());
    // What the label reads as plain text (dumps, accessibility).
    label->setProperty("plainText", text.string());
}

} // namespace app::ui
