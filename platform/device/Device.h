// What the application asks of the device: its idiom (phone or tablet), screen scale and
// size, orientation, system version and model, and the free space of a file system.
#pragma once
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

class Device {
public:
    enum class Idiom { Phone, Pad };
    enum class Orientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

    Device(Idiom idiom, int scale, QSize screenPoints);

    Idiom idiom() const { return m_idiom; }
    bool isPhone() const { return m_idiom == Idiom::Phone; }
    // Device pixels per point: 1, 2 or 3.
    int scale() const { return m_scale; }
    // The screen in points, portrait; `screenPixels` is it times the scale.
    QSize screenPoints() const { return m_screenPoints; }
    QSize screenPixels() const { return m_screenPoints * m_scale; }

    Orientation orientation() const { return m_orientation; }
    void setOrientation(Orientation orientation) { m_orientation = orientation; }
    bool isLandscape() const;

    // The version of the device's system, as a text ("17.0"), and its model name.
    const QString& systemVersion() const { return m_systemVersion; }
    void setSystemVersion(const QString& version) { m_systemVersion = version; }
    QString model() const { return isPhone() ? "phone" : "pad"; }

    // Free bytes of the file system holding `path` (-1 when it cannot be told); tests set
    // a figure of their own with `setFreeBytes`.
    qint64 freeBytes(const QString& path) const;
    void setFreeBytes(std::optional<qint64> bytes) { m_freeBytes = bytes; }

    // Whether a GPS receiver was named to the program (gpsd's address, a recorded track of
    // one): the device then has GPS whatever its model.
    bool hasGpsReceiver() const { return m_hasGpsReceiver; }
    void setHasGpsReceiver(bool has) { m_hasGpsReceiver = has; }

    // The names of the network interfaces (the system's list unless tests set one).
    QStringList networkInterfaces() const;
    void setNetworkInterfaces(std::optional<QStringList> names) { m_interfaces = std::move(names); }

    // The URL schemes of the other apps installed (none unless tests or scripts install one).
    const QStringList& appSchemes() const { return m_appSchemes; }
    void setAppSchemes(QStringList schemes) { m_appSchemes = std::move(schemes); }

    // Whether a mail account is set up, so the mail composer can send (yes unless tests or
    // scripts say otherwise).
    bool canSendMail() const { return m_canSendMail; }
    void setCanSendMail(bool can) { m_canSendMail = can; }
    // Whether the device has a camera to take photos with (yes unless tests or scripts say
    // otherwise).
    bool hasCamera() const { return m_hasCamera; }
    void setHasCamera(bool has) { m_hasCamera = has; }
    // The user's preferred languages, most preferred first ("sv", "en-GB"); the system's
    // unless tests or scripts set a list.
    QStringList preferredLanguages() const;
    void setPreferredLanguages(std::optional<QStringList> languages) { m_languages = std::move(languages); }

    static std::optional<Idiom> idiomNamed(const QString& name);

private:
    Idiom m_idiom;
    int m_scale;
    QSize m_screenPoints;
    Orientation m_orientation = Orientation::Portrait;
    QString m_systemVersion = "17.0";
    std::optional<qint64> m_freeBytes;
    std::optional<QStringList> m_interfaces;
    QStringList m_appSchemes;
    bool m_hasGpsReceiver = false;
    bool m_canSendMail = true;
    bool m_hasCamera = true;
    std::optional<QStringList> m_languages;
};

} // namespace platform
