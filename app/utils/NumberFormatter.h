// Numbers and distances as boaters read them: the locale's decimal separator and grouping
// (ICU's rules for the application's current locale), rounding to nearest with ties to even,
// and fraction digits never padded past the minimum asked for.
#pragma once
#include <QString>

#include <memory>
#include <mutex>

namespace app {

// One decimal formatter of the current locale. Its fraction-digit limits are its state, so
// a formatter shared by several callers is set before each use (the shared ones below are).
// Safe from any thread.
class NumberFormatter {
public:
    NumberFormatter(unsigned minimumFractionDigits = 0, unsigned maximumFractionDigits = 3);
    ~NumberFormatter();
    NumberFormatter(const NumberFormatter&) = delete;
    NumberFormatter& operator=(const NumberFormatter&) = delete;

    void setMinimumFractionDigits(unsigned digits);
    void setMaximumFractionDigits(unsigned digits);
    unsigned minimumFractionDigits() const;
    unsigned maximumFractionDigits() const;
    // Integer digits padded with the locale's zero up to this many (1 unless set).
    void setMinimumIntegerDigits(unsigned digits);
    // Put after positive and negative numbers alike.
    void setSuffix(const QString& suffix);
    QString suffix() const;
    // The current locale's decimal separator.
    QString decimalSeparator() const;

    // The text of `value` in the locale current at the call (QLocale's default).
    QString stringFromNumber(double value) const;

private:
    struct Icu;
    // Opens the current locale's formatter when the locale changed; false without ICU.
    bool openIcu() const;
    mutable std::mutex m_mutex;
    unsigned m_minimum;
    unsigned m_maximum;
    unsigned m_integerDigits = 1;
    QString m_suffix;
    mutable std::unique_ptr<Icu> m_icu; // reopened when the current locale changes
};

// The shared decimal formatter with these fraction-digit limits (maximum at least minimum).
QString tlv_localizedStringFromNumber(double number, unsigned minimumFractionPlaces, unsigned maximumFractionPlaces);
// The same with no fraction digits required and at most `fractionPlaces`.
QString tlv_localizedStringFromNumber(double number, unsigned fractionPlaces);

// Distance texts of the map's scale and the lists, each put into its localised format:
// "distance_format_short_meters", "distance_format_short_kilometers" and
// "distance_format_short_nautical_miles" (each takes the number text once as "%@").
struct DistanceFormatter {
    // From 1000 m: kilometres with at most one fraction digit below 100 km, none from there;
    // below: whole metres. Without units, the number text alone.
    static QString formatDistance(double metres, bool includeUnits);
    static QString formatDistance(double metres) { return formatDistance(metres, true); }
    // At most one fraction digit below 10 nautical miles, none from there.
    static QString formatNauticalMiles(double nauticalMiles);
};

} // namespace app
