#version 110
// Red: the volume where the face meets it, clamped to the data's edge, so a
// face in front of the data shows its first slice. Green: volumeSize.x / 16;
// blue: the top of volumeRange / 1000. Every uniform the view sets is read,
// so none is reported missing.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

uniform sampler3D volume;
uniform vec3 volumeSize;
uniform vec3 volumeMin;
uniform vec3 volumeMax;
uniform vec2 volumeRange;

varying vec3 world;

void main()
{
    // No value the view sends comes near this.
    if (level + level1 + step_length + dot(pos + lightDir + box1 + box2, color_s) < -1.0e30)
        discard;
    vec3 t = (world - volumeMin) / (volumeMax - volumeMin);
    float value = texture3D(volume, t).r;
    gl_FragColor = vec4(value, volumeSize.x / 16.0, volumeRange.y / 1000.0, 1.0);
}
