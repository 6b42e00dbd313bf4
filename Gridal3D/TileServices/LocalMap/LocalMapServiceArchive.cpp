// Configuring a local map from an archive file: its "configuration.json" entry gives the
// image's name, projection and placement, and the archive is registered so that every tile
// request reads the tile's entry from it.
#include "LocalMap/LocalMapServiceLayer.h"

#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Resource/SourceArchiveFile.h"

#include <json/json.h>
#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

namespace LocalMap {

namespace {

const char* const kArchiveSignature = "bool LocalMap::LocalMapServiceLayer::configureUsingArchive(const ::Json::Value "
                                      "&, ::Json::Value &, ::Json::Value &)";
const char* const kReadConfigSignature = "bool LocalMap::LocalMapServiceLayer::readConfig(::Json::Value &, "
                                         "::Json::Value &, std::set<std::string> &)";

// "AUTHORITY:CODE", such as "EPSG:32633": a name the projection registry can only look up, never
// a definition text that PROJ would interpret (and that could name files to read).
bool isAuthorityCode(const std::string& name)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size())
        return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == colon)
            continue;
        if (!std::isalnum(c) && c != '_' && !(i > colon && c == '.'))
            return false;
    }
    return true;
}

// The archive's configuration entry as JSON; null when the file, the entry or the text is unusable.
Json::Value readConfigurationEntry(const std::string& path)
{
    sqlite3* connection = nullptr;
    std::vector<uint8_t> bytes;
    if (Resource::SourceArchiveFile::openDatabase(connection, path, false)) {
        Resource::SourceArchiveFile::readEntry(connection, "configuration.json", bytes);
        sqlite3_close(connection);
    }
    Json::Value configuration;
    if (bytes.empty())
        return configuration;
    try {
        Json::Reader reader;
        const char* text = reinterpret_cast<const char*>(bytes.data());
        if (!reader.parse(text, text + bytes.size(), configuration, false))
            configuration = Json::Value();
    } catch (const std::exception&) {
        // Nesting deeper than the reader allows: the entry is no configuration.
        configuration = Json::Value();
    }
    return configuration;
}

// A registry name for the archive: its file name, or the file name with a counter when another
// archive file of that name is registered already, so two services never read each other's tiles.
std::string registrationName(const std::string& fileName, const std::string& path)
{
    std::string candidate = fileName;
    std::string registered;
    for (int counter = 2; Resource::SourceArchiveFile::registeredPath(candidate, registered) && registered != path;
         ++counter)
        candidate = fileName + "~" + std::to_string(counter);
    return candidate;
}

} // namespace

bool LocalMapServiceLayer::configureUsingArchive(const Json::Value& params, Json::Value& answer,
                                                 Json::Value& results)
{
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kArchiveSignature);
    std::string path;
    if (!reader.mandatory("archive", path))
        return false;
    // Placement values of the command replace the archive's; NaN marks one not given.
    const double absent = std::numeric_limits<double>::quiet_NaN();
    double scaleX = absent, scaleY = absent, rotateX = absent, rotateY = absent, startX = absent, startY = absent;
    reader.inPlace("scale-x", scaleX);
    reader.inPlace("scale-y", scaleY);
    reader.inPlace("rotate-x", rotateX);
    reader.inPlace("rotate-y", rotateY);
    reader.inPlace("start-x", startX);
    reader.inPlace("start-y", startY);

    // The location is checked before any file is touched.
    if (path.empty() || path.back() == '/' || path.back() == '\\') {
        Foundation::logLine(Foundation::LogLevel::Error, kArchiveSignature,
                            Foundation::formatString("configureUsingArchive : invalid archive location : %s. The "
                                                     "location have to contains a file name.",
                                                     path.c_str()));
        return false;
    }

    const Json::Value configuration = readConfigurationEntry(path);
    std::string name;
    Orvex::IProjection* archiveProjection = nullptr;
    Placement candidate = placement;
    if (!readConfig(configuration, answer, name, archiveProjection, candidate))
        return false;
    const double overrides[6] = {scaleX, scaleY, rotateX, rotateY, startX, startY};
    double* targets[6] = {&candidate.scaleX, &candidate.scaleY, &candidate.rotateX,
                          &candidate.rotateY, &candidate.startX, &candidate.startY};
    for (int i = 0; i < 6; ++i) {
        if (!std::isnan(overrides[i]))
            *targets[i] = overrides[i];
    }
    Platform::Matrix4 inverse;
    int32_t levels = 0;
    if (!usable(candidate, inverse, levels, answer, kArchiveSignature, "configureUsingArchive"))
        return false;

    const std::string registered = registrationName(archiveFileName(path), path);
    if (!archiveName.empty() && archiveName != registered)
        Resource::SourceArchiveFile::closeArchive(archiveName);
    archiveName = registered;
    Resource::SourceArchiveFile::registerArchive(archiveName, path);
    setName("archive://" + archiveName + "/" + name);
    projection = archiveProjection;
    commit(candidate, inverse, levels);
    return true;
}

bool LocalMapServiceLayer::readConfig(const Json::Value& configuration, Json::Value& problems, std::string& name,
                                      Orvex::IProjection*& projectionOut, Placement& placementOut)
{
    Compositing::ParameterReader reader(configuration, problems, kReadConfigSignature);
    if (!configuration.isObject()) {
        reader.error(Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    std::string projectionName;
    if (!reader.mandatory("name", name) || !reader.mandatory("projection", projectionName))
        return false;
    projectionOut = Convertion::Projection::find(projectionName, 0);
    if (!projectionOut && isAuthorityCode(projectionName))
        projectionOut = Convertion::Projection::find(projectionName, 1);
    if (!projectionOut) {
        reader.error(Foundation::formatString("readConfig : unknown projection \"%s\": an archive names its "
                                              "projection by an authority code such as EPSG:32633.",
                                              projectionName.c_str()));
        return false;
    }
    return reader.mandatory("start-x", placementOut.startX) && reader.mandatory("start-y", placementOut.startY) &&
           reader.mandatory("scale-x", placementOut.scaleX) && reader.mandatory("scale-y", placementOut.scaleY) &&
           reader.mandatory("rotate-x", placementOut.rotateX) && reader.mandatory("rotate-y", placementOut.rotateY) &&
           reader.mandatory("bitmap-x", placementOut.bitmapWidth) &&
           reader.mandatory("bitmap-y", placementOut.bitmapHeight) &&
           reader.mandatory("tile-x", placementOut.tileWidth) && reader.mandatory("tile-y", placementOut.tileHeight);
}

} // namespace LocalMap
