// Projections over PROJ: CRS objects from PROJ strings, cached CRS-to-CRS operations, the
// named registry and its helpers. Parsing, making operations and freeing run under one
// projection mutex; the transforms themselves run on per-thread PROJ contexts.
#include "Convertion/Projection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include <proj.h>

#include "Foundation/Log.h"
#include "Threading/Mutex.h"

namespace Convertion {

namespace {

struct Registry {
    // Lock order: projectionMutex before registryMutex, never the other way round.
    Threading::Mutex projectionMutex{1};
    Threading::Mutex registryMutex{1};
    std::map<std::string, Orvex::IProjection*> byName;
    bool hostMode = false;
    Projection::HostFactory hostFactory;
    Orvex::IProjection* reference = nullptr;
    PJ_CONTEXT* context = nullptr;
    // Set once the built-in projections were registered, at start-up or by the first lookup.
    std::atomic<bool> builtinsRegistered{false};
};

// Created on first use and never destroyed: registered projections live until the process ends.
Registry& registry()
{
    static Registry* instance = [] {
        Registry* r = new Registry;
        r->context = proj_context_create();
        // Failures are reported through our own warnings, not PROJ's log on standard error.
        proj_log_level(r->context, PJ_LOG_NONE);
        return r;
    }();
    return *instance;
}

std::atomic<uint64_t> nextSerial{1};

// The thread prepareAhead starts. It works on a PROJ context of its own, made and destroyed
// there: PROJ keeps the opened database for the whole process, so only that is handed on, and
// no PROJ object crosses between contexts or outlives the thread.
struct Preparation {
    std::mutex mutex;
    std::thread thread;
    bool started = false;
    std::atomic<bool> pending{false};

    // Joined at exit too: a process that never used a projection still ends the thread.
    ~Preparation() { wait(); }

