#version 110
// A test pair, not shipped: it shows each face of the box in a colour made
// from the normal it was drawn with and from the side of it that faces the
// eye, so that culling, winding and normals can be read from the pixels.
varying vec3 normal;

void main()
{
    normal = gl_Normal;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
