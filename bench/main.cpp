// Frame times of a shader pair against a plain marcher that samples every
// step from entry to exit, through the view's own drawing path.
//
//   orvanel_bench [--frames N] [--pair FOLDER] [--images DIR]
//   orvanel_bench --pair FOLDER --picture FILE [--view ROW]   (one frame, no timing)
//
// The plain marcher is the pair's own fragment shader with PLAIN_MARCH
// defined, so both share every line of field and shading code.

#include "ShaderView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct View
{
    const char *name;
    float pitch, yaw, distance;
    int sliderA, sliderB;
    bool fills; // the box covers the whole window
};

// Slider values: 1 is level 0.01, 20 is 0.2, 500 is 5, 1000 is 10.
const View views[] = {
    {"start", 0.0f, 0.0f, 10.0f, 1, 1, false},
    {"start", 0.0f, 0.0f, 10.0f, 20, 500, false},
    {"start", 0.0f, 0.0f, 10.0f, 1000, 1000, false},
    {"fill", 0.0f, 0.0f, 2.6f, 1, 1, true},
    {"fill", 0.0f, 0.0f, 2.6f, 20, 500, true},
    {"fill", 0.0f, 0.0f, 2.6f, 1000, 1000, true},
    {"oblique far", 0.55f, 0.8f, 6.0f, 1, 1, false},
    {"oblique far", 0.55f, 0.8f, 6.0f, 20, 500, false},
    {"oblique far", 0.55f, 0.8f, 6.0f, 1000, 1000, false},
    {"oblique near", -0.5f, 2.4f, 2.4f, 1, 1, true},
    {"oblique near", -0.5f, 2.4f, 2.4f, 20, 500, true},
    {"oblique near", -0.5f, 2.4f, 2.4f, 1000, 1000, true},
};
constexpr int viewCount = int(sizeof(views) / sizeof(views[0]));

struct Result
{
    double ms;
    QImage image;
};

std::vector<Result> measure(const QString &folder, int frames)
{
    std::vector<Result> results;
    ShaderView view(folder);
    if (!view.ready) {
        std::fprintf(stderr, "no view for %s\n", qPrintable(folder));
        return results;
    }
    for (const View &v : views) {
        view.setCamera(v.pitch, v.yaw, v.distance);
        view.setSliders(v.sliderA, v.sliderB);
        QImage image = view.frame(); // warms up the shader for this state
        std::vector<double> times;
        for (int i = 0; i < frames; ++i) {
            QElapsedTimer clock;
            clock.start();
            view.paint();
            glFinish();
            times.push_back(double(clock.nsecsElapsed()) * 1e-6);
        }
        std::sort(times.begin(), times.end());
        results.push_back({times[times.size() / 2], image});
    }
    return results;
}

double psnr(const QImage &a, const QImage &b)
{
    double sum = 0.0;
    const int bytes = a.width() * a.height() * 4;
    const uchar *pa = a.constBits();
    const uchar *pb = b.constBits();
    long count = 0;
    for (int i = 0; i < bytes; ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(pa[i]) - double(pb[i]);
        sum += d * d;
        ++count;
    }
    if (sum == 0.0)
        return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// The pair's own fragment shader with the plain march switched on.
bool writePlainPair(const QString &folder, const QString &target)
{
    QFile fragment(folder + "/frB.h");
    if (!fragment.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = fragment.readAll();
    if (!text.contains("PLAIN_MARCH"))
        return false;
    const int firstLineEnd = text.indexOf('\n');
    text.insert(firstLineEnd + 1, "#define PLAIN_MARCH\n");
    QFile out(target + "/frB.h");
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return false;
    return QFile::copy(folder + "/vrB.h", target + "/vrB.h");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption framesOption("frames", "Frames timed per view (median).", "N", "5");
    QCommandLineOption pairOption("pair", "Shader folder to measure.", "FOLDER", SHADER_DIR);
    QCommandLineOption imagesOption("images", "Save both pictures of every view here.", "DIR");
    QCommandLineOption pictureOption("picture", "Only save one frame of the pair.", "FILE");
    QCommandLineOption viewOption("view", "Row of the table that --picture shows.", "ROW", "7");
    parser.addOptions({framesOption, pairOption, imagesOption, pictureOption, viewOption});
    parser.process(app);
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const QString pair = QDir(parser.value(pairOption)).absolutePath();

    if (parser.isSet(pictureOption)) {
        const View &v = views[std::clamp(parser.value(viewOption).toInt(), 0, viewCount - 1)];
        ShaderView view(pair);
        view.setCamera(v.pitch, v.yaw, v.distance);
        view.setSliders(v.sliderA, v.sliderB);
        return view.ready && view.frame().convertToFormat(QImage::Format_RGB32).save(parser.value(pictureOption)) ? 0 : 1;
    }

    QTemporaryDir plain;
    if (!plain.isValid() || !writePlainPair(pair, plain.path())) {
        std::fprintf(stderr, "%s/frB.h has no PLAIN_MARCH switch\n", qPrintable(pair));
        return 1;
    }
    const std::vector<Result> shipped = measure(pair, frames);
    const std::vector<Result> reference = measure(plain.path(), frames);
    if (int(shipped.size()) != viewCount || int(reference.size()) != viewCount)
        return 1;

    std::printf("| view | levels | pair ms | plain ms | speed-up | PSNR dB |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    bool met = true;
    for (int i = 0; i < viewCount; ++i) {
        const View &v = views[i];
        const double speedUp = reference[i].ms / shipped[i].ms;
        const double quality = psnr(shipped[i].image, reference[i].image);
        const bool ok = shipped[i].ms <= 55.0 && quality >= 40.0 && (!v.fills || speedUp >= 5.0);
        met = met && ok;
        std::printf("| %s%s | %g/%g | %.1f | %.1f | %.1f | %s%s |\n", v.name, v.fills ? " (fills)" : "",
                    v.sliderA * 0.01, v.sliderB * 0.01, shipped[i].ms, reference[i].ms, speedUp,
                    std::isinf(quality) ? "inf" : qPrintable(QString::number(quality, 'f', 1)), ok ? "" : " (!)");
        if (parser.isSet(imagesOption)) {
            const QString base = QString("%1/%2-").arg(parser.value(imagesOption)).arg(i, 2, 10, QChar('0'));
            shipped[i].image.convertToFormat(QImage::Format_RGB32).save(base + "pair.png");
            reference[i].image.convertToFormat(QImage::Format_RGB32).save(base + "plain.png");
        }
    }
    std::printf("\n%s\n", met ? "every target met" : "targets missed on the rows marked (!)");
    return 0;
}
