// Links with their images, the rating summary of a company, reviews and system messages to
// the user, as the directory's answers carry them.
#pragma once
#include "search/SearchResults.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace app {

class BaseLink : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> type; // the tag the company record looks links up by
    std::optional<QString> href;
    std::optional<QString> label;
    std::optional<QStringList> array; // image addresses; an empty list when "images" holds none

protected:
    QVariantMap ownFields() const override;
};

class BaseRating : public BaseValueObject {
public:
    // An object with the summary's fields, or a text: the average, shown.
    void parseInfo(const Json::Value& info) override;
    bool ratingVisible = false;
    int numberOfRatings = 0;
    double averageRating = 0;
    int numberOfReviews = 0;
    std::optional<QString> ratingUrl;
    std::optional<std::vector<Json::Value>> reviewsArray;
    std::optional<QString> ratingId;
    std::optional<QString> talvoId;

protected:
    QVariantMap ownFields() const override;
};

// One review of a company; filled field by field.
struct BaseReview {
    std::optional<QString> alias, rating, ratingSummary, ratingDescription, time, companyName, companyResponse,
        companyResponseTime;
};

class SystemMessageLinksVO : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> linkName;
    std::optional<QString> linkUrl;
};

class SystemMessageVO : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> shortDescription;
    std::optional<QString> longDescription;
    std::shared_ptr<SystemMessageLinksVO> latestAppLink;
    int postponeCount = 0;
    std::optional<std::vector<std::shared_ptr<SystemMessageLinksVO>>> messageLinks;

protected:
    QVariantMap ownFields() const override;
};

} // namespace app
