// Reading a WMS capabilities document of 500 layers (the whole reader: parse, layer tree, CRS
// records, inheritance and the CRS preselection) against a hand-written rapidxml reader doing
// the same; prints reader / hand-written from interleaved rounds.
#include "Convertion/Projection.h"
#include "OGC/WMSServerConfigParser.h"

#include <rapidxml/rapidxml.hpp>

#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// A 1.3.0 document: one top layer with the CRS list and 499 named children that inherit it,
// each with a style and a box of its own.
const std::string& document()
{
    // Built on the first call and kept, so calling document() ahead of a timed loop keeps the
    // string building out of the measurement.
    static const std::string text = [] {
        std::string layers;
        // Counts 1 to 499, so with the root layer the document holds the 500 layers both
        // benchmarks check for.
        for (int i = 1; i < 500; ++i) {
            const std::string n = std::to_string(i);
            // The opaque flag alternates: layer1 gets 1, layer2 gets 0.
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

// Declared ahead because BM_Reader calls it before its definition further down.
void registerProjections();

void BM_Reader(benchmark::State& state)
{
    // Registration and document building come before the loop, so neither is timed.
    registerProjections();
    const std::string& text = document();
    for (auto _ : state) {
        // A fresh parser for each iteration, so no layers carry over from the previous read; its
        // construction is part of the measured time.
        Foundation::SharedPtr<OGC::WMSServerConfigParser> parser(new OGC::WMSServerConfigParser());
        if (parser->read(text.data(), text.size()) != Resource::LoadStateLoaded || parser->allLayers.size() != 500)
            state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(parser.get());
    }
    // One item is one whole document, not one layer.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The hand-written reader of the same document: the bytes copied into a terminated buffer and
// parsed, then every layer read into a plain record (name, title, flags, CRS list inherited
// from its parent, geographic and CRS boxes, styles with their legend addresses) and a CRS
// chosen from its list, as the engine's reader does.
struct PlainLayer {
    std::string name;
    std::string title;
    bool queryable = false;
    bool opaque = false;
    std::vector<std::string> crs;
    // West, south, east, north; stays all zero when the layer has no geographic box.
    double geographic[4] = {0, 0, 0, 0};
    struct Box {
        std::string crs;
        // minx, miny, maxx, maxy as written, with no axis swap: the EPSG:4326 box of the document
        // gives 54.1, 4.5, 71.2, 31.6, latitude first.
        double values[4];
    };
    std::vector<Box> boxes;
    // Style name first, legend address second; the address is empty when the style has no legend.
    std::vector<std::pair<std::string, std::string>> styles;
    // Stays empty when the registry knows none of the layer's CRSs.
    std::string chosenCrs;
    // Not owned: the records belong to the `all` vector filled by readLayer, and these pointers
    // are good for as long as it lives.
    std::vector<PlainLayer*> children;
};

std::string textOf(rapidxml::xml_node<char>* node, const char* child)
{
    // Looks at direct children only, so a layer's Name is not confused with the Name inside its
    // Style. `node` must not be null.
    rapidxml::xml_node<char>* found = node->first_node(child);
    return found ? std::string(found->value(), found->value_size()) : std::string();
}

double numberOf(rapidxml::xml_node<char>* node, const char* child)
{
    // A missing or non-numeric element reads as 0. The temporary string lives until strtod
    // returns.
    return std::strtod(textOf(node, child).c_str(), nullptr);
}

// Appends the record for `node` to `all`, then recurses into nested layers, so a parent comes
// before its children. A null `parent` marks the top layer.
PlainLayer* readLayer(rapidxml::xml_node<char>* node, const PlainLayer* parent,
                      std::vector<std::unique_ptr<PlainLayer>>& all)
{
    // Each record has its own heap allocation, so `layer` and the pointers to it stay valid when
    // the recursion makes `all` reallocate.
    all.emplace_back(new PlainLayer());
    PlainLayer& layer = *all.back();
    layer.name = textOf(node, "Name");
    layer.title = textOf(node, "Title");
    // Only the exact text "1" sets a flag; a missing attribute or "true" leaves it false.
    if (rapidxml::xml_attribute<char>* a = node->first_attribute("queryable"))
        layer.queryable = std::string(a->value(), a->value_size()) == "1";
    if (rapidxml::xml_attribute<char>* a = node->first_attribute("opaque"))
        layer.opaque = std::string(a->value(), a->value_size()) == "1";
    // Inherited CRSs go in before the layer's own, which gives them precedence in the choice
    // below. Repeats are kept. Each child in this document ends up with the root's five.
    if (parent)
        layer.crs = parent->crs;
    for (rapidxml::xml_node<char>* c = node->first_node("CRS"); c; c = c->next_sibling("CRS"))
        layer.crs.emplace_back(c->value(), c->value_size());
    if (rapidxml::xml_node<char>* box = node->first_node("EX_GeographicBoundingBox")) {
        layer.geographic[0] = numberOf(box, "westBoundLongitude");
        layer.geographic[1] = numberOf(box, "southBoundLatitude");
        layer.geographic[2] = numberOf(box, "eastBoundLongitude");
        layer.geographic[3] = numberOf(box, "northBoundLatitude");
    }
    for (rapidxml::xml_node<char>* b = node->first_node("BoundingBox"); b; b = b->next_sibling("BoundingBox")) {
        PlainLayer::Box box;
        rapidxml::xml_attribute<char>* crs = b->first_attribute("CRS");
        box.crs = crs ? std::string(crs->value(), crs->value_size()) : std::string();
        const char* names[4] = {"minx", "miny", "maxx", "maxy"};
        for (int i = 0; i < 4; ++i) {
            rapidxml::xml_attribute<char>* v = b->first_attribute(names[i]);
            // strtod can read the value directly because parse_default makes rapidxml write a
            // terminator after each value in the buffer.
            box.values[i] = v ? std::strtod(v->value(), nullptr) : 0.0;
        }
        layer.boxes.push_back(box);
    }
    for (rapidxml::xml_node<char>* st = node->first_node("Style"); st; st = st->next_sibling("Style")) {
        std::string legend;
        // A missing link at any step leaves the address empty, yet the style is still recorded.
        // The attribute is matched by its literal prefixed name, as rapidxml does not resolve
        // namespaces.
        if (rapidxml::xml_node<char>* url = st->first_node("LegendURL"))
            if (rapidxml::xml_node<char>* online = url->first_node("OnlineResource"))
                if (rapidxml::xml_attribute<char>* href = online->first_attribute("xlink:href"))
                    legend.assign(href->value(), href->value_size());
        layer.styles.emplace_back(textOf(st, "Name"), legend);
    }
    // The first listed CRS the projection registry knows.
    for (const std::string& crs : layer.crs) {
        // Needs registerProjections to have run. The search stops at the first hit, so list order
        // decides.
        if (Convertion::Projection::find(crs, 0)) {
            layer.chosenCrs = crs;
            break;
        }
    }
    // Comes last because children copy this layer's CRS list, which must be complete by now.
    for (rapidxml::xml_node<char>* child = node->first_node("Layer"); child; child = child->next_sibling("Layer"))
        layer.children.push_back(readLayer(child, &layer, all));
    return &layer;
}

size_t plainRead(const std::string& text)
{
    // rapidxml parses in place and alters its input, so the shared document text is copied for
    // every read, and the copy is timed. The nodes point into this buffer, so it is declared
    // before `parsed` to outlive it.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> parsed;
    parsed.parse<rapidxml::parse_default>(buffer.data());
    std::vector<std::unique_ptr<PlainLayer>> all;
    rapidxml::xml_node<char>* root = parsed.first_node("WMS_Capabilities");
    rapidxml::xml_node<char>* capability = root ? root->first_node("Capability") : nullptr;
    if (rapidxml::xml_node<char>* top = capability ? capability->first_node("Layer") : nullptr)
        readLayer(top, nullptr, all);
    // Returns 0 when the root, Capability or top Layer element is absent. Freeing the records and
    // the tree also falls within the caller's timing.
    return all.size();
}

void registerProjections()
{
    // The static's initializer runs once, so both benchmarks and main can call this freely.
    static const bool registered = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)registered;
}

void BM_PlainReader(benchmark::State& state)
{
    registerProjections();
    const std::string& text = document();
    for (auto _ : state) {
        if (plainRead(text) != 500)
            state.SkipWithError("the document did not load");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Reader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainReader)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    // The comparison below bypasses the BM_ functions, so it does its own setup here, before any
    // round is timed.
    registerProjections();
    const std::string& text = document();
    // Passed to compare and used as the bound of both loops; the three must agree for the figures
    // to be per document.
    constexpr int kDocuments = 20;
    benchratio::header(("WMS capabilities of 500 layers, " + std::to_string(text.size()) + " bytes").c_str());
    benchratio::compare(
        "reader / hand-written rapidxml reader", kDocuments,
        [&] {
            for (int i = 0; i < kDocuments; ++i) {
                Foundation::SharedPtr<OGC::WMSServerConfigParser> parser(new OGC::WMSServerConfigParser());
                parser->read(text.data(), text.size());
                benchmark::DoNotOptimize(parser.get());
            }
        },
        [&] {
            // Consuming the returned count keeps the optimiser from dropping the read.
            for (int i = 0; i < kDocuments; ++i)
                benchmark::DoNotOptimize(plainRead(text));
        });
    return 0;
}
