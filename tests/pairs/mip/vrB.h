#version 110
// A test pair, not shipped: the box's faces carry their world points to the
// fragments, which look through the volume from the eye.
varying vec3 world;

void main()
{
    world = gl_Vertex.xyz;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
