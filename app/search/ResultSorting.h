// The two orders of the result lists: nearest first, and by name in the user's language.
#pragma once
#include "search/SearchResults.h"

#include <QString>

#include <memory>
#include <vector>

namespace app {

// -1, 0 or 1. Two companies, two persons or two places by their distance from the device,
// ascending; records of different kinds compare equal.
int compareResultsByDistance(const BaseValueObject* a, const BaseValueObject* b);
// Companies by name, persons by last name, places by their two-row text, in the collation
// of the user's first preferred language with case ignored; different kinds compare equal.
int compareResultsByName(const BaseValueObject* a, const BaseValueObject* b);
// The same for two texts in that collation.
int compareNames(const QString& a, const QString& b);

// Sorts in place, keeping the order of records that compare equal.
void sortResults(std::vector<std::shared_ptr<BaseValueObject>>& results,
                 int (*compare)(const BaseValueObject*, const BaseValueObject*));

} // namespace app
