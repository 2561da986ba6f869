// Frame times of a shader pair through the view's own drawing path, against
// a plain marcher that samples every step from entry to exit and against the
// floor: the same box drawn with a fragment shader that only writes a colour.
//
//   orvanel_bench [--frames N] [--pair FOLDER] [--images DIR] [--size WxH] [--view ROW]
//   orvanel_bench --pair FOLDER --picture FILE [--view ROW] [--size WxH] [--corners X,Y,Z,X,Y,Z] [--moving]
//                                                                                    (one frame, no timing)
//   orvanel_bench --pair FOLDER --first-frame VOLUME [--frames N]   (start to first frame, with and without it)
//   orvanel_bench --scan SCAN [--pair FOLDER] ...   (the table's rows for the pair beside a real scan)
//   orvanel_bench --peer SCAN [--size WxH] [--view ROW] [--frames N] [--images DIR]
//                                               (ParaView's still render beside the pair's)
//
// Each row times the pair's full frame, its frame while the view moves (the
// box drawn coarse, at the scale the viewer's budget chooses), its
// refinement once the view comes to rest (the longest it kept the view
// busy at once, and the time until a frame shows the complete still
// picture), and the frame that keeps the finished picture, after which a
// still view draws nothing. A frame is timed as the viewer shows it: its
// drawing and its swap; a piece drawn unseen, to its end.
// The plain marcher is the pair's own fragment shader with PLAIN_MARCH
// defined, so both share every line of field and shading code. The three
// programs take turns frame by frame, so that a load on the machine slows
// all three alike: the pair's time as a multiple of the floor's moves far
// less with the load than the times themselves.
// The rows on a scan put the scan beside a copy of the pair (by default the
// volume pair). The peer is ParaView (pvbatch) rendering the same scan at
// the same size and view with its GPU ray cast volume mapper, in emission
// and absorption, beside the volume pair's full frame in that mode: each
// the median of several renders after the first, which builds the
// programs and reads the data; both pictures saved.

#include "ShaderView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct View
{
    const char *name;
    float pitch, yaw, distance;
    int sliderA, sliderB;
};

// Slider values: 1 is level 0.01, 20 is 0.2, 500 is 5, 1000 is 10.
const View views[] = {
    {"start", 0.0f, 0.0f, 10.0f, 1, 1},
    {"start", 0.0f, 0.0f, 10.0f, 20, 500},
    {"start", 0.0f, 0.0f, 10.0f, 1000, 1000},
    {"fill", 0.0f, 0.0f, 2.6f, 1, 1},
    {"fill", 0.0f, 0.0f, 2.6f, 20, 500},
    {"fill", 0.0f, 0.0f, 2.6f, 1000, 1000},
    {"oblique far", 0.55f, 0.8f, 6.0f, 1, 1},
    {"oblique far", 0.55f, 0.8f, 6.0f, 20, 500},
    {"oblique far", 0.55f, 0.8f, 6.0f, 1000, 1000},
    {"oblique near", -0.5f, 2.4f, 2.4f, 1, 1},
    {"oblique near", -0.5f, 2.4f, 2.4f, 20, 500},
    {"oblique near", -0.5f, 2.4f, 2.4f, 1000, 1000},
    {"near a face", 0.0f, 0.0f, 1.8f, 1, 1},
    {"near a face", 0.0f, 0.0f, 1.8f, 20, 500},
    {"near a face", 0.0f, 0.0f, 1.8f, 1000, 1000},
};
constexpr int viewCount = int(sizeof(views) / sizeof(views[0]));

// The rows on a real scan: the band from the skin inwards, filling the view,
// from afar and from near.
const int scanViews[] = {4, 7, 10};
// The peer's view unless told another.
constexpr int peerView = 7;

// The window as it stands, a maximised window, and one maximised on a 4K
// display.
const QSize sizes[] = {QSize(800, 600), QSize(1920, 1080), QSize(3840, 2160)};

