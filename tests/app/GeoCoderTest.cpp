// Reverse geocoding against a loopback server: the request made from the settings' template,
// the answer's first place handed to the last listener only, failures, and the place's texts.
#include "AppFixture.h"
#include "JsonText.h"
#include "search/GeoCoderManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QTest>

#include <json/json.h>

#include <memory>

namespace {

using apptest::parseJson;
using app::GeoCoderManager;
using app::ReverseGeocodeLocation;
using testsupport::LoopbackHttpServer;

// Builds a record straight from JSON text, so the reading of places can be tested without a
// request.
std::shared_ptr<ReverseGeocodeLocation> geoPlace(const std::string& text)
{
    return app::BaseValueObject::initWithInfo<ReverseGeocodeLocation>(parseJson(text));
}

// Every answer as "code: one-line address", or "code: none" without a place.
struct Listener : app::GeoCoderManagerDelegate {
    // A null record is written as "none" and an empty one as an empty address. That keeps "-1: "
    // (a record without content) distinct from "1: none" (no record).
    void receivedGeoCode(std::shared_ptr<ReverseGeocodeLocation> location, int error) override
    {
        answers << QString("%1: %2").arg(error).arg(location ? location->getOnelineAddress() : "none");
        last = location;
    }
    // Answers are appended, never replaced, so an answer that comes twice or too late shows up in
    // the comparison.
    QStringList answers;
    std::shared_ptr<ReverseGeocodeLocation> last;
};

platform::LocationFix position(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

// Gives each test a fresh manager and a server of its own, with the settings' template pointing at
// that server.
class GeoCoding : public apptest::AppFixture {
protected:
    // The server must be running before the template is made, because url() needs its address. The
    // manager is a singleton, so what an earlier test left in it is dropped first.
    void SetUp() override
    {
        AppFixture::SetUp();
        GeoCoderManager::resetInstance();
        ASSERT_TRUE(server.start());
        useTemplate(url("/reverse") + "?x=%@&y=%@&accuracy=%d");
    }
    // The manager goes first, while the server and the application it works with are still there.
    void TearDown() override
    {
        GeoCoderManager::resetInstance();
        server.stop();
        AppFixture::TearDown();
    }
    QString url(const std::string& path) { return QString::fromStdString(server.url(path)); }
    // Installs settings that hold this one key. The tests call it between searches, and the next
    // search uses the new template.
    void useTemplate(const QString& format)
    {
        settings().setAppSettings(QVariantMap{{"REVERSEGEOCODE_API", format}});
    }
    // The fixed 25000 is the accuracy and turns up as the integer in the query. Without a position
    // the request is still sent, with zeros for both coordinates.
    void search(const std::shared_ptr<Listener>& listener, std::optional<platform::LocationFix> where = std::nullopt)
    {
        manager().searchForGeoCodingForLocation(where, 25000, listener);
    }
    // Runs the event loop while waiting. A timeout fails the test but leaves just this helper, so
    // the caller carries on and its own comparison fails as well. Waiting for "at least" the count
    // lets surplus answers through to that comparison.
    void waitForAnswers(const Listener& listener, int count = 1)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.answers.size() >= count; }, 20000));
    }
    static GeoCoderManager& manager() { return GeoCoderManager::getInstance(); }

    LoopbackHttpServer server;
};

