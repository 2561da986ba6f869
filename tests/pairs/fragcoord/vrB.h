#version 110
// A test pair, not shipped: it colours each pixel by its gl_FragCoord, so
// that the origin, the pixel centres and the size a pair sees can be read
// from the picture.

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
