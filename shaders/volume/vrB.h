#version 120
// The box arrives in world coordinates; the modelview holds only the camera,
// so the vertex itself is the world point where the view ray meets a face.
// Every uniform is read here, once per vertex, and handed on as a varying.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

uniform vec3 volumeSize;
uniform vec3 volumeMin;
uniform vec3 volumeMax;

varying vec3 toPixel;    // from the eye to this point of the box
varying vec3 nearCorner; // the box cut to the data, from the eye
varying vec3 farCorner;
varying vec3 eye;
varying vec3 light;
varying vec3 albedo;
varying vec3 bandAndStep; // the band as a share of the data's range, and the step
varying vec3 dataMin;     // volumeMin
varying vec3 texScale;    // world to texture: t = (p - dataMin) · texScale
varying vec3 voxel;       // one voxel, in world units

// A slider step is a thousandth of the data's range: the sliders' 1 … 1000
// cover it whole.
const float LEVEL_SCALE = 0.1;
// The light is held in the camera's frame, where the start camera, looking
// along +z, sees it: every view is lit as the start view is.
const vec3 START_TURN = vec3(-1.0, 1.0, -1.0);

void main()
{
    vec3 extent = max(volumeMax - volumeMin, vec3(1e-6));
    toPixel = gl_Vertex.xyz - pos;
    nearCorner = max(min(box1, box2), volumeMin) - pos;
    farCorner = min(max(box1, box2), volumeMax) - pos;
    eye = pos;
    // The modelview's rotation carries the world into the camera's frame;
    // a row vector times it is its transpose, the way back.
    light = (lightDir * START_TURN) * mat3(gl_ModelViewMatrix);
    albedo = color_s * vec3(0.93, 0.86, 0.78);
    bandAndStep = vec3(level * LEVEL_SCALE, level1 * LEVEL_SCALE, max(step_length, 1e-6));
    dataMin = volumeMin;
    texScale = 1.0 / extent;
    voxel = extent / max(volumeSize, vec3(1.0));
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
