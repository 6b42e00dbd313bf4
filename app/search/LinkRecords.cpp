// Link, rating and system message records.
#include "search/LinkRecords.h"

#include "search/JsonExtract.h"

namespace app {

namespace {

// Fills link, rating and system message records from decoded JSON and lists their plain fields as
// name and value pairs. Each parseInfo reads its own keys and leaves the record as it was when the
// value has the wrong shape. Texts are read by this helper, which also takes a number or boolean
// as its text, so an id sent as 12 reads like "12". The ownFields methods name a text only when it
// is present.
std::optional<QString> text(const Json::Value& info, const char* key)
{
    return json::readText(json::find(info, key), true);
}

// A named link of a message's list, or none.
std::shared_ptr<SystemMessageLinksVO> namedLink(const Json::Value& item)
{
    // An item that is not a dictionary leaves linkName unset, so it is dropped here like an item
    // without a name.
    auto link = BaseValueObject::initWithInfo<SystemMessageLinksVO>(item);
    return link->linkName && !link->linkName->isEmpty() ? link : nullptr;
}

void putIfPresent(QVariantMap& fields, const char* name, const std::optional<QString>& value)
{
    if (value)
        fields.insert(name, *value);
}

} // namespace

void BaseLink::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // An absent key leaves the field as it stands instead of clearing it.
    if (auto value = text(info, "type"))
        type = value;
    if (auto value = text(info, "href"))
        href = value;
    if (auto value = text(info, "label"))
        label = value;
    // Elements that are not dictionaries, and images without an "href", are skipped, so the list
    // can be shorter than "images".
    if (const auto images = json::arrayOrNil(info, "images")) {
        QStringList addresses;
        json::eachObjectOfClass(*images, [](const Json::Value& v) { return v.isObject(); },
                                [&](const Json::Value& image) {
                                    if (auto address = text(image, "href"))
                                        addresses << *address;
                                });
        array = addresses;
    }
}

QVariantMap BaseLink::ownFields() const
{
    QVariantMap fields;
    putIfPresent(fields, "type", type);
    putIfPresent(fields, "href", href);
    putIfPresent(fields, "label", label);
    if (array)
        fields.insert("array", *array);
    return fields;
}

void BaseRating::parseInfo(const Json::Value& info)
{
    // The text "4.5" gives an average of 4.5 and makes the rating visible; the counts stay as they
    // were.
    if (info.isString()) {
        averageRating = json::readReal(info);
        ratingVisible = true;
        return;
    }
    if (!info.isObject())
        return;
    // Unlike the link fields, an absent key here resets its field to false or 0.
    ratingVisible = json::readFlag(json::find(info, "ratingVisible"));
    numberOfRatings = json::readInteger(json::find(info, "numberOfRatings"));
    averageRating = json::readReal(json::find(info, "averageRating"));
    numberOfReviews = json::readInteger(json::find(info, "numberOfReviews"));
}

QVariantMap BaseRating::ownFields() const
{
    QVariantMap fields{{"ratingVisible", ratingVisible},
                       {"numberOfRatings", numberOfRatings},
                       {"averageRating", averageRating},
                       {"numberOfReviews", numberOfReviews}};
    putIfPresent(fields, "ratingUrl", ratingUrl);
    putIfPresent(fields, "ratingId", ratingId);
    putIfPresent(fields, "talvoId", talvoId);
    return fields;
}

void SystemMessageLinksVO::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    // Assigned without a check, so an absent key clears the field.
    linkName = text(info, "link_name");
    linkUrl = text(info, "link");
}

void SystemMessageVO::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    if (auto value = text(info, "title"))
        title = value;
    if (auto value = text(info, "short_description"))
        shortDescription = value;
    if (auto value = text(info, "long_description"))
        longDescription = value;
    if (const auto latest = json::objectOrNil(info, "link_latest_app"))
        latestAppLink = initWithInfo<SystemMessageLinksVO>(*latest);
    if (const auto count = json::objectOrNil(info, "max_count_postpone"))
        postponeCount = json::readInteger(count);

    std::vector<std::shared_ptr<SystemMessageLinksVO>> links;
    if (const auto applinks = json::arrayOrNil(info, "applinks")) {
        for (Json::ArrayIndex i = 0; i < applinks->size(); ++i) {
            // The first entry replaces a link read from "link_latest_app", even when it has no
            // name; later entries need a name to be kept.
            if (i == 0)
                latestAppLink = initWithInfo<SystemMessageLinksVO>((*applinks)[i]);
            else if (auto link = namedLink((*applinks)[i]))
                links.push_back(std::move(link));
        }
    }
    if (const auto more = json::arrayOrNil(info, "links"))
        for (const Json::Value& item : *more)
            if (auto link = namedLink(item))
                links.push_back(std::move(link));
    // With no named link found, messageLinks keeps its former value, so a fresh record has none
    // rather than an empty list.
    if (!links.empty())
        messageLinks = std::move(links);
}

QVariantMap SystemMessageVO::ownFields() const
{
    // The links are not listed here, only the count and the texts.
    QVariantMap fields{{"postponeCount", postponeCount}};
    putIfPresent(fields, "type", type);
    putIfPresent(fields, "title", title);
    putIfPresent(fields, "shortDescription", shortDescription);
    putIfPresent(fields, "longDescription", longDescription);
    return fields;
}

} // namespace app
