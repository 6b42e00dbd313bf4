// The engine's projection over PROJ, and the process-wide registry of named projections
// (built-in definitions or projections the host makes) with the EPSG-name and unit helpers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "Orvex/IProjection.h"

namespace Orvex {
class ICallbackExecutor;
}

namespace Convertion {

class Projection final : public Orvex::IProjection {
public:
    // Takes ownership of `projHandle` (a PROJ CRS object); null makes the identity projection.
    // `definition` is the PROJ string the handle was made from, when there is one.
    Projection(const std::string& name, void* projHandle, const std::string& definition = std::string());
    ~Projection() override;
    Projection(const Projection&) = delete;
    Projection& operator=(const Projection&) = delete;

    bool transform(Orvex::IProjection& target, double* points, int withHeight, int count) override;
    bool fromLonLat(double* points, int withHeight, int count) override;
    bool toLonLat(double* points, int withHeight, int count) override;

    // How host mode asks the host for a projection: (name, definition) -> new projection or null.
    using HostFactory = std::function<Orvex::IProjection*(const std::string&, const std::string&)>;

    // Start-up: records the mode and fills the registry. In host mode the executor's
    // createProjection makes every projection except "NONE".
    template <class Executor>
    static void registerBuiltins(bool hostMode, Executor* executor)
    {
        HostFactory factory;
        if (executor) {
            factory = [executor](const std::string& name, const std::string& definition) {
                return executor->createProjection(name.c_str(), definition.c_str());
            };
        }
        registerBuiltinsWith(hostMode, std::move(factory));
    }
    static void registerBuiltins(bool hostMode, std::nullptr_t) { registerBuiltinsWith(hostMode, HostFactory()); }
    static void registerBuiltinsWith(bool hostMode, HostFactory factory);

    // 1 when registered, 0 when the name exists or the projection cannot be made.
    static int add(const std::string& name, const std::string& definition);
    // Maps newName to the object of existingName; an already used newName is left alone.
    static bool addAlias(const std::string& existingName, const std::string& newName);
    // The registered projection or null; with create 1 a missing name is added as its own definition.
    static Orvex::IProjection* find(const std::string& name, int create);
    // Warns that the name is taken when it is; registers nothing and answers 0.
    static int warnIfExists(const std::string& name);

    // Starts PROJ's process-wide set-up (its database opened, which costs a thread tens of
    // milliseconds) on a thread of its own, so that a host can overlap it with its other
    // start-up work. Only a later call to PROJ that needs the database waits for it; calls
    // after the first do nothing.
    static void prepareAhead();
    // Waits for that thread, if one runs; the engine's start ends with it, so that no thread of
    // its making is left unjoined however the process later ends.
    static void awaitPreparation();

    static const char* unitName(int index);
    static int unitFromName(const std::string& text);
    static int unitOfName(const std::string& projectionName);
    static int isGeographicEPSG(const std::string& name);
    static void normalizeEPSGName(std::string& name, int& code);

private:
    // Names this object in each thread's cache of PROJ operations; unlike an address,
    // never reused by a later projection.
    const uint64_t m_serial;
    const std::string m_definition;
};

} // namespace Convertion
