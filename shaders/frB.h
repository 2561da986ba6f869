#version 110
// The part of a fixed scalar field whose value lies between "level" and
// "level1", shown as a lit solid cropped by the box.
//
// The field is f = 10^(A + B·g) with g a gyroid, so the band is an interval
// of g and every test below works on g. |grad g| <= sqrt(3)·K, a bound that
// lets the march leap over space where no sample could be in the band.
uniform vec3 pos;
uniform vec3 box1;
uniform vec3 box2;
uniform vec3 lightDir;
uniform vec3 color_s;
uniform float level;
uniform float level1;
uniform float step_length;

varying vec3 worldPos;

const float K = 4.0;                    // spatial frequency of the gyroid
const vec3 SHIFT = vec3(0.7, 1.9, 0.3); // keeps the origin off a symmetry point
const float A = -0.588;                 // g = -1.2 is f = 0.01, g = 1.35 is f = 10
const float B = 1.176;
const float LIPSCHITZ = 6.93;           // sqrt(3)·K, rounded up
const int MAX_SAMPLES = 512;            // the box is 500 steps along its diagonal
const int BISECTIONS = 2;           // then a secant step: enough at this step

float field(vec3 p)
{
    vec3 q = K * p + SHIFT;
    vec3 s = sin(q);
    vec3 c = cos(q);
    return dot(s, c.yzx);
}

vec3 fieldGradient(vec3 p)
{
    vec3 q = K * p + SHIFT;
    vec3 s = sin(q);
    vec3 c = cos(q);
    return K * (c * c.yzx - s.zxy * s);
}

// Band edges in g: level and level1 taken through the inverse of f.
vec2 bandOf(float lo, float hi)
{
    return (log(vec2(lo, hi)) * 0.4342945 - A) / B;
}

// How many steps the march may leap from a sample that lies gap outside the band.
float leap(float gap, float stepsPerGap)
{
#ifdef PLAIN_MARCH
    return 1.0;
#else
    return max(1.0, floor(gap * stepsPerGap));
#endif
}

vec3 shade(vec3 n, vec3 ray, vec3 albedo)
{
    float diffuse = max(dot(n, lightDir), 0.0);
    float specular = pow(max(dot(n, normalize(lightDir - ray)), 0.0), 48.0);
    return albedo * (0.22 + 0.78 * diffuse) + vec3(0.3 * specular);
}

void main()
{
    vec3 lo = min(box1, box2);
    vec3 hi = max(box1, box2);
    vec3 ray = normalize(worldPos - pos);
    // Rays parallel to a face would divide zero by zero on it.
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 t0 = (lo - pos) / safe;
    vec3 t1 = (hi - pos) / safe;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    float enter = max(max(tn.x, tn.y), max(tn.z, 0.0));
    float leave = min(min(tf.x, tf.y), tf.z);
    if (enter >= leave)
        discard;

    vec2 band = bandOf(level, level1);
    float dt = max(step_length, 1e-6);
    float stepsPerGap = 1.0 / (LIPSCHITZ * dt);
    vec3 albedo = color_s * vec3(0.95, 0.78, 0.52);

    float va = field(pos + ray * enter);
    if (va >= band.x && va <= band.y) {
        // The solid reaches the face: the face caps it, tinted by the value.
        vec3 axis = vec3(greaterThanEqual(tn, vec3(max(max(tn.x, tn.y), tn.z))));
        float w = clamp((va - band.x) / max(band.y - band.x, 1e-6), 0.0, 1.0);
        gl_FragColor = vec4(shade(-sign(ray) * axis, ray, albedo * (0.75 + 0.25 * w)), 1.0);
        return;
    }

    // Samples sit at enter + i·dt, the last one at leave.
    float last = ceil((leave - enter) / dt);
    float ia = 0.0;
    float ib = 0.0;
    float vb = va;
    bool hit = false;
    for (int n = 0; n < MAX_SAMPLES; ++n) {
        float gap = max(band.x - va, va - band.y);
        ib = min(ia + leap(gap, stepsPerGap), last);
        vb = field(pos + ray * min(enter + ib * dt, leave));
        if (max(va, vb) >= band.x && min(va, vb) <= band.y) {
            hit = true;
            break;
        }
        if (ib >= last)
            break;
        ia = ib;
        va = vb;
    }
    if (!hit)
        discard;

    // Refine the crossing so that surfaces show no sampling rings.
    float ta = enter + ia * dt;
    float tb = min(enter + ib * dt, leave);
    float edge = va < band.x ? band.x : band.y;
    for (int k = 0; k < BISECTIONS; ++k) {
        float tm = 0.5 * (ta + tb);
        float vm = field(pos + ray * tm);
        if ((vm - edge) * (va - edge) > 0.0) {
            ta = tm;
            va = vm;
        } else {
            tb = tm;
            vb = vm;
        }
    }
    float th = mix(ta, tb, clamp((edge - va) / (vb - va), 0.0, 1.0));
    vec3 g = fieldGradient(pos + ray * th);
    // Out of the solid is away from the band: down g below it, up g above it.
    vec3 n = normalize(va < band.x ? -g : g);
    gl_FragColor = vec4(shade(n, ray, albedo), 1.0);
}