TEST_F(GeoCoding, APositionIsNamedByTheService)
{
    // A recorded answer of the service.
    server.setReply("/reverse", {200, R"({"geocodeResult": {"features": [
        {"id": "p1", "name": "Sveavägen 44", "streetNumber": "44", "country": "SE",
         "geoAreas": [{"areaName": "Sveavägen", "areaType": "STREET"}, {"areaName": "111 34", "areaType": "POSTCODE"},
                      {"areaName": "STOCKHOLM", "areaType": "POSTAL"}, {"areaName": "Stockholm", "areaType": "CITY"},
                      {"areaName": "Stockholms län", "areaType": "PROVINCE"}],
         "routePoint": {"coordinates": [18.0601, 59.3401]}},
        {"id": "p2", "name": "Other"}]}})"});
    // The key and the token have recognisable values, so their way into the request and their
    // absence from the log can both be checked.
    useTemplate(url("/reverse") + "?x=%@&y=%@&accuracy=%d&apikey=s3cret&token=abc");
    const auto listener = std::make_shared<Listener>();
    search(listener, position(59.3293, 18.0686));
    waitForAnswers(*listener);

    // The STREET area is preferred to the place's name, which would have brought the house number
    // along, and the CITY area to the POSTAL one in capitals.
    EXPECT_EQ(listener->answers, QStringList({"0: Sveavägen, 111 34 Stockholm"}));
    EXPECT_EQ(listener->last->getId(), "p1");
    EXPECT_EQ(listener->last->housenumber, "44");
    EXPECT_EQ(listener->last->countryCode, "SE");
    EXPECT_EQ(listener->last->state, "Stockholms län");
    // Coordinates come as longitude, then latitude, so the second number of the route point is the
    // latitude. It is the place's own point, not the one asked for.
    EXPECT_EQ(listener->last->location->latitude, 59.3401);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The template's x gets the longitude and y the latitude, each as text with six decimals:
    // 18.0686 becomes 18.068600.
    EXPECT_EQ(requests[0].query, "x=18.068600&y=59.329300&accuracy=25000&apikey=s3cret&token=abc");

    // The request is logged with the position, without the key.
    const QStringList lines = console.filter("GeoCoderManager: searchForGeoCodeWithAdress ");
    ASSERT_EQ(lines.size(), 1) << console.join('\n');
    EXPECT_TRUE(lines[0].endsWith("?x=18.068600&y=59.329300&accuracy=25000&apikey=***&token=***")) << lines[0];
    // The whole console is searched, so the key must not slip out through some other line either.
    EXPECT_FALSE(console.join('\n').contains("s3cret"));
}

TEST_F(GeoCoding, OnlyTheLastListenerIsAnswered)
{
    LoopbackHttpServer::Reply stalled;
    // The server holds this reply back until releaseStalled, which keeps the first look-up open
    // while the second one is made.
    stalled.stall = true;
    server.setReply("/first", stalled);
    server.setReply("/second", {200, R"({"geocodeResult": {"features": [{"name": "Second"}]}})"});
    const auto first = std::make_shared<Listener>(), second = std::make_shared<Listener>();
    useTemplate(url("/first") + "?%@,%@,%d");
    search(first);
    // The first request has to be at the server before the template changes; otherwise the test
    // would not show a look-up replaced while under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    useTemplate(url("/second") + "?%@,%@,%d");
    search(second);
    // Let go after the second search has taken over, so an answer meant for the first listener
    // could arrive from here on.
    server.releaseStalled();
    waitForAnswers(*second);
    // Moves the test's scheduler on by a minute and then handles waiting events, so anything still
    // due for the first listener would have happened before the check.
    platform->scheduler().advance(60000);
    QCoreApplication::processEvents();
    EXPECT_EQ(second->answers, QStringList({"0: Second"}));
    EXPECT_TRUE(first->answers.isEmpty()) << first->answers.join('\n');
    EXPECT_EQ(server.requests()[0].query, "0.000000,0.000000,25000");
}

TEST_F(GeoCoding, AListenerThatIsGoneGetsNothing)
{
    const auto answer = parseJson(R"({"geocodeResult": {"features": [{"name": "N"}]}})");
    auto listener = std::make_shared<Listener>();
    // The manager holds its listener weakly. Once the test lets go of its own pointer, the
    // listener is destroyed and the manager has nobody to call.
    manager().setDelegate(listener);
    listener.reset();
    console.clear();
    // Success and failure are both handed in directly, without a request, and neither may crash or
    // print anything when the listener is gone.
    manager().finishedReceivingJSONData(nullptr, &answer);
    manager().didJSONFailWithError(nullptr, {-1004, "Could not connect"});
    EXPECT_TRUE(console.isEmpty()) << console.join('\n');

    // Through the service: a page closed before the answer.
    server.setReply("/reverse", {200, answer.toStyledString()});
    listener = std::make_shared<Listener>();
    search(listener);
    listener.reset();
    // With no listener left to wait for, the end of the request is read from the activity
    // indicator: its last entry says hidden and the server has counted one request. The list is
    // tested for emptiness first because last() needs an entry.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto entries = platform->recorders().activityIndicator.entries();
            return !entries.isEmpty() && !entries.last().value("visible").toBool() && server.requestCount() == 1;
        },
        20000));
    // The request did not keep the closed page's listener alive.
    EXPECT_TRUE(manager().delegate().expired());
}

