// A map search answer of three 200-hit lists (companies, persons, places) read into result
// lists, then ten 20-company pages read and appended, against jsoncpp parsing the same bytes
// and copying the same members into plain structs and vectors with the readers' checks (each
// member read only as a type it may take: texts from any scalar, counts held to int and read
// from leading digits, coordinates from numbers or numeric texts). Prints the ratio.
#include "Ratio.h"

#include "foundation/AppModel.h"
#include "search/SearchResults.h"

#include <json/json.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string hits(const char* kind, int count, int first)
{
    std::string text;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        if (i != first)
            text += ',';
        if (std::string(kind) == "yp")
            text += R"({"type":"Feature","id":"c)" + n + R"(","companyName":"Marina )" + n +
                    R"(","geometry":{"type":"Point","coordinates":[18.06,59.33]}})";
        else if (std::string(kind) == "wp")
            text += R"({"type":"Feature","recordId":"p)" + n + R"(","firstName":"Ada","lastName":"Lund )" + n +
                    R"(","geometry":{"type":"Point","coordinates":[18.06,59.33]}})";
        else
            text += R"({"addressId":"a)" + n + R"(","name":"Kaia )" + n + R"(","locationType":"A"})";
    }
    return text;
}

std::string list(const char* kind, int count, int first)
{
    return std::string(R"({"type":"FeatureCollection","features":[)") + hits(kind, count, first) + R"(],"hits":)" +
           std::to_string(count) + R"(,"totalHits":1000,"offset":)" + std::to_string(first) + R"(,"pageSize":)" +
           std::to_string(count) + "}";
}

std::string answer(int count, int first, bool all)
{
    std::string search = R"("yp":)" + list("yp", count, first);
    if (all)
        search += R"(,"wp":)" + list("wp", count, first) + R"(,"geo":)" + list("geo", count, first);
    return R"({"displ":{"index":"yp","zoom":12,"center":[18.06,59.33]},"search":{)" + search +
           R"(},"apiMetaData":{"searchWord":"marina","numberOfYellowHits":1000},"totalHits":3000,"totalCount":600})";
}

Json::Value parse(const std::string& body)
{
    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(body.data(), body.data() + body.size(), &root, nullptr);
    return root;
}

struct PlainHit {
    std::string id, name;
    double longitude = 0, latitude = 0;
};
struct PlainList {
    std::vector<PlainHit> hits;
    int count = 0, total = 0, offset = 0, pageSize = 0;
};

const Json::Value* member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found && !found->isNull() ? found : nullptr;
}

// A text from a string or any other scalar; empty for anything else.
std::string textOf(const Json::Value* value)
{
    if (!value)
        return {};
    switch (value->type()) {
    case Json::stringValue: return value->asString();
    case Json::intValue: return std::to_string(value->asLargestInt());
    case Json::uintValue: return std::to_string(value->asLargestUInt());
    case Json::booleanValue: return value->asBool() ? "1" : "0";
    case Json::realValue: {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value->asDouble());
        return text;
    }
    default: return {};
    }
}

int saturated(double value)
{
    if (std::isnan(value))
        return 0;
    return value >= INT_MAX ? INT_MAX : value <= INT_MIN ? INT_MIN : static_cast<int>(value);
}

double numberOf(const Json::Value& value)
{
    return value.isBool() ? (value.asBool() ? 1 : 0) : value.asDouble();
}

// A count: a number held to int, or the leading whole number of a text.
int countOf(const Json::Value* value)
{
    if (!value)
        return 0;
    if (value->isNumeric())
        return saturated(numberOf(*value));
    if (!value->isString())
        return 0;
    const std::string text = value->asString();
    size_t i = text.find_first_not_of(" \t\r\n\f\v");
    if (i == std::string::npos)
        return 0;
    const size_t start = i;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i == digits ? 0 : saturated(std::strtod(text.substr(start, i - start).c_str(), nullptr));
}

// A coordinate from a number or the leading number of a text, finite, in single precision.
double coordinateOf(const Json::Value& value)
{
    double real = 0;
    if (value.isNumeric()) {
        real = numberOf(value);
    } else if (value.isString()) {
        const std::string text = value.asString();
        const char* start = text.c_str();
        while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
            ++start;
        const char* digits = start + (*start == '+' || *start == '-');
        if ((*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9')) {
            real = std::strtod(start, nullptr);
            if (!std::isfinite(real))
                real = 0;
        }
    }
    return static_cast<float>(real);
}

PlainList plainList(const Json::Value* list, const char* idKey, const char* nameKey)
{
    PlainList out;
    if (!list || !list->isObject())
        return out;
    const Json::Value* features = member(*list, "features");
    if (features && features->isArray()) {
        out.hits.reserve(features->size());
        for (const Json::Value& hit : *features) {
            PlainHit h;
            h.id = textOf(member(hit, idKey));
            h.name = textOf(member(hit, nameKey));
            const Json::Value* geometry = member(hit, "geometry");
            const Json::Value* c = geometry && geometry->isObject() ? member(*geometry, "coordinates") : nullptr;
            if (c && c->isArray() && c->size() >= 2) {
                h.longitude = coordinateOf((*c)[0]);
                h.latitude = coordinateOf((*c)[1]);
            }
            out.hits.push_back(std::move(h));
        }
    }
    out.count = countOf(member(*list, "hits"));
    out.total = countOf(member(*list, "totalHits"));
    out.offset = countOf(member(*list, "offset"));
    out.pageSize = countOf(member(*list, "pageSize"));
    return out;
}

} // namespace

int main()
{
    const std::string first = answer(200, 0, true);
    std::vector<std::string> pages;
    for (int page = 0; page < 10; ++page)
        pages.push_back(answer(20, 200 + page * 20, false));
    app::AppModel::getAppModel().filterState = app::kFilterCompanies;

    const auto ours = [&] {
        auto shown = app::FullMapApiSearchResultsVO::initWithResults(parse(first), false, false);
        for (const std::string& page : pages)
            shown->appendResults(*app::FullMapApiSearchResultsVO::initWithResults(parse(page), false, false));
        return shown;
    };
    const auto plain = [&] {
        const Json::Value root = parse(first);
        const Json::Value* found = member(root, "search");
        const Json::Value& search = found ? *found : Json::Value::nullSingleton();
        PlainList yp = plainList(member(search, "yp"), "id", "companyName");
        PlainList wp = plainList(member(search, "wp"), "recordId", "lastName");
        PlainList geo = plainList(member(search, "geo"), "addressId", "name");
        for (const std::string& page : pages) {
            const Json::Value next = parse(page);
            const Json::Value* lists = member(next, "search");
            PlainList more = plainList(lists ? member(*lists, "yp") : nullptr, "id", "companyName");
            yp.hits.insert(yp.hits.end(), more.hits.begin(), more.hits.end());
            yp.count += more.count;
            yp.offset = more.offset;
            yp.total = more.total;
            yp.pageSize = more.pageSize;
        }
        return yp.hits.size() + wp.hits.size() + geo.hits.size();
    };
    const auto check = ours();
    if (check->ypResults->results.size() != 400 || check->wpResults->results.size() != 200 ||
        check->geoResults->results.size() != 200 || plain() != 800) {
        std::fprintf(stderr, "bench_search: the sample did not give 400 + 200 + 200 hits\n");
        return 1;
    }
    benchratio::header("Map search answers");
    std::size_t kept = 0;
    benchratio::compare(
        "600-hit answer and ten 20-hit pages, hits per second", 800,
        [&] { kept += ours()->ypResults->results.size(); }, [&] { kept += plain(); });
    return kept > 0 ? 0 : 1;
}
