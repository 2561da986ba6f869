#version 110
// The part of a fixed scalar field whose value lies between "level" and
// "level1", shown as a lit solid cropped by the box.
//
// The field is f = 10^(A + B·g) with g a gyroid, so the band is an interval
// of g (worked out in "vrB.h") and every test below works on g. Along a unit
// ray r each term sin(a)·cos(b) of g is (sin(a + b) + sin(a - b)) / 2, so g
// is half a sum of six sines, at the rates w = K·(r_a + r_b) and
// m = K·(r_a - r_b). Hence, along any ray:
// - |grad g| <= sqrt(3)·K;
// - |g''| <= (the sum of the six squared rates) / 2 = 2·K²;
// - |g''''| <= M4 = (the sum of the six rates to the fourth) / 2.
// Each sample gives g and its first three derivatives along the ray exactly.
// Below the band, Taylor with the fourth-order remainder bounds g a further
// t along by g + g'·t + g''·t²/2 + g'''·t³/6 + M4·t⁴/24, which for t <= T is
// at most g + g'·t + C·t²/2 with C = g'' + max(g''', 0)·T/3 + M4·T²/12, or
// with C = 2·K² for any t. Above it, the same holds for -g. The march leaps
// to the first t where that bound could reach the band (all of T if none),
// or gap / (sqrt(3)·K) if that is further, so it never leaps over the band.
varying vec3 toPixel;
varying vec3 nearCorner;
varying vec3 farCorner;
varying vec3 eyePhase;
varying vec3 light;
varying vec3 albedo;
varying vec3 bandAndStep;

const float K = 4.0;                    // spatial frequency of the gyroid
const vec3 SHIFT = vec3(0.7, 1.9, 0.3); // keeps the origin off a symmetry point
const float LIPSCHITZ = 6.93;           // sqrt(3)·K, rounded up
const float CURVATURE = 32.0;           // 2·K²
const float NEAR_SPAN = 0.2;            // two spans for the bound: short ones
const float FAR_SPAN = 0.5;             // keep C tight, long ones leap far
const int MAX_SAMPLES = 512;            // the box is 500 steps along its diagonal
const int NEWTON_STEPS = 1;             // on the cubic between two samples

// What the march knows at a point of the ray: g, its derivatives along the
// ray, and the gradient (over K) for the normal.
struct Sample
{
    vec3 gradient;
    float value;
    float slope;
    float curve;
    float jerk;
};

// The rates of the ray, folded for the derivatives: kr = K·ray, and the
// weights that turn the products of sines and cosines into g'' and g'''.
struct Rates
{
    vec3 kr;
    vec3 curveSc;
    vec3 curveCs;
    vec3 jerkCc;
    vec3 jerkSs;
};

Rates ratesOf(vec3 kr)
{
    vec3 next = kr.yzx;
    Rates r;
    r.kr = kr;
    r.curveSc = -(kr * kr + next * next);
    r.curveCs = -2.0 * kr * next;
    r.jerkCc = -kr * (kr * kr + 3.0 * next * next);
    r.jerkSs = next * (next * next + 3.0 * kr * kr);
    return r;
}

// M4: half the sum of the six rates to the fourth.
float fourthBound(vec3 kr)
{
    vec3 w = kr + kr.yzx;
    vec3 m = kr - kr.yzx;
    w *= w;
    m *= m;
    return 0.5 * dot(w * w + m * m, vec3(1.0));
}

// At phase q = K·p + SHIFT, sharing one set of sines.
Sample sampleAt(vec3 q, Rates r)
{
    vec3 s = sin(q);
    vec3 c = cos(q);
    vec3 sc = s * c.yzx;
    vec3 cs = c * s.yzx;
    vec3 cc = c * c.yzx;
    vec3 ss = s * s.yzx;
    Sample p;
    p.gradient = cc - ss.zxy;
    p.value = sc.x + sc.y + sc.z;
    p.slope = dot(p.gradient, r.kr);
    p.curve = dot(r.curveSc, sc) + dot(r.curveCs, cs);
    p.jerk = dot(r.jerkCc, cc) + dot(r.jerkSs, ss);
    return p;
}