// Whether the start box covers the whole view: it is convex, so it does if
// the rays through the view's four corners all meet it.
bool fillsView(const View &v, QSize size)
{
    const double sp = std::sin(v.pitch), cp = std::cos(v.pitch), sy = std::sin(v.yaw), cy = std::cos(v.yaw);
    const double forward[3] = {cp * sy, sp, cp * cy};
    const double up[3] = {-sp * sy, cp, -sp * cy};
    const double right[3] = {-cy, 0.0, sy};
    const double height = std::tan(22.5 * M_PI / 180.0);
    const double width = height * size.width() / size.height();
    for (int corner = 0; corner < 4; ++corner) {
        const double x = (corner & 1) ? width : -width, y = (corner & 2) ? height : -height;
        double enter = 0.0, leave = INFINITY;
        for (int axis = 0; axis < 3; ++axis) {
            const double eye = -v.distance * forward[axis];
            const double ray = forward[axis] + x * right[axis] + y * up[axis];
            const double t0 = (-1.0 - eye) / ray, t1 = (1.0 - eye) / ray;
            enter = std::max(enter, std::min(t0, t1));
            leave = std::min(leave, std::max(t0, t1));
        }
        if (enter >= leave)
            return false;
    }
    return true;
}

constexpr double framePeriodMs = 55.0;
// The still picture complete within 0.5 s of the view coming to rest, and
// 1.5 s at sizes past 1920 × 1080.
constexpr double refinedWithinMs = 500.0;
constexpr double refinedWithinLargeMs = 1500.0;
constexpr double minimumPsnr = 40.0;
// A pair beside a volume file: its plain twin differs only by the leaps
// over clear bricks, so the pictures should agree more.
constexpr double minimumVolumePsnr = 45.0;
constexpr double minimumSpeedUp = 5.0;

// What a view of the table shows, in the order the programs take turns.
enum Program { Pair, Plain, Floor, programCount };
// Besides the full frame of each program, the pair's frames while the view
// moves (coarse) and while it holds still (the kept picture copied).
enum Turn { Moving = programCount, Held, turnCount };

