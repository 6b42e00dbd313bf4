// Result lists read from the directory's answers, the map search answer with its display
// hints and metadata, and the merging of later pages.
#include "JsonText.h"
#include "SearchAnswers.h"
#include "foundation/AppModel.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "search/SearchResults.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using apptest::companyPage;
using apptest::parseJson;
using app::AppModel;
using app::CommonSearchResults;
using app::CompanySearchResults;
using app::FullMapApiSearchResultsVO;
using app::MapSearchResults;
using app::PersonSearchResults;

// Ids come out in list order, so comparing with an expected list checks the order of the hits as
// well as their content. Each hit is dereferenced directly, so the list must not hold a null
// pointer.
QStringList ids(const CommonSearchResults& list)
{
    QStringList out;
    for (const auto& hit : list.results)
        out << hit->getId();
    return out;
}

// Reading an answer both depends on the shared AppModel and can change it, so the model is reset
// before and after each test. Without this, a filter state left by one test would decide how the
// next one marks its companies.
class SearchResults : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        AppModel& model = AppModel::getAppModel();
        model.filterState = 0;
        model.searchResults.reset();
        model.mapSearchDisplayResults.reset();
    }
    static AppModel& model() { return AppModel::getAppModel(); }
};

// Each row feeds one JSON text to the list class named by its kind and checks presence, ids and
// the four counts. The type decides the form: companies and persons accept a lone feature in any
// letter case, while for places "Feature" means a single place and lower-case "feature" means a
// list under "features".
TEST_F(SearchResults, ListsInsideAnAnswerReadTheirHitsAndCounts)
{
    enum Kind { Company, Person, Place };
    struct Case {
        const char* what;
        Kind kind;
        std::string json;
        // The expected hasResults(), which is not the same as having hits: an empty "features"
        // array counts as present with no ids, while a company of another type is not present at
        // all.
        bool present;
        QStringList ids;
        // Rows fill these by position, so the order matters. startIndex is read from the JSON key
        // "offset": the company page starting at 40 gives 2, 100, 40, 2.
        int hits, totalHits, startIndex, pageSize;
    };
    // Counts are read leniently: the text "12" gives 12, null and the text "x" give 0, and 2.9 is
    // cut to 2. A single company or person ignores counts in the JSON and reports 1 for all four,
    // so "hits": 7 becomes 1. A single place reports 1, 1, 0, 0 even when it carries an offset of
    // 3 and a page size of 5.
    const std::vector<Case> cases{
        {"empty features", Company, R"({"features": [], "hits": 0, "totalHits": 5, "offset": 20, "pageSize": 20})",
         true, {}, 0, 5, 20, 20},
        {"company page", Company, companyPage(2, 40), true, {"c40", "c41"}, 2, 100, 40, 2},
        {"single company, any case", Company, R"({"type": "FeAture", "talvoId": "9", "hits": 7})", true, {"9"}, 1, 1, 1, 1},
        {"company of another type", Company, R"({"type": "Collection", "id": "9"})", false, {}, 1, 1, 1, 1},
        {"persons", Person,
         R"({"features": [{"type": "Feature", "recordId": "p1"}, {"type": "Feature", "recordId": "p2"}],
             "hits": 2, "totalHits": 30, "offset": 0, "pageSize": 20})",
         true, {"p1", "p2"}, 2, 30, 0, 20},
        {"single person, upper case", Person, R"({"type": "FEATURE", "recordId": "p7"})", true, {"p7"}, 1, 1, 1, 1},
        {"places read from features when lower case", Place,
         R"({"type": "feature", "features": [{"addressId": "a1"}, {"addressId": "a2"}],
             "hits": 2, "totalHits": 9, "offset": 4, "pageSize": 2})",
         true, {"a1", "a2"}, 2, 9, 4, 2},
        {"single place", Place, R"({"type": "Feature", "addressId": "a9", "offset": 3, "pageSize": 5})", true,
         {"a9"}, 1, 1, 0, 0},
        {"places without a type", Place, R"({"features": [{"addressId": "a1"}], "hits": 1, "totalHits": 1})", false,
         {}, 1, 1, 0, 0},
        {"counts as texts and nulls", Company,
         R"({"features": [], "hits": "12", "totalHits": null, "offset": "x", "pageSize": 2.9})", true, {}, 12, 0, 0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json::Value json = parseJson(c.json);
        std::shared_ptr<CommonSearchResults> list;
        // The list class is a template argument fixed at compile time, so the kind known at run
        // time has to be mapped by hand. A new kind needs its own case, or list stays null and the
        // checks below dereference it.
        switch (c.kind) {
        case Company:
            list = CommonSearchResults::initWithResults<CompanySearchResults>(json, 3);
            break;
        case Person:
            list = CommonSearchResults::initWithResults<PersonSearchResults>(json, 3);
            break;
        case Place:
            list = CommonSearchResults::initWithResults<MapSearchResults>(json, 3);
            break;
        }
        EXPECT_EQ(list->hasResults(), c.present);
        EXPECT_EQ(ids(*list), c.ids);
        EXPECT_EQ(list->hits, c.hits);
        EXPECT_EQ(list->totalHits, c.totalHits);
        EXPECT_EQ(list->startIndex, c.startIndex);
        EXPECT_EQ(list->pageSize, c.pageSize);
        // The second argument of initWithResults is kept as the result type, and a datestamp is
        // set, even for answers that were rejected.
        EXPECT_EQ(list->resultType, 3);
        EXPECT_TRUE(list->datestamp.isValid());
    }
}