// The value alone, as the benchmark's plain marcher reads it.
float valueAt(vec3 q)
{
    return dot(sin(q), cos(q).yzx);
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

// How far within span the band stays out of reach, from a sample gap
// outside it where g moves toward it with slope, curve and jerk: the first
// root of gap = slope·t + C·t²/2, or the whole span if there is none. The
// selects instead of min and max spare the software renderer its NaN checks.
float clearWithin(float gap, float slope, float curve, float jerk, float m4, float span)
{
    float c = curve + (jerk > 0.0 ? jerk : 0.0) * (span / 3.0) + m4 * (span * span / 12.0);
    c = c < CURVATURE ? c : CURVATURE;
    float disc = slope * slope + 2.0 * c * gap;
    float den = slope + sqrt(disc > 0.0 ? disc : 0.0);
    float root = 2.0 * gap / den;
    return disc < 0.0 || den <= 0.0 || root > span ? span : root;
}

// How far the march may leap: the longest of the bounds, and never shorter
// than dt, so that the finest step is the plain marcher's.
float leap(float gap, float slope, float curve, float jerk, float m4, float dt)
{
#ifdef PLAIN_MARCH
    return dt;
#else
    float l = gap * (1.0 / LIPSCHITZ);
    l = l > dt ? l : dt;
    float nearLeap = clearWithin(gap, slope, curve, jerk, m4, NEAR_SPAN);
    float farLeap = clearWithin(gap, slope, curve, jerk, m4, FAR_SPAN);
    l = nearLeap > l ? nearLeap : l;
    return farLeap > l ? farLeap : l;
#endif
}

vec3 shade(vec3 n, vec3 ray, vec3 tint)
{
    float diffuse = max(dot(n, light), 0.0);
    // The 48th power by squaring: cheaper than pow on a software renderer.
    float h = max(dot(n, normalize(light - ray)), 0.0);
    float specular = h * h * h;
    specular *= specular;
    specular *= specular;
    specular *= specular;
    specular *= specular;
    return tint * (0.22 + 0.78 * diffuse) + vec3(0.3 * specular);
}

void main()
{
    vec3 ray = normalize(toPixel);
    // Rays parallel to a face would divide zero by zero on it.
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 t0 = nearCorner / safe;
    vec3 t1 = farCorner / safe;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    float enter = max(max(tn.x, tn.y), max(tn.z, 0.0));
    float leave = min(min(tf.x, tf.y), tf.z);
    if (enter >= leave)
        discard;

    vec2 band = bandAndStep.xy;
    float dt = bandAndStep.z;
    // The phase along the ray is eyePhase + kr·t.
    Rates rates = ratesOf(K * ray);
    vec3 kr = rates.kr;
    float m4 = fourthBound(kr);

    Sample a = sampleAt(eyePhase + kr * enter, rates);
    float va = a.value;
    vec3 n;
    vec3 tint = albedo;
    if (va >= band.x && va <= band.y) {
        // The solid reaches the face: the face caps it, tinted by the value.
        n = -sign(ray) * vec3(greaterThanEqual(tn, vec3(max(max(tn.x, tn.y), tn.z))));
        tint *= 0.75 + 0.25 * clamp((va - band.x) / max(band.y - band.x, 1e-6), 0.0, 1.0);
    } else {
        // Every leap stops short of the band; the last sample is at leave.
        float ta = enter;
        float tb = enter;
        Sample b = a;
        float vb = va;
        bool hit = false;
        for (int i = 0; i < MAX_SAMPLES; ++i) {
            bool below = va < band.x;
            float toward = below ? 1.0 : -1.0;
            float edge = below ? band.x : band.y;
            float next = ta + leap(toward * (edge - va), toward * a.slope, toward * a.curve, toward * a.jerk, m4, dt);
            tb = next < leave ? next : leave;
#ifdef PLAIN_MARCH
            vb = valueAt(eyePhase + kr * tb);
#else
            b = sampleAt(eyePhase + kr * tb, rates);
            vb = b.value;
#endif
            // a lies outside the band, so b reaching the near edge is a hit.
            hit = toward * (vb - edge) >= 0.0;
            if (hit || tb >= leave)
                break;
            ta = tb;
            va = vb;
            a = b;
        }
        if (!hit)
            discard;
#ifdef PLAIN_MARCH
        // The plain marcher read values alone; the crossing needs the slopes.
        a = sampleAt(eyePhase + kr * ta, rates);
        b = sampleAt(eyePhase + kr * tb, rates);
#endif
        // The crossing from values and slopes at both ends, so that surfaces
        // show no sampling rings; the gradient between them gives the normal.
        float edge = va < band.x ? band.x : band.y;
        float span = tb - ta;
        float u = crossing(va, vb, a.slope * span, b.slope * span, edge);
        vec3 g = mix(a.gradient, b.gradient, u);
        // Out of the solid is away from the band: down g below it, up g above it.
        n = normalize(va < band.x ? -g : g);
    }
    gl_FragColor = vec4(shade(n, ray, tint), 1.0);
}
