// The capabilities side shared by the OGC tile services: credentials and origins of URLs, the
// document request and its settling, and the sub-layers' draw order and ids.
#include "OGC/CapabilitiesService.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Foundation/StringUtils.h"
#include "Resource/Handler.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace OGC {

namespace {

// Reads server URLs, fetches the capabilities document and keeps the sub-layers' ids and draw
// order for tile services. readServerUrl() splits credentials from the URL, and requestDocument()
// sends them separately with the request. The derived template polls capabilitiesSettled() in its
// update; on success adoptSubLayers() promotes the pending URL and rebuilds the order, and
// sendSettled() reports either outcome to the host. Later parameter changes go through
// readLayerId(), readChoice() and readPriority(), the last of which reorders the list. The helpers
// at the top serve only URL parsing.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only when two hex digits follow: %41 becomes 4 * 16 + 1 = 65, the
        // letter A. A broken or cut-off escape is copied as it stands, and a plus sign is not
        // turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scheme's length including "://" when the URL is http or https (any case), else 0.
size_t httpSchemeLength(const std::string& url)
{
    const std::string head = lower(url.substr(0, 8));
    if (head.compare(0, 7, "http://") == 0)
        return 7;
    if (head.compare(0, 8, "https://") == 0)
        return 8;
    return 0;
}

// Scheme, lower-case host and port of an http(s) URL; false for anything else.
bool originOf(const std::string& url, std::string& scheme, std::string& host, int& port)
{
    const size_t schemeLength = httpSchemeLength(url);
    if (!schemeLength)
        return false;
    // Dropping three characters removes the "://" and leaves the bare scheme name.
    scheme = lower(url.substr(0, schemeLength - 3));
    const size_t authorityEnd = url.find_first_of("/?#", schemeLength);
    std::string authority =
        url.substr(schemeLength, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - schemeLength);
    // User information ends at the last @ of the authority, so it cannot be mistaken for the host
    // or the port.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    size_t portStart = std::string::npos;
    // An IPv6 address in brackets contains colons of its own, so a port is looked for only after
    // the closing bracket. The brackets stay part of the host.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = lower(authority.substr(0, close + 1));
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            portStart = close + 2;
    } else {
        const size_t colon = authority.find(':');
        host = lower(authority.substr(0, colon));
        if (colon != std::string::npos)
            portStart = colon + 1;
    }
    port = scheme == "https" ? 443 : 80;
    // An empty port, as in "host:", keeps the scheme's default.
    if (portStart != std::string::npos && portStart < authority.size()) {
        int value = 0;
        const char* begin = authority.c_str() + portStart;
        const char* end = authority.c_str() + authority.size();
        const std::from_chars_result result = std::from_chars(begin, end, value);
        // The number must use up the rest of the authority; "80a" is refused instead of being read
        // as 80.
        if (result.ec != std::errc() || result.ptr != end)
            return false;
        port = value;
    }
    return !host.empty();
}

} // namespace

// The two texts are kept as bare pointers, so they must outlive the service, as string literals
// do.
CapabilitiesServiceBase::CapabilitiesServiceBase(int32_t id, const char* kind, const char* action)
    : Map2D::IMap2DTileService(id), m_kind(kind), m_action(action)
{
}

// Reserves the whole block at once, before the number of sub-layers is known. With next at 1000
// the service takes 1000 to 1199, and both next and the result become 1200.
int32_t CapabilitiesServiceBase::assignServiceId(int32_t& next)
{
    serviceId = next;
    next = next + kIdBlock;
    return serviceId + kIdBlock;
}

bool CapabilitiesServiceBase::readServerUrl(Compositing::ParameterReader& reader, std::string& plainUrl)
{
    std::string url;
    if (!reader.mandatory("url", url))
        return false;
    if (url.empty())
        return false;
    // Credentials in the URL's query go with the requests as credentials, never in the URL.
    bool hadCredentials = false;
    // Works on copies, so a URL that carries only a login replaces the username and leaves the
    // earlier password in place. A URL without either leaves both as they were.
    std::string login = username;
    std::string secret = password;
    plainUrl = takeCredentials(url, login, secret, hadCredentials);
    if (hadCredentials) {
        username = login;
        password = secret;
    }
    return true;
}

