#version 110
// Shows the part of a fixed scalar field whose value lies between "level"
// and "level1" as a lit solid, cropped by the box.
uniform vec3 pos;
uniform vec3 box1;
uniform vec3 box2;
uniform vec3 lightDir;
uniform vec3 color_s;
uniform float level;
uniform float level1;
uniform float step_length;

varying vec3 worldPos;

const int maxSteps = 2048;
const int refineSteps = 8;
const float logRange = 6.9077553; // ln(1000): the field spans 0.01 to 10

float field(vec3 p)
{
    vec3 s = sin(p * 2.3 + vec3(0.4, 1.1, 0.7));
    float g = 0.4 + 0.7 * (s.x * s.y * s.z + 0.35 * sin(4.1 * p.x + 2.9 * p.y - 3.7 * p.z)) / 1.35;
    return 0.01 * exp(logRange * g);
}

vec3 gradient(vec3 p)
{
    vec2 e = vec2(0.005, 0.0);
    return vec3(field(p + e.xyy) - field(p - e.xyy),
                field(p + e.yxy) - field(p - e.yxy),
                field(p + e.yyx) - field(p - e.yyx));
}

// Whether the field, taken as monotonic between two samples, meets the band.
bool meets(float va, float vb)
{
    return max(va, vb) >= level && min(va, vb) <= level1;
}

vec3 shade(vec3 n, vec3 ray)
{
    vec3 l = lightDir; // toward the light
    float diffuse = max(dot(n, l), 0.0);
    float specular = pow(max(dot(n, normalize(l - ray)), 0.0), 40.0);
    return color_s * (0.18 + 0.7 * diffuse) + vec3(0.35 * specular);
}

// Normal of the box face that the point lies on.
vec3 faceNormal(vec3 p, vec3 lo, vec3 hi)
{
    vec3 c = (lo + hi) * 0.5;
    vec3 d = (p - c) / max(hi - lo, vec3(1e-6));
    vec3 a = abs(d);
    if (a.x > a.y && a.x > a.z)
        return vec3(sign(d.x), 0.0, 0.0);
    if (a.y > a.z)
        return vec3(0.0, sign(d.y), 0.0);
    return vec3(0.0, 0.0, sign(d.z));
}

void main()
{
    vec3 lo = min(box1, box2);
    vec3 hi = max(box1, box2);
    vec3 ray = normalize(worldPos - pos);
    vec3 inv = 1.0 / ray;
    vec3 t0 = (lo - pos) * inv;
    vec3 t1 = (hi - pos) * inv;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    float enter = max(max(tn.x, tn.y), max(tn.z, 0.0));
    float leave = min(min(tf.x, tf.y), tf.z);
    if (enter >= leave)
        discard;

    float step = max(step_length, (leave - enter) / float(maxSteps));
    float ta = enter;
    float va = field(pos + ray * ta);
    if (meets(va, va)) {
        gl_FragColor = vec4(shade(faceNormal(pos + ray * ta, lo, hi), ray), 1.0);
        return;
    }
    for (int i = 0; i < maxSteps; ++i) {
        if (ta >= leave)
            break;
        float tb = min(ta + step, leave);
        float vb = field(pos + ray * tb);
        if (meets(va, vb)) {
            // Bisect the crossing so surfaces show no sampling rings.
            bool fromBelow = va < level;
            for (int k = 0; k < refineSteps; ++k) {
                float tm = 0.5 * (ta + tb);
                float vm = field(pos + ray * tm);
                if (meets(va, vm)) {
                    tb = tm;
                } else {
                    ta = tm;
                    va = vm;
                }
            }
            vec3 g = gradient(pos + ray * tb);
            // The normal points out of the solid, away from the band.
            vec3 n = normalize(fromBelow ? -g : g);
            gl_FragColor = vec4(shade(n, ray), 1.0);
            return;
        }
        ta = tb;
        va = vb;
    }
    discard;
}