struct Row
{
    int view;
    QSize size;
    double ms[turnCount]; // median wall time of a frame
    int divisor;          // of the last moving frame
    bool smooth;          // its stretch
    double refineWorstMs; // the longest the view was busy at once in any refinement
    double stillMs;       // from rest to the complete picture, the longest of any refinement
    double overFloor;     // median of the pair's full frame time over the floor's, frame by frame
    double pairCpu;       // median processor time of the pair's full frames
    QImage pair, plain;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double processorMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

struct Timing
{
    double wall;
    double cpu; // every thread of the process, the rasteriser's included
};

void place(ShaderView &view, const View &v, float nudge = 0.0f)
{
    view.setCamera(v.pitch, v.yaw + nudge, v.distance);
    view.setSliders(v.sliderA, v.sliderB);
}

// A frame as the viewer shows it: drawn, swapped, and finished.
template <typename Draw>
Timing timed(ShaderView &view, Draw draw)
{
    glFinish();
    QElapsedTimer clock;
    const double cpu = processorMs();
    clock.start();
    draw();
    view.widget.swapBuffers();
    glFinish();
    const Timing t{double(clock.nsecsElapsed()) * 1e-6, processorMs() - cpu};
    // What the viewer's paint event tells its box target.
    view.probe.boxTarget().shown(t.wall);
    return t;
}

// Frames of a view held still until its picture is kept.
void settle(ShaderView &view)
{
    for (int i = 0; i < 100 && view.probe.boxTarget().lastPass() != BoxTarget::Pass::Kept; ++i)
        view.paint();
}

// A full frame: the whole picture at once, the kept one dropped first, as
// Ctrl+S draws it. Moving: the camera turned by a hair from where the frame
// before left it, so the frame is a coarse one. Held: the same view once
// more, its kept picture copied.
Timing timedFrame(ShaderView &view, const View &v, int turn)
{
    static int nudges = 0;
    if (turn == Moving) {
        place(view, v, 1e-6f * float(1 + ++nudges % 2));
        return timed(view, [&] { view.paint(); });
    }
    place(view, v);
    if (turn == Held) {
        settle(view);
        return timed(view, [&] { view.paint(); });
    }
    view.probe.boxTarget().invalidate();
    return timed(view, [&] { view.probe.paintStill(); });
}

// A timer tick as the viewer runs it, or what it runs between ticks: a
// frame where it draws one, swapped by the view's paint event, which also
// tells the view what it took; else a piece of the still picture drawn
// unseen, or nothing.
template <typename Run>
Timing timedTick(ShaderView &view, bool *framed, Run run)
{
    glFinish();
    QElapsedTimer clock;
    const double cpu = processorMs();
    clock.start();
    run();
    *framed = view.probe.frameUnswapped();
    if (*framed)
        view.widget.repaint();
    glFinish();
    return {double(clock.nsecsElapsed()) * 1e-6, processorMs() - cpu};
}

struct Refinement
{
    double worstMs; // the longest the view was busy at once
    double stillMs; // until the frame that shows the complete picture
};

// From the tick after the last moving frame to the frame that shows the
// complete still picture, as the viewer's event loop runs it: a tick every
// 55 ms, and between them what the view asks to run while it is idle.
Refinement timedRefinement(ShaderView &view, const View &v)
{
    place(view, v, 1e-6f);
    view.paint();
    view.widget.repaint();
    place(view, v);
    view.paint();
    view.widget.repaint();
    Refinement result{0.0, 0.0};
    QElapsedTimer since;
    since.start();
    double nextTick = 0.0;
    for (int turns = 0; turns < 100000; ++turns) {
        const double now = double(since.nsecsElapsed()) * 1e-6;
        const bool tick = now >= nextTick || !view.probe.refinesBetweenTicks();
        if (tick && now < nextTick)
            QThread::usleep(static_cast<unsigned long>((nextTick - now) * 1e3));
        bool framed = false;
        const Timing t = tick ? timedTick(view, &framed, [&] { view.probe.tick(); })
                              : timedTick(view, &framed, [&] { view.probe.refineBetweenTicks(); });
        // A tick that overran drops the ticks it missed, as a QTimer does.
        while (tick && nextTick <= double(since.nsecsElapsed()) * 1e-6)
            nextTick += framePeriodMs;
        result.worstMs = std::max(result.worstMs, t.wall);
        const BoxTarget::Pass pass = view.probe.boxTarget().lastPass();
        if (framed && (pass == BoxTarget::Pass::Full || pass == BoxTarget::Pass::Kept ||
                       pass == BoxTarget::Pass::Direct))
            break;
    }
    result.stillMs = double(since.nsecsElapsed()) * 1e-6;
    return result;
}

// A view of exactly the size asked for, or none: a screen too small for the
// window would shrink it and time fewer pixels than the row claims.
std::unique_ptr<ShaderView> openView(const QString &folder, QSize size, bool waitForVolume = true)
{
    auto view = std::make_unique<ShaderView>(folder, size, waitForVolume);
    if (!view->ready || view->probe.viewWidth() != size.width() || view->probe.viewHeight() != size.height()) {
        std::fprintf(stderr, "no %dx%d view for %s (got %dx%d): is the screen large enough?\n", size.width(),
                     size.height(), qPrintable(folder), view->probe.viewWidth(), view->probe.viewHeight());
        return nullptr;
    }
    return view;
}

// The programs take turns frame by frame, each round in another order, so
// that a load on the machine falls on all three alike.
Row measureView(ShaderView *programs[programCount], int index, QSize size, int frames)
{
    const View &v = views[index];
    Row row{index, size, {}, 0, true, 0.0, 0.0, 0.0, 0.0, QImage(), QImage()};
    for (int p = 0; p < programCount; ++p)
        place(*programs[p], v);
    // The first frames of each also build the rasteriser's code for this
    // state; the pair's coarse frame too, and its budget settles on this
    // view while it moves.
    // The whole still pictures, as Ctrl+S draws them: the views plan their
    // frames, so two of them need not have finished a large one.
    row.pair = programs[Pair]->widget.frame().convertToFormat(QImage::Format_RGBA8888);
    row.plain = programs[Plain]->widget.frame().convertToFormat(QImage::Format_RGBA8888);
    programs[Floor]->frame();
    for (int i = 0; i < 4 * DetailBudget::holdFrames; ++i)
        timedFrame(*programs[Pair], v, Moving);
    std::vector<double> times[turnCount], ratios, cpus;
    for (int i = 0; i < frames; ++i) {
        Timing round[turnCount];
        for (int k = 0; k < turnCount; ++k) {
            const int t = (i + k) % turnCount;
            round[t] = timedFrame(*programs[t < programCount ? t : Pair], v, t);
            times[t].push_back(round[t].wall);
            if (t == Moving) {
                row.divisor = programs[Pair]->probe.boxTarget().lastDivisor();
                row.smooth = programs[Pair]->probe.boxTarget().lastSmooth();
            }
        }
        ratios.push_back(round[Pair].wall / round[Floor].wall);
        cpus.push_back(round[Pair].cpu);
        const Refinement refinement = timedRefinement(*programs[Pair], v);
        row.refineWorstMs = std::max(row.refineWorstMs, refinement.worstMs);
        row.stillMs = std::max(row.stillMs, refinement.stillMs);
    }
    for (int t = 0; t < turnCount; ++t)
        row.ms[t] = median(times[t]);
    row.overFloor = median(ratios);
    row.pairCpu = median(cpus);
    return row;
}

// Prints each row as it is measured, and remembers whether every one met
// its targets.
struct Table
{
    QString imagesDir;
    double leastPsnr = minimumPsnr;
    bool met = true;

