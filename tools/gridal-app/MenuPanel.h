// What the directives that open menu pages share: the tablet's menu panel and quoted texts.
#pragma once
#include "ui/ViewController.h"

#include <QString>

#include <algorithm>

namespace tools {

// The tablet's menu panel: the left 320 points of the screen, the map in view beside it.
class MenuPanelPresentation : public app::ui::PresentationController {
public:
    static constexpr int kWidth = 320;
    QRect frameOfPresentedViewInContainerView(const QSize& container) const override
    {
        return QRect(0, 0, std::min(kWidth, container.width()), container.height());
    }
};

// A text in double quotes, its backslashes, quotes and line breaks escaped.
inline QString quotedText(const QString& text)
{
    QString escaped = text;
    escaped.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + escaped + '"';
}

} // namespace tools
