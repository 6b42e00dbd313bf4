// Small WMTS capabilities documents for the reader and service tests, built from their parts.
#pragma once
#include <string>

namespace ogctest {

// A GetTile operation with one Get address and, unless `encodings` is null, a GetEncoding
// constraint listing them ("" gives a constraint without allowed values).
inline std::string getTileOperation(const std::string& href = "http://tiles.example/wmts",
                                    const char* encodings = "<ows:Value>KVP</ows:Value>")
{
    std::string constraint;
    if (encodings) {
        constraint = "<ows:Constraint name=\"GetEncoding\">";
        if (*encodings)
            constraint += std::string("<ows:AllowedValues>") + encodings + "</ows:AllowedValues>";
        constraint += "</ows:Constraint>";
    }
    return "<ows:OperationsMetadata><ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"" + href +
           "\">" + constraint + "</ows:Get></ows:HTTP></ows:DCP></ows:Operation></ows:OperationsMetadata>";
}

// One tile matrix.
inline std::string tileMatrix(const std::string& id, const std::string& scale, const std::string& corner,
                              const std::string& extra = "<MatrixWidth>4</MatrixWidth><MatrixHeight>2</MatrixHeight>")
{
    return "<TileMatrix><ows:Identifier>" + id + "</ows:Identifier><ScaleDenominator>" + scale +
           "</ScaleDenominator><TopLeftCorner>" + corner + "</TopLeftCorner><TileWidth>256</TileWidth>"
           "<TileHeight>256</TileHeight>" + extra + "</TileMatrix>";
}

inline std::string tileMatrixSet(const std::string& id, const std::string& crs, const std::string& matrices,
                                 const std::string& box = "")
{
    return "<TileMatrixSet><ows:Identifier>" + id + "</ows:Identifier><ows:SupportedCRS>" + crs +
           "</ows:SupportedCRS>" + box + matrices + "</TileMatrixSet>";
}

// A layer with one format and a link to a set.
inline std::string wmtsLayer(const std::string& id, const std::string& set = "merc",
                             const std::string& extra = "<Format>image/png</Format>")
{
    return "<Layer><ows:Identifier>" + id + "</ows:Identifier>" + extra +
           "<TileMatrixSetLink><TileMatrixSet>" + set + "</TileMatrixSet></TileMatrixSetLink></Layer>";
}

// A Web Mercator set "merc" of two levels: the whole world in one tile, then four tiles wide.
inline std::string mercatorSet()
{
    return tileMatrixSet("merc", "urn:ogc:def:crs:EPSG::3857",
                         tileMatrix("0", "559082264.0287178", "-20037508.3427892 20037508.3427892",
                                    "<MatrixWidth>1</MatrixWidth><MatrixHeight>1</MatrixHeight>") +
                             tileMatrix("1", "279541132.0143589", "-20037508.3427892 20037508.3427892",
                                        "<MatrixWidth>2</MatrixWidth><MatrixHeight>2</MatrixHeight>"));
}

inline std::string wmtsCapabilities(const std::string& contents, const std::string& operations = getTileOperation())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" "
           "xmlns:ows=\"http://www.opengis.net/ows/1.1\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "version=\"1.0.0\">" + operations + "<Contents>" + contents + "</Contents></Capabilities>";
}

} // namespace ogctest
