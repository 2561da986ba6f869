// Builds one ShaderProgram from the two files named on the command line,
// in a real OpenGL context, so a test can read what the process prints.
// A third argument names a uniform to set once the program is current.
#include "ShaderProgram.h"

#include <QApplication>
#include <QGLWidget>
#include <QTimer>

#include <cstdio>

namespace {

class Probe : public QGLWidget
{
public:
    explicit Probe(char **files) : files(files) {}

protected:
    void initializeGL() override
    {
        glewInit();
        ShaderProgram program(files[1], files[2]);
        std::fprintf(stderr, "probe: program=%u\n", program.programHandle());
        if (files[3]) {
            program.use();
            program.setUniform1f(files[3], 1.0f);
            program.release();
        }
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    char **files;
};

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: shader_probe VERTEX FRAGMENT [UNIFORM]\n");
        return 2;
    }
    QApplication app(argc, argv);
    Probe probe(argv);
    probe.resize(64, 64);
    probe.show();
    return app.exec();
}
