// Records of the directory's JSON answers built from arbitrary JSON: the whole value and each
// of its members is handed to every record, and every getter is read back.
#include "AppPlatform.h"
#include "search/AddressRecords.h"
#include "search/CompanyRecords.h"
#include "search/JsonExtract.h"
#include "search/LinkRecords.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

template <typename T>
void build(const Json::Value& info)
{
    const auto record = app::BaseValueObject::initWithInfo<T>(info);
    record->objectAsDictionary();
    record->getLocation();
    record->getMainAddressOneline();
}

void buildAll(const Json::Value& info)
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
    const auto person = app::BaseValueObject::initWithInfo<app::PersonAddress>(info);
    person->getFullAddress();
    person->getTwoLineAddress();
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
    static QCoreApplication application(*argc, *argv);
    static QTemporaryDir home;
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    static app::AppPlatform platform(options);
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
    buildAll(root);
    if (root.isObject() || root.isArray())
        for (const Json::Value& member : root)
            buildAll(member);
    return 0;
}
