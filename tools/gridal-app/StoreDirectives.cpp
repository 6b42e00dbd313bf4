// The "store" directive of gridal-app:
//   store new route|log|region          a record with its default name (and route index)
//   store point route|log ID LAT LON [INDEX]   a point appended, or inserted at INDEX (from 0)
//   store unpoint route|log ID INDEX    the point at INDEX taken out
//   store delete route|log|region ID
//   store list                          every record with its fields and points
// Each change is saved at once, as the application does.
#include "AppScript.h"

#include "store/CoreDataManager.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tools {

namespace {

// The two lists run in parallel: recordOf takes a kind's position here as the index into
// kEntities, so "log" at 1 gives "LogVO". A new kind must go at the same place in both.
const QStringList kKinds{"route", "log", "region"};
const char* const kEntities[] = {"RouteVO", "LogVO", "OfflineMapVO"};

// Borrows JSON's escaping by writing a list of one text and cutting off its brackets: ["Bay"]
// becomes "Bay" with its quotes. Quotes and line breaks in a name come out escaped, so a record
// stays on one line.
QString quotedText(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// An invalid variant, meaning no value, prints as "none", which keeps it apart from a real 0.
QString optionalNumber(const QVariant& value)
{
    return value.isValid() ? QString::number(value.toDouble(), 'g', 10) : QString("none");
}

// The count comes first, then latitude,longitude pairs with five decimals: one point at 59.5 and
// 10.25 gives "points=1 59.50000,10.25000", and an empty list gives "points=0" with no space after
// it. A missing coordinate prints as 0.
QString pointsText(const app::NavigationPoints& points)
{
    QStringList texts;
    for (const auto& point : points)
        texts << QString("%1,%2").arg(point->latitude().value_or(0), 0, 'f', 5).arg(point->longitude().value_or(0), 0, 'f', 5);
    return QString("points=%1%2").arg(points.size()).arg(texts.isEmpty() ? "" : " " + texts.join(' '));
}

// The casts find the record's real type; a null pointer or another type falls through to the last
// line. The name goes in through the arg call that takes several texts at once, so a "%3" inside a
// name is not taken for a placeholder.
QString describe(const std::shared_ptr<platform::store::Object>& record)
{
    if (auto route = std::dynamic_pointer_cast<app::RouteVO>(record))
        return QString("route id=%1 name=%2 index=%3 %4")
            .arg(route->id())
            .arg(quotedText(route->routeName()), optionalNumber(route->value("index")), pointsText(route->navPoints()));
    if (auto log = std::dynamic_pointer_cast<app::LogVO>(record))
        return QString("log id=%1 name=%2 %3").arg(log->id()).arg(quotedText(log->logName()), pointsText(log->logPoints()));
    if (auto region = std::dynamic_pointer_cast<app::OfflineMapVO>(record))
        return QString("region id=%1 name=%2 mapId=%3 box=%4,%5,%6,%7")
            .arg(region->id())
            .arg(quotedText(region->name()), optionalNumber(region->value("mapId")),
                 optionalNumber(region->value("minLatitude")), optionalNumber(region->value("minLongitude")),
                 optionalNumber(region->value("maxLatitude")), optionalNumber(region->value("maxLongitude")));
    return "record";
}

// The kind must be one of kKinds, since indexOf gives -1 for others and the array would be read
// outside its bounds. Ids are compared as texts: "007" passes isWhole but does not match the
// record 7. The result is null when nothing matches.
std::shared_ptr<platform::store::Object> recordOf(const QString& kind, const QString& id)
{
    const int index = static_cast<int>(kKinds.indexOf(kind));
    const auto all = app::CoreDataManager::getInstance().getAllRecordsOfEntity(kEntities[index]);
    if (all)
        for (const auto& record : *all)
            if (QString::number(record->id()) == id)
                return record;
    return nullptr;
}

// The upper limit keeps the number within an int, so the later toInt calls on accepted words
// cannot overflow.
bool isWhole(const QString& text)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok && value >= 0 && value < 1000000000;
}

// Both ends are included: with a limit of 90, "90" and "-90" pass and "90.5" does not.
bool isCoordinate(const QString& text, double limit)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value >= -limit && value <= limit;
}