    void wait()
    {
        if (!pending.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (thread.joinable())
            thread.join();
        pending.store(false, std::memory_order_release);
    }
};

Preparation& preparation()
{
    static Preparation instance;
    return instance;
}

// Before any PROJ call that may open the database: two threads opening it at once would each
// pay the whole cost.
void waitForPreparation()
{
    preparation().wait();
}

const char* const kUnits[] = {
    "km", "m", "dm", "cm", "mm", "dd", "kmi", "in", "ft", "yd", "mi",
    "fath", "ch", "link", "us-in", "us-ft", "us-yd", "us-ch", "us-mi", "ind-yd", "ind-ft", "ind-ch",
};
const int kUnitCount = sizeof(kUnits) / sizeof(kUnits[0]);

bool isLatLong(PJ_CONTEXT* context, PJ* crs)
{
    PJ_TYPE type = proj_get_type(crs);
    if (type == PJ_TYPE_BOUND_CRS) {
        PJ* source = proj_get_source_crs(context, crs);
        if (!source)
            return false;
        type = proj_get_type(source);
        proj_destroy(source);
    }
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

// A PROJ string as a CRS. Only PROJ strings are accepted: "+type=crs" appended to
// anything else does not parse, so names such as "CRS84" are rejected as before.
PJ* parseDefinition(PJ_CONTEXT* context, const std::string& definition)
{
    // A name such as "EPSG:2154" is looked up in the database.
    if (definition.find("proj=") == std::string::npos || definition.find("init=") != std::string::npos)
        waitForPreparation();
    std::string text = definition;
    if (text.find("+type=crs") == std::string::npos)
        text += " +type=crs";
    PJ* crs = proj_create(context, text.c_str());
    if (crs && !proj_is_crs(crs)) {
        proj_destroy(crs);
        return nullptr;
    }
    return crs;
}

// The built-in definitions that the table of known operations below names.
const char kWgs84[] = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs";
const char kWebMercator[] = "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 "
                            "+units=m +nadgrids=@null +wktext  +no_defs";
const char kUtm32Grs80[] = "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs";
const char kUtm33[] = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
const char kUtm31[] = "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs";
const char kGeocentric[] = "+proj=geocent +datum=WGS84 +units=m +no_defs";
const char kNaturalEarth[] = "+proj=natearth +datum=WGS84 +units=m +no_defs";

// The operations PROJ picks between longitude/latitude and the other built-ins (and between Web
// Mercator and geocentric), already
// normalised to longitude first and degrees, as PROJ's own pipeline text. Made from that text,
// an operation skips PROJ's search of its database, which costs a thread tens of milliseconds
// on first use (and the first map waits for it); PROJ still does all the computing. The tests
// hold each against what proj_create_crs_to_crs picks, point by point.
struct KnownOperation {
    const char* source;
    const char* target;
    const char* pipeline;
};

#define GRIDAL_FROM_DEGREES "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step "
#define GRIDAL_TO_DEGREES " +step +proj=unitconvert +xy_in=rad +xy_out=deg"
const KnownOperation kKnownOperations[] = {
    {kWgs84, kWebMercator, GRIDAL_FROM_DEGREES "+proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84"},
    {kWebMercator, kWgs84,
     "+proj=pipeline +step +inv +proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84" GRIDAL_TO_DEGREES},
    {kWgs84, kUtm32Grs80, GRIDAL_FROM_DEGREES "+proj=utm +zone=32 +ellps=GRS80"},
    {kUtm32Grs80, kWgs84, "+proj=pipeline +step +inv +proj=utm +zone=32 +ellps=GRS80" GRIDAL_TO_DEGREES},
    {kWgs84, kUtm33, GRIDAL_FROM_DEGREES "+proj=utm +zone=33 +ellps=WGS84"},
    {kUtm33, kWgs84, "+proj=pipeline +step +inv +proj=utm +zone=33 +ellps=WGS84" GRIDAL_TO_DEGREES},
    {kWgs84, kUtm31, GRIDAL_FROM_DEGREES "+proj=utm +zone=31 +ellps=WGS84"},
    {kUtm31, kWgs84, "+proj=pipeline +step +inv +proj=utm +zone=31 +ellps=WGS84" GRIDAL_TO_DEGREES},
    {kWgs84, kGeocentric, GRIDAL_FROM_DEGREES "+proj=cart +ellps=WGS84"},
    {kGeocentric, kWgs84, "+proj=pipeline +step +inv +proj=cart +ellps=WGS84" GRIDAL_TO_DEGREES},
    // The globe over Web Mercator tiles: heights go through as heights above the ellipsoid.
    {kWebMercator, kGeocentric,
     "+proj=pipeline +step +inv +proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84 +step +proj=cart "
     "+ellps=WGS84"},
    {kGeocentric, kWebMercator,
     "+proj=pipeline +step +inv +proj=cart +ellps=WGS84 +step +proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 "
     "+ellps=WGS84"},
    {kWgs84, kNaturalEarth, GRIDAL_FROM_DEGREES "+proj=natearth +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84"},
    {kNaturalEarth, kWgs84,
     "+proj=pipeline +step +inv +proj=natearth +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84" GRIDAL_TO_DEGREES},
};
#undef GRIDAL_FROM_DEGREES
#undef GRIDAL_TO_DEGREES

const char* knownPipeline(const std::string& source, const std::string& target)
{
    if (source.empty() || target.empty())
        return nullptr;
    for (const KnownOperation& known : kKnownOperations) {
        if (source == known.source && target == known.target)
            return known.pipeline;
    }
    return nullptr;
}

// Source to target with longitude before latitude, in degrees, whatever the CRS axis order.
PJ* makeOperation(PJ_CONTEXT* context, PJ* source, PJ* target, const char* pipeline)
{
    if (pipeline) {
        if (PJ* known = proj_create(context, pipeline))
            return known;
    }
    PJ* raw = proj_create_crs_to_crs_from_pj(context, source, target, nullptr, nullptr);
    if (!raw)
        return nullptr;
    PJ* normalized = proj_normalize_for_visualization(context, raw);
    proj_destroy(raw);
    return normalized;
}

} // namespace

Projection::Projection(const std::string& projectionName, void* projHandle, const std::string& definition)
    : m_serial(nextSerial.fetch_add(1))
    , m_definition(projHandle ? definition : std::string())
{
    name = projectionName;
    handle = projHandle;
    geographic = projHandle && isLatLong(registry().context, static_cast<PJ*>(projHandle));
}

Projection::~Projection()
{
    Threading::ScopedLock lock(registry().projectionMutex);
    if (handle)
        proj_destroy(static_cast<PJ*>(handle));
}

namespace {

// Each thread transforms through its own PROJ context and its own operations, so that
// transforms on different threads run side by side; only making an operation takes the
// projection mutex. Operations are keyed by the serials of source and target, never reused.
struct ThreadOperations {
    PJ_CONTEXT* context = nullptr;
    std::map<std::pair<uint64_t, uint64_t>, PJ*> operations;
    // The pair used last, so a run of one-point transforms skips the map.
    std::pair<uint64_t, uint64_t> lastPair{0, 0};
    PJ* lastOperation = nullptr;

