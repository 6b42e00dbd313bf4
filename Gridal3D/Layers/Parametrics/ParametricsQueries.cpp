// The parametrics layer's queries: object and model boxes, the model's version text, the
// element under a screen position, element names and ids from the model's string table,
// element metadata from the metadata archives ("metas"), and placement matrices for the host.
#include "Parametrics/ParametricsLayer.h"

#include "Collision/KDopTreeResource.h"
#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Geometry.h"
#include "Foundation/Log.h"
#include "Orvex/ThreadSlots.h"
#include "Parametrics/CommandParams.h"
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/MetaArchive.h"
#include "Parametrics/TreeFile.h"
#include "Render/IRenderer.h"
#include "Resource/DownloadHandler.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

namespace Parametrics {

namespace {

using Compositing::ParameterReader;
using namespace commandArgs;

// The largest finite float, held as a double. A box starts inverted with this as its low corner
// and the negative as its high corner, so the first real coordinate replaces both.
constexpr double kEmpty = 3.4028234663852886e38;
const char* const kNoModel = "Parametrics: no model added.";

// Returns a reference into the download's handler, so the caller must keep the download alive
// while it uses the bytes. The shared empty vector gives the reference something to bind to when
// there is no handler.
const std::vector<uint8_t>& downloadedBytes(const Resource::Download& download)
{
    static const std::vector<uint8_t> none;
    const Resource::DownloadHandler* handler = download.downloadHandler();
    return handler ? handler->bytes : none;
}

// A missing download or handler reads as idle, which finished() does not count as an end, so the
// step methods simply return for it.
int downloadState(const Foundation::SharedPtr<Resource::Download>& download)
{
    return download && download->handler ? download->handler->getState() : Resource::Handler::StateIdle;
}

// Failure counts as finished too: callers that need the bytes must still check for the active
// state.
bool finished(int state)
{
    return state == Resource::Handler::StateActive || state == Resource::Handler::StateFailed;
}

// The object test comes first because JsonCpp does not accept a member lookup on values such as
// numbers or strings. A key with a null value counts as absent.
bool present(const Json::Value& params, const char* key)
{
    return params.isObject() && params.isMember(key) && !params[key].isNull();
}

// An optional integer key that is absent or not a number reads as absent (with the warning
// for a non-number); false, with the error entry, for a number no 32-bit integer holds.
bool optionalInt32(ParameterReader& reader, const char* key, int32_t& out, bool& given)
{
    given = false;
    if (!present(reader.parameters(), key))
        return true;
    const Json::Value& value = reader.parameters()[key];
    if (!isNumber(value)) {
        reader.warn(ParameterReader::optionalMessage(key, "isNumeric"));
        return true;
    }
    if (!truncatedInt32(value, out)) {
        reader.error(ParameterReader::mandatoryMessage(key, "isNumeric"));
        return false;
    }
    // Set only after the conversion worked, so the caller can tell an absent key from one that
    // holds its default value.
    given = true;
    return true;
}

Json::Value vector3(const double v[3])
{
    Json::Value out(Json::arrayValue);
    for (int i = 0; i < 3; ++i)
        out.append(v[i]);
    return out;
}

// "complete" of the name lookups: the string "true" without a download to wait for.
Json::Value lookupComplete(const Foundation::SharedPtr<Resource::Download>& download)
{
    if (!download)
        return Json::Value("true");
    // A failed download also answers true here, as there is nothing more to wait for.
    return Json::Value(finished(downloadState(download)));
}

} // namespace

// Without an id, or with a negative one, the answer is the box of the whole model. Otherwise it is
// the union of the boxes stored for that object id in the leaves whose current handler is active,
// so it can grow as more leaves load. Returns false when no such leaf holds the object.
bool ParametricsLayer::getBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("getBoundingBox"));
    int32_t id = -1;
    bool given = false;
    if (!optionalInt32(reader, "id", id, given))
        return false;
    if (!given || id < 0) {
        if (!model.kdopTree) {
            reader.error(kNoModel);
            return false;
        }
        return computeModelBoundingBox(answer);
    }
    if (leaves.empty())
        return false;
    double low[3] = {kEmpty, kEmpty, kEmpty};
    double high[3] = {-kEmpty, -kEmpty, -kEmpty};
    bool found = false;
    for (const Foundation::SharedPtr<ParametricsLeaf>& slot : leaves) {
        // Pending handlers are not searched; a leaf counts only through the handler in its current
        // place.
        if (!slot || !slot->current || slot->current->getState() != Resource::Handler::StateActive)
            continue;
        const LeafContent& content = slot->current->content;
        // Objects and boxes are matched by index, so only indices that exist in both arrays are
        // used.
        const size_t entries = std::min(content.objects.size(), content.objectBoxes.size());
        for (size_t i = 0; i < entries; ++i) {
            // The loop goes on after a match, since one object may have several entries and may be
            // spread over several leaves.
            if (content.objects[i].objectId != id)
                continue;
            found = true;
            const ObjectBox& box = content.objectBoxes[i];
            for (int axis = 0; axis < 3; ++axis) {
                // Both corners go through both comparisons, so the order of min and max in the
                // stored box does not matter. Spans of 2 to 5 and 4 to 9 on one axis give low 2
                // and high 9.
                for (double value : {static_cast<double>(box.min[axis]), static_cast<double>(box.max[axis])}) {
                    low[axis] = std::min(low[axis], value);
                    high[axis] = std::max(high[axis], value);
                }
            }
        }
    }
    if (!found)
        return false;
    Json::Value& members = Compositing::answerMembers(answer);
    members["complete"] = true;
    members["aabb"]["min"] = vector3(low);
    members["aabb"]["max"] = vector3(high);
    return true;
}

