// Reads the engine configuration. Wrong types and numbers outside their range keep the
// default with a warning in the initialize signature's form; nothing here can throw.
#include "Orvex/EngineConfiguration.h"

#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <cmath>
#include <cstring>
#include <json/value.h>
#include <limits>
#include <set>

namespace Orvex {

namespace {

// Fills an EngineConfiguration from a parsed JSON object, starting from the defaults already in
// its fields. The scalar keys go through a Reader, which writes to a field only after the value
// has passed its type and range test, so a refused value leaves the default in place. The lists,
// pairs and virtual sources are read by free functions that drop a bad entry and keep the rest.
// Reader also records each key it is asked for, and that record drives the final pass over unknown
// keys, which therefore has to run last.
const char* const kSignature = "bool Orvex::initialize(const std::string &, Orvex::ICallbackExecutor *)";

// The member, or null when missing; no member is created.
const Json::Value* member(const Json::Value& root, const char* key)
{
    // The lookup takes a begin and end pointer, and jsoncpp accepts it only on an object or null
    // value. That is why read tests isObject before anything here runs.
    return root.find(key, key + std::strlen(key));
}

void warn(const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Warning, kSignature, message);
}

// The test argument is the name of the jsoncpp predicate that failed, so a number under
// "cachePath" gives: value "cachePath" is defined but not of type isString.
void typeWarning(const std::string& key, const char* test)
{
    warn("value \"" + key + "\" is defined but not of type " + test + ".");
}

// A numeric value as an integer in [low, high], truncated towards zero like a cast.
bool integerIn(const Json::Value& value, double low, double high, int64_t& out)
{
    // Holds for whole-number reals too, so 1e3 takes this path and gives 1000. The bounds passed
    // in are 32-bit limits, which a double represents exactly, so comparing as double loses
    // nothing that matters.
    if (value.isInt64()) {
        const Json::Int64 v = value.asInt64();
        if (static_cast<double>(v) < low || static_cast<double>(v) > high)
            return false;
        out = v;
        return true;
    }
    if (value.isUInt64())
        return false; // beyond every signed 64-bit value
    const double v = value.asDouble();
    // Truncation comes before the comparison: with a low bound of 0, -0.5 becomes zero and is
    // accepted, while -1.5 becomes -1 and is refused. NaN and infinity must be turned away first,
    // because converting them to an integer is undefined.
    if (!std::isfinite(v) || std::trunc(v) < low || std::trunc(v) > high)
        return false;
    out = static_cast<int64_t>(std::trunc(v));
    return true;
}

// Typed access to the members of one object. It keeps a reference to the root, so the root must
// outlive it.
class Reader {
public:
    explicit Reader(const Json::Value& root) : m_root(root) {}

    const Json::Value* present(const char* key) const
    {
        // Recorded before the lookup, so a key that is absent, null or of the wrong type still
        // counts as known and is not reported a second time as unknown.
        m_known.insert(key);
        const Json::Value* value = member(m_root, key);
        return value && !value->isNull() ? value : nullptr;
    }

    void text(const char* key, std::string& out) const
    {
        if (const Json::Value* value = present(key)) {
            if (value->isString())
                out = value->asString();
            else
                typeWarning(key, "isString");
        }
    }

    void boolean(const char* key, bool& out) const
    {
        if (const Json::Value* value = present(key)) {
            if (value->isBool())
                out = value->asBool();
            else
                typeWarning(key, "isBool");
        }
    }

