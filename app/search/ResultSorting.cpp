// The result orders: distances from the records, names through an ICU collator.
#include "search/ResultSorting.h"

#include "AppPlatform.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>
#include <mutex>

namespace app {

namespace {

// Compares result records pairwise and sorts lists by such a comparison. The two record
// comparisons use this helper to cast both sides to company, then person, then place, and take the
// first kind that fits both; if none does, they answer 0. Names go through compareNames, which
// keeps one collator between calls as shared state. sortResults takes either comparison as a
// function pointer.
template <typename T>
bool both(const BaseValueObject* a, const BaseValueObject* b, const T*& x, const T*& y)
{
    x = dynamic_cast<const T*>(a);
    y = dynamic_cast<const T*>(b);
    return x && y;
}

int order(double a, double b)
{
    // Comparing instead of subtracting keeps two infinite distances equal; their difference would
    // be NaN.
    return a < b ? -1 : (b < a ? 1 : 0);
}

QString userLanguage()
{
    const QStringList languages =
        AppPlatform::exists() ? AppPlatform::current().device().preferredLanguages() : QLocale::system().uiLanguages();
    // With an empty list the default locale's name stands in.
    return languages.isEmpty() ? QLocale().name() : languages.first();
}

} // namespace

// A null record casts to null for every kind and so compares equal to anything.
int compareResultsByDistance(const BaseValueObject* a, const BaseValueObject* b)
{
    const FullCompany *c1, *c2;
    const BasePerson *p1, *p2;
    const MapLocation *m1, *m2;
    if (both(a, b, c1, c2))
        return order(c1->getDistance(), c2->getDistance());
    if (both(a, b, p1, p2))
        return order(p1->getDistance(), p2->getDistance());
    if (both(a, b, m1, m2))
        return order(m1->getDistance(), m2->getDistance());
    return 0;
}

int compareNames(const QString& a, const QString& b)
{
    // One collator, reopened when the user's language changes; ICU collators are not to be
    // shared between threads, and sorting runs on the main thread only, the lock keeps it so.
    static std::mutex mutex;
    static UCollator* collator = nullptr;
    static QByteArray collatorLanguage;
    const std::lock_guard<std::mutex> lock(mutex);
    // ICU locale names use underscores: "nb-NO" becomes "nb_NO".
    const QByteArray language = userLanguage().replace('-', '_').toLatin1();
    // The null test also makes a failed opening be tried again on the next call, although the
    // language has been remembered.
    if (!collator || language != collatorLanguage) {
        if (collator)
            ucol_close(collator);
        UErrorCode status = U_ZERO_ERROR;
        collator = ucol_open(language.constData(), &status);
        if (U_FAILURE(status)) {
            collator = nullptr;
        } else {
            // Secondary strength: accents count, case does not.
            ucol_setStrength(collator, UCOL_SECONDARY);
        }
        collatorLanguage = language;
    }
    // Without a collator the order follows character values, not the rules of a language.
    if (!collator)
        return a.compare(b, Qt::CaseInsensitive) < 0 ? -1 : (b.compare(a, Qt::CaseInsensitive) < 0 ? 1 : 0);
    // QString and ICU both hold UTF-16, so the texts are passed without conversion, with explicit
    // lengths.
    const UCollationResult result =
        ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.utf16()), static_cast<int32_t>(a.size()),
                     reinterpret_cast<const UChar*>(b.utf16()), static_cast<int32_t>(b.size()));
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

int compareResultsByName(const BaseValueObject* a, const BaseValueObject* b)
{
    const FullCompany *c1, *c2;
    const BasePerson *p1, *p2;
    const MapLocation *m1, *m2;
    // A company without a name compares as empty text.
    if (both(a, b, c1, c2))
        return compareNames(c1->companyName.value_or(QString()), c2->companyName.value_or(QString()));
    if (both(a, b, p1, p2))
        return compareNames(p1->lastName, p2->lastName);
    if (both(a, b, m1, m2))
        return compareNames(m1->getLocationForTwoRows(), m2->getLocationForTwoRows());
    return 0;
}

void sortResults(std::vector<std::shared_ptr<BaseValueObject>>& results,
                 int (*compare)(const BaseValueObject*, const BaseValueObject*))
{
    std::stable_sort(results.begin(), results.end(),
                     [compare](const std::shared_ptr<BaseValueObject>& a, const std::shared_ptr<BaseValueObject>& b) {
                         // The sort needs a strict "comes before", so 0 must yield false in both
                         // directions.
                         return compare(a.get(), b.get()) < 0;
                     });
}

} // namespace app
