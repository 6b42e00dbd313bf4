// Builds the recording description of a spherical panorama (position, depth range and the
// tree of tile queries) and prints it as XML.
#pragma once
#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

class CycloramaXML {
public:
    CycloramaXML(int levelCount, int tileSize, bool useTallTiles, int zone, const double depthRange[2],
                 const double utmPosition[2], const double geographicPosition[2], double elevation);
    virtual ~CycloramaXML();
    CycloramaXML(const CycloramaXML&) = delete;
    CycloramaXML& operator=(const CycloramaXML&) = delete;

    void toText(std::string& text) const;

    // Deepest level count written; each level doubles the picture and the tile count.
    static constexpr int kMaxLevelCount = 12;

private:
    void addTile(rapidxml::xml_node<>* parent, int side, int level, int x, int y, double startx, double starty,
                 double width, double height);
    const char* keep(const std::string& text);
    rapidxml::xml_node<>* addValue(rapidxml::xml_node<>* parent, const char* name, const char* value);

    rapidxml::xml_document<> m_document;
    std::vector<char*> m_texts;
    int m_levelCount;
    int m_tileSize;
    bool m_tallTiles;
};