void CapabilitiesServiceBase::requestDocument(const Foundation::SharedPtr<Resource::Handler>& parser,
                                              const std::string& url)
{
    // Owner id 0 is used while the service belongs to no composite.
    requestCapabilities(parser, m_composite ? m_composite->getId() : 0, url, username, password);
}

void CapabilitiesServiceBase::adoptSubLayers(size_t listed, size_t present)
{
    // The old index and order refer to the previous document, so both are reset before the new
    // layers are entered.
    currentLayerIndex = 0;
    layerOrder.clear();
    m_serviceUrl = m_pendingServiceUrl;
    // Each sub-layer needs an id of the block; layers past it are not served (nor read).
    const size_t count = std::max(listed, present);
    // With 350 layers listed and 200 kept by the reader, 200 are served and the warning names 350.
    // Counting only the kept ones would hide the cut, since the reader is itself limited to the
    // block size.
    const size_t served = std::min(present, static_cast<size_t>(kIdBlock));
    if (count > served)
        Foundation::logLine(Foundation::LogLevel::Warning,
                            Foundation::formatString("the %s capabilities of layer %d list %zu layers; only the "
                                                     "first %d are served.",
                                                     m_kind, getId(), count, kIdBlock));
    for (size_t i = 0; i < served; ++i)
        layerOrder.emplace_back(static_cast<int32_t>(i), 0);
}

void CapabilitiesServiceBase::sendSettled(bool success)
{
    sendCapabilitiesCallback(m_composite, m_action, getId(), success);
}

bool CapabilitiesServiceBase::readLayerId(const Json::Value& params, Compositing::ParameterReader& reader,
                                          const char* key, int32_t& id)
{
    id = -1;
    // Member lookup in jsoncpp is valid only on an object or null, so other values are turned away
    // first.
    if (!params.isObject())
        return false;
    const Json::Value& idValue = params[key];
    // Booleans are excluded explicitly so that true is not taken for layer 1. They get the warning
    // below, while a missing or null value is passed over silently.
    if (idValue.isNumeric() && !idValue.isBool()) {
        id = Compositing::jsonToInt32(idValue);
        return id != -1;
    }
    if (!idValue.isNull())
        reader.warn(Compositing::ParameterReader::optionalMessage(key, "isNumeric"));
    return false;
}

bool CapabilitiesServiceBase::readChoice(Compositing::ParameterReader& reader, const char* key, std::string& current)
{
    // Reading into a copy lets the caller learn of a real change and skip its follow-up work when
    // the same choice is sent again.
    std::string choice = current;
    reader.inPlace(key, choice);
    if (choice == current)
        return false;
    current = choice;
    return true;
}

void CapabilitiesServiceBase::readPriority(Compositing::ParameterReader& reader, int32_t& priority, int32_t layerIndex)
{
    int32_t next = priority;
    reader.inPlace("priority", next);
    // Sending the same priority again must not move the layer, because moveInOrder() would put it
    // behind its equals.
    if (next != priority) {
        priority = next;
        moveInOrder(layerOrder, layerIndex, next);
    }
}

