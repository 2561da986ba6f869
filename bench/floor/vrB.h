#version 110
// The floor of a frame: the same box with a fragment shader that only writes
// a colour. The colour is made here from every uniform the view sets, so the
// program lacks none of them and the fragments do no work.
uniform vec3 pos;
uniform float level;
uniform float level1;
uniform vec3 lightDir;
uniform vec3 box1;
uniform vec3 box2;
uniform float step_length;
uniform vec3 color_s;

varying vec3 colour;

void main()
{
    vec3 span = (gl_Vertex.xyz - min(box1, box2)) / max(abs(box2 - box1), vec3(1e-6));
    float shade = 0.5 + 0.25 * dot(lightDir, normalize(gl_Vertex.xyz - pos));
    colour = color_s * clamp(span * shade + step_length * (level1 - level), 0.0, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