bool ParametricsLayer::getFileVersion(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("getFileVersion"));
    // Both the tree holder and its resource may be empty, and either case is reported as no model.
    const Collision::kDropTreeNoDataResourceData* tree = model.kdopTree ? model.kdopTree->resource.get() : nullptr;
    if (!tree) {
        reader.error(kNoModel);
        return false;
    }
    // The text is written while the tree loads: read it only once the load has ended.
    const bool loadedTree =
        const_cast<Collision::kDropTreeNoDataResourceData*>(tree)->getState() == Resource::Handler::StateActive;
    // While the tree is loading, or after it failed, the placeholder goes through the same
    // conversion and the command still succeeds.
    const std::string text = loadedTree ? tree->ownerText : std::string("Not set");
    Compositing::answerMembers(answer)["version-string"] = fileVersionValue(text);
    return true;
}

// Only starts a pick: a true result means the request was made, not that an element was found.
// Both coordinates are mandatory, and y is not read when x is already wrong.
bool ParametricsLayer::getElementAtScreenPosition(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("getElementAtScreenPosition"));
    int32_t x = 0;
    int32_t y = 0;
    if (!mandatoryInt32(reader, "x", x) || !mandatoryInt32(reader, "y", y))
        return false;
    Render::IRenderer* renderer = ::currentRenderer();
    if (!renderer || !m_composite)
        return false;
    // The answer comes through the update's pick result, whatever the renderer says now.
    renderer->requestPick(m_composite->getId(), x, y, x, y, 2, false, false);
    // The update is forced and a redraw asked for because the pick result is delivered through the
    // update, not through this answer.
    forceUpdate();
    m_composite->requestRedraw();
    return true;
}

bool ParametricsLayer::stringFromId(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("stringFromId"));
    // Written before the id is checked, so the caller learns the state of the table even when the
    // command fails.
    Compositing::answerMembers(answer)["complete"] = lookupComplete(indexDownload);
    int32_t id = 0;
    if (!mandatoryInt32(reader, "id", id))
        return false;
    // An id that the table does not hold gives an empty moniker and still succeeds. A negative id
    // is looked up as its unsigned 32-bit value, so -1 becomes 4294967295.
    Compositing::answerMembers(answer)["moniker"] = utf32ToUtf8(stringTable.lookupName(static_cast<uint32_t>(id)));
    return true;
}

bool ParametricsLayer::idFromString(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("idFromString"));
    Compositing::answerMembers(answer)["complete"] = lookupComplete(indexDownload);
    std::string moniker;
    if (params.isObject())
        reader.optional("moniker", moniker, std::string());
    // This value is a debug switch and not a name: it runs the table's listing and answers no id.
    if (moniker == "-1") {
        stringTable.listNames();
        return true;
    }
    std::u32string name = utf8ToUtf32(moniker);
    // The lookup expects the terminating 0 as part of the name, because it is compared like any
    // other character.
    name.push_back(0);
    const std::vector<uint32_t> ids = stringTable.lookupId(name);
    if (!ids.empty()) {
        Json::Value list(Json::arrayValue);
        // Ids are unsigned 32-bit numbers; the 64-bit type keeps those above 2147483647 positive
        // in the JSON. When the name is unknown the "id" member is left out and the command still
        // succeeds.
        list.append(Json::Int64(ids.front()));
        Compositing::answerMembers(answer)["id"] = list;
    }
    return true;
}