// Each branch tests the word count before it reads further words, and the action relies on that.
// "point route 3 59.5 10.25 0" has six words, the last being the index; without it there are five.
bool check(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.isEmpty())
        return false;
    const QString& verb = w[0];
    if (verb == "list")
        return w.size() == 1;
    if (verb == "new")
        return w.size() == 2 && kKinds.contains(w[1]);
    if (verb == "delete")
        return w.size() == 3 && kKinds.contains(w[1]) && isWhole(w[2]);
    if (verb == "point")
        return (w.size() == 5 || w.size() == 6) && (w[1] == "route" || w[1] == "log") && isWhole(w[2]) &&
               isCoordinate(w[3], 90) && isCoordinate(w[4], 180) && (w.size() == 5 || isWhole(w[5]));
    if (verb == "unpoint")
        return w.size() == 4 && (w[1] == "route" || w[1] == "log") && isWhole(w[2]) && isWhole(w[3]);
    return false;
}

} // namespace

void addStoreDirectives(AppScript& script)
{
    script.addDirective("store", check, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        auto& manager = app::CoreDataManager::getInstance();
        const QString& verb = w[0];
        if (verb == "list") {
            for (const char* entity : kEntities) {
                // A new list for each entity, so one whose query returns nothing prints no lines.
                std::vector<std::shared_ptr<platform::store::Object>> records;
                if (QString(entity) == "RouteVO")
                    for (const auto& route : manager.getAllRouteRecords())
                        records.push_back(route);
                else if (const auto all = manager.getAllRecordsOfEntity(entity))
                    records = *all;
                for (const auto& record : records)
                    script.print("store " + describe(record));
            }
            return true;
        }
        if (verb == "new") {
            std::shared_ptr<platform::store::Object> record;
            // The last branch can stand for "region" because check lets only the three kinds
            // through.
            if (w[1] == "route")
                record = manager.newRoute();
            else if (w[1] == "log")
                record = manager.newLog();
            else
                record = manager.newOfflineMap();
            if (record)
                script.print("store new " + describe(record));
            return record != nullptr;
        }
        // "list" and "new" have returned by now. The remaining verbs all carry the kind in w[1]
        // and the id in w[2], so they share this lookup.
        const auto record = recordOf(w[1], w[2]);
        if (!record) {
            script.print("store no " + w[1] + " " + w[2]);
            return false;
        }
        if (verb == "delete")
            return manager.deleteObject(record);
        // For "point" and "unpoint" check accepts only a route or a log, so what is not a route
        // here is a log.
        const char* relation = w[1] == "route" ? "navPoints" : "logPoints";
        if (verb == "unpoint") {
            const auto& points = record->toMany(relation);
            const int at = w[3].toInt();
            // Indexes count from 0, so an index equal to the size is refused too: with three
            // points, 0 to 2 are valid.
            if (at >= static_cast<int>(points.size()))
                return false;
            // Copies the shared pointer before the point is unlinked. The copy keeps the point
            // alive for the removal from the store, when the relation no longer holds it.
            const auto point = points[static_cast<std::size_t>(at)];
            record->removeChild(relation, point);
            record->store()->remove(point);
            return manager.saveModel();
        }
        platform::LocationFix fix;
        fix.latitude = w[3].toDouble();
        fix.longitude = w[4].toDouble();
        std::shared_ptr<app::NavigationPointVO> point;
        if (auto route = std::dynamic_pointer_cast<app::RouteVO>(record))
            point = w.size() == 6 ? route->addLocation(fix, w[5].toInt()) : route->addLocation(fix);
        else if (auto log = std::dynamic_pointer_cast<app::LogVO>(record))
            point = log->addLocation(fix);
        // The model is saved only when a point was made; a null point gives false without a save.
        return point && manager.saveModel();
    });
}

} // namespace tools
