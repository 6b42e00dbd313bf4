// gridal-bundle-render DRAWING.svg PICTURE.png WIDTH HEIGHT
// Renders the drawing into a transparent picture of WIDTH x HEIGHT pixels.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstring>

// Draws one SVG file into a new image of the requested size and saves it. Arguments are checked
// first, then the drawing is loaded, and the output file is touched only once the rendering is
// done. Exit status 2 means a wrong command line, 1 a drawing that could not be read or a picture
// that could not be written.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("gridal-bundle-render: renders an SVG drawing into a transparent PNG picture of the given\n"
                   "size (the build makes the bundle's pictures the map engine reads with it).\n"
                   "\n"
                   "usage: gridal-bundle-render DRAWING.svg PICTURE.png WIDTH HEIGHT\n"
                   "  --help  this text\n"
                   "\n"
                   "example:\n"
                   "  gridal-bundle-render app/bundle/gpsIcon.svg build/gpsIcon.png 64 64\n",
                   stdout);
        return 0;
    }
    // A negative size such as -64 has a single dash, so it passes here and is refused as a bad
    // size below.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "gridal-bundle-render: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
    if (argc != 5) {
        std::fprintf(stderr, "gridal-bundle-render: expected DRAWING.svg PICTURE.png WIDTH HEIGHT (see --help)\n");
        return 2;
    }
    // Text in a drawing needs the font database: a GUI application, without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform is chosen, since the constructor loads the platform plugin.
    QGuiApplication application(argc, argv);
    const QString width = argv[3], height = argv[4];
    bool okWidth = false, okHeight = false;
    const QSize size(width.toInt(&okWidth), height.toInt(&okHeight));
    // toInt gives 0 and a false flag for text that is no number. The upper limit keeps the image,
    // at 4 bytes a pixel, to 16384 x 16384 x 4 bytes, which is 1 GiB.
    if (!okWidth || !okHeight || size.isEmpty() || size.width() > 16384 || size.height() > 16384) {
        std::fprintf(stderr, "gridal-bundle-render: bad size %s x %s\n", argv[3], argv[4]);
        return 2;
    }
    QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
    if (!renderer.isValid()) {
        std::fprintf(stderr, "gridal-bundle-render: cannot read the drawing %s\n", argv[1]);
        return 1;
    }
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, which would show wherever the drawing paints
    // nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales the drawing to fill the whole image, so a size with other proportions stretches it.
    renderer.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "gridal-bundle-render: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
