#version 110
// The box arrives in world coordinates; the modelview holds only the camera,
// so the vertex itself is the world point where the view ray meets a face.
// The band hangs on uniforms alone: computed here, once per vertex, it spares
// every fragment two logarithms.
uniform float level;
uniform float level1;

varying vec3 worldPos;
varying vec2 band;

const float A = -0.588; // f = 10^(A + B·g): g = -1.2 is f = 0.01, g = 1.35 is f = 10
const float B = 1.176;

// Band edges in g: level and level1 taken through the inverse of f.
vec2 bandOf(float lo, float hi)
{
    return (log(vec2(lo, hi)) * 0.4342945 - A) / B;
}

void main()
{
    worldPos = gl_Vertex.xyz;
    band = bandOf(level, level1);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
