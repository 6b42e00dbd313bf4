// TruView layer: commands, the cube service per scan and the pixel depth query.
#include "Pano/TruViewPano.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Pano/CubicTileService.h"
#include "Pano/TruViewDepth.h"
#include "Platform/Camera.h"

#include <json/value.h>

#include <cmath>
#include <cstdio>

namespace Pano {

namespace {

std::string prototypeOf(const char* command)
{
    return std::string("bool Pano::TruViewPano::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

Compositing::IBaseLayer* TruViewPano::create(int32_t id)
{
    return new TruViewPano(id);
}

TruViewPano::TruViewPano(int32_t id) : PanoLayer(id) {}

TruViewPano::~TruViewPano()
{
    m_depthSet.reset();
    m_tileService.reset();
}

// This layer's own table is asked first, so its configure and setImage hide base commands of the
// same name; a name it does not hold goes on to PanoLayer.
bool TruViewPano::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                              Json::Value& results)
{
    if (m_truViewCommands.contains(name))
        return m_truViewCommands.call(name, params, answer, results);
    return PanoLayer::callCommand(name, params, answer, results);
}

void TruViewPano::registerCommands()
{
    addCommands<TruViewPano>(m_truViewCommands, this,
                             {{"configure", &TruViewPano::configure},
                              {"setImage", &TruViewPano::setImage},
                              {"queryPixelDepth", &TruViewPano::queryPixelDepth},
                              {"setDepthData", &TruViewPano::setDepthData},
                              {"getAllFacePoints", &TruViewPano::getAllFacePoints}});
    PanoLayer::registerCommands();
}

// The caller's pointer and m_tileService share one service, the member keeping its TruView type.
// The descriptor is a copy, so the suffix and path set here leave m_imageSource unchanged.
void TruViewPano::createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                                    const std::string& suffix, const double*)
{
    PanoServiceDescriptor descriptor = m_imageSource;
    descriptor.suffix = suffix;
    // "scan" becomes "scan/" and "scan/" stays; an empty url stays empty instead of turning into
    // the root "/".
    descriptor.imagePath = url.empty() || url.back() == '/' ? url : url + "/";
    m_tileService = std::make_shared<TruViewCubicTileService>(descriptor, 0, compositeId());
    service = m_tileService;
}

bool TruViewPano::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    PanoLayer::configure(params, answer, results);
    return true;
}

bool TruViewPano::setImage(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    return PanoLayer::setImage(params, answer, results);
}

// The axis with the largest absolute component picks the face and its sign the side: (0.2, -0.9,
// 0.1) gives 3. Ties go to x before y before z, so (1, 1, 0) gives 2. A zero vector, or one with a
// NaN component, passes no test and gives -1.
int32_t TruViewPano::faceOf(const double d[3])
{
    const double x = std::fabs(d[0]), y = std::fabs(d[1]), z = std::fabs(d[2]);
    if (x >= y && x >= z && x > 0.0)
        return d[0] < 0.0 ? 0 : 2;
    if (y >= x && y >= z && y > 0.0)
        return d[1] > 0.0 ? 1 : 3;
    if (z >= x && z >= y && z > 0.0)
        return d[2] > 0.0 ? 4 : 5;
    return -1;
}

// The pixel is unprojected to a point, the direction from the eye to it names the face, and
// lookupDepth fetches the measured point. The members are written only after that lookup succeeds,
// so a failed query adds no pixelDepth.
bool TruViewPano::queryPixelDepth(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("queryPixelDepth"));
    double x = 0.0, y = 0.0;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    int32_t face = -1;
    reader.optional("face", face, -1);
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return false;
    const Platform::Camera& camera = composite->getCamera();
    Platform::Vector3 hit;
    hit.x = x;
    hit.y = y;
    hit.z = 0.5;
    camera.unproject(hit);
    const double d[3] = {hit.x - camera.eye.x, hit.y - camera.eye.y, hit.z - camera.eye.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a NaN length is refused too; a point on the eye has length
    // zero and no direction.
    if (!(length > 0.0) || !std::isfinite(length)) {
        say("cant find face info\n");
        return false;
    }
    const double n[3] = {d[0] / length, d[1] / length, d[2] / length};
    const double t = 1.0 / length;
    double u = 0.5, v = 0.5;
    if (t >= 0.0 && t <= 1.0) {
        u = (n[0] + 1.0) / 2.0;
        v = (n[1] + 1.0) / 2.0;
    }
    // A face from 0 to 5 given by the caller is used as it is; a missing or out-of-range one is
    // worked out from the direction.
    if (face < 0 || face > 5) {
        face = faceOf(n);
        if (face < 0) {
            say("cant find face info\n");
            return false;
        }
    }
    if (x < 0.0 && y < 0.0)
        return false;
    // An all-zero point counts as no measurement, so starting from zeros also refuses a lookup
    // that answers true without writing a point.
    double q[3] = {0.0, 0.0, 0.0};
    if (!lookupDepth(face, u, v, q) || (q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0)) {
        say("No depth info found for point\n");
        return false;
    }
    Json::Value& members = Compositing::answerMembers(answer);
    members["pixelDepth"] = true;
    Json::Value& hitpoint = members["hitpoint"];
    hitpoint.append(hit.x);
    hitpoint.append(hit.y);
    hitpoint.append(hit.z);
    // The scanned point goes out as x, z, y: (1, 2, 3) is appended as 1, 3, 2, while hitpoint
    // keeps x, y, z.
    Json::Value& depth = members["depth"];
    depth.append(q[0]);
    depth.append(q[2]);
    depth.append(q[1]);
    return true;
}

// False without a depth set, leaving out untouched.
bool TruViewPano::lookupDepth(int32_t face, double u, double v, double out[3]) const
{
    return m_depthSet && m_depthSet->faces().pointAt(face, u, v, out);
}

bool TruViewPano::setDepthData(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::ParameterReader reader(params, answer, prototypeOf("setDepthData"));
    std::string url;
    int32_t resolution = -1;
    reader.optional("url", url, std::string());
    reader.optional("resolution", resolution, -1);
    // A missing resolution arrives as -1 and, like other negative values, becomes 1024; zero is
    // passed on.
    if (resolution < 0)
        resolution = 1024;
    return loadDepthData(url, resolution);
}

// An empty url leaves the present set in place. Otherwise the new set is built before the
// assignment lets the old one go; true means that the set was made, not that a face has been
// decoded.
bool TruViewPano::loadDepthData(const std::string& url, int32_t resolution)
{
    if (url.empty())
        return false;
    // Each layer reads its own set: another layer's scan never replaces these faces.
    m_depthSet = std::make_shared<TruViewDepthSet>(TruViewDepthResourceData::create(compositeId(), url, resolution));
    return true;
}

bool TruViewPano::getAllFacePoints(const Json::Value&, Json::Value&, Json::Value&)
{
    return true;
}

} // namespace Pano