// A point the service knows no place for is -1 with an empty record; an answer that is not
// the service's shape (an error page, other JSON) is a failed look-up, code 1 without a record.
TEST_F(GeoCoding, AnswersWithoutAPlaceAndAnswersThatAreNoGeocoding)
{
    // In the last case the first place is null: it is still taken as the answer, with code 0 and
    // an empty record, and the usable second place is not tried.
    const struct {
        const char* name;
        const char* body;
        const char* answer;
    } cases[] = {
        {"no features", R"({"geocodeResult": {"features": []}})", "-1: "},
        {"features not a list", R"({"geocodeResult": {"features": {"name": "N"}}})", "1: none"},
        {"no result", R"({"features": [{"name": "N"}]})", "1: none"},
        {"result not an object", R"({"geocodeResult": [{"features": [{"name": "N"}]}]})", "1: none"},
        {"top level a list", R"([{"geocodeResult": {"features": [{"name": "N"}]}}])", "1: none"},
        {"not JSON", "<html>", "1: none"},
        {"cut short", R"({"geocodeResult": {"features": [{"name": "N")", "1: none"},
        {"first place null", R"({"geocodeResult": {"features": [null, {"name": "N"}]}})", "0: "},
    };
    for (const auto& c : cases) {
        server.setReply("/reverse", {200, c.body});
        const auto listener = std::make_shared<Listener>();
        search(listener);
        waitForAnswers(*listener);
        EXPECT_EQ(listener->answers, QStringList({c.answer})) << c.name;
        // "-1: " does not start with "1:", so the cases of an empty record go on to the checks
        // below.
        if (QString(c.answer).startsWith("1:")) {
            EXPECT_EQ(listener->last, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(listener->last, nullptr) << c.name;
        EXPECT_EQ(listener->last->getId(), "") << c.name;
        EXPECT_FALSE(listener->last->location) << c.name;
    }
}

TEST_F(GeoCoding, FailuresAnswerCodeOne)
{
    // A refused connection: one ERROR line from the manager.
    LoopbackHttpServer gone;
    // Started just to get an address with a port, then stopped, so that nothing listens there and
    // the connection is refused.
    ASSERT_TRUE(gone.start());
    const QString refused = QString::fromStdString(gone.url("/reverse"));
    gone.stop();
    useTemplate(refused + "?%@&%@&%d");
    auto listener = std::make_shared<Listener>();
    search(listener);
    waitForAnswers(*listener);
    EXPECT_EQ(listener->answers, QStringList({"1: none"}));
    const QStringList errors = console.filter("ERROR: GeoCoderManager: jsonerror ");
    ASSERT_EQ(errors.size(), 1) << console.join('\n');

    // A template that does not take two texts and an integer sends nothing.
    const struct {
        const char* name;
        // A QVariant, so that a template that is missing can be told from one that is an empty
        // text.
        QVariant format;
    } templates[] = {
        {"numbers for the position", url("/reverse") + "?%f&%f&%d"},
        {"too few conversions", url("/reverse") + "?%@&%@"},
        {"too many conversions", url("/reverse") + "?%@&%@&%d&%@"},
        {"written to memory", url("/reverse") + "?%@&%@&%d%n"},
        {"missing", QVariant()},
    };
    for (const auto& t : templates) {
        if (t.format.isValid())
            useTemplate(t.format.toString());
        else
            settings().setAppSettings(QVariantMap());
        // Clears the lines of the case before, since exactly one message is counted for each
        // template.
        console.clear();
        listener = std::make_shared<Listener>();
        // There is no wait after this: nothing is sent, so the answer is already there when the
        // search returns.
        search(listener);
        // Without a template the panels say that no service is set up.
        EXPECT_EQ(listener->answers, QStringList({t.format.isValid() ? "1: none" : "-3000: none"})) << t.name;
        EXPECT_TRUE(console.filter("searchForGeoCodeWithAdress").isEmpty()) << t.name;
        // A template that does not fit is an error; no template at all is a service not set up.
        const QString said = t.format.isValid()
                                 ? "ERROR: SettingsManager: the setting 'REVERSEGEOCODE_API' does not fit"
                                 : "WARNING: SettingsManager: no address for the service of 'REVERSEGEOCODE_API'";
        EXPECT_EQ(console.filter(said).size(), 1) << t.name << "\n" << console.join('\n').toStdString();
    }
    // Holds for the whole test: the refused look-up went to the other server's port, and none of
    // the unfit templates led to a request.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GeoCoding, PlacesOfTheAnswer)
{
    // The road is the first non-empty STREET or ROAD area, else the name. After it, a POSTAL area
    // gives way to a POSTCODE or a CITY, the later of two cities counts, and the PROVINCE steps in
    // when the POSTAL area is empty. Area types match in lower case too. A lone POSTAL area leaves
    // a space at the end, "P ". Names and areas of the wrong type are skipped, and a place that is
    // no object gives an empty record.
    const struct {
        const char* place;
        const char* road;
        const char* oneLine;
    } cases[] = {
        {R"({"name": "N", "geoAreas": [{"areaName": "", "areaType": "STREET"}, {"areaName": "R", "areaType": "ROAD"}]})",
         "R", "R"},
        {R"({"name": "N", "geoType": "street", "geoAreas": [{"areaName": "C", "areaType": "CITY"}]})", "N", "N"},
        {R"({"name": "N", "geoAreas": [{"areaName": "Z", "areaType": "POSTCODE"}, {"areaName": "P", "areaType": "POSTAL"},
             {"areaName": "C", "areaType": "CITY"}]})",
         "N", "N, Z C"},
        {R"({"name": "N", "geoAreas": [{"areaName": "z", "areaType": "postcode"}, {"areaName": "P", "areaType": "POSTAL"}]})",
         "N", "N, z"},
        {R"({"name": "N", "geoAreas": [{"areaName": "C1", "areaType": "CITY"}, {"areaName": "C2", "areaType": "CITY"},
             {"areaName": "Z", "areaType": "POSTCODE"}]})",
         "N", "N, Z C2"},
        {R"({"name": "N", "geoAreas": [{"areaName": "", "areaType": "POSTAL"}, {"areaName": "S", "areaType": "PROVINCE"}]})",
         "N", "N, S"},
        {R"({"name": "N", "geoAreas": [{"areaName": "P", "areaType": "POSTAL"}, {"areaName": "S", "areaType": "PROVINCE"}]})",
         "N", "N, P"},
        {R"({"geoAreas": [{"areaName": "P", "areaType": "POSTAL"}]})", "", "P "},
        {R"({"geoAreas": [{"areaName": "C", "areaType": "CITY"}, {"areaName": "S", "areaType": "PROVINCE"}]})", "",
         "C S"},
        {R"({"geoAreas": [{"areaName": "S", "areaType": "PROVINCE"}]})", "", "S"},
        {R"({"name": 5, "geoAreas": ["x", {"areaName": "R"}, {"areaType": "ROAD"}, {"areaName": 1, "areaType": "ROAD"}]})",
         "", ""},
        {"[1]", "", ""},
    };
    for (const auto& c : cases) {
        const auto record = geoPlace(c.place);
        EXPECT_EQ(record->roadname, c.road) << c.place;
        EXPECT_EQ(record->getOnelineAddress(), c.oneLine) << c.place;
    }

    // The route point wins over the map point once it is there, even without coordinates.
    EXPECT_FALSE(geoPlace(R"({"routePoint": {}, "mapPoint": {"coordinates": [10, 60]}})")->getLocation());
    // A route point that is a list does not count as being there, so the map point is used; its
    // second number, 60, is the latitude.
    EXPECT_EQ(geoPlace(R"({"routePoint": [], "mapPoint": {"coordinates": [10, 60]}})")->getLocation()->latitude, 60);
    const auto origin = geoPlace(R"({"mapPoint": {"coordinates": [0, 0]}})")->getLocation();
    // Zero for both coordinates is a real position and must not be taken for a missing one. The
    // assertion comes before the pointer is followed.
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->longitude, 0);
    // One number is not a position, so there is no location at all rather than half of one.
    EXPECT_FALSE(geoPlace(R"({"mapPoint": {"coordinates": [10]}})")->getLocation());

    // Joins the service's record, which gives the address, with the position asked about, which
    // gives the coordinates.
    const auto info = app::LocationInfoVO::initWithRevGeo(
        geoPlace(R"({"name": "N", "geoAreas": [{"areaName": "P", "areaType": "POSTAL"}]})"), position(59.5, 10.25));
    EXPECT_EQ(info->getMainAddressOneline(), "N, P");
    // The address and the coordinates stand on separate lines, here with the latitude first,
    // unlike the x and y of the request.
    EXPECT_EQ(info->getDescriptionForSharing(), "N, P\n59.500000, 10.250000");
    // With neither a place nor a position the text keeps its shape: an empty first line, then
    // zeros.
    EXPECT_EQ(app::LocationInfoVO::initWithRevGeo(geoPlace("{}"), std::nullopt)->getDescriptionForSharing(),
              "\n0.000000, 0.000000");
}

} // namespace
