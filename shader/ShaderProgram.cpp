#include "ShaderProgram.h"

#include "ShaderSource.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

constexpr float minimumVersion = 2.0f;

void checkVersion()
{
    const GLubyte *version = glGetString(GL_VERSION);
    const float number = float(std::atof(version ? reinterpret_cast<const char *>(version) : ""));
    std::cout << "OpenGL v" << number;
    if (number < minimumVersion) {
        std::cout << " <-- ERROR: Need at least OpenGL v2.0. Does your graphics card support shaders?\n";
        std::exit(-1);
    }
    std::cout << " <-- OKAY!\n";
}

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

ShaderProgram::ShaderProgram(const char *vertexFile, const char *fragmentFile)
    : vertexShader(0), fragmentShader(0), program(0)
{
    build(vertexFile, fragmentFile);
}

void ShaderProgram::build(const char *vertexFile, const char *fragmentFile)
{
    const std::optional<std::string> vertexText = readShaderSource(vertexFile);
    if (!vertexText) {
        std::cout << "Vertex shader File Error" << std::endl;
        return;
    }
    const std::optional<std::string> fragmentText = readShaderSource(fragmentFile);
    if (!fragmentText) {
        std::cout << "Fragment shader File Error" << std::endl;
        return;
    }

    checkVersion();

    // Any log text, a warning included, counts as failure.
    vertexShader = compile(GL_VERTEX_SHADER, *vertexText);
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
    if (checkInfoLog(program))
        std::printf("shaders initialized\n");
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
    const GLint found = glGetUniformLocationARB(program, name);
    if (found == -1)
        std::printf("No such uniform named %s\n", name);
    return found;
}

void ShaderProgram::setUniform3f(const char *name, Vector3 value)
{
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
    std::vector<GLchar> log(std::size_t(length), '\0');
    GLsizei written = 0;
    glGetInfoLogARB(handle, length, &written, log.data());
    if (written == 0)
        return true;
    std::fprintf(stderr, "glInfoLog:\n%s\n\n", log.data());
    return false;
}