std::string CapabilitiesServiceBase::takeCredentials(const std::string& url, std::string& login, std::string& password,
                                                bool& found)
{
    found = false;
    const size_t question = url.find('?');
    if (question == std::string::npos)
        return url;
    const size_t hash = url.find('#', question);
    const std::string query =
        url.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
    std::string kept;
    size_t start = 0;
    // Splits first and decodes afterwards, so an escaped ampersand stays inside its value. The
    // query "login=a&map=x&password=p%26q" yields login "a", password "p&q" and keeps "map=x".
    // Keys are case-sensitive, and a repeated key takes its last value. Using <= still ends the
    // loop, because start becomes size + 1 after the last field.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string field = query.substr(start, end - start);
        const size_t equals = field.find('=');
        const std::string key = field.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        if (key == "login") {
            login = percentDecode(value);
            found = true;
        } else if (key == "password") {
            password = percentDecode(value);
            found = true;
        } else if (!field.empty()) {
            if (!kept.empty())
                kept += '&';
            kept += field;
        }
        start = end + 1;
    }
    // Without credentials the URL goes back unchanged, including empty fields that the rebuilt
    // form would drop.
    if (!found)
        return url;
    std::string out = url.substr(0, question);
    // The question mark disappears too when nothing else was in the query; a fragment is put back
    // behind it.
    if (!kept.empty())
        out += "?" + kept;
    if (hash != std::string::npos)
        out += url.substr(hash);
    return out;
}

bool CapabilitiesServiceBase::sameOrigin(const std::string& a, const std::string& b)
{
    std::string schemeA, hostA, schemeB, hostB;
    int portA = 0;
    int portB = 0;
    // Ports are compared after defaults are filled in, so https with no port matches https with
    // port 443. A URL that cannot be parsed matches nothing, not even itself.
    return originOf(a, schemeA, hostA, portA) && originOf(b, schemeB, hostB, portB) && schemeA == schemeB &&
           hostA == hostB && portA == portB;
}

std::string CapabilitiesServiceBase::httpAddress(const std::string& url)
{
    const size_t schemeLength = httpSchemeLength(url);
    if (!schemeLength)
        return std::string();
    // Only the scheme is lowered; the rest keeps its case because paths and queries can depend on
    // it.
    return lower(url.substr(0, schemeLength)) + url.substr(schemeLength);
}

void CapabilitiesServiceBase::requestCapabilities(const Foundation::SharedPtr<Resource::Handler>& parser, int32_t ownerId,
                                             const std::string& url, const std::string& user,
                                             const std::string& password)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    Resource::QueryOptions options;
    options.url = url;
    options.user = user;
    options.password = password;
    options.flags = Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge;
    manager->request(parser, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

bool CapabilitiesServiceBase::capabilitiesSettled(Resource::Handler& parser, bool& arrived)
{
    const int32_t state = parser.getState();
    // Failure counts as settled too; otherwise update() would go on polling and the host would get
    // no answer. The arrived flag is written only when the result is true.
    if (state != Resource::Handler::StateActive && state != Resource::Handler::StateFailed)
        return false;
    arrived = state == Resource::Handler::StateActive;
    return true;
}

void CapabilitiesServiceBase::sendCapabilitiesCallback(Compositing::Composite* composite, const char* action, int32_t id,
                                                  bool success)
{
    if (!composite)
        return;
    Json::Value callback(Json::objectValue);
    callback["action"] = action;
    callback["id"] = id;
    callback["success"] = success;
    composite->sendCallback(callback);
}

void CapabilitiesServiceBase::moveInOrder(std::vector<std::pair<int32_t, int32_t>>& order, int32_t layerIndex,
                                     int32_t priority)
{
    auto found = std::find_if(order.begin(), order.end(),
                              [layerIndex](const std::pair<int32_t, int32_t>& entry) { return entry.first == layerIndex; });
    // Layers past the block of ids have no entry to move.
    if (found == order.end())
        return;
    // The entry is removed before the search so that its old priority cannot affect the new place.
    // From (0,0), (1,0), (2,5), giving layer 0 priority 5 leaves (1,0), (2,5) and appends (0,5).
    // The search relies on ascending priorities and keeps them so.
    order.erase(found);
    auto at = std::find_if(order.begin(), order.end(),
                           [priority](const std::pair<int32_t, int32_t>& entry) { return entry.second > priority; });
    order.insert(at, std::make_pair(layerIndex, priority));
}

} // namespace OGC
