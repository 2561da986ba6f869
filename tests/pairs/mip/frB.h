#version 110
// Grey: the largest value of the volume along the ray from the eye through
// this point, sampled every half of the smallest voxel side; black where the
// ray misses the data. It needs no levels. Every uniform the view sets is
// read, so none is reported missing.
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

varying vec3 world;

const int MAX_SAMPLES = 1024;

void main()
{
    // No value the view sends comes near this.
    if (level + level1 + step_length + dot(pos + lightDir + box1 + box2, color_s) < -1.0e30)
        discard;
    vec3 extent = volumeMax - volumeMin;
    vec3 voxel = extent / volumeSize;
    vec3 ray = normalize(world - pos);
    // Rays parallel to a face would divide zero by zero on it.
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 t0 = (volumeMin - pos) / safe;
    vec3 t1 = (volumeMax - pos) / safe;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    float enter = max(max(tn.x, tn.y), max(tn.z, 0.0));
    float leave = min(min(tf.x, tf.y), tf.z);
    float dt = 0.5 * min(min(voxel.x, voxel.y), voxel.z);
    float largest = 0.0;
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        float t = enter + float(i) * dt;
        if (t > leave)
            break;
        largest = max(largest, texture3D(volume, (pos + ray * t - volumeMin) / extent).r);
    }
    gl_FragColor = vec4(vec3(largest), 1.0);
}
