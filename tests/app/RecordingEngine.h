// A recording stand-in of the engine's entry points: composites are numbered like the
// engine's, every call is noted, and `render` first flushes the callback executor as the
// engine does, then runs the test's hook (the engine's own drawing).
#pragma once
#include "map/EngineEntryPoints.h"

#include "Orvex/ICallbackExecutor.h"

#include <QStringList>

#include <functional>
#include <set>

namespace apptest {

class RecordingEngine : public app::EngineEntryPoints {
public:
    RecordingEngine() { app::setEngine(this); }
    ~RecordingEngine() override { app::setEngine(nullptr); }

    bool initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor) override
    {
        this->configuration = configuration;
        this->executor = executor;
        calls << "initialize";
        return true;
    }
    int createComposite() override
    {
        composites.insert(nextId);
        calls << QString("create %1").arg(nextId);
        return nextId++;
    }
    bool destroyComposite(int id) override
    {
        calls << QString("destroy %1").arg(id);
        return composites.erase(id) != 0;
    }
    bool setCompositeWindow(int id, int x, int y, int width, int height) override
    {
        calls << QString("window %1 %2 %3 %4x%5").arg(id).arg(x).arg(y).arg(width).arg(height);
        return composites.count(id) != 0;
    }
    bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess) override
    {
        const QString stop = stopAtFirstSuccess ? " (stop at first success)" : "";
        calls << QString("execute %1 %2%3").arg(id).arg(QString::fromStdString(query).simplified(), stop);
        if (composites.count(id) == 0 && id != -1)
            return false; // the answer stays untouched, like the engine's
        if (onExecute)
            return onExecute(query, answer);
        answer = "[]";
        return true;
    }
    bool render(int id) override
    {
        calls << QString("render %1").arg(id);
        if (executor)
            executor->flushCallbacks();
        if (onRender)
            onRender(id);
        return composites.count(id) != 0;
    }
    // Noted apart from `calls`: only views showing read-back frames ask.
    bool setFrameKept(int id, bool kept) override
    {
        frameKept << QString("%1 %2").arg(id).arg(kept ? "kept" : "lost");
        return composites.count(id) != 0;
    }
    int getFrameChange(int id, std::vector<int>& rects) override
    {
        rects = changedRects;
        return composites.count(id) != 0 ? frameChange : -1;
    }

    void inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value) override
    {
        QStringList numbers;
        for (const float number : {x, y, x2, y2, value})
            numbers << QString::number(number, 'g', 6);
        calls << QString("input %1 %2 %3").arg(id).arg(static_cast<int>(type)).arg(numbers.join(' '));
    }

    std::string configuration;
    Orvex::ICallbackExecutor* executor = nullptr;
    QStringList calls;
    std::set<int> composites;
    int nextId = 0;
    std::function<void(int)> onRender;
    QStringList frameKept;
    // What the last frame changed, as the engine answers it: 2 everything, 1 `changedRects`, 0 nothing.
    int frameChange = 2;
    std::vector<int> changedRects;
    // Answers queries in place of the empty list (false: the engine refused).
    std::function<bool(const std::string& query, std::string& answer)> onExecute;
};

} // namespace apptest
