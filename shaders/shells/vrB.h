#version 110
// The box arrives in world coordinates; the modelview holds only the camera,
// so the vertex itself is the world point where the view ray meets a face.
varying vec3 worldPos;

void main()
{
    worldPos = gl_Vertex.xyz;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
