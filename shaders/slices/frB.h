#version 120
// The volume file beside this pair as slices: each face of the box shows the
// data where it cuts it, in grey from black at "level" to white at "level1"
// (shares of the data's range, a slider step 0.1 %). Dragging a corner moves
// the faces, and so the slices, through the data; where the box reaches
// beyond the data its faces show the data's own edge, and nothing where a
// ray misses the data.

uniform sampler3D volume;
uniform vec3 volumeSize;
uniform float volumeLabels; // 1 for a map of labels, whose values never blend

varying vec3 toPixel;
varying vec3 nearCorner;
varying vec3 farCorner;
varying vec3 eye;
varying vec3 dataMin;
varying vec3 texScale;
varying vec2 window;
varying vec3 tint;

// Where the ray from the eye meets the box cut to the data: (enter, leave).
vec2 span(vec3 ray)
{
    // Rays parallel to a face would divide zero by zero on it.
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 t0 = nearCorner / safe;
    vec3 t1 = farCorner / safe;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    return vec2(max(max(tn.x, tn.y), max(tn.z, 0.0)), min(min(tf.x, tf.y), tf.z));
}

// The data at a texture point, 0 … 1 over its range. A label map is read at
// the centre of the voxel the point lies in: the texture may blend its
// neighbours, and a blend of two labels is a third one.
float value(vec3 t)
{
    vec3 size = max(volumeSize, vec3(1.0));
    vec3 centre = (min(floor(t * size), size - 1.0) + 0.5) / size;
    return texture3D(volume, volumeLabels > 0.5 ? centre : t).r;
}

// Equal levels, the view's start, leave a threshold.
float grey(float v)
{
    return clamp((v - window.x) / max(window.y - window.x, 1e-6), 0.0, 1.0);
}

void main()
{
    // Without a volume file the data's box, and so the cut, is empty.
    vec3 ray = normalize(toPixel);
    vec2 range = span(ray);
    if (range.x >= range.y)
        discard;
    // From inside the data the walls of the cut ahead are the slices.
    float t = range.x > 0.0 ? range.x : range.y;
    vec3 p = clamp((eye + ray * t - dataMin) * texScale, 0.0, 1.0);
    gl_FragColor = vec4(tint * grey(value(p)), 1.0);
}
