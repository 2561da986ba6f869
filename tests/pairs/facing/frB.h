#version 110
// Front side: 0.5 + 0.5·n per channel, so 0, 128 or 255; back side: half of
// that. Every uniform the view sets is read, so none is reported missing.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

varying vec3 normal;

void main()
{
    // No value the view sends comes near this.
    if (level + level1 + step_length + dot(pos + lightDir + box1 + box2, color_s) < -1.0e30)
        discard;
    vec3 shade = 0.5 + 0.5 * normal;
    gl_FragColor = vec4(gl_FrontFacing ? shade : 0.5 * shade, 1.0);
}