    void add(const Row &row);
};

bool measureSize(const QString folders[programCount], QSize size, int frames, const std::vector<int> &rows,
                 Table &table)
{
    std::unique_ptr<ShaderView> owned[programCount];
    ShaderView *programs[programCount];
    for (int p = 0; p < programCount; ++p) {
        owned[p] = openView(folders[p], size);
        if (!owned[p])
            return false;
        programs[p] = owned[p].get();
    }
    // The pair's passes are planned from what they cost here, as in the viewer.
    programs[Pair]->probe.boxTarget().setMeasuring(true);
    for (const int i : rows)
        table.add(measureView(programs, i, size, frames));
    return true;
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
    // A pair that samples a volume file gets it beside its plain twin too.
    for (const QString &name : QDir(folder).entryList({"volume.*"}, QDir::Files)) {
        if (!QFile::copy(folder + "/" + name, target + "/" + name))
            return false;
    }
    return QFile::copy(folder + "/vrB.h", target + "/vrB.h");
}

// Prints the row and says whether it meets every target.
bool printRow(const Row &row, double leastPsnr)
{
    const View &v = views[row.view];
    const bool fills = fillsView(v, row.size);
    const double speedUp = row.ms[Plain] / row.ms[Pair];
    const double quality = psnr(row.pair, row.plain);
    const double within = row.size.width() * row.size.height() > 1920 * 1080 ? refinedWithinLargeMs : refinedWithinMs;
    const bool ok = row.ms[Moving] <= framePeriodMs && row.refineWorstMs <= framePeriodMs &&
                    row.stillMs <= within && row.ms[Held] <= framePeriodMs &&
                    quality >= leastPsnr && (!fills || speedUp >= minimumSpeedUp);
    std::printf("| %d × %d | %s%s | %g/%g | %.1f | %.1f | 1/%d%s | %.1f | %.0f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | "
                "%s%s |\n",
                row.size.width(), row.size.height(), v.name, fills ? " (fills)" : "", v.sliderA * 0.01,
                v.sliderB * 0.01, row.ms[Pair], row.ms[Moving], row.divisor, row.smooth ? "" : " blocks",
                row.refineWorstMs, row.stillMs, row.ms[Held], row.ms[Floor], row.overFloor, row.pairCpu, row.ms[Plain], speedUp,
                std::isinf(quality) ? "inf" : qPrintable(QString::number(quality, 'f', 1)), ok ? "" : " (!)");
    std::fflush(stdout);
    return ok;
}

void savePictures(const Row &row, const QString &folder)
{
    const QString base = QString("%1/%2x%3-%4-")
                             .arg(folder)
                             .arg(row.size.width())
                             .arg(row.size.height())
                             .arg(row.view, 2, 10, QChar('0'));
    row.pair.convertToFormat(QImage::Format_RGB32).save(base + "pair.png");
    row.plain.convertToFormat(QImage::Format_RGB32).save(base + "plain.png");
}

void Table::add(const Row &row)
{
    met = printRow(row, leastPsnr) && met;
    if (!imagesDir.isEmpty())
        savePictures(row, imagesDir);
}

int savePicture(const QString &pair, int index, QSize size, const std::vector<float> &corners, bool moving,
                const QString &file)
{
    const std::unique_ptr<ShaderView> view = openView(pair, size);
    if (!view)
        return 1;
    if (corners.size() == 6)
        view->setCorners(Vector3(corners[0], corners[1], corners[2]), Vector3(corners[3], corners[4], corners[5]));
    place(*view, views[index]);
    QImage picture = view->frame();
    if (moving) {
        place(*view, views[index], 1e-6f);
        picture = view->frame(1);
    }
    return picture.convertToFormat(QImage::Format_RGB32).save(file) ? 0 : 1;
}

// Milliseconds from a view's start in the folder to its first full frame.
// The start to the first frame, and to the frame that first shows the
// volume, which the view reads meanwhile from the working directory.
double startToFrame(const QString &folder, double *volumeShown)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<ShaderView> view = openView(folder, QSize(800, 600), false);
    if (!view) {
        QDir::setCurrent(previous);
        return -1.0;
    }
    view->frame();
    const double first = double(clock.nsecsElapsed()) / 1e6;
    while (view->probe.volume()->busy())
        QTest::qWait(5);
    view->frame();
    *volumeShown = double(clock.nsecsElapsed()) / 1e6;
    QDir::setCurrent(previous);
    return first;
}

