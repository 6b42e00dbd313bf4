// The engine configuration that Orvex::initialize reads from its JSON text: every key with
// its type test and default. A key that is missing or null keeps its default; a key of the
// wrong type keeps it too, after a warning.
#pragma once
#include "Resource/SourceVirtual.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

namespace Orvex {

struct EngineConfiguration {
    std::string cachePath;
    int32_t cacheVersion = 1;
    bool continuousRendering = false;
    int32_t cacheSizeInMega = 200;
    int32_t cacheMaxNumberOfFiles = 20000;
    int32_t cacheDeltaBetweenIndexSave = 60000;
    bool cacheForceClean = false;
    std::string httpUserAgent;
    uint32_t httpRetryBeforeFailure = 5;
    float minGLVersion = 2.0f;
    bool httpSourceEnable = true;
    bool httpUseCache = false;
    // "httpNumberOfthread" and, read after it, "httpNumberOfThreads".
    int32_t httpNumberOfThreads = 4;
    bool saveRestoreRenderState = false;
    bool ecwpSourceEnable = false;
    int32_t ecwpSourceNumberOfThreads = 2;
    bool resourceManagerNoRandom = false;
    std::string replayFile;
    bool replayMode = false;
    bool useCustomProjection = false;
    int32_t cacheSalt = 0;
    bool permanentCacheForceClean = false;
    std::string permanentCachePath;
    int32_t permanentCacheVersion = 1;
    int32_t telemetryPort = -1;
    std::string telemetryHostname;
    std::string emscriptenWorkerPath;
    int32_t emscriptenWorkerCount = 1;
    int32_t maxActivationPerFrame = 2;
    bool sendDebugInformation = false;
    bool httpUseCookies = false;
    int32_t maxNumberOfShaderUniforms = 512;
    // Where telemetry listens; every interface unless set.
    std::string telemetryBindAddress = "0.0.0.0";
    // Base address ("http://host:port") of the graphics-hardware report; none unless set,
    // and the report is sent only when "sendDebugInformation" is also true.
    std::string debugInformationHost;
    // Largest answer of one web request in megabytes (10^6 bytes), counted after content
    // decoding; a bigger answer ends its transfer and the load fails.
    int32_t httpMaxResponseSizeInMega = 64;

    std::vector<std::string> diskSources;
    std::vector<std::string> userProjections;
    // Name to path, and alias to archive name, in ascending byte order of the member names.
    std::vector<std::pair<std::string, std::string>> archiveSources;
    std::vector<std::pair<std::string, std::string>> archiveAliases;
    std::vector<Resource::SourceVirtual::Setting> virtualSources;

    // Reads the keys in their fixed order; a root that is not an object changes nothing.
    void read(const Json::Value& root);

private:
    void readMembers(const Json::Value& root);
};

} // namespace Orvex
