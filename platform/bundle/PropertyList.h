// Property lists, XML or binary, read into Qt values: dictionaries become QVariantMap,
// arrays QVariantList, and booleans, integers, reals, texts, dates and data their own types.
#pragma once
#include <QByteArray>
#include <QVariant>

namespace platform {

// An invalid QVariant when the bytes are not a property list.
QVariant readPropertyList(const QByteArray& bytes);
// A value in property-list form, XML or binary (for tests and tools); empty when the
// value holds a type a property list cannot.
QByteArray writePropertyList(const QVariant& value, bool binary = false);

} // namespace platform
