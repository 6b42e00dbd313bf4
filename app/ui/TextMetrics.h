// How much room a text takes: the one place screens measure wrapped text, so that tests can
// put fixed measures in and check what a screen does with them.
#pragma once
#include <QFont>
#include <QSizeF>
#include <QString>

#include <memory>

namespace app::ui {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    // The bounding size of `text` in `font`, wrapped at word boundaries within `constraint`'s
    // width and cut at its height (lines laid out from the top of the first line).
    virtual QSizeF boundingSize(const QString& text, const QFont& font, const QSizeF& constraint) const;

    static const TextMetrics& current();
    // Replaces the measures (null puts the font's own back); returns the earlier ones.
    static std::shared_ptr<const TextMetrics> setCurrent(std::shared_ptr<const TextMetrics> metrics);
};

// The system's text face at `size` points.
QFont systemFontOfSize(double size);

} // namespace app::ui
