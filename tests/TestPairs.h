#ifndef TESTPAIRS_H
#define TESTPAIRS_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

// Tiny shader pairs for the live-rebuild tests. Each reads all eight
// uniforms the view sets, through a branch the compiler cannot decide, so
// that none is dropped and no "No such uniform" line appears.
namespace TestPairs {

inline QByteArray vertex()
{
    return "#version 110\nvoid main() { gl_Position = ftransform(); }\n";
}

// The box filled with one colour, given as GLSL "r, g, b".
inline QByteArray flat(const char *rgb)
{
    return QByteArray("#version 110\n"
                      "uniform vec3 pos;\nuniform vec3 box1;\nuniform vec3 box2;\nuniform vec3 lightDir;\n"
                      "uniform vec3 color_s;\nuniform float level;\nuniform float level1;\n"
                      "uniform float step_length;\n"
                      "void main()\n{\n"
                      "    float s = dot(pos + box1 + box2 + lightDir + color_s, vec3(1.0)) + level + level1 + "
                      "step_length;\n"
                      "    gl_FragColor = s > 1.0e30 ? vec4(0.0) : vec4(") +
           rgb + ", 1.0);\n}\n";
}

// A flat colour worked out from the eye, the levels, the light and the box,
// so that a uniform left at a new program's zero shows in the picture;
// mirrored, with red and blue swapped, so that a rebuild shows as well.
inline QByteArray state(bool mirrored = false)
{
    return QByteArray("#version 110\n"
                      "uniform vec3 pos;\nuniform vec3 box1;\nuniform vec3 box2;\nuniform vec3 lightDir;\n"
                      "uniform vec3 color_s;\nuniform float level;\nuniform float level1;\n"
                      "uniform float step_length;\n"
                      "void main()\n{\n"
                      "    float r = fract(0.5 + 0.05 * dot(pos, vec3(0.3, 0.6, 0.9)));\n"
                      "    float g = fract(0.2 + 2.0 * level + 3.0 * level1);\n"
                      "    float b = fract(0.5 + 0.25 * dot(lightDir, vec3(0.3, 0.5, 0.7)) +\n"
                      "                    0.05 * dot(box2 - box1, vec3(1.0, 2.0, 3.0)));\n"
                      "    float s = dot(color_s, vec3(1.0)) + step_length;\n"
                      "    gl_FragColor = s > 1.0e30 ? vec4(0.0) : vec4(") +
           (mirrored ? "b, g, r" : "r, g, b") + ", 1.0);\n}\n";
}

// Fails to compile: the log on standard error, and no program.
inline QByteArray broken()
{
    return "#version 110\nvoid main() { gl_FragColor = nothing; }\n";
}

// The ways an editor saves a file.
inline bool write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// As most editors and sed -i do: a temporary beside it, renamed over it.
inline bool renameOver(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    const QString temporary = info.dir().filePath("." + info.fileName() + ".new");
    return write(temporary, content) &&
           std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

inline bool deleteAndCreate(const QString &path, const QByteArray &content)
{
    return QFile::remove(path) && write(path, content);
}

} // namespace TestPairs

#endif
