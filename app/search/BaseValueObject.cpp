// The base of the records read from JSON answers.
#include "foundation/TVLog.h"
#include "search/JsonExtract.h"
#include "search/SearchResults.h"

#include <QStringList>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace app {

namespace {

// "ClassName" of the object, for log lines.
QString describe(const BaseValueObject& object)
{
    // typeid applied to a reference of a polymorphic type gives the class of the actual object, so
    // the log names the derived record.
    const char* mangled = typeid(object).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // The text is copied before the buffer is freed. When demangling fails the raw name is used,
    // and free accepts the null pointer.
    const QString name = QString::fromUtf8(status == 0 && readable ? readable : mangled);
    std::free(readable);
    return name;
}

} // namespace

void BaseValueObject::parseInfo(const Json::Value&)
{
    appLog("BaseValueObject: parseInfo is not implemented on this object " + describe(*this), kLogError);
}

std::optional<Json::Value> BaseValueObject::getValueInObject(const Json::Value& object, const char* key)
{
    return json::objectOrNil(object, key);
}

QVariantMap BaseValueObject::objectAsDictionary() const
{
    const QVariantMap fields = ownFields();
    QStringList parts;
    // The map iterates in key order. A nested map has no text form, so its value is logged as
    // empty.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        parts << it.key() + " = " + it.value().toString();
    appLog("objectAsDictionary: {" + parts.join("; ") + "}", kLogDebug);
    return fields;
}

} // namespace app