// The pair's start with and without a volume file beside it, the median of
// several starts each, taking turns.
int printFirstFrame(const QString &pair, const QString &volumeFile, int frames)
{
    QTemporaryDir bare, beside;
    for (const char *name : {"vrB.h", "frB.h"}) {
        if (!QFile::copy(pair + "/" + name, bare.filePath(name)) || !QFile::copy(pair + "/" + name, beside.filePath(name)))
            return 1;
    }
    const QString suffix = volumeFile.endsWith(".nii.gz") ? "nii.gz" : QFileInfo(volumeFile).suffix();
    if (!QFile::copy(volumeFile, beside.filePath("volume." + suffix)))
        return 1;
    std::vector<double> without, with, shown;
    for (int i = 0; i < frames; ++i) {
        double unused = 0.0, volume = 0.0;
        without.push_back(startToFrame(bare.path(), &unused));
        with.push_back(startToFrame(beside.path(), &volume));
        shown.push_back(volume);
    }
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    std::sort(shown.begin(), shown.end());
    std::printf("| start to first frame, 800 × 600 | ms |\n|---|---:|\n");
    std::printf("| without a volume | %.0f |\n| with %s | %.0f |\n| with %s, to the volume shown | %.0f |\n",
                without[without.size() / 2], qPrintable(QFileInfo(volumeFile).fileName()), with[with.size() / 2],
                qPrintable(QFileInfo(volumeFile).fileName()), shown[shown.size() / 2]);
    return 0;
}

