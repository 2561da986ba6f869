#version 120
// The box arrives in world coordinates; the modelview holds only the camera,
// so the vertex itself is the world point where the view ray meets a face.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

uniform vec3 volumeMin;
uniform vec3 volumeMax;

varying vec3 toPixel;    // from the eye to this point of the box
varying vec3 nearCorner; // the box cut to the data, from the eye
varying vec3 farCorner;
varying vec3 eye;
varying vec3 dataMin;    // volumeMin
varying vec3 texScale;   // world to texture: t = (p - dataMin) · texScale
varying vec2 window;     // black and white, as shares of the data's range
varying vec3 tint;

// A slider step is a thousandth of the data's range: the sliders' 1 … 1000
// cover it whole, as in the volume pair.
const float LEVEL_SCALE = 0.1;

void main()
{
    toPixel = gl_Vertex.xyz - pos;
    nearCorner = max(min(box1, box2), volumeMin) - pos;
    farCorner = min(max(box1, box2), volumeMax) - pos;
    eye = pos;
    dataMin = volumeMin;
    texScale = 1.0 / max(volumeMax - volumeMin, vec3(1e-6));
    window = vec2(level, level1) * LEVEL_SCALE;
    // A slice is neither lit nor marched, but the view names every uniform
    // a pair lacks: the light and the step are read where no value the view
    // sends can reach.
    tint = step_length < -1.0e30 ? lightDir : color_s;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