TEST_F(SearchResults, CompanyListsKeepTheirSearchTextsAndMarkWebshops)
{
    // The district code is a number here but is kept as text, "1234". The absent search category
    // must stay a null string, which isNull() tells apart from an empty one.
    const Json::Value json = parseJson(R"({"features": [{"type": "Feature", "id": "1"}], "districtCode": 1234,
                                           "searchType": "word"})");
    // The same JSON is read under two filter states. The web shop mark comes from the model at the
    // moment of reading, 114 setting it and 110 not, so the state must be set before the list is
    // read.
    model().filterState = 110;
    auto list = CommonSearchResults::initWithResults<CompanySearchResults>(json, 3);
    EXPECT_EQ(list->districtCode, "1234");
    EXPECT_EQ(list->searchType, "word");
    EXPECT_TRUE(list->searchCategory.isNull());
    // The list holds its hits by a base type. This cast is not checked at run time and relies on
    // company lists holding FullCompany objects.
    EXPECT_FALSE(std::static_pointer_cast<app::FullCompany>(list->results[0])->isWebShop);

    model().filterState = 114;
    list = CommonSearchResults::initWithResults<CompanySearchResults>(json, 3);
    EXPECT_TRUE(std::static_pointer_cast<app::FullCompany>(list->results[0])->isWebShop);

    // A copy is of the same class, with the same hits and texts.
    list->searchCategory = "boats";
    // copy() returns a base pointer, so the dynamic cast yields null if the copy lost its class.
    const auto copy = std::dynamic_pointer_cast<CompanySearchResults>(list->copy());
    ASSERT_TRUE(copy);
    // This compares pointers: the copy has its own list but shares the hit objects, so a change to
    // a hit shows through both.
    EXPECT_EQ(copy->results[0], list->results[0]);
    EXPECT_EQ(copy->districtCode, "1234");
    EXPECT_EQ(copy->searchCategory, "boats");
    EXPECT_EQ(copy->datestamp, list->datestamp);
    EXPECT_TRUE(std::dynamic_pointer_cast<MapSearchResults>(
        CommonSearchResults::initWithResults<MapSearchResults>(Json::Value(), 3)->copy()));
}