int printTable(const QString &pair, const std::vector<QSize> &chosen, int frames, const std::vector<int> &rows,
               const QString &imagesDir)
{
    QTemporaryDir plain;
    if (!plain.isValid() || !writePlainPair(pair, plain.path())) {
        std::fprintf(stderr, "%s/frB.h has no PLAIN_MARCH switch\n", qPrintable(pair));
        return 1;
    }
    const QString folders[programCount] = {pair, plain.path(), FLOOR_DIR};
    std::printf("| size | view | levels | full ms | moving ms | scale | refining ms | still ms | held ms | floor ms | "
                "× floor | pair CPU ms | plain ms | speed-up | PSNR dB |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    Table table{imagesDir};
    if (!QDir(pair).entryList({"volume.*"}, QDir::Files).isEmpty())
        table.leastPsnr = minimumVolumePsnr;
    for (const QSize size : chosen)
        if (!measureSize(folders, size, frames, rows, table))
            return 1;
    std::printf("\n%s\n", table.met ? "every target met" : "targets missed on the rows marked (!)");
    return 0;
}

// A copy of the pair with the scan beside it, and the emission and
// absorption mode if asked.
bool copyPairBeside(const QString &pair, const QString &scan, const QString &target, bool emission)
{
    for (const char *name : {"vrB.h", "frB.h"}) {
        if (!QFile::copy(pair + "/" + name, target + "/" + name))
            return false;
    }
    const QString suffix = scan.endsWith(".nii.gz") ? "nii.gz" : QFileInfo(scan).suffix();
    if (!QFile::copy(scan, target + "/volume." + suffix))
        return false;
    if (!emission)
        return true;
    QFile fragment(target + "/frB.h");
    if (!fragment.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = fragment.readAll();
    if (!text.contains("\n#define ISO_SURFACE\n"))
        return false;
    text.replace("\n#define ISO_SURFACE\n", "\n// #define ISO_SURFACE\n");
    return fragment.resize(0) && fragment.write(text) == text.size();
}

int printScanTable(const QString &pair, const QString &scan, const std::vector<QSize> &chosen, int frames,
                   const std::vector<int> &rows, const QString &imagesDir)
{
    QTemporaryDir beside;
    if (!beside.isValid() || !copyPairBeside(pair, scan, beside.path(), false)) {
        std::fprintf(stderr, "cannot put %s beside a copy of %s\n", qPrintable(scan), qPrintable(pair));
        return 1;
    }
    // Its pictures apart from the default table's, which have the same names.
    QString pictures;
    if (!imagesDir.isEmpty()) {
        pictures = QDir(imagesDir).filePath("scan");
        QDir().mkpath(pictures);
    }
    std::printf("%s beside the %s pair:\n\n", qPrintable(QFileInfo(scan).fileName()), qPrintable(QDir(pair).dirName()));
    return printTable(beside.path(), chosen, frames, rows, pictures);
}

QString joined(Vector3 v)
{
    return QString("%1,%2,%3").arg(double(v.x), 0, 'g', 9).arg(double(v.y), 0, 'g', 9).arg(double(v.z), 0, 'g', 9);
}

struct PeerTimes
{
    double orvanelMs = -1.0;
    double paraviewMs = -1.0;
    QString paraviewVersions;
};

// The pair's full frames of the view, the first untimed, and ParaView's
// renders of the same scan from the same eye, each the median.
bool timePeer(const QString &folder, const QString &scan, const View &v, QSize size, int frames,
              const QString &imagesDir, PeerTimes &out, QString &renderer)
{
    const QString base = QString("%1/peer-%2x%3-").arg(imagesDir).arg(size.width()).arg(size.height());
    Vector3 eye, up;
    {
        const std::unique_ptr<ShaderView> view = openView(folder, size);
        if (!view)
            return false;
        renderer = QString("OpenGL %1, %2")
                       .arg(reinterpret_cast<const char *>(glGetString(GL_VERSION)),
                            reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
        place(*view, v);
        view->widget.frame().convertToFormat(QImage::Format_RGB32).save(base + "orvanel.png");
        std::vector<double> times;
        for (int i = 0; i < frames; ++i)
            times.push_back(timedFrame(*view, v, Pair).wall);
        out.orvanelMs = median(times);
        eye = view->probe.eye();
        up = view->probe.up();
    }
    QProcess pvbatch;
    pvbatch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pvbatch.start("pvbatch", {"--force-offscreen-rendering", PARAVIEW_SCRIPT, scan,
                              QString("%1x%2").arg(size.width()).arg(size.height()), joined(eye), joined(up),
                              QString::number(v.sliderA * 0.001), QString::number(v.sliderB * 0.001),
                              QString::number(frames), base + "paraview.png"});
    if (!pvbatch.waitForFinished(-1) || pvbatch.exitStatus() != QProcess::NormalExit || pvbatch.exitCode() != 0) {
        std::fprintf(stderr, "pvbatch did not render %s: %s\n", qPrintable(scan), qPrintable(pvbatch.errorString()));
        return false;
    }
    const QString said = QString::fromUtf8(pvbatch.readAllStandardOutput());
    const QRegularExpressionMatch versions = QRegularExpression("^versions: (.*)$", QRegularExpression::MultilineOption).match(said);
    const QRegularExpressionMatch ms = QRegularExpression("^median ms: ([0-9.]+)$", QRegularExpression::MultilineOption).match(said);
    if (!versions.hasMatch() || !ms.hasMatch()) {
        std::fprintf(stderr, "pvbatch said no time:\n%s\n", qPrintable(said));
        return false;
    }
    out.paraviewVersions = versions.captured(1);
    out.paraviewMs = ms.captured(1).toDouble();
    return true;
}

int printPeerTable(const QString &pair, const QString &scan, const View &v, const std::vector<QSize> &chosen,
                   int frames, const QString &imagesDir)
{
    QTemporaryDir beside;
    if (!beside.isValid() || !copyPairBeside(pair, scan, beside.path(), true)) {
        std::fprintf(stderr, "cannot put %s beside a copy of %s in emission and absorption\n", qPrintable(scan),
                     qPrintable(pair));
        return 1;
    }
    const QString pictures = imagesDir.isEmpty() ? QDir::currentPath() : QDir(imagesDir).absolutePath();
    std::vector<std::pair<QSize, PeerTimes>> rows;
    QString renderer;
    for (const QSize size : chosen) {
        PeerTimes t;
        if (!timePeer(beside.path(), scan, v, size, frames, pictures, t, renderer))
            return 1;
        rows.emplace_back(size, t);
    }
    std::printf("%s, %s view, band %g/%g, emission and absorption, median of %d still renders after the first:\n\n",
                qPrintable(QFileInfo(scan).fileName()), v.name, v.sliderA * 0.01, v.sliderB * 0.01, frames);
    std::printf("- Orvanel %s (the volume pair), %s\n", ORVANEL_VERSION, qPrintable(renderer));
    std::printf("- %s\n\n", qPrintable(rows.front().second.paraviewVersions));
    std::printf("| size | Orvanel ms | ParaView ms | ParaView / Orvanel |\n|---|---:|---:|---:|\n");
    for (const auto &[size, t] : rows)
        std::printf("| %d × %d | %.1f | %.1f | %.1f |\n", size.width(), size.height(), t.orvanelMs, t.paraviewMs,
                    t.paraviewMs / t.orvanelMs);
    std::printf("\npictures: %s/peer-WxH-orvanel.png and peer-WxH-paraview.png\n", qPrintable(pictures));
    return 0;
}

// Six numbers apart by commas, or none.
std::vector<float> cornersOf(const QString &text)
{
    std::vector<float> out;
    for (const QString &part : text.split(',')) {
        bool ok = false;
        out.push_back(part.toFloat(&ok));
        if (!ok)
            return {};
    }
    return out.size() == 6 ? out : std::vector<float>();
}

// "WxH", or an empty size.
QSize sizeOf(const QString &text)
{
    const QStringList wh = text.split('x');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption framesOption("frames", "Frames timed per view and program (median).", "N", "5");
    QCommandLineOption pairOption("pair", "Shader folder to measure.", "FOLDER", SHADER_DIR);
    QCommandLineOption imagesOption("images", "Save the pair's and the plain marcher's picture of every row here.",
                                    "DIR");
    QCommandLineOption pictureOption("picture", "Only save one frame of the pair.", "FILE");
    QCommandLineOption viewOption("view", "Only this row of the view table (--picture, --peer: 7).", "ROW");
    QCommandLineOption sizeOption("size", "Only this view size (--picture: 800x600).", "WxH");
    QCommandLineOption cornersOption("corners", "--picture: the box's two corners.", "X,Y,Z,X,Y,Z");
    QCommandLineOption scanOption("scan", "Only the rows for the pair (by default the volume pair) beside this scan.",
                                  "SCAN");
    QCommandLineOption peerOption("peer", "Only ParaView's still render of this scan beside the volume pair's.",
                                  "SCAN");
    QCommandLineOption movingOption("moving", "--picture: the frame drawn while the view moves.");
    QCommandLineOption firstFrameOption("first-frame", "Only time the start to the first frame, with this volume file "
                                        "beside the pair and without.", "VOLUME");
    parser.addOptions(
        {framesOption, pairOption, imagesOption, pictureOption, viewOption, sizeOption, cornersOption, movingOption,
         firstFrameOption, scanOption, peerOption});
    parser.process(app);
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const QString pair = QDir(parser.value(pairOption)).absolutePath();
    const int only = parser.isSet(viewOption) ? std::clamp(parser.value(viewOption).toInt(), 0, viewCount - 1) : -1;
    std::vector<QSize> chosen(std::begin(sizes), std::end(sizes));
    if (parser.isSet(sizeOption)) {
        chosen = {sizeOf(parser.value(sizeOption))};
        if (chosen.front().isEmpty()) {
            std::fprintf(stderr, "--size wants WIDTHxHEIGHT, for example 1920x1080\n");
            return 1;
        }
    }
    if (parser.isSet(firstFrameOption))
        return printFirstFrame(pair, QFileInfo(parser.value(firstFrameOption)).absoluteFilePath(), frames);
    const std::vector<float> corners = cornersOf(parser.value(cornersOption));
    if (parser.isSet(cornersOption) && corners.empty()) {
        std::fprintf(stderr, "--corners wants six numbers apart by commas, for example -1,-1,0,1,1,1\n");
        return 1;
    }
    if (parser.isSet(pictureOption))
        return savePicture(pair, only < 0 ? 7 : only, chosen.front(), corners, parser.isSet(movingOption),
                           parser.value(pictureOption));
    const QString volumePair = parser.isSet(pairOption) ? pair : QString(SHADER_DIR "/volume");
    if (parser.isSet(peerOption))
        return printPeerTable(volumePair, QFileInfo(parser.value(peerOption)).absoluteFilePath(),
                              views[only < 0 ? peerView : only], chosen, frames, parser.value(imagesOption));
    std::vector<int> rows;
    for (int i = 0; i < viewCount; ++i)
        if (only < 0 || only == i)
            rows.push_back(i);
    if (!parser.isSet(scanOption))
        return printTable(pair, chosen, frames, rows, parser.value(imagesOption));
    if (only < 0)
        rows.assign(std::begin(scanViews), std::end(scanViews));
    return printScanTable(volumePair, QFileInfo(parser.value(scanOption)).absoluteFilePath(), chosen, frames, rows,
                          parser.value(imagesOption));
}
