#version 110
// The box arrives in world coordinates; the modelview holds only the camera,
// so the vertex itself is the world point where the view ray meets a face.
//
// Every uniform is read here and handed on as a varying. The values are the
// same at every vertex, so each fragment gets them back (to rounding), and a
// varying costs a software renderer less per fragment than a uniform read.
// The band hangs on uniforms alone: computed here, once per vertex, it spares
// every fragment two logarithms.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

varying vec3 toPixel;    // from the eye to this point of the box
varying vec3 nearCorner; // min(box1, box2), from the eye
varying vec3 farCorner;  // max(box1, box2), from the eye
varying vec3 eyePhase;   // the gyroid's phase at the eye
varying vec3 light;
varying vec3 albedo;
varying vec3 bandAndStep; // the band in g, and the finest step

const float A = -0.588; // f = 10^(A + B·g): g = -1.2 is f = 0.01, g = 1.35 is f = 10
const float B = 1.176;
const float K = 4.0;                    // as in "frB.h"
const vec3 SHIFT = vec3(0.7, 1.9, 0.3); // as in "frB.h"

// Band edges in g: level and level1 taken through the inverse of f.
vec2 bandOf(float lo, float hi)
{
    return (log(vec2(lo, hi)) * 0.4342945 - A) / B;
}

void main()
{
    toPixel = gl_Vertex.xyz - pos;
    nearCorner = min(box1, box2) - pos;
    farCorner = max(box1, box2) - pos;
    eyePhase = K * pos + SHIFT;
    light = lightDir;
    albedo = color_s * vec3(0.95, 0.78, 0.52);
    bandAndStep = vec3(bandOf(level, level1), max(step_length, 1e-6));
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
