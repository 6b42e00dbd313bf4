// A map search answer of three 200-hit lists (companies, persons, places) read into result
// lists, then ten 20-company pages read and appended, against jsoncpp parsing the same bytes
// and copying the same members into plain structs and vectors. Prints the ratio.
#include "Ratio.h"

#include "foundation/AppModel.h"
#include "search/SearchResults.h"

#include <json/json.h>

#include <cstdio>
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

PlainList plainList(const Json::Value& list, const char* idKey, const char* nameKey)
{
    PlainList out;
    for (const Json::Value& hit : list["features"]) {
        PlainHit h;
        h.id = hit[idKey].asString();
        h.name = hit[nameKey].asString();
        const Json::Value& c = hit["geometry"]["coordinates"];
        if (c.isArray() && c.size() == 2) {
            h.longitude = c[0].asDouble();
            h.latitude = c[1].asDouble();
        }
        out.hits.push_back(std::move(h));
    }
    out.count = list["hits"].asInt();
    out.total = list["totalHits"].asInt();
    out.offset = list["offset"].asInt();
    out.pageSize = list["pageSize"].asInt();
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
        const Json::Value& search = root["search"];
        PlainList yp = plainList(search["yp"], "id", "companyName");
        PlainList wp = plainList(search["wp"], "recordId", "lastName");
        PlainList geo = plainList(search["geo"], "addressId", "name");
        for (const std::string& page : pages) {
            const PlainList next = plainList(parse(page)["search"]["yp"], "id", "companyName");
            yp.hits.insert(yp.hits.end(), next.hits.begin(), next.hits.end());
            yp.count += next.count;
            yp.offset = next.offset;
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
