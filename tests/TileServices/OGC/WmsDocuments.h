// Small WMS capabilities documents for the reader and service tests, built from their parts.
#pragma once
#include <string>

namespace ogctest {

// A GetMap operation with a Get address and the given formats.
inline std::string getMapRequest(const std::string& href = "http://maps.example/wms",
                                 const std::string& formats = "<Format>image/png</Format>")
{
    return "<Request><GetMap>" + formats +
           "<DCPType><HTTP><Get><OnlineResource xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"" + href +
           "\"/></Get></HTTP></DCPType></GetMap></Request>";
}

// A whole document: the root with its version, a Capability with the request and the layers.
inline std::string capabilities(const std::string& version, const std::string& layers,
                                const std::string& request = getMapRequest())
{
    const std::string root = version.compare(0, 3, "1.3") == 0 ? "WMS_Capabilities" : "WMT_MS_Capabilities";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"" + version +
           "\"><Service><Name>WMS</Name></Service><Capability>" + request + layers + "</Capability></" + root + ">";
}

} // namespace ogctest
