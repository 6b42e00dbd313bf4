// Decimal numbers through ICU's number formatter.
#include "utils/NumberFormatter.h"

#include "foundation/CheckedFormat.h"
#include "foundation/TXLocalizedString.h"

#include <QLocale>

#include <unicode/unum.h>

#include <algorithm>

namespace app {

// Ties one ICU handle to the locale name it was opened for, so `openIcu` can tell when the handle
// is out of date. The destructor closes the handle, which is why replacing or dropping `m_icu`
// needs no call to `unum_close` elsewhere.
struct NumberFormatter::Icu {
    QString localeName;
    UNumberFormat* format = nullptr;
    ~Icu()
    {
        if (format)
            unum_close(format);
    }
};

namespace {

// ICU's name for a Qt locale; Qt's "C" is ICU's POSIX English (no grouping, ".").
QByteArray icuLocaleName(const QLocale& locale)
{
    return locale.language() == QLocale::C ? QByteArray("en_US_POSIX") : locale.name().toLatin1();
}

} // namespace

// A maximum below the minimum is raised to it: (2, 0) becomes 2 and 2. The setters keep the same
// rule, minimum <= maximum.
NumberFormatter::NumberFormatter(unsigned minimumFractionDigits, unsigned maximumFractionDigits)
    : m_minimum(minimumFractionDigits), m_maximum(std::max(minimumFractionDigits, maximumFractionDigits))
{
}

// Defined here because `unique_ptr<Icu>` needs the complete `Icu`, which the header only declares.
NumberFormatter::~NumberFormatter() = default;

void NumberFormatter::setMinimumFractionDigits(unsigned digits)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_minimum = digits;
    // The limit set last wins and pulls the other along: with 0 and 3, a minimum of 5 gives 5 and
    // 5.
    m_maximum = std::max(m_maximum, digits);
}

void NumberFormatter::setMaximumFractionDigits(unsigned digits)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_maximum = digits;
    // The reverse of the other setter: with 2 and 3, a maximum of 1 gives 1 and 1.
    m_minimum = std::min(m_minimum, digits);
}

unsigned NumberFormatter::minimumFractionDigits() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_minimum;
}

unsigned NumberFormatter::maximumFractionDigits() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_maximum;
}

void NumberFormatter::setMinimumIntegerDigits(unsigned digits)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The bound also keeps the later cast to int in range.
    m_integerDigits = std::min(digits, 100u);
}

void NumberFormatter::setSuffix(const QString& suffix)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_suffix = suffix;
}

QString NumberFormatter::suffix() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_suffix;
}

// The caller must hold `m_mutex`, since this replaces `m_icu`. A handle is reused while the
// default locale's name stays the same; after a failure `m_icu` is left as it was, so the next
// call tries again.
bool NumberFormatter::openIcu() const
{
    const QLocale locale;
    if (m_icu && m_icu->localeName == locale.name())
        return m_icu->format != nullptr;
    // Built aside and moved into `m_icu` only once complete; on the failing return its destructor
    // closes whatever was opened.
    auto icu = std::make_unique<Icu>();
    icu->localeName = locale.name();
    UErrorCode status = U_ZERO_ERROR;
    icu->format = unum_open(UNUM_DECIMAL, nullptr, 0, icuLocaleName(locale).constData(), nullptr, &status);
    if (U_FAILURE(status) || !icu->format) {
        // ICU without data for the locale: its root rules still give plain digits.
        status = U_ZERO_ERROR;
        icu->format = unum_open(UNUM_DECIMAL, nullptr, 0, "", nullptr, &status);
        if (U_FAILURE(status) || !icu->format)
            return false;
    }
    // Half-even applies to either way of opening: with no fraction digits 0.5 gives 0, 1.5 gives 2
    // and 2.5 gives 2.
    unum_setAttribute(icu->format, UNUM_ROUNDING_MODE, UNUM_ROUND_HALFEVEN);
    m_icu = std::move(icu);
    return true;
}

