/*
 * Writes the colour the vertex shader made, at full opacity, and does no other work per fragment.
 */
#version 110
varying vec3 colour;

void main()
{
    gl_FragColor = vec4(colour, 1.0);
}