    void int32(const char* key, int32_t& out) const
    {
        int64_t v = 0;
        // Read through 64 bits so that the range test sees the whole value: 2147483648 is refused
        // with a warning instead of wrapping to a negative number.
        if (number(key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
            out = static_cast<int32_t>(v);
    }

    void uint32(const char* key, uint32_t& out) const
    {
        int64_t v = 0;
        // The low bound of 0 refuses -1, which a plain cast would turn into 4294967295.
        if (number(key, 0.0, std::numeric_limits<uint32_t>::max(), v))
            out = static_cast<uint32_t>(v);
    }

    void real(const char* key, float& out) const
    {
        if (const Json::Value* value = present(key)) {
            if (value->isNumeric())
                out = Compositing::jsonToFloat(*value);
            else
                typeWarning(key, "isNumeric");
        }
    }

private:
    // Returns false both for a missing key, silently, and for a refused one, after a warning. The
    // caller then leaves its field alone.
    bool number(const char* key, double low, double high, int64_t& out) const
    {
        const Json::Value* value = present(key);
        if (!value)
            return false;
        if (!value->isNumeric()) {
            typeWarning(key, "isNumeric");
            return false;
        }
        if (!integerIn(*value, low, high, out)) {
            warn(std::string("value \"") + key + "\" is out of range and is ignored.");
            return false;
        }
        return true;
    }

    const Json::Value& m_root;

public:
    // Every key asked for so far.
    mutable std::set<std::string> m_known;
};

void readTexts(const Json::Value& root, const char* key, std::vector<std::string>& out)
{
    const Json::Value* list = member(root, key);
    if (!list || !list->isArray())
        return;
    // Good entries are appended in array order, and a null entry counts as a wrong type. Nothing
    // is cleared first, so a second read into the same configuration adds to the list.
    for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
        const Json::Value& entry = (*list)[i];
        if (entry.isString())
            out.push_back(entry.asString());
        else
            warn(Foundation::formatString("\"%s\" entry %u is not of type isString and is skipped.", key, i));
    }
}

void readPairs(const Json::Value& root, const char* key, std::vector<std::pair<std::string, std::string>>& out)
{
    const Json::Value* object = member(root, key);
    if (!object || !object->isObject())
        return;
    // Member names come sorted, so registration follows their byte order.
    for (const std::string& name : object->getMemberNames()) {
        const Json::Value& value = (*object)[name];
        if (value.isString())
            out.emplace_back(name, value.asString());
        else
            warn("\"" + std::string(key) + "\" member \"" + name + "\" is not of type isString and is skipped.");
    }
}

// An object entry whose member has the wrong type or range is skipped whole: a source
// with a guessed id could serve requests meant for another.
bool readVirtualSource(const Json::Value& entry, Json::ArrayIndex index, Resource::SourceVirtual::Setting& setting)
{
    // Starts from a fresh setting, so nothing carries over from an earlier entry. An entry that
    // gives no id gets -1, and one that gives no thread count gets 1.
    setting = Resource::SourceVirtual::Setting();
    setting.id = -1;
    setting.threadCount = 1;
    // A bare string is shorthand for an object holding just that name.
    if (entry.isString()) {
        setting.name = entry.asString();
        return true;
    }
    if (!entry.isObject())
        return false;
    // Returns false so that each failed test can warn and leave in one statement. The setting may
    // be half filled by then, which is harmless because the caller stores it only on true.
    const auto skip = [index](const char* member, const char* test) {
        warn(Foundation::formatString("\"virtualSources\" entry %u is skipped: \"%s\" is not of type %s.", index,
                                      member, test));
        return false;
    };
    const int32_t low = std::numeric_limits<int32_t>::min();
    const int32_t high = std::numeric_limits<int32_t>::max();
    int64_t number = 0;
    // isMember is also true for a member set to null, so a null here fails the type test and drops
    // the entry, unlike a null top-level key, which counts as missing.
    if (entry.isMember("name")) {
        if (!entry["name"].isString())
            return skip("name", "isString");
        setting.name = entry["name"].asString();
    }
    if (entry.isMember("id")) {
        if (!entry["id"].isNumeric() || !integerIn(entry["id"], low, high, number))
            return skip("id", "isNumeric");
        setting.id = static_cast<int32_t>(number);
    }
    if (entry.isMember("threadCount")) {
        if (!entry["threadCount"].isNumeric() || !integerIn(entry["threadCount"], low, high, number))
            return skip("threadCount", "isNumeric");
        setting.threadCount = static_cast<int32_t>(number);
    }
    if (entry.isMember("saveToCache")) {
        if (!entry["saveToCache"].isBool())
            return skip("saveToCache", "isBool");
        setting.saveToCache = entry["saveToCache"].asBool();
    }
    return true;
}

} // namespace

void EngineConfiguration::read(const Json::Value& root)
{
    if (root.isObject())
        readMembers(root);
    // Applied after the members, and also when the root is not an object, so the path is never
    // left empty, even if the JSON gives an empty string.
    if (emscriptenWorkerPath.empty())
        emscriptenWorkerPath = "worker.js";
}

void EngineConfiguration::readMembers(const Json::Value& root)
{
    const Reader r(root);
    r.text("cachePath", cachePath);
    r.int32("cacheVersion", cacheVersion);
    r.boolean("continuousRendering", continuousRendering);
    r.int32("cacheSizeInMega", cacheSizeInMega);
    r.int32("cacheMaxNumberOfFiles", cacheMaxNumberOfFiles);
    r.int32("cacheDeltaBetweenIndexSave", cacheDeltaBetweenIndexSave);
    r.boolean("cacheForceClean", cacheForceClean);
    r.text("httpUserAgent", httpUserAgent);
    r.uint32("httpRetryBeforeFailure", httpRetryBeforeFailure);
    r.real("minGLVersion", minGLVersion);
    r.boolean("httpSourceEnable", httpSourceEnable);
    r.boolean("httpUseCache", httpUseCache);
    // Both spellings write the same field, so the order decides: with 2 here and 8 under the next
    // key the result is 8. If the next key is missing or refused, the 2 stays.
    r.int32("httpNumberOfthread", httpNumberOfThreads);
    r.int32("httpNumberOfThreads", httpNumberOfThreads);
    r.boolean("saveRestoreRenderState", saveRestoreRenderState);
    r.boolean("ecwpSourceEnable", ecwpSourceEnable);
    r.int32("ecwpSourceNumberOfThreads", ecwpSourceNumberOfThreads);
    r.boolean("resourceManagerNoRandom", resourceManagerNoRandom);
    r.text("replayFile", replayFile);
    r.boolean("replayMode", replayMode);
    r.boolean("useCustomProjection", useCustomProjection);
    r.int32("cacheSalt", cacheSalt);
    r.boolean("permanentCacheForceClean", permanentCacheForceClean);
    r.text("permanentCachePath", permanentCachePath);
    r.int32("permanentCacheVersion", permanentCacheVersion);
    r.int32("telemetryPort", telemetryPort);
    r.text("telemetryHostname", telemetryHostname);
    r.text("emscriptenWorkerPath", emscriptenWorkerPath);
    r.int32("emscriptenWorkerCount", emscriptenWorkerCount);
    r.int32("maxActivationPerFrame", maxActivationPerFrame);
    r.boolean("sendDebugInformation", sendDebugInformation);
    r.boolean("httpUseCookies", httpUseCookies);
    r.int32("maxNumberOfShaderUniforms", maxNumberOfShaderUniforms);
    r.text("telemetryBindAddress", telemetryBindAddress);
    r.text("debugInformationHost", debugInformationHost);
    r.int32("httpMaxResponseSizeInMega", httpMaxResponseSizeInMega);

    readTexts(root, "diskSources", diskSources);
    readTexts(root, "userProjections", userProjections);
    readPairs(root, "archiveSources", archiveSources);
    readPairs(root, "archiveAliases", archiveAliases);
    const Json::Value* list = member(root, "virtualSources");
    if (list && list->isArray()) {
        for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
            Resource::SourceVirtual::Setting setting;
            if (readVirtualSource((*list)[i], i, setting))
                virtualSources.push_back(setting);
        }
    }
    // A misspelt key would otherwise keep its default in silence.
    r.m_known.insert({"diskSources", "userProjections", "archiveSources", "archiveAliases", "virtualSources"});
    // The five names added above are read without the Reader, so they have to be entered by hand.
    // A new key read that way needs adding there too, or it is reported as unknown although it was
    // used.
    for (const std::string& key : root.getMemberNames())
        if (!r.m_known.count(key))
            warn("value \"" + key + "\" is not a configuration key and is ignored.");
}

} // namespace Orvex
