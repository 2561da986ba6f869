/*
 * Uploads a brick grid's ranges as a 3D two-channel float texture on a fixed unit, and sends its
 * sampler unit and brick count as uniforms. upload() calls release() first, so after a failure the
 * count sent is zero; send() passes the count that the last successful upload stored.
 */
#include "BrickTexture.h"

#include "BrickGrid.h"

bool BrickTexture::upload(const BrickGrid &grid)
{
    release();
    if (grid.ranges.empty())
        return false;
    // Clears earlier errors so that the check after the upload sees only this upload's.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &handle);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_3D, handle);
    // A brick's range holds for all of it and nothing beside it: no blending.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // Tightly packed rows of RG floats; the default alignment of 4 is restored right after.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RG32F, grid.count[0], grid.count[1], grid.count[2], 0, GL_RG, GL_FLOAT,
                 grid.ranges.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Back to unit 0, so later binds do not land on the brick unit.
    glActiveTexture(GL_TEXTURE0);
    if (glGetError() != GL_NO_ERROR) {
        release();
        return false;
    }
    // Stored only after the upload succeeds.
    for (int a = 0; a < 3; ++a)
        count[a] = float(grid.count[a]);
    return true;
}

// Without a grid the count is zero: the pair then marches every step.
void BrickTexture::send(GLuint program) const
{
    const GLint sampler = glGetUniformLocation(program, "volumeBricks");
    // -1 means the program does not declare it.
    if (sampler != -1)
        glUniform1i(sampler, unit);
    const GLint bricks = glGetUniformLocation(program, "volumeBrickCount");
    if (bricks != -1)
        glUniform3f(bricks, count[0], count[1], count[2]);
}

void BrickTexture::release()
{
    glDeleteTextures(1, &handle);
    handle = 0;
    for (float &c : count)
        c = 0.0f;
}
