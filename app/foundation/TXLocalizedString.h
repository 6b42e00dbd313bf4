// Localised texts from the bundle's default table, safe from any thread. A lookup before
// the settings exist re-checks them, so `initialized` follows their first load.
#pragma once
#include <QString>

#include <mutex>

namespace app {

class TXLocalizedString {
public:
    static TXLocalizedString& getInstance();

    void initialize();
    void reload();
    bool initialized() const { return m_initialized; }

    // The default table's text for the key, or the key itself; `value` and `table` are
    // not consulted.
    QString localizedStringForKey(const QString& key, const QString& value = {}, const QString& table = {});

private:
    std::mutex m_mutex;
    bool m_initialized = false;
};

} // namespace app