TEST_F(SearchResults, InformationPageAnswersReadTheirOwnForm)
{
    // The six products split up as follows: "mobile_video" and the list summary each go to a field
    // of their own, "homepage", the null name and the nameless object make up the remaining three,
    // and the plain text is skipped.
    const Json::Value single = parseJson(R"({"totalHits": 1, "totalCount": 1, "districtCode": "0301",
        "advert": {"talvoId": "555"},
        "products": [{"name": "mobile_video"},
                     {"name": "mobile_company_stru_list_summary", "talvoId": "other"},
                     {"name": "homepage"}, {"name": null}, "not a product", {"productid": "x"}]})");
    const auto page = CommonSearchResults::initWithResults<CompanySearchResults>(single, 1);
    EXPECT_EQ(page->resultType, 1);
    ASSERT_EQ(ids(*page), QStringList{"555"});
    EXPECT_EQ(page->totalHits, 1);
    EXPECT_EQ(page->districtCode, "0301");
    const auto company = std::static_pointer_cast<app::FullCompany>(page->results[0]);
    ASSERT_TRUE(company->mobileVideoProduct);
    EXPECT_EQ(company->mobileVideoProduct->name, "mobile_video");
    ASSERT_TRUE(company->zelProduct);
    // The product arrived with the id "other" but carries the advert's id, 555, after reading.
    EXPECT_EQ(company->zelProduct->talvoId, "555");
    ASSERT_TRUE(company->products);
    EXPECT_EQ(company->products->size(), 3u) << "the other names, a missing one included; no non-objects";

    // The same answer read as another type holds an empty list.
    const auto other = CommonSearchResults::initWithResults<CompanySearchResults>(single, 0);
    EXPECT_TRUE(other->hasResults());
    EXPECT_TRUE(other->results.empty());

    // With "adverts" in the plural the products are not attached to the first company. The missing
    // total reads as 0 although two companies were found.
    const auto several = CommonSearchResults::initWithResults<CompanySearchResults>(
        parseJson(R"({"adverts": [{"talvoId": "1"}, {"talvoId": "2"}], "products": [{"name": "mobile_video"}]})"), 1);
    EXPECT_EQ(ids(*several), QStringList({"1", "2"}));
    EXPECT_FALSE(std::static_pointer_cast<app::FullCompany>(several->results[0])->mobileVideoProduct);
    EXPECT_EQ(several->totalHits, 0);

    const auto persons = CommonSearchResults::initWithResults<PersonSearchResults>(
        parseJson(R"({"totalHits": 4, "totalCount": 2, "records": [{"id": "a"}, {"id": "b"}]})"), 0);
    EXPECT_EQ(persons->results.size(), 2u);
    EXPECT_EQ(persons->totalHits, 4);
    // In this form hits is read from "totalCount", so it can be lower than totalHits: 2 of 4 here.
    EXPECT_EQ(persons->hits, 2);

    const auto places = CommonSearchResults::initWithResults<MapSearchResults>(
        parseJson(R"({"search": {"geocodingResponse": {"totalHits": 3, "totalCount": 1,
                                                       "locations": [{"addressId": "g1"}]}}})"),
        0);
    EXPECT_EQ(ids(*places), QStringList{"g1"});
    EXPECT_EQ(places->totalHits, 3);
    // An empty geocodingResponse object still counts as an answer with no places, whereas a null
    // "search" counts as no answer.
    const auto noPlaces = CommonSearchResults::initWithResults<MapSearchResults>(
        parseJson(R"({"search": {"geocodingResponse": {}}})"), 0);
    EXPECT_TRUE(noPlaces->hasResults());
    EXPECT_FALSE(CommonSearchResults::initWithResults<MapSearchResults>(parseJson(R"({"search": null})"), 0)
                     ->hasResults());
}

TEST_F(SearchResults, MetadataAndDisplayHints)
{
    struct Phrase {
        QString word, place, phrase;
    };
    // Only the first letter of the place is raised, so "bergen sentrum" becomes "Bergen sentrum",
    // and this must work beyond ASCII, as with "ålesund". The space is added only when both parts
    // have text.
    for (const auto& c : std::vector<Phrase>{{"pizza", "oslo", "pizza Oslo"},
                                             {"", "bergen sentrum", "Bergen sentrum"},
                                             {"pizza", "", "pizza"},
                                             {"", "", ""},
                                             {"x", "ålesund", "x Ålesund"}}) {
        app::SearchMetaDataVO metadata;
        metadata.searchWord = c.word;
        metadata.geoSearchWord = c.place;
        EXPECT_EQ(metadata.getSearchPhrase(), c.phrase);
    }

    // Null texts read as empty and null counts as 0, while a count given as the text "3" is still
    // read as 3.
    const auto metadata = app::SearchMetaDataVO::fromInfo(parseJson(
        R"({"searchWord": "pizza", "geoSearchWord": null, "numberOfYellowHits": 12, "numberOfWhiteHits": "3",
            "numberOfGeoHits": null, "numberOfWebShops": 1, "preferredIndex": "yp"})"));
    EXPECT_EQ(metadata.searchWord, "pizza");
    EXPECT_EQ(metadata.geoSearchWord, "");
    EXPECT_EQ(metadata.preferredIndex, "yp");
    EXPECT_EQ(metadata.yellowHits, 12);
    EXPECT_EQ(metadata.whiteHits, 3);
    EXPECT_EQ(metadata.mapHits, 0);
    EXPECT_EQ(metadata.webshopHits, 1);

    // The center array is ordered longitude first, then latitude.
    const auto display = app::MapResultDisplayVO::fromInfo(parseJson(R"({"index": "geo", "zoom": 11,
                                                                         "center": [18.0686, 59.3293]})"));
    EXPECT_EQ(display->index, "geo");
    EXPECT_EQ(display->onMove, std::nullopt) << "read always: a missing key is absent";
    EXPECT_EQ(display->zoom, 11);
    ASSERT_TRUE(display->center);
    EXPECT_EQ(display->center->longitude, 18.0686);
    EXPECT_EQ(display->center->latitude, 59.3293);
    // A center is taken only from an array of exactly two numbers. A text in place of a number,
    // one or three entries, or an object each leave it unset rather than half filled.
    for (const char* center : {R"(["18", 59])", "[18]", "[1, 2, 3]", R"({"lon": 1})"})
        EXPECT_FALSE(app::MapResultDisplayVO::fromInfo(parseJson(std::string(R"({"center": )") + center + "}"))->center)
            << center;
    // A null JSON value still gives an object with defaults, so the result can be dereferenced.
    const auto defaults = app::MapResultDisplayVO::fromInfo(Json::Value());
    EXPECT_EQ(defaults->index, "");
    EXPECT_EQ(defaults->zoom, 0);
}

