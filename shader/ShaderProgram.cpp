/*
 * Builds a shader program from two files in a fixed order: read both files, check the GL version
 * and the loaded entry points (either shortfall ends the process), then compile each shader and
 * link them, stopping at the first stage that leaves any info log. initialized turns true only
 * when every stage passed. The destructor undoes whatever handles were made, use() and release()
 * bind and unbind the program, and each uniform setter looks its location up by name on every
 * call.
 */
#include "ShaderProgram.h"

#include "ShaderSource.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compared with the parsed leading number: "4.6.0 …" reads as 4.6 and passes, while "1.5" fails.
constexpr float minimumVersion = 2.0f;

// The leading decimal number of the version string, read the way atof reads
// it in the C locale: a desktop's locale may want a decimal comma.
float versionNumber(const GLubyte *version)
{
    // A null string reads as empty, so the extraction fails and 0 is returned, below the minimum.
    std::istringstream in(version ? reinterpret_cast<const char *>(version) : "");
    in.imbue(std::locale::classic());
    double number = 0.0;
    if (!(in >> number))
        return 0.0f;
    return float(number);
}

// The entry points every shader call goes through. GLEW reads a single digit
// of each part of the version ("10.0" looks like 1.0 to it) and then loads
// none of them.
const char *missingEntryPoint()
{
    // Each entry point is taken as an address; a null one was never loaded, and the first such in
    // this order names the error.
    const struct
    {
        const void *address;
        const char *name;
    } needed[] = {
        {reinterpret_cast<const void *>(glCreateShader), "glCreateShader"},
        {reinterpret_cast<const void *>(glShaderSource), "glShaderSource"},
        {reinterpret_cast<const void *>(glCompileShader), "glCompileShader"},
        {reinterpret_cast<const void *>(glCreateProgram), "glCreateProgram"},
        {reinterpret_cast<const void *>(glAttachShader), "glAttachShader"},
        {reinterpret_cast<const void *>(glLinkProgram), "glLinkProgram"},
        {reinterpret_cast<const void *>(glDetachShader), "glDetachShader"},
        {reinterpret_cast<const void *>(glDeleteShader), "glDeleteShader"},
        {reinterpret_cast<const void *>(glUseProgram), "glUseProgram"},
        {reinterpret_cast<const void *>(glUniform1f), "glUniform1f"},
        {reinterpret_cast<const void *>(glUniform3f), "glUniform3f"},
        {reinterpret_cast<const void *>(glGetObjectParameterivARB), "glGetObjectParameterivARB"},
        {reinterpret_cast<const void *>(glGetInfoLogARB), "glGetInfoLogARB"},
        {reinterpret_cast<const void *>(glGetUniformLocationARB), "glGetUniformLocationARB"},
        {reinterpret_cast<const void *>(glDeleteObjectARB), "glDeleteObjectARB"},
    };
    for (const auto &entry : needed) {
        if (!entry.address)
            return entry.name;
    }
    return nullptr;
}

[[noreturn]] void missingEntryPointError(const char *name)
{
    std::cout << "ERROR: The shader functions of this OpenGL did not load (" << name << " is missing).\n";
    std::exit(-1);
}

void checkVersion()
{
    // Shown through the classic locale too, so the number prints with a point; the line stays open
    // for the verdict appended below.
    const float number = versionNumber(glGetString(GL_VERSION));
    std::ostringstream shown;
    shown.imbue(std::locale::classic());
    shown << number;
    std::cout << "OpenGL v" << shown.str();
    // Exits before the entry points are looked at, so an old version is the reported reason.
    if (number < minimumVersion) {
        std::cout << " <-- ERROR: Need at least OpenGL v2.0. Does your graphics card support shaders?\n";
        std::exit(-1);
    }
    if (const char *missing = missingEntryPoint()) {
        std::cout << " <-- ";
        missingEntryPointError(missing);
    }
    std::cout << " <-- OKAY!\n";
}

