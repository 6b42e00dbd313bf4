// The FindOblique reader: which children are photographs, where each is kept, how a broken
// answer fails, and the corner frames' mapping between image and ground.
#include "Blom/FindOblique.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using Blom::FindOblique;
using Blom::ObliqueEntry;

namespace {

// A photograph of a square 100 x 100 footprint at (x0, y0), 1000 x 1000 pixels.
std::string photo(const std::string& element, const std::string& id, double x0 = 0.0, double y0 = 0.0)
{
    // std::to_string writes six decimals and follows the C locale, so the test that switches the
    // locale spells out its XML instead of calling photo().
    auto n = [](double v) { return std::to_string(v); };
    // The element name is a parameter because the reader accepts photographs under different
    // names. Ground y grows northwards, so the upper corners get y0 + 100.
    return "<" + element + "><getIdOblique>" + id +
           "</getIdOblique><ImageCols>1000</ImageCols><ImageRows>1000</ImageRows><ulx>" + n(x0) + "</ulx><uly>" +
           n(y0 + 100) + "</uly><urx>" + n(x0 + 100) + "</urx><ury>" + n(y0 + 100) + "</ury><llx>" + n(x0) +
           "</llx><lly>" + n(y0) + "</lly><lrx>" + n(x0 + 100) + "</lrx><lry>" + n(y0) + "</lry></" + element + ">";
}

Resource::LoadState readText(FindOblique& answer, const std::string& text)
{
    return answer.read(text.data(), text.size());
}

} // namespace

TEST(FindOblique, KeepsEachPhotographInItsDirection)
{
    FindOblique answer;
    // The photographs come in mixed order, so position cannot explain where they land; the leading
    // letter of the id decides. The empty info element is passed over, the element called "other"
    // still counts as a photograph, and X9, whose letter names no direction, takes no slot yet
    // does not fail the answer.
    ASSERT_EQ(Resource::LoadStateLoaded,
              readText(answer, "<r><info/>" + photo("metadata", "W4") + photo("metadata", "N1") +
                                   photo("metadata", "S2") + photo("other", "E3", 50, 60) +
                                   photo("metadata", "X9") + "</r>"));
    EXPECT_EQ("N1", answer.entries[FindOblique::North].id);
    EXPECT_EQ("S2", answer.entries[FindOblique::South].id);
    EXPECT_EQ("E3", answer.entries[FindOblique::East].id);
    EXPECT_EQ("W4", answer.entries[FindOblique::West].id);
    const ObliqueEntry& east = answer.entries[FindOblique::East];
    // The bounds come from the four corners: x from 50 to 150 and y from 60 to 160. The 1000
    // columns over that width of 100 give 10 per unit.
    EXPECT_EQ(50.0, east.minX);
    EXPECT_EQ(150.0, east.maxX);
    EXPECT_EQ(60.0, east.minY);
    EXPECT_EQ(160.0, east.maxY);
    EXPECT_EQ(10.0, east.colsPerUnit);
    EXPECT_EQ(ObliqueEntry::crc16("E3"), east.idHash);
    // CRC-16/ARC check value.
    EXPECT_EQ(0xBB3Du, ObliqueEntry::crc16("123456789"));
}

TEST(FindOblique, BrokenAnswersFailWithTheirMessage)
{
    struct Case {
        std::string text;
        // Compared as part of the captured output, so the beginning of a warning is enough, but
        // its spelling must match the reader's character for character.
        const char* message;
        int kept; // entries with an id after the failure
    };
    // Children are handled in document order, and a failure does not undo earlier ones: in the
    // first case N1 and S1 are stored before the note element breaks the answer, which leaves 2.
    // That element has content and is therefore read as a photograph, unlike the empty info
    // element, which is skipped and leads to the "no metadata" message when nothing else follows.
    const Case cases[] = {
        {"<r><info/>" + photo("metadata", "N1") + photo("metadata", "S1") + "<note>x</note></r>",
         "Invalid FindOblique reponse, no \"getIdOblique\"getIdOblique node defined.", 2},
        {"<r><info/></r>", "Invalid FindOblique reponse, no metadata node defined.", 0},
        {"<r><metadata><getIdOblique></getIdOblique></metadata></r>", "invalid id for oblique !", 0},
        {"<r><metadata><getIdOblique>N1</getIdOblique><ImageCols>5</ImageCols></metadata></r>",
         "Invalid FindOblique reponse, no \"ImageRows\"getIdOblique node defined.", 0},
        {"<r><metadata>", "Invalid FindOblique reponse, the XML could not be read", 0},
        {std::string(200, '<').replace(0, 0, ""), "Invalid FindOblique reponse", 0},
        {"", "Invalid FindOblique reponse", 0},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the read, because the warning is printed during it.
        testsupport::StdoutCapture capture;
        FindOblique answer;
        EXPECT_EQ(Resource::LoadStateNextSource, readText(answer, c.text)) << c.text;
        EXPECT_TRUE(capture.contains(std::string("(GridalSDK) Warning: ") + c.message)) << c.text;
        int kept = 0;
        // An empty id marks an unused slot, so counting the others gives the number of photographs
        // kept.
        for (const ObliqueEntry& e : answer.entries)
            kept += e.id.empty() ? 0 : 1;
        EXPECT_EQ(c.kept, kept) << c.text;
    }
}