TEST_F(SearchResults, AnAnswerReadsItsListsAndMovesTheModel)
{
    // Without "search" there are no company or place lists, and an empty person list.
    model().filterState = 111;
    // The third argument is left at its default, which lets the reading update the model.
    auto answer = FullMapApiSearchResultsVO::initWithResults(parseJson(R"({"totalHits": 5, "totalCount": 2})"), false);
    EXPECT_FALSE(answer->ypResults);
    EXPECT_FALSE(answer->geoResults);
    ASSERT_TRUE(answer->wpResults);
    EXPECT_TRUE(answer->wpResults->results.empty());
    EXPECT_EQ(answer->wpResults->totalHits, 0);
    EXPECT_EQ(answer->totalHits, 5);
    EXPECT_EQ(answer->hits, 2);
    EXPECT_FALSE(answer->metadata);
    EXPECT_EQ(model().filterState, 111);
    // A pointer comparison: the model shares the hints object with the answer instead of holding a
    // copy. It would also hold if both were null.
    EXPECT_EQ(model().mapSearchDisplayResults, answer->mapDisplayResults);

    // A web shop answer: the filter state is set before its companies are read.
    const std::string shop = R"({"displ": {"index": "ws", "zoom": 7, "center": [10.5, 59.5]},
        "search": {"yp": )" + companyPage(2, 0) +
                             R"(, "geo": {"type": "Feature", "addressId": "g"}},
        "apiMetaData": {"numberOfWhiteHits": 7, "numberOfGeoHits": 3, "numberOfYellowHits": 2}})";
    answer = FullMapApiSearchResultsVO::initWithResults(parseJson(shop), false);
    EXPECT_EQ(model().filterState, 114);
    for (const auto& company : answer->ypResults->results)
        EXPECT_TRUE(std::static_pointer_cast<app::FullCompany>(company)->isWebShop);
    // Zoom and center stand once in "displ" and are passed on to both the company and the place
    // list.
    EXPECT_EQ(answer->ypResults->zoomLevel, 7);
    EXPECT_EQ(answer->geoResults->zoomLevel, 7);
    ASSERT_TRUE(answer->geoResults->centerPoint);
    EXPECT_EQ(answer->geoResults->centerPoint->latitude, 59.5);
    EXPECT_EQ(answer->wpResults->totalHits, 7) << "the person count comes from the metadata";
    // The three terms equal the yellow, white and geo counts in the metadata, 12 together.
    EXPECT_EQ(answer->totalNumberOfYpWpGeo(), 2 + 7 + 3);
    EXPECT_FALSE(answer->webshopResults) << "never filled by reading";

    // Company-only searches drop the other counts; without the update the model stays.
    model().filterState = 112;
    // The previous reading left its hints in the model, so they are cleared first. Otherwise the
    // null check below could not show that this call stored nothing.
    model().mapSearchDisplayResults.reset();
    answer = FullMapApiSearchResultsVO::initWithResults(parseJson(shop), true, false);
    EXPECT_EQ(model().filterState, 112);
    EXPECT_FALSE(model().mapSearchDisplayResults);
    EXPECT_EQ(answer->metadata->whiteHits, 0);
    EXPECT_EQ(answer->metadata->mapHits, 0);
    EXPECT_EQ(answer->metadata->yellowHits, 2);
    // The answer's index is still "ws", but the model stayed at 112 during the reading, and the
    // mark follows the model rather than the index.
    EXPECT_FALSE(std::static_pointer_cast<app::FullCompany>(answer->ypResults->results[0])->isWebShop);

    // An index of none of the four words leaves the filter state but stores the hints.
    answer = FullMapApiSearchResultsVO::initWithResults(parseJson(R"({"displ": {"index": "xx"}})"), false);
    EXPECT_EQ(model().filterState, 112);
    EXPECT_EQ(model().mapSearchDisplayResults, answer->mapDisplayResults);
}