// Splits the element id over folder, archive and entry: the low 8 bits name the folder, the next 7
// the archive, and metaEntryName uses the remaining 17. Id 0x12345 gives "meta/45/23.meta.archive"
// and the entry "2.meta". Both methods must change together, or the entry is looked for in the
// wrong archive.
std::string ParametricsLayer::metaArchiveUrl(uint32_t elementId) const
{
    char path[64];
    std::snprintf(path, sizeof(path), "meta/%x/%x.meta.archive", elementId & 0xFFu, (elementId >> 8) & 0x7Fu);
    return folderOf(urlBase) + path;
}

std::string ParametricsLayer::metaEntryName(uint32_t elementId)
{
    char name[32];
    // The shift by 15 drops exactly the 8 and 7 bits already used in the archive's path.
    std::snprintf(name, sizeof(name), "%x.meta", elementId >> 15);
    return name;
}

// Only queues the download; the properties reach the host later through the callback sent by
// metadataStep. The entry name is worked out now and kept with the request, since one archive can
// hold many elements.
bool ParametricsLayer::getMetas(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, commandPrototype("getMetas"));
    int32_t id = 0;
    if (!mandatoryInt32(reader, "id", id))
        return false;
    const uint32_t element = static_cast<uint32_t>(id);
    Resource::QueryOptions query;
    query.url = metaArchiveUrl(element);
    MetaRequest request;
    Resource::Download::create(request.download, m_composite ? m_composite->getId() : 0, query);
    request.entryName = metaEntryName(element);
    // The id is kept in its signed form, so the callback repeats the number the host passed in.
    request.elementId = id;
    metaRequests.push_back(request);
    return true;
}

// Builds base times rotation times scaling, where the base is either a plain translation or a
// local frame computed from longitude, latitude and height. With inverse set, the inverse of that
// product is answered under another key.
bool ParametricsLayer::composePlacement(const Json::Value& params, Json::Value& answer, const char* command, bool inverse)
{
    ParameterReader reader(params, answer, commandPrototype(command));
    // Null parameters are accepted and mean that every value takes its default; other non-objects
    // are rejected.
    if (!params.isNull() && !params.isObject()) {
        reportNotAnObject(reader);
        return false;
    }
    Platform::Matrix4 base = Platform::Matrix4::identity();
    // The translation is used only when all three keys are present. With one missing, the others
    // are ignored and the geographic keys are read instead.
    if (present(params, "x") && present(params, "y") && present(params, "z")) {
        for (int axis = 0; axis < 3; ++axis) {
            const char* key = axis == 0 ? "x" : axis == 1 ? "y" : "z";
            if (!isNumber(params[key])) {
                reader.error(ParameterReader::mandatoryMessage(key, "isNumeric"));
                return false;
            }
            // Elements 12 to 14 hold the translation in this 16-element layout.
            base[12 + axis] = params[key].asDouble();
        }
    } else {
        double point[3] = {0.0, 0.0, 0.0};
        if (params.isObject()) {
            reader.optional("longitude", point[0], 0.0);
            reader.optional("latitude", point[1], 0.0);
            reader.optional("height", point[2], 0.0);
        }
        computeLocalFrame(point, base);
    }
    double angles[3] = {0.0, 0.0, 0.0};
    if (params.isObject()) {
        reader.optional("pitch", angles[0], 0.0);
        reader.optional("yaw", angles[1], 0.0);
        reader.optional("roll", angles[2], 0.0);
    }
    Platform::Matrix4 rotation;
    Foundation::rotationMatrixFromEuler(rotation, angles[0], angles[1], angles[2]);

    double scale3[3] = {1.0, 1.0, 1.0};
    const Json::Value* scaleValue = present(params, "scale") ? &params["scale"] : nullptr;
    if (scaleValue && scaleValue->isArray()) {
        // A short array leaves the remaining axes at 1, and so does an entry that is not a number:
        // [2, 3] scales by 2, 3 and 1.
        for (Json::ArrayIndex i = 0; i < 3 && i < scaleValue->size(); ++i) {
            if (isNumber((*scaleValue)[i]))
                scale3[i] = (*scaleValue)[i].asDouble();
        }
    } else if (scaleValue && scaleValue->isObject()) {
        // A second reader is needed because the keys belong to the nested object; its messages go
        // to the same answer. A missing axis keeps the scale 1.
        ParameterReader members(*scaleValue, answer, reader.prototype());
        members.optional("x", scale3[0], 1.0);
        members.optional("y", scale3[1], 1.0);
        members.optional("z", scale3[2], 1.0);
    }
    Platform::Matrix4 scaling = Platform::Matrix4::identity();
    // Steps of 5 walk the diagonal of a 4 by 4 matrix: elements 0, 5 and 10.
    for (int axis = 0; axis < 3; ++axis)
        scaling[axis * 5] = scale3[axis];

    Platform::Matrix4 placed;
    // The order matters, as matrix products do not commute. The second call writes into one of its
    // own inputs, so multiply must go on allowing that.
    Platform::Matrix4::multiply(placed, base, rotation);
    Platform::Matrix4::multiply(placed, placed, scaling);
    if (inverse) {
        Platform::Matrix4 camera;
        // A result of zero is taken to mean that no inverse exists. The inverse goes to a separate
        // matrix, and the placement is replaced only after this check.
        if (Platform::Matrix4::invert(camera, placed) == 0.0) {
            reader.error("the placement has no inverse (a scale component is zero).");
            return false;
        }
        placed = camera;
    }
    Json::Value numbers(Json::arrayValue);
    // The sixteen numbers go out in storage order, so the translation lands at positions 12 to 14
    // of the array.
    for (int i = 0; i < 16; ++i)
        numbers.append(placed[i]);
    Compositing::answerMembers(answer)[inverse ? "cameraMatrix" : "matrix"] = numbers;
    return true;
}

