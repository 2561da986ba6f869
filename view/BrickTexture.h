#ifndef BRICKTEXTURE_H
#define BRICKTEXTURE_H

#include <GL/glew.h>

struct BrickGrid;

// The volume's brick grid (each brick's smallest and largest value) as a
// small 3D texture on its own unit, read texel by texel, and the uniforms
// that describe it to a pair that declares them.
class BrickTexture
{
public:
    // The unit after the volume's.
    static constexpr int unit = 2;

    // Replaces the grid; the context is current. False if the renderer
    // refuses it, and then no grid is sent.
    bool upload(const BrickGrid &grid);
    // Sets "volumeBricks" and "volumeBrickCount" where the program declares
    // them; the count is zero while there is no grid.
    void send(GLuint program) const;
    // Frees the texture; the context is current.
    void release();

    GLuint texture() const { return handle; }

private:
    GLuint handle = 0;
    float count[3] = {0.0f, 0.0f, 0.0f};
};

#endif
