#ifndef SHADERPROGRAM_H
#define SHADERPROGRAM_H

#include "Vector3.h"

#include <GL/glew.h>

// One linked program from a vertex and a fragment source file. Problems are
// reported on the console only; an OpenGL older than 2.0 ends the process.
class ShaderProgram
{
public:
    ShaderProgram(const char *vertexFile, const char *fragmentFile);
    ~ShaderProgram();

    ShaderProgram(const ShaderProgram &) = delete;
    ShaderProgram &operator=(const ShaderProgram &) = delete;

    void use();
    void release();
    void setUniform3f(const char *name, Vector3 value);
    void setUniform1f(const char *name, float value);

    GLuint programHandle() const { return program; }
    // True once the build got as far as "shaders initialized".
    bool linked() const { return initialized; }

private:
    void build(const char *vertexFile, const char *fragmentFile);
    GLint location(const char *name) const;

    GLuint vertexShader;
    GLuint fragmentShader;
    GLuint program;
    bool initialized;
};

bool checkInfoLog(GLuint handle);

#endif