bool ParametricsLayer::composeMatrix(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return composePlacement(params, answer, "composeMatrix", false);
}

bool ParametricsLayer::composeCamera(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    return composePlacement(params, answer, "composeCamera", true);
}

// Turns the finished index download into the string table. On failure or an unknown format the
// download is dropped, so later calls return early and the name lookups report "complete" as the
// string "true" instead of waiting.
void ParametricsLayer::stringTableStep()
{
    const int state = downloadState(indexDownload);
    if (!finished(state))
        return;
    if (state == Resource::Handler::StateFailed) {
        Foundation::logWarning("No string table for ParametricLayer");
        indexDownload = Foundation::SharedPtr<Resource::Download>();
        return;
    }
    // The bytes belong to the download's handler, so the download may be released only after the
    // parsing.
    const std::vector<uint8_t>& bytes = downloadedBytes(*indexDownload);
    if (readIndexFile(bytes.data(), bytes.size(), stringTable) == IndexFileRead::Unrecognised) {
        Foundation::logWarning("Unrecognised format for string table.");
        indexDownload = Foundation::SharedPtr<Resource::Download>();
    }
}

// Answers at most one finished metadata request in each call, with one callback; the others wait
// for later calls.
void ParametricsLayer::metadataStep()
{
    auto ready = std::find_if(metaRequests.begin(), metaRequests.end(),
                              [](const MetaRequest& request) { return finished(downloadState(request.download)); });
    if (ready == metaRequests.end())
        return;
    Json::Value message(Json::objectValue);
    message["action"] = "metas";
    message["layer-id"] = getId();
    // Stays false when the download failed, the entry is missing, or its version check or property
    // list is rejected. The callback is sent in those cases too, without the options, so the host
    // is not left waiting.
    bool success = false;
    if (downloadState(ready->download) == Resource::Handler::StateActive) {
        const std::vector<uint8_t>& bytes = downloadedBytes(*ready->download);
        const std::vector<MetaEntry> entries = readMetaArchive(bytes.data(), bytes.size());
        // This reference and the bytes above point into the request, so they must not be used once
        // its place in the list is overwritten below.
        const std::string& wanted = ready->entryName;
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&wanted](const MetaEntry& candidate) { return candidate.name == wanted; });
        std::vector<std::pair<std::string, std::string>> properties;
        // The order is essential: the entry may be read only after the end test, and the
        // properties only after the version check.
        if (entry != entries.end() && checkFileVersion(entry->data.data(), entry->data.size()) &&
            readPropertyList(entry->data.data(), entry->data.size(), properties)) {
            Json::Value keys(Json::objectValue);
            for (size_t i = 0; i < properties.size(); ++i) {
                std::string key = properties[i].first;
                // Unnamed properties get a label from their index among all properties, so they do
                // not overwrite each other: the one at index 3 becomes "LabelProperty_03".
                if (key.empty() || key == "Meta") {
                    char label[32];
                    std::snprintf(label, sizeof(label), "LabelProperty_%02d", static_cast<int>(i));
                    key = label;
                }
                // When a key occurs twice, the later value replaces the earlier one.
                keys[key] = properties[i].second;
            }
            message["failed"] = false;
            message["options"]["meta"]["id"] = ready->elementId;
            message["options"]["meta"]["keys"] = keys;
            success = true;
        }
    }
    *ready = std::move(metaRequests.back());
    // The last request has just been moved into the finished one's place, so dropping the tail
    // removes one element without shifting the rest. The list does not keep the order of the
    // requests.
    metaRequests.pop_back();
    message["success"] = success;
    // Sent last, when no iterator or reference into the request list is needed any more, so the
    // list may change during the callback.
    if (m_composite)
        m_composite->sendCallback(message);
}

} // namespace Parametrics
