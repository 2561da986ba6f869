#version 110
// Red and green: x and y of the pixel, modulo 256; blue: 128 if
// gl_FragCoord is at the pixel's centre, plus 16 times x / 256 and y / 256,
// both rounded down. Every uniform the view sets is read, so none is
// reported missing.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

void main()
{
    // No value the view sends comes near this.
    if (level + level1 + step_length + dot(pos + lightDir + box1 + box2, color_s) < -1.0e30)
        discard;
    vec2 pixel = floor(gl_FragCoord.xy);
    vec2 high = floor(pixel / 256.0);
    float centred = gl_FragCoord.xy - pixel == vec2(0.5) ? 128.0 : 0.0;
    gl_FragColor = vec4((pixel - 256.0 * high) / 255.0, (centred + 16.0 * high.x + high.y) / 255.0, 1.0);
}
