// A 2,222-ship AIS answer through the serializer (response checks, UTF-8 check, parse, each
// feature checked and read with the typed getters) against jsoncpp parsing the same bytes into
// plain structs of the same members with unchecked accessors. Prints the ratio.
#include "Ratio.h"

#include "boating/AISShip.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string sampleAnswer(int count)
{
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(5 + i % 200 * 0.1) +
                "," + std::to_string(55 + i % 150 * 0.1) + R"(]},"properties":{"mmsi":)" +
                std::to_string(257000000 + i) + R"(,"imo":)" + std::to_string(9000000 + i) + R"(,"name":"SHIP NUMBER )" +
                std::to_string(i) + R"(","cog":123.4,"sog":11.2,"time":"2025-06-01T12:30:15.250Z","draught":57,)"
                R"("navStatusCode":0,"destination":"OSLO","eta":"06-01 14:00","callSign":"LA)" + std::to_string(i) +
                R"(","shipTypeCode":70,"dimensionToPort":5,"dimensionToStarboard":7,"dimensionToBow":80,)"
                R"("dimensionToStern":20}})";
    }
    return body + "]}";
}

struct PlainShip {
    long long mmsi = 0;
    std::string imo, name, time, destination, eta, callsign;
    double latitude = 0, longitude = 0, course = 0, speed = 0, draught = 0, width = 0, length = 0;
    int navStatus = 0, shipType = 0;
};

std::vector<PlainShip> plainParse(const std::string& body)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    reader->parse(body.data(), body.data() + body.size(), &root, nullptr);
    std::vector<PlainShip> ships;
    const Json::Value& features = root["features"];
    ships.reserve(features.size());
    for (const Json::Value& feature : features) {
        const Json::Value& p = feature["properties"];
        const Json::Value& c = feature["geometry"]["coordinates"];
        PlainShip s;
        s.mmsi = p["mmsi"].asInt64();
        s.imo = p["imo"].asString();
        s.name = p["name"].asString();
        s.time = p["time"].asString();
        s.destination = p["destination"].asString();
        s.eta = p["eta"].asString();
        s.callsign = p["callSign"].asString();
        s.longitude = c[0].asDouble();
        s.latitude = c[1].asDouble();
        s.course = p["cog"].asDouble();
        s.speed = p["sog"].asDouble() * 0.514444444;
        s.draught = p["draught"].asDouble();
        s.navStatus = p["navStatusCode"].asInt();
        s.shipType = p["shipTypeCode"].asInt();
        s.width = p["dimensionToPort"].asDouble() + p["dimensionToStarboard"].asDouble();
        s.length = p["dimensionToBow"].asDouble() + p["dimensionToStern"].asDouble();
        ships.push_back(std::move(s));
    }
    return ships;
}

} // namespace

int main()
{
    constexpr int kShips = 2222;
    const std::string body = sampleAnswer(kShips);
    const QByteArray bytes = QByteArray::fromStdString(body);
    platform::net::UrlResponse response;
    response.statusCode = 200;
    response.headers = {{"Content-Type", "application/json"}};
    const app::AISJSONSerializer serializer;
    if (const auto answer = serializer.responseObject(response, bytes, nullptr); !answer || answer->ships.size() != kShips) {
        std::fprintf(stderr, "bench_ais: the sample did not give %d ships\n", kShips);
        return 1;
    }
    if (plainParse(body).size() != kShips)
        return 1;
    benchratio::header("AIS answers");
    std::size_t kept = 0;
    benchratio::compare(
        "2222-ship answer, ships per second", kShips,
        [&] { kept += serializer.responseObject(response, bytes, nullptr)->ships.size(); },
        [&] { kept += plainParse(body).size(); });
    return kept > 0 ? 0 : 1;
}
