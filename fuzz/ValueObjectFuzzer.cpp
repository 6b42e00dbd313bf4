// Records of the directory's JSON answers built from arbitrary JSON: the whole value and each
// of its members is handed to every record, and every getter is read back.
#include "AppFuzzPlatform.h"
#include "search/AddressRecords.h"
#include "search/CompanyRecords.h"
#include "search/GeoCoderManager.h"
#include "search/JsonExtract.h"
#include "search/LinkRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "search/SearchResults.h"
#include "foundation/AppModel.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Reads back what the geocoder hands over.
struct GeoListener : app::GeoCoderManagerDelegate {
    void receivedGeoCode(std::shared_ptr<app::ReverseGeocodeLocation> location, int) override
    {
        if (location)
            location->getOnelineAddress();
    }
};
const auto g_listener = std::make_shared<GeoListener>();

template <typename T>
void build(const Json::Value& info)
{
    const auto record = app::BaseValueObject::initWithInfo<T>(info);
    record->objectAsDictionary();
    record->getLocation();
    record->getMainAddressOneline();
}

void buildAll(const Json::Value& info, std::shared_ptr<app::FullMapApiSearchResultsVO>& previous)
{
    build<app::BaseAddress>(info);
    build<app::PersonAddress>(info);
    build<app::BaseLocation>(info);
    build<app::MapBoundingRect>(info);
    build<app::BasePhoneNumbers>(info);
    build<app::BaseLink>(info);
    build<app::BaseRating>(info);
    build<app::SystemMessageVO>(info);
    build<app::SystemMessageLinksVO>(info);
    build<app::BaseProduct>(info);
    build<app::MobileVideoProduct>(info);
    build<app::ZelProduct>(info);
    build<app::ZelEntry>(info);
    build<app::ProductAdVO>(info);
    build<app::OfferAdVO>(info);
    build<app::SearchWordCategoryAdVO>(info);
    build<app::CompanyLocation>(info);
    app::ZelProduct::initWithZelInfo(info);
    auto company = app::BaseValueObject::initWithInfo<app::FullCompany>(info);
    company->getDescriptionForSharing();
    company->getEmailDescription();
    company->getTwoLineAddress();
    company->getDistance();
    company->getRouteCoordinates();
    company->getFacebookHref();
    company->getHomepageLabel();
    company->getDescription();
    company->getOpeningHours();
    company->getImages();
    company->getPictureList();
    company->getDeepLinks();
    company->getOrganizationIconImageUrl();
    company->getOrganizationIconLink();
    company->getOrganizationText();
    const auto personAddress = app::BaseValueObject::initWithInfo<app::PersonAddress>(info);
    personAddress->getFullAddress();
    personAddress->getTwoLineAddress();
    build<app::PersonPresentation>(info);
    build<app::BaseEAlias>(info);
    auto person = app::BaseValueObject::initWithInfo<app::BasePerson>(info);
    for (int index : {0, 1, -1}) {
        person->setAddressToUse(index);
        person->findFirstname();
        person->findLastname();
        person->getMainAddressTwoLines();
        person->getPostalName();
        person->getMainPhoneNumber();
        person->getDistance();
        person->getStringWithDistance();
        person->getDescriptionForSharing();
        person->getEmailDescription();
    }
    const auto place = app::BaseValueObject::initWithInfo<app::MapLocation>(info);
    place->getLocationForTwoRows();
    place->getDescriptionForSharing();
    place->getDistance();
    place->getStringWithDistance();
    // The place as one of the geocoder's, and the value as its whole answer.
    const auto geoPlace = app::BaseValueObject::initWithInfo<app::ReverseGeocodeLocation>(info);
    app::LocationInfoVO::initWithRevGeo(geoPlace, geoPlace->getLocation())->getDescriptionForSharing();
    app::GeoCoderManager::getInstance().setDelegate(g_listener);
    app::GeoCoderManager::getInstance().finishedReceivingJSONData(nullptr, &info);
    // The value as a map search answer (under each filter state), as lists of every form, and
    // merged into the previous answer (of this input: nothing outlives an input, or every input
    // would end with a leak check of the whole heap) as its next page.
    for (int filter : {110, 114}) {
        app::AppModel::getAppModel().filterState = filter;
        const auto answer = app::FullMapApiSearchResultsVO::initWithResults(info, filter == 114);
        answer->totalNumberOfYpWpGeo();
        if (answer->metadata)
            answer->metadata->getSearchPhrase();
        if (previous) {
            previous->appendResults(*answer);
            previous->appendExtendedGeoResults(*answer);
        }
        previous = answer;
    }
    for (int type : {0, 1, 3}) {
        app::CommonSearchResults::initWithResults<app::CompanySearchResults>(info, type)->copy();
        app::CommonSearchResults::initWithResults<app::PersonSearchResults>(info, type);
        app::CommonSearchResults::initWithResults<app::MapSearchResults>(info, type);
    }
    for (const char* key : {"k", "latitude", "coordinates", "phoneNumbers"}) {
        app::json::integerForKey(info, key);
        app::json::numberOrNilAllowString(info, key);
        app::json::stringOrEmptyString(info, key);
        const auto value = app::json::objectOrNil(info, key);
        app::json::readInteger(value);
        app::json::readReal(value);
        app::json::readFlag(value);
        app::json::readText(value, true);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Phone numbers are put in the local country's form: the records need a running platform.
    startAppFuzzPlatform(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = reinterpret_cast<const char*>(data);
    try {
        if (!reader->parse(text, text + size, &root, nullptr))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    std::shared_ptr<app::FullMapApiSearchResultsVO> previous;
    buildAll(root, previous);
    if (root.isObject() || root.isArray())
        for (const Json::Value& member : root)
            buildAll(member, previous);
    return 0;
}
