#version 110
// The part of a fixed scalar field whose value lies between "level" and
// "level1", shown as a lit solid cropped by the box.
//
// The field is f = 10^(A + B·g) with g a gyroid, so the band is an interval
// of g (worked out in "vrB.h") and every test below works on g. Two bounds
// on g let the march leap over space where no point can be in the band:
// |grad g| <= sqrt(3)·K, and along any unit ray |d²g/dt²| <= 2·K². For the
// second, each term sin(a)·cos(b) of g is (sin(a + b) + sin(a - b)) / 2,
// whose second derivative along r is at most
// K²·((r_a + r_b)² + (r_a - r_b)²) / 2 = K²·(r_a² + r_b²); the three sum to 2·K².
uniform vec3 pos;
uniform vec3 box1;
uniform vec3 box2;
uniform vec3 lightDir;
uniform vec3 color_s;
uniform float step_length;

varying vec3 worldPos;
varying vec2 band; // the band in g, the same at every vertex

const float K = 4.0;                    // spatial frequency of the gyroid
const vec3 SHIFT = vec3(0.7, 1.9, 0.3); // keeps the origin off a symmetry point
const float LIPSCHITZ = 6.93;           // sqrt(3)·K, rounded up
const float CURVATURE = 32.0;           // 2·K²
const int MAX_SAMPLES = 512;            // the box is 500 steps along its diagonal
const int NEWTON_STEPS = 1;             // on the cubic between two samples

// The value in w, the gradient in xyz, sharing one set of sines.
vec4 fieldAndGradient(vec3 p)
{
    vec3 q = K * p + SHIFT;
    vec3 s = sin(q);
    vec3 c = cos(q);
    return vec4(K * (c * c.yzx - s.zxy * s), dot(s, c.yzx));
}

// What the march reads at each sample. The benchmark's reference marcher
// reads the value alone, as a plain marcher would (the compiler drops the
// unused gradient).
vec4 probe(vec3 p)
{
#ifdef PLAIN_MARCH
    return vec4(0.0, 0.0, 0.0, fieldAndGradient(p).w);
#else
    return fieldAndGradient(p);
#endif
}

// Where on [0, 1] the cubic through value v0, v1 and slope m0, m1 (per unit
// of the span) meets edge: Newton from the secant.
float crossing(float v0, float v1, float m0, float m1, float edge)
{
    float u = clamp((edge - v0) / (v1 - v0), 0.0, 1.0);
    for (int k = 0; k < NEWTON_STEPS; ++k) {
        float u2 = u * u;
        float u3 = u2 * u;
        // Hermite basis and its derivative.
        float p = (2.0 * u3 - 3.0 * u2 + 1.0) * v0 + (u3 - 2.0 * u2 + u) * m0
                + (3.0 * u2 - 2.0 * u3) * v1 + (u3 - u2) * m1;
        float dp = (6.0 * u2 - 6.0 * u) * (v0 - v1) + (3.0 * u2 - 4.0 * u + 1.0) * m0
                 + (3.0 * u2 - 2.0 * u) * m1;
        u = clamp(u - (p - edge) / (abs(dp) > 1e-6 ? dp : 1e-6), 0.0, 1.0);
    }
    return u;
}

// How far the march may leap from a sample gap outside the band, where g
// moves toward the band with the given slope: no point closer can be in it.
// The second bound is the root of gap = slope·t + CURVATURE·t²/2.
float leap(float gap, float slope, float dt)
{
#ifdef PLAIN_MARCH
    return dt;
#else
    float lipschitz = gap / LIPSCHITZ;
    float curved = 2.0 * gap / (slope + sqrt(slope * slope + 2.0 * CURVATURE * gap));
    return max(dt, max(lipschitz, curved));
#endif
}

vec3 shade(vec3 n, vec3 ray, vec3 albedo)
{
    float diffuse = max(dot(n, lightDir), 0.0);
    // The 48th power by squaring: cheaper than pow on a software renderer.
    float h = max(dot(n, normalize(lightDir - ray)), 0.0);
    float specular = h * h * h;
    specular *= specular;
    specular *= specular;
    specular *= specular;
    specular *= specular;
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

    float dt = max(step_length, 1e-6);
    vec3 albedo = color_s * vec3(0.95, 0.78, 0.52);

    vec4 a = fieldAndGradient(pos + ray * enter);
    vec4 b = a;
    float va = a.w;
    if (va >= band.x && va <= band.y) {
        // The solid reaches the face: the face caps it, tinted by the value.
        vec3 axis = vec3(greaterThanEqual(tn, vec3(max(max(tn.x, tn.y), tn.z))));
        float w = clamp((va - band.x) / max(band.y - band.x, 1e-6), 0.0, 1.0);
        gl_FragColor = vec4(shade(-sign(ray) * axis, ray, albedo * (0.75 + 0.25 * w)), 1.0);
        return;
    }

    // Every leap stops short of the band; the last sample is at leave.
    float ta = enter;
    float tb = enter;
    float vb = va;
    bool hit = false;
    for (int n = 0; n < MAX_SAMPLES; ++n) {
        bool below = va < band.x;
        float gap = below ? band.x - va : va - band.y;
        float slope = dot(a.xyz, ray);
        tb = min(ta + leap(gap, below ? slope : -slope, dt), leave);
        b = probe(pos + ray * tb);
        vb = b.w;
        if (max(va, vb) >= band.x && min(va, vb) <= band.y) {
            hit = true;
            break;
        }
        if (tb >= leave)
            break;
        ta = tb;
        va = vb;
        a = b;
    }
    if (!hit)
        discard;

#ifdef PLAIN_MARCH
    // The plain marcher read values alone; the crossing needs the slopes.
    a = fieldAndGradient(pos + ray * ta);
    b = fieldAndGradient(pos + ray * tb);
#endif
    // The crossing from values and slopes at both ends, so that surfaces show
    // no sampling rings; the gradient between them gives the normal.
    float edge = va < band.x ? band.x : band.y;
    float span = tb - ta;
    float u = crossing(va, vb, dot(a.xyz, ray) * span, dot(b.xyz, ray) * span, edge);
    vec3 g = mix(a.xyz, b.xyz, u);
    // Out of the solid is away from the band: down g below it, up g above it.
    vec3 n = normalize(va < band.x ? -g : g);
    gl_FragColor = vec4(shade(n, ray, albedo), 1.0);
}