QString NumberFormatter::decimalSeparator() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!openIcu())
        return ".";
    UChar buffer[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unum_getSymbol(m_icu->format, UNUM_DECIMAL_SEPARATOR_SYMBOL, buffer, 16, &status);
    // A separator that fills all 16 units has no terminator, which ICU reports as a warning and
    // not a failure. The text is therefore built from `length` and not up to a zero.
    if (U_FAILURE(status) || length <= 0 || length > 16)
        return ".";
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}

QString NumberFormatter::stringFromNumber(double value) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!openIcu())
        return QString::number(value, 'f', static_cast<int>(std::min(m_maximum, 15u))) + m_suffix;
    // ICU keeps at most 999 fraction digits; more is never meant.
    const int maximum = static_cast<int>(std::min(m_maximum, 340u));
    // The limits live in this object, not in the ICU handle, so they are handed over before each
    // formatting. A handle just reopened for another locale would otherwise run with ICU's own
    // defaults.
    unum_setAttribute(m_icu->format, UNUM_MAX_FRACTION_DIGITS, maximum);
    unum_setAttribute(m_icu->format, UNUM_MIN_FRACTION_DIGITS, static_cast<int>(std::min(m_minimum, 340u)));
    unum_setAttribute(m_icu->format, UNUM_MIN_INTEGER_DIGITS, static_cast<int>(m_integerDigits));
    UChar buffer[512];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unum_formatDouble(m_icu->format, value, buffer, 512, nullptr, &status);
    // Text too long for the buffer is reported as a failure and lands here too; the number then
    // comes from Qt, with "." as separator and the suffix still added.
    if (U_FAILURE(status) || length < 0 || length > 512)
        return QString::number(value, 'f', std::min(maximum, 15)) + m_suffix;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length) + m_suffix;
}

namespace {

NumberFormatter& sharedFormatter()
{
    static NumberFormatter formatter; // made once, thread-safe
    return formatter;
}

std::mutex g_sharedMutex; // the limits and the text of one call belong together

QString inFormat(const char* key, const QString& number)
{
    const QString format = TXLocalizedString::getInstance().localizedStringForKey(key);
    // A localisation table is data: a format that does not take one text gives the number.
    return checkedFormat(format, {number}).value_or(number);
}

} // namespace

QString tlv_localizedStringFromNumber(double number, unsigned minimumFractionPlaces, unsigned maximumFractionPlaces)
{
    // The formatter's own mutex covers one call at a time. This lock spans the two setters and the
    // formatting, so another thread cannot change the limits in between.
    const std::lock_guard<std::mutex> lock(g_sharedMutex);
    NumberFormatter& formatter = sharedFormatter();
    // The maximum is lifted to the minimum first, so the setter after it does not have to move it:
    // places (2, 0) become 2 and 2, and 1.5 reads "1.50" in an English locale.
    formatter.setMaximumFractionDigits(std::max(minimumFractionPlaces, maximumFractionPlaces));
    formatter.setMinimumFractionDigits(minimumFractionPlaces);
    return formatter.stringFromNumber(number);
}

QString tlv_localizedStringFromNumber(double number, unsigned fractionPlaces)
{
    // With no minimum, trailing zeros are left out: 3.0 with one place reads "3", 3.25 reads "3.2"
    // by the tie rule.
    return tlv_localizedStringFromNumber(number, 0, fractionPlaces);
}

QString DistanceFormatter::formatDistance(double metres, bool includeUnits)
{
    // The unit is chosen from the unrounded metres, and the digits from the same value: 1540 gives
    // 1.54 and reads "1.5", 123456 gives 123.456 and reads "123".
    if (metres >= 1000) {
        const QString number = tlv_localizedStringFromNumber(metres / 1000, metres < 100000 ? 1 : 0);
        return includeUnits ? inFormat("distance_format_short_kilometers", number) : number;
    }
    const QString number = tlv_localizedStringFromNumber(metres, 0);
    return includeUnits ? inFormat("distance_format_short_meters", number) : number;
}

// The digits are chosen before rounding: 9.96 is below 10, gets one place and reads "10", while
// 12.5 gets none and reads "12", the even neighbour.
QString DistanceFormatter::formatNauticalMiles(double nauticalMiles)
{
    return inFormat("distance_format_short_nautical_miles",
                    tlv_localizedStringFromNumber(nauticalMiles, nauticalMiles < 10 ? 1 : 0));
}

} // namespace app