TEST(FindOblique, DeepNestingIsRefusedBeforeParsing)
{
    // 100000 opening tags with no closing one. The text is also malformed, so the nesting message,
    // and not the one about unreadable XML, shows that depth is checked first.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Also behind a declaration the parser ends at its first ">", and behind an instruction
    // whose "?>" shares the "?" of its "<?", which the parser reads on past.
    for (const std::string& text : {deep, "<!x[>" + deep, "<r><?></r>?>" + deep}) {
        testsupport::StdoutCapture capture;
        FindOblique answer;
        EXPECT_EQ(Resource::LoadStateNextSource, readText(answer, text));
        EXPECT_TRUE(capture.contains("nested deeper than"));
    }
}

TEST(FindOblique, PhotographsThatCannotBePlacedAreDropped)
{
    // A footprint without width, and one with all corners on a line.
    const std::string flat = "<metadata><getIdOblique>N1</getIdOblique><ImageCols>1000</ImageCols>"
                             "<ImageRows>1000</ImageRows><ulx>5</ulx><uly>100</uly><urx>5</urx><ury>100</ury>"
                             "<llx>5</llx><lly>0</lly><lrx>5</lrx><lry>0</lry></metadata>";
    // The corners (0, 0), (10, 10), (20, 20) and (30, 30) span bounds of 30 by 30, so a test of
    // width and height alone would accept them. The edges at the upper left, (10, 10) and (20,
    // 20), are parallel: 10 * 20 - 10 * 20 = 0, and no ground point could be turned back into a
    // pixel.
    const std::string line = "<metadata><getIdOblique>S1</getIdOblique><ImageCols>1000</ImageCols>"
                             "<ImageRows>1000</ImageRows><ulx>0</ulx><uly>0</uly><urx>10</urx><ury>10</ury>"
                             "<llx>20</llx><lly>20</lly><lrx>30</lrx><lry>30</lry></metadata>";
    FindOblique answer;
    // An unplaceable photograph does not fail the answer: the read reports success, and E1, which
    // follows the two dropped ones, is still stored.
    EXPECT_EQ(Resource::LoadStateLoaded, readText(answer, "<r>" + flat + line + photo("m", "E1") + "</r>"));
    EXPECT_TRUE(answer.entries[FindOblique::North].id.empty());
    EXPECT_TRUE(answer.entries[FindOblique::South].id.empty());
    EXPECT_EQ("E1", answer.entries[FindOblique::East].id);
}

TEST(FindOblique, NumbersAreReadInAnyLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // A locale with a decimal comma, when the machine has one.
    const bool changed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    FindOblique answer;
    // A parser that followed a decimal comma would stop at the point and read 1000 and 2. The
    // fractions .5 and .25 are exact in binary, so the results can be compared without a
    // tolerance.
    const std::string text = "<r><metadata><getIdOblique>N1</getIdOblique><ImageCols>1000.5</ImageCols>"
                             "<ImageRows>10</ImageRows><ulx>0</ulx><uly>1.5</uly><urx>2.25</urx><ury>1.5</ury>"
                             "<llx>0</llx><lly>0</lly><lrx>2.25</lrx><lry>0</lry></metadata></r>";
    EXPECT_EQ(Resource::LoadStateLoaded, readText(answer, text));
    // Restored before the checks, so that the changed locale does not reach later tests in the
    // process.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(1000.5, answer.entries[0].imageCols);
    EXPECT_EQ(2.25, answer.entries[0].maxX);
    (void)changed;
}

TEST(ObliqueEntry, CornerFramesMapImageAndGround)
{
    // Built without the reader: id, image size and corners are set first, since compute() derives
    // the scale and the corner frames from them.
    ObliqueEntry e;
    e.id = "N1";
    e.imageCols = e.imageRows = 1000.0;
    e.ul = {0.0, 100.0};
    e.ur = {100.0, 100.0};
    e.ll = {0.0, 0.0};
    e.lr = {100.0, 0.0};
    ASSERT_TRUE(e.compute());
    EXPECT_EQ(10.0, e.colsPerUnit);
    const Foundation::Vector2d g = e.imageToGround(500.0, 500.0);
    EXPECT_DOUBLE_EQ(50.0, g.x);
    EXPECT_DOUBLE_EQ(50.0, g.y);
    const Foundation::Vector2d p = e.groundToImage(50.0, 50.0);
    EXPECT_DOUBLE_EQ(500.0, p.x);
    EXPECT_DOUBLE_EQ(500.0, p.y);
    // Image rows run south: pixel (0, 0) is the upper-left corner.
    const Foundation::Vector2d corner = e.imageToGround(0.0, 0.0);
    EXPECT_NEAR(0.0, corner.x, 1e-9);
    EXPECT_NEAR(100.0, corner.y, 1e-9);
    const Foundation::Vector2d q = e.groundToImage(90.0, 20.0);
    // Column 90 * 10 = 900; row (100 - 20) * 10 = 800, counted down from the top edge.
    EXPECT_NEAR(900.0, q.x, 1e-9);
    EXPECT_NEAR(800.0, q.y, 1e-9);

    // A skewed footprint still round-trips near its corners.
    ObliqueEntry s = e;
    s.ul = {10.0, 120.0};
    s.ur = {130.0, 110.0};
    // The copy brought along values derived from the square, so they must be computed again once
    // the upper corners have moved.
    ASSERT_TRUE(s.compute());
    const Foundation::Vector2d near = s.imageToGround(10.0, 10.0);
    const Foundation::Vector2d back = s.groundToImage(near.x, near.y);
    // The top edge now runs along (120, -10) and the bottom edge along (100, 0), so frames at
    // different corners no longer agree. The round trip is therefore held to half a pixel and not
    // to the 1e-9 used for the square.
    EXPECT_NEAR(10.0, back.x, 0.5);
    EXPECT_NEAR(10.0, back.y, 0.5);
}
