// Reading a WMS capabilities document of 500 layers (the whole reader: parse, layer tree, CRS
// records, inheritance and the CRS preselection) against a bare rapidxml parse of the same
// bytes; prints documents per second of both and reader / bare.
#include "Convertion/Projection.h"
#include "OGC/WMSServerConfigParser.h"

#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// A 1.3.0 document: one top layer with the CRS list and 499 named children that inherit it,
// each with a style and a box of its own.
const std::string& document()
{
    static const std::string text = [] {
        std::string layers;
        for (int i = 1; i < 500; ++i) {
            const std::string n = std::to_string(i);
            layers += "<Layer queryable=\"1\" opaque=\"" + std::to_string(i % 2) + "\"><Name>layer" + n +
                      "</Name><Title>Layer " + n +
                      "</Title><EX_GeographicBoundingBox><westBoundLongitude>4.5</westBoundLongitude>"
                      "<eastBoundLongitude>31.6</eastBoundLongitude><southBoundLatitude>54.1</southBoundLatitude>"
                      "<northBoundLatitude>71.2</northBoundLatitude></EX_GeographicBoundingBox>"
                      "<BoundingBox CRS=\"EPSG:4326\" minx=\"54.1\" miny=\"4.5\" maxx=\"71.2\" maxy=\"31.6\"/>"
                      "<BoundingBox CRS=\"EPSG:3857\" minx=\"500000\" miny=\"7000000\" maxx=\"3500000\" "
                      "maxy=\"11500000\"/><Style><Name>default</Name><Title>Default</Title><LegendURL "
                      "width=\"20\" height=\"20\"><Format>image/png</Format><OnlineResource xmlns:xlink="
                      "\"http://www.w3.org/1999/xlink\" xlink:href=\"http://127.0.0.1/legend?layer=" +
                      n + "\"/></LegendURL></Style></Layer>\n";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WMS_Capabilities version=\"1.3.0\"><Service><Name>WMS"
               "</Name></Service><Capability><Request><GetMap><Format>image/png</Format><Format>image/jpeg</Format>"
               "<DCPType><HTTP><Get><OnlineResource xlink:href=\"http://127.0.0.1/wms?\"/></Get></HTTP></DCPType>"
               "</GetMap></Request><Layer><Title>Root</Title><CRS>EPSG:4326</CRS><CRS>EPSG:3857</CRS>"
               "<CRS>EPSG:25832</CRS><CRS>EPSG:32633</CRS><CRS>CRS:84</CRS>\n" +
               layers + "</Layer></Capability></WMS_Capabilities>\n";
    }();
    return text;
}

void BM_Reader(benchmark::State& state)
{
    static const bool registered = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)registered;
    const std::string& text = document();
    for (auto _ : state) {
        Foundation::SharedPtr<OGC::WMSServerConfigParser> parser(new OGC::WMSServerConfigParser());
        if (parser->read(text.data(), text.size()) != Resource::LoadStateLoaded || parser->allLayers.size() != 500)
            state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(parser.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The same bytes copied into a terminated buffer and parsed, as the reader must do first.
void BM_BareRapidxml(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        rapidxml::xml_document<char> parsed;
        parsed.parse<rapidxml::parse_default>(buffer.data());
        benchmark::DoNotOptimize(parsed.first_node());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Reader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRapidxml)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            (run.benchmark_name().rfind("BM_Reader", 0) == 0 ? m_reader : m_bare) = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (m_reader > 0 && m_bare > 0)
            std::printf("\nreader / bare rapidxml documents per second (%zu bytes, 500 layers): %.1f / %.1f = %.3f\n",
                        document().size(), m_reader, m_bare, m_reader / m_bare);
    }

private:
    double m_reader = 0;
    double m_bare = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