TEST_F(SearchResults, LaterPagesAreMergedIntoTheListsShown)
{
    // Builds an answer with 20 companies numbered from first. The persons text is spliced in after
    // the company list as raw JSON, so it must begin with a comma. The last argument keeps the
    // reading from touching the filter state that each case sets.
    const auto page = [](int first, const std::string& persons = "") {
        return FullMapApiSearchResultsVO::initWithResults(
            parseJson(R"({"search": {"yp": )" + companyPage(20, first) + persons + "}}"), false, false);
    };
    struct Case {
        const char* what;
        int filterState;
        int companies, webshops;
    };
    // The filter state at the time of appending picks the list that receives the new companies:
    // 110 extends the company list from 20 to 40, 111 leaves it at 20, and 114 sends the page to
    // the web shop list instead.
    for (const auto& c : std::vector<Case>{{"companies", 110, 40, 0}, {"persons", 111, 20, 0}, {"web shop", 114, 20, 20}}) {
        SCOPED_TRACE(c.what);
        model().filterState = c.filterState;
        auto shown = page(0);
        // A value set by hand, so that an overwrite by the appended page would show.
        shown->totalHits = 99;
        const auto next = page(20);
        shown->appendResults(*next);
        EXPECT_EQ(shown->ypResults->results.size(), static_cast<size_t>(c.companies));
        EXPECT_EQ(shown->ypResults->lastSearchWasAppend, c.companies == 40);
        // The web shop list is null until a page has been appended to it, and null counts as zero
        // here.
        EXPECT_EQ(shown->webshopResults ? shown->webshopResults->results.size() : 0u, static_cast<size_t>(c.webshops));
        EXPECT_EQ(shown->totalHits, 99) << "the answer's own counts stay";
        if (c.companies == 40) {
            // Hits are summed, 20 + 20, while the start index is that of the appended page.
            EXPECT_EQ(shown->ypResults->hits, 40);
            EXPECT_EQ(shown->ypResults->startIndex, 20);
            EXPECT_EQ(shown->ypResults->pageSize, 20);
            // Looks across the seam: the last company of the first page must be followed directly
            // by the first of the second.
            EXPECT_EQ(ids(*shown->ypResults).mid(19, 2), QStringList({"c19", "c20"}));
        }
        if (c.webshops) {
            // Equal pointers: the shown answer takes over the page's list object, so both answers
            // hold the same one. As nothing was merged, the append mark stays off.
            EXPECT_EQ(shown->webshopResults, next->ypResults) << "an empty list is replaced by the page";
            EXPECT_FALSE(shown->webshopResults->lastSearchWasAppend);
        }
    }

    // Persons are merged whatever the filter; an empty page changes nothing.
    model().filterState = 110;
    const std::string persons = R"(, "wp": {"features": [{"type": "Feature", "recordId": "p"}], "hits": 1})";
    auto shown = page(0, persons);
    const auto before = shown->ypResults->results;
    // Both pages carry the same person "p", and the list still grows to two: merging does not
    // remove duplicates.
    shown->appendResults(*page(20, persons));
    EXPECT_EQ(shown->wpResults->results.size(), 2u);
    EXPECT_EQ(shown->wpResults->hits, 2);
    // This answer has no company list at all, only an empty person list, so appending must cope
    // with a missing list.
    shown->appendResults(*FullMapApiSearchResultsVO::initWithResults(parseJson("{}"), false, false));
    EXPECT_EQ(shown->ypResults->results.size(), 40u);

    // The extended set takes another answer's lists and merges without the append mark.
    shown->addResultsAsExtendedGeoSearchResults(*page(0));
    shown->appendExtendedGeoResults(*page(20));
    EXPECT_EQ(shown->ypResultsExtended->results.size(), 40u);
    EXPECT_FALSE(shown->ypResultsExtended->lastSearchWasAppend);
    // The ordinary list still has the 40 companies from the earlier append, so the extended merge
    // works on a separate list.
    EXPECT_EQ(shown->ypResults->results.size(), 40u);
}

} // namespace