// Without the version check (a shader file did not open) the view still
// calls into the program: those calls need the entry points too.
void requireEntryPoints()
{
    if (const char *missing = missingEntryPoint())
        missingEntryPointError(missing);
}

// Only creates and compiles; whether it compiled is judged afterwards by the caller through the
// info log.
GLuint compile(GLenum type, const std::string &text)
{
    const GLuint shader = glCreateShader(type);
    std::printf(type == GL_VERTEX_SHADER ? "handle for vertex shader=%d\n" : "handle for fragment shader=%d\n",
                shader);
    const GLchar *source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

} // namespace

// Handles start at 0 and initialized at false, so a build that stops early leaves zero handles for
// the destructor.
ShaderProgram::ShaderProgram(const char *vertexFile, const char *fragmentFile)
    : vertexShader(0), fragmentShader(0), program(0), initialized(false)
{
    build(vertexFile, fragmentFile);
}

// Both files are read before any GL call; a missing file stops the build with no shaders made,
// after only the entry-point check.
void ShaderProgram::build(const char *vertexFile, const char *fragmentFile)
{
    const std::optional<std::string> vertexText = readShaderSource(vertexFile);
    if (!vertexText) {
        std::cout << "Vertex shader File Error" << std::endl;
        requireEntryPoints();
        return;
    }
    const std::optional<std::string> fragmentText = readShaderSource(fragmentFile);
    if (!fragmentText) {
        std::cout << "Fragment shader File Error" << std::endl;
        requireEntryPoints();
        return;
    }

    // May end the process; past it, every entry point used below is loaded.
    checkVersion();

    // Any log text, a warning included, counts as failure.
    vertexShader = compile(GL_VERTEX_SHADER, *vertexText);
    // A rejected vertex shader stops the build before the fragment shader or the program exist.
    if (!checkInfoLog(vertexShader))
        return;
    fragmentShader = compile(GL_FRAGMENT_SHADER, *fragmentText);
    if (!checkInfoLog(fragmentShader))
        return;

    program = glCreateProgram();
    std::printf("handle for shader program=%d\n", program);
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    // The link also fails on any log text; only then does initialized stay false.
    if (checkInfoLog(program)) {
        std::printf("shaders initialized\n");
        initialized = true;
    }
}

ShaderProgram::~ShaderProgram()
{
    // Zero handles are rejected harmlessly, so every stage reached is undone.
    glDetachShader(program, vertexShader);
    glDeleteShader(vertexShader);
    glDetachShader(program, fragmentShader);
    glDeleteShader(fragmentShader);
    glDeleteObjectARB(program);
}

void ShaderProgram::use()
{
    glUseProgram(program);
}

void ShaderProgram::release()
{
    glUseProgram(0);
}

GLint ShaderProgram::location(const char *name) const
{
    // -1 is still returned after the message, and glUniform calls ignore that location.
    const GLint found = glGetUniformLocationARB(program, name);
    if (found == -1)
        std::printf("No such uniform named %s\n", name);
    return found;
}

void ShaderProgram::setUniform3f(const char *name, Vector3 value)
{
    // Acts on the program currently bound, so use() must come first.
    glUniform3f(location(name), value.x, value.y, value.z);
}

void ShaderProgram::setUniform1f(const char *name, float value)
{
    glUniform1f(location(name), value);
}

bool checkInfoLog(GLuint handle)
{
    GLint length = 0;
    glGetObjectParameterivARB(handle, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 0)
        return true;
    // Zero-filled so the text stays terminated if fewer characters are written.
    std::vector<GLchar> log(std::size_t(length), '\0');
    GLsizei written = 0;
    glGetInfoLogARB(handle, length, &written, log.data());
    // written excludes the terminator, so a log that reports a length but holds no text counts as
    // none.
    if (written == 0)
        return true;
    // The only message this file sends to standard error; the rest go to standard output.
    std::fprintf(stderr, "glInfoLog:\n%s\n\n", log.data());
    return false;
}