    ~ThreadOperations()
    {
        for (auto& entry : operations)
            proj_destroy(entry.second);
        if (context)
            proj_context_destroy(context);
    }

    PJ_CONTEXT* ensureContext()
    {
        if (!context) {
            // Every operation this thread makes opens the database through its context.
            waitForPreparation();
            context = proj_context_create();
            proj_log_level(context, PJ_LOG_NONE);
        }
        return context;
    }
};

thread_local ThreadOperations t_operations;

void warnProjecting(const std::string& from, const std::string& to, const char* message)
{
    Foundation::logWarning("Error projecting from: %s to: %s message: %s", from.c_str(), to.c_str(), message);
}

} // namespace

bool Projection::transform(Orvex::IProjection& target, double* points, int withHeight, int count)
{
    if (!handle || &target == this || !target.handle || count <= 0)
        return true;

    ThreadOperations& local = t_operations;
    PJ_CONTEXT* context = local.ensureContext();
    // The exact type is compared first: it is far cheaper than a cast through the hierarchy.
    Projection* own = typeid(target) == typeid(Projection) ? static_cast<Projection*>(&target)
                                                           : dynamic_cast<Projection*>(&target);
    PJ* operation = nullptr;
    if (own) {
        const std::pair<uint64_t, uint64_t> pair{m_serial, own->m_serial};
        if (local.lastOperation && local.lastPair == pair) {
            operation = local.lastOperation;
        } else {
            auto it = local.operations.find(pair);
            if (it != local.operations.end()) {
                operation = it->second;
                local.lastPair = pair;
                local.lastOperation = operation;
            }
        }
    }
    const bool cached = operation != nullptr || own != nullptr;
    if (!operation) {
        // The CRS objects are shared by every thread: read them under the projection mutex.
        Threading::ScopedLock lock(registry().projectionMutex);
        operation = makeOperation(context, static_cast<PJ*>(handle), static_cast<PJ*>(target.handle),
                                  own ? knownPipeline(m_definition, own->m_definition) : nullptr);
        if (!operation) {
            const int error = proj_context_errno(context);
            warnProjecting(name, target.name,
                           error ? proj_context_errno_string(context, error) : "no transformation found");
            return false;
        }
        proj_errno_reset(operation);
        if (own) {
            local.operations[{m_serial, own->m_serial}] = operation;
            local.lastPair = {m_serial, own->m_serial};
            local.lastOperation = operation;
        }
    }

    const size_t stride = withHeight ? 3 : 2;
    const size_t n = static_cast<size_t>(count);
    // Kept so that a failure hands the caller back its points, not half-converted ones; a
    // few points are kept on the stack.
    constexpr size_t kStackDoubles = 96;
    double stackCopy[kStackDoubles];
    std::vector<double> heapCopy;
    double* original = stackCopy;
    if (n * stride > kStackDoubles) {
        heapCopy.assign(points, points + n * stride);
        original = heapCopy.data();
    } else {
        std::memcpy(stackCopy, points, n * stride * sizeof(double));
    }
    const size_t step = stride * sizeof(double);
    // An operation's error is cleared after every failure below, so it starts each call at zero.
    proj_trans_generic(operation, PJ_FWD, points, step, n, points + 1, step, n,
                       withHeight ? points + 2 : nullptr, withHeight ? step : 0, withHeight ? n : 0,
                       nullptr, 0, 0);
    const int error = proj_errno(operation);
    if (error != 0)
        proj_errno_reset(operation);
    if (!cached)
        proj_destroy(operation);
    if (error != 0) {
        std::memcpy(points, original, n * stride * sizeof(double));
        warnProjecting(name, target.name, proj_context_errno_string(context, error));
        return false;
    }
    return true;
}

namespace {

Orvex::IProjection* referenceProjection()
{
    Threading::ScopedLock lock(registry().registryMutex);
    return registry().reference;
}

} // namespace

bool Projection::fromLonLat(double* points, int withHeight, int count)
{
    Orvex::IProjection* reference = referenceProjection();
    if (!reference)
        return false;
    return reference->transform(*this, points, withHeight, count);
}

bool Projection::toLonLat(double* points, int withHeight, int count)
{
    Orvex::IProjection* reference = referenceProjection();
    if (!reference)
        return false;
    return transform(*reference, points, withHeight, count);
}

void Projection::prepareAhead()
{
    Preparation& state = preparation();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.started)
        return;
    state.started = true;
    try {
        state.thread = std::thread([] {
            PJ_CONTEXT* context = proj_context_create();
            if (!context)
                return;
            proj_log_level(context, PJ_LOG_NONE);
            // Making an operation opens the database; the operation itself is not kept.
            if (PJ* operation = proj_create(context, kKnownOperations[0].pipeline))
                proj_destroy(operation);
            proj_context_destroy(context);
        });
        state.pending.store(true, std::memory_order_release);
    } catch (const std::system_error&) {
        // No thread to spare: the first operation opens the database itself, as without this.
    }
}

void Projection::awaitPreparation()
{
    preparation().wait();
}

void Projection::registerBuiltinsWith(bool hostMode, HostFactory factory)
{
    Registry& r = registry();
    // The projection mutex is recursive: it keeps a lookup on another thread from registering
    // the built-ins a second time while this call adds them.
    Threading::ScopedLock projectionLock(r.projectionMutex);
    r.hostMode = hostMode;
    r.hostFactory = std::move(factory);
    const bool registered = r.builtinsRegistered.exchange(true);
    if (registered && !hostMode)
        return;
    if (hostMode) {
        add("NONE", "");
        return;
    }
    add("EPSG:4326", kWgs84);
    add("EPSG:3857", kWebMercator);
    add("EPSG:25832", kUtm32Grs80);
    add("EPSG:32633", kUtm33);
    add("EPSG:32631", kUtm31);
    add("EPSG:4978", kGeocentric);
    add("NATEARTH", kNaturalEarth);
    add("NONE", "");
    addAlias("EPSG:3857", "EPSG:900913");
    Orvex::IProjection* reference = find("EPSG:4326", 0);
    Threading::ScopedLock lock(r.registryMutex);
    r.reference = reference;
}

int Projection::add(const std::string& projectionName, const std::string& definition)
{
    Registry& r = registry();
    Threading::ScopedLock projectionLock(r.projectionMutex);
    {
        Threading::ScopedLock lock(r.registryMutex);
        if (r.byName.count(projectionName)) {
            Foundation::logWarning("Projection named '%s' already exists", projectionName.c_str());
            return 0;
        }
    }

    Orvex::IProjection* projection = nullptr;
    if (r.hostMode) {
        if (projectionName == "NONE") {
            projection = new Projection(projectionName, nullptr);
        } else {
            projection = r.hostFactory ? r.hostFactory(projectionName, definition) : nullptr;
            if (!projection) {
                Foundation::logWarning("failed to create custom projection:%s", projectionName.c_str());
                return 0;
            }
            projection->createdByHost = true;
            projection->name = projectionName;
        }
    } else if (projectionName == "NONE" || definition.empty()) {
        projection = new Projection(projectionName, nullptr);
    } else {
        PJ* crs = parseDefinition(r.context, definition);
        if (!crs) {
            Foundation::logWarning("PROJ: unable to parse projection definition named '%s' ( %s )",
                                   projectionName.c_str(), definition.c_str());
            return 0;
        }
        projection = new Projection(projectionName, crs, definition);
    }

    Threading::ScopedLock lock(r.registryMutex);
    r.byName[projectionName] = projection;
    return 1;
}

bool Projection::addAlias(const std::string& existingName, const std::string& newName)
{
    Registry& r = registry();
    Threading::ScopedLock lock(r.registryMutex);
    auto it = r.byName.find(existingName);
    if (it == r.byName.end())
        return false;
    r.byName.emplace(newName, it->second);
    return true;
}

Orvex::IProjection* Projection::find(const std::string& projectionName, int create)
{
    Registry& r = registry();
    // A lookup before start-up (a tool, a test, a layer made without an engine) still finds the
    // built-in projections rather than parsing their names as definitions.
    if (!r.builtinsRegistered.load()) {
        Threading::ScopedLock projectionLock(r.projectionMutex);
        if (!r.builtinsRegistered.load())
            registerBuiltinsWith(false, HostFactory());
    }
    {
        Threading::ScopedLock lock(r.registryMutex);
        auto it = r.byName.find(projectionName);
        if (it != r.byName.end())
            return it->second;
    }
    if (create != 1)
        return nullptr;
    // Not under the registry mutex: add takes the projection mutex first.
    add(projectionName, projectionName);
    Threading::ScopedLock lock(r.registryMutex);
    auto it = r.byName.find(projectionName);
    return it == r.byName.end() ? nullptr : it->second;
}

int Projection::warnIfExists(const std::string& projectionName)
{
    Registry& r = registry();
    Threading::ScopedLock lock(r.registryMutex);
    if (r.byName.count(projectionName))
        Foundation::logWarning("Projection named '%s' already exists", projectionName.c_str());
    return 0;
}

const char* Projection::unitName(int index)
{
    if (index < 0 || index >= kUnitCount)
        return "";
    return kUnits[index];
}

int Projection::unitFromName(const std::string& text)
{
    for (int i = 0; i < kUnitCount; ++i) {
        if (text == kUnits[i])
            return i;
    }
    return 1;
}

int Projection::unitOfName(const std::string& projectionName)
{
    if (projectionName == "EPSG:4326" || projectionName.find("CRS84") != std::string::npos)
        return 5;
    return 1;
}

int Projection::isGeographicEPSG(const std::string& projectionName)
{
    if (projectionName.size() <= 4 || projectionName.compare(0, 5, "EPSG:") != 0)
        return 0;
    const int code = std::atoi(projectionName.c_str() + 5);
    return code >= 4000 && code <= 5000 ? 1 : 0;
}

void Projection::normalizeEPSGName(std::string& projectionName, int& code)
{
    if (projectionName.size() <= 4)
        return;
    const size_t at = projectionName.rfind("EPSG:");
    if (at == std::string::npos)
        return;
    const std::string rest = projectionName.substr(at + 5);
    const size_t lastColon = rest.rfind(':');
    const std::string codeText = lastColon == std::string::npos ? rest : rest.substr(lastColon + 1);
    projectionName = "EPSG:" + codeText;
    code = std::atoi(codeText.c_str());
}

} // namespace Convertion
