/*
 * Measures wrapped text with Qt's font metrics unless other measures are installed, and makes
 * fonts by pixel size.
 */
#include "ui/TextMetrics.h"

#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>

namespace app::ui {

namespace {
std::shared_ptr<const TextMetrics>& installed()
{
    static std::shared_ptr<const TextMetrics> metrics;
    return metrics;
}
} // namespace

QSizeF TextMetrics::boundingSize(const QString& text, const QFont& font, const QSizeF& constraint) const
{
    const QFontMetricsF metrics(font);
    // A negative constraint counts as zero room.
    const QRectF box(0, 0, std::max(0.0, constraint.width()), std::max(0.0, constraint.height()));
    const QRectF used = metrics.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    // Qt may report more than the box, for instance for a word wider than it, so the result is cut
    // to the constraint.
    return QSizeF(std::min(used.width(), box.width()), std::min(used.height(), box.height()));
}

const TextMetrics& TextMetrics::current()
{
    static const TextMetrics fontMetrics;
    const auto& metrics = installed();
    return metrics ? *metrics : fontMetrics;
}

std::shared_ptr<const TextMetrics> TextMetrics::setCurrent(std::shared_ptr<const TextMetrics> metrics)
{
    // After the swap the parameter holds the earlier measures; dropping them can end references
    // got from current().
    std::swap(installed(), metrics);
    return metrics;
}

QFont systemFontOfSize(double size)
{
    QFont font = QGuiApplication::font();
    // Rounds to the nearest pixel, 13.5 to 14, and stays at 1 or more because Qt refuses a pixel
    // size of zero.
    font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
    return font;
}

} // namespace app::ui
