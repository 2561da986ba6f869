#version 120
// The volume file beside this pair, in one of two modes:
// - ISO_SURFACE: the part of the data whose value lies between "level" and
//   "level1" as a lit solid, its surface found between two samples and
//   placed by a secant, box faces capping it where it is cut;
// - otherwise emission and absorption: the band glows as a semi-transparent
//   medium, blue at "level" and orange at "level1", the rest is clear.
// Levels are shares of the data's range: a slider step is 0.1 %.
// Remove the next line (or comment it out) for emission and absorption.
#define ISO_SURFACE

uniform sampler3D volume;
uniform vec2 volumeRange;
// Each brick's smallest and largest value, and how many bricks there are;
// none without a grid, and then every step is sampled.
uniform sampler3D volumeBricks;
uniform vec3 volumeBrickCount;

varying vec3 toPixel;
varying vec3 nearCorner;
varying vec3 farCorner;
varying vec3 eye;
varying vec3 light;
varying vec3 albedo;
varying vec3 bandAndStep;
varying vec3 dataMin;
varying vec3 texScale;
varying vec3 voxel;

const int MAX_SAMPLES = 1024;   // the box is 500 steps along its diagonal
const int SECANTS = 1;          // refining fetches after the first secant
const float EDGE_WIDTH = 0.01;  // the medium's band fades in over this share
const float ABSORPTION = 3.0;   // per world unit at full density
const float OPAQUE = 0.98;      // the march stops once this much is covered
const float GLOW_GAIN = 1.0;    // emission per unit of absorption
const vec3 LOW_GLOW = vec3(0.25, 0.55, 1.0);
const vec3 HIGH_GLOW = vec3(1.0, 0.6, 0.2);
const float LIGHT_PROBE = 2.0;  // voxels toward the light for the medium's shading
const float BRICK = 8.0;        // voxels along a brick of the grid, as the viewer builds it
const float NORMAL_REACH = 2.5; // voxels to the taps of the normal's differences: at 1.5 the
                                // voxels of 8-bit scans still showed as ripples

// The data at a world point, 0 … 1 over its range; clamped at its edges.
float field(vec3 p)
{
    return texture3D(volume, (p - dataMin) * texScale).r;
}

// A Sobel-like sum: each axis's difference NORMAL_REACH voxels either side,
// taken at four taps around the axis half as far off it, so that the
// steps of 8-bit data and of hard edges blur into the slope they sample.
vec3 gradient(vec3 p)
{
    vec3 h = NORMAL_REACH * voxel;
    vec3 g = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        vec2 o = vec2(i < 2 ? -0.5 : 0.5, (i == 0 || i == 2) ? -0.5 : 0.5);
        g.x += field(p + h * vec3(1.0, o)) - field(p + h * vec3(-1.0, o));
        g.y += field(p + h * vec3(o.x, 1.0, o.y)) - field(p + h * vec3(o.x, -1.0, o.y));
        g.z += field(p + h * vec3(o, 1.0)) - field(p + h * vec3(o, -1.0));
    }
    return g / (8.0 * h);
}

// A fixed offset per pixel in 0 … 1: starting the steps there turns the
// rings that steps leave on sharp edges into fine noise.
float jitter(vec2 pixel)
{
    return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715))));
}

// Whether the march may leap: the viewer built a brick grid, and the
// benchmark's plain marcher samples every step.
bool leaping()
{
#ifdef PLAIN_MARCH
    return false;
#else
    return volumeBrickCount.x > 0.5;
#endif
}

vec3 shade(vec3 n, vec3 ray, vec3 tint)
{
    float diffuse = max(dot(n, light), 0.0);
    // The 32nd power by squaring: cheaper than pow on a software renderer.
    float h = max(dot(n, normalize(light - ray)), 0.0);
    float specular = h * h;
    specular *= specular;
    specular *= specular;
    specular *= specular;
    specular *= specular;
    return tint * (0.22 + 0.78 * diffuse) + vec3(0.25 * specular);
}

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

// The outward normal of the face the ray enters by.
vec3 faceNormal(vec3 ray)
{
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 tn = min(nearCorner / safe, farCorner / safe);
    return -sign(ray) * vec3(greaterThanEqual(tn, vec3(max(max(tn.x, tn.y), tn.z))));
}

// The ray in bricks: brick b spans voxel centres BRICK · b … BRICK · (b + 1)
// and the ray at t lies at from + along · t. Columns: from, along, 1 on an
// axis where the ray goes up (else 0), and t per brick along each axis.
mat4x3 inBricks(vec3 ray)
{
    vec3 perBrick = 1.0 / (BRICK * voxel);
    vec3 along = ray * perBrick;
    vec3 safe = sign(along) * max(abs(along), vec3(1e-7)) + vec3(equal(along, vec3(0.0))) * 1e-7;
    return mat4x3((eye - dataMin) * perBrick - 0.5 / BRICK, along, step(0.0, along), 1.0 / safe);
}

#ifdef ISO_SURFACE
// A brick wholly below or wholly above the band: no step between two of its
// samples reaches it.
bool clear(vec2 values, vec2 band)
{
    return values.y < band.x || values.x > band.y;
}
#else
// The band's two fades as v · scale + offset, each clamped to 0 … 1: the
// rise to "level" (never reaching down to an empty 0) and the fall past
// "level1". Divided out once per pixel, not per sample.
struct Fades
{
    vec2 scale;
    vec2 offset;
};

Fades fadesOf(vec2 band)
{
    float below = max(min(EDGE_WIDTH, band.x), 1e-6);
    vec2 scale = vec2(1.0 / below, 1.0 / EDGE_WIDTH);
    return Fades(scale, -vec2(band.x - below, band.y) * scale);
}

// How much of the medium a value holds: one inside the band, smoothly
// fading out over EDGE_WIDTH on either side.
float density(float v, Fades fades)
{
    vec2 s = clamp(v * fades.scale + fades.offset, 0.0, 1.0);
    s = s * s * (3.0 - 2.0 * s);
    return s.x * (1.0 - s.y);
}

// A brick whose every value has no density, the fades included.
bool clear(vec2 values, vec2 band)
{
    float below = min(EDGE_WIDTH, band.x);
    return values.y <= band.x - below || values.x >= band.y + EDGE_WIDTH;
}

// 1 - exp(-c · d) for a density d in 0 … 1 as a cubic in d: the series'
// first two terms, and the third fitted so that full density, the most
// common by far, is exact. A step absorbs c ≈ 0.02, where the cubic is
// exact to 1e-8: an exp per sample is a software renderer's cost.
vec3 absorptionCubic(float c)
{
    return vec3(c, -0.5 * c * c, 1.0 - exp(-c) - c + 0.5 * c * c);
}

float absorbed(float d, vec3 cubic)
{
    return d * (cubic.x + d * (cubic.y + d * cubic.z));
}
#endif

// Whether the march is in the grid at brick b; out of it (past the outer
// faces lies at most the half voxel the edge clamps) it steps to the end.
bool gridded(vec3 b)
{
    return leaping() && all(greaterThanEqual(b, vec3(0.0))) && all(lessThan(b, volumeBrickCount));
}

// The brick's smallest and largest value.
vec2 valuesIn(vec3 b)
{
    return texture3D(volumeBricks, (b + 0.5) / volumeBrickCount).rg;
}

// The t at which the ray leaves brick b, which it then steps to the next
// brick it enters (faces: the t of its next face along each axis).
float nextBrick(inout vec3 b, inout vec3 faces, mat4x3 bricks)
{
    float exit = min(min(faces.x, faces.y), faces.z);
    vec3 crossed = vec3(lessThanEqual(faces, vec3(exit)));
    b += (2.0 * bricks[2] - 1.0) * crossed;
    faces += abs(bricks[3]) * crossed;
    return exit;
}

// From brick b on, past the clear bricks, the next run of bricks that are
// not, as (from, to) in t; b is left on the clear brick after it. Out of
// the grid the run goes on to the end (past the outer faces lies at most
// the half voxel the edge clamps). A software renderer steps its lanes
// together: ending a sample loop per run, not per brick, keeps fewer of
// them waiting for the others.
vec2 nextRun(inout vec3 b, inout vec3 faces, mat4x3 bricks, vec2 side, float end)
{
    float from = -1e30;
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        if (!gridded(b) || from >= end || !clear(valuesIn(b), side))
            break;
        from = nextBrick(b, faces, bricks);
    }
    float to = from;
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        if (!gridded(b)) {
            to = 1e30;
            break;
        }
        if (to >= end || clear(valuesIn(b), side))
            break;
        to = nextBrick(b, faces, bricks);
    }
    return vec2(from, to);
}

#ifdef ISO_SURFACE
// The first step over which the value reaches the band from outside it
// (below it or above, as at the entry), as (ta, tb, the value at tb); tb < 0
// if there is none. After the entry the samples lie at first + k · dt. Run
// by run of bricks: past the clear bricks on the side the march is on (it
// stays there until it reaches the band) it goes on from their last
// sample, and so still steps from there into the run.
vec3 march(vec3 ray, float enter, float leave, bool below, vec2 band, float dt, float first)
{
    mat4x3 bricks = inBricks(ray);
    vec3 b = clamp(floor(bricks[0] + bricks[1] * enter), vec3(0.0), volumeBrickCount - 1.0);
    vec3 faces = (b + bricks[2] - bricks[0]) * bricks[3];
    float ta = enter;
    // A brick wholly on the other side is no leap: the step into it reaches the band.
    vec2 side = below ? vec2(band.x, 1e30) : vec2(-1e30, band.y);
    float edge = below ? band.x : band.y;
    float toward = below ? 1.0 : -1.0;
    float k = 0.0;
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        vec2 run = nextRun(b, faces, bricks, side, leave);
        float last = floor((run.x - first) / dt);
        if (last >= k) {
            ta = first + last * dt;
            k = last + 1.0;
        }
        // Two steps a turn: a software renderer pays for every turn its lanes
        // take together, and the second fetch is wasted at most once a run.
        for (int j = 0; j < MAX_SAMPLES; ++j) {
            float tb = min(first + k * dt, leave);
            if (tb > run.y || k >= float(MAX_SAMPLES))
                break;
            float tc = min(first + (k + 1.0) * dt, leave);
            float vb = field(eye + ray * tb);
            float vc = field(eye + ray * tc);
            if (toward * (vb - edge) >= 0.0)
                return vec3(ta, tb, vb);
            if (tb >= leave)
                return vec3(0.0, -1.0, 0.0);
            ta = tb;
            k += 1.0;
            if (tc > run.y || k >= float(MAX_SAMPLES))
                break;
            if (toward * (vc - edge) >= 0.0)
                return vec3(ta, tc, vc);
            if (tc >= leave)
                return vec3(0.0, -1.0, 0.0);
            ta = tc;
            k += 1.0;
        }
        if (run.y >= leave || k >= float(MAX_SAMPLES))
            break;
    }
    return vec3(0.0, -1.0, 0.0);
}

// Where the line between the values at a step's ends meets the edge.
float secant(float ta, float tb, float va, float vb, float edge)
{
    return mix(ta, tb, clamp((edge - va) / (vb - va), 0.0, 1.0));
}

// The crossing within a step that brackets it (tb reached, ta not): the
// secant's, once more within whichever part of the step its value shows
// the crossing in; as close as six bisections for a third of the fetches.
// Once per pixel, after the march, so that a software renderer's lanes do
// it together.
float refine(vec3 ray, float ta, float tb, float vb, float edge, float toward)
{
    float va = field(eye + ray * ta);
    for (int k = 0; k < SECANTS; ++k) {
        float tm = secant(ta, tb, va, vb, edge);
        float vm = field(eye + ray * tm);
        bool reached = toward * (vm - edge) >= 0.0;
        ta = reached ? ta : tm;
        va = reached ? va : vm;
        tb = reached ? tm : tb;
        vb = reached ? vm : vb;
    }
    return secant(ta, tb, va, vb, edge);
}

vec4 render(vec3 ray, vec2 range)
{
    vec2 band = bandAndStep.xy;
    float entered = field(eye + ray * range.x);
    if (entered >= band.x && entered <= band.y) {
        // The solid reaches the face: the face caps it.
        return vec4(shade(faceNormal(ray), ray, albedo), 1.0);
    }
    float dt = bandAndStep.z;
    bool below = entered < band.x;
    vec3 bracket = march(ray, range.x, range.y, below, band, dt, range.x + jitter(gl_FragCoord.xy) * dt);
    if (bracket.y < 0.0)
        discard;
    float edge = below ? band.x : band.y;
    float t = refine(ray, bracket.x, bracket.y, bracket.z, edge, below ? 1.0 : -1.0);
    vec3 g = gradient(eye + ray * t);
    // Out of the solid is away from the band: down g below it, up g above it.
    vec3 n = normalize(below ? -g : g);
    return vec4(shade(n, ray, albedo), 1.0);
}
#else
// The medium's settings for a pixel, worked out once before its march.
struct Medium
{
    Fades fades;
    vec3 cubic;
    float low;
    float perWidth;
};

Medium mediumOf(vec2 band, float dt)
{
    return Medium(fadesOf(band), absorptionCubic(ABSORPTION * dt), band.x, 1.0 / max(band.y - band.x, 1e-6));
}

// A sample of value v added behind what the samples before cover (front:
// colour, coverage), lit where the medium thins toward the light: the
// derivative along the light from the value there instead of a gradient.
vec4 behind(vec4 front, float v, float towardLight, Medium m)
{
    float d = density(v, m.fades);
    float lit = 0.45 + 0.55 * clamp(d - density(towardLight, m.fades) + 0.5, 0.0, 1.0);
    vec3 glow = mix(LOW_GLOW, HIGH_GLOW, clamp((v - m.low) * m.perWidth, 0.0, 1.0));
    float added = (1.0 - front.a) * absorbed(d, m.cubic);
    return front + added * vec4(GLOW_GAIN * lit * glow, 1.0);
}

// Whether the march has not yet stopped before sample k at t: out of the
// run, at the ray's end, behind enough cover, or out of samples.
bool goesOn(float k, float t, float runEnd, float end, float covered)
{
    return t <= runEnd && t < end && covered < OPAQUE && k < float(MAX_SAMPLES);
}

// Front to back: each step adds its glow where the steps before let it
// through. The samples lie at first + k · dt; clear bricks add nothing and
// are passed whole, and the bricks between two clear ones are sampled as
// one run. In texture coordinates the sample is at texFirst + k · texStep.
// The probes toward the light are fetched at even samples, and odd ones
// take the mean of their neighbours' values (54 dB from probing each on
// ch2): a fetch is a software renderer's largest cost per sample. So the
// march takes an odd sample and the even one after it per iteration.
vec4 render(vec3 ray, vec2 range)
{
    float dt = bandAndStep.z;
    Medium medium = mediumOf(bandAndStep.xy, dt);
    vec4 front = vec4(0.0);
    float first = range.x + jitter(gl_FragCoord.xy) * dt;
    vec3 texFirst = (eye + ray * first - dataMin) * texScale;
    vec3 texStep = ray * dt * texScale;
    vec3 texProbe = light * (LIGHT_PROBE * voxel) * texScale;
    mat4x3 bricks = inBricks(ray);
    vec3 b = clamp(floor(bricks[0] + bricks[1] * first), vec3(0.0), volumeBrickCount - 1.0);
    vec3 faces = (b + bricks[2] - bricks[0]) * bricks[3];
    float k = 0.0;
    for (int i = 0; i < MAX_SAMPLES; ++i) {
        vec2 run = nextRun(b, faces, bricks, bandAndStep.xy, range.y);
        k = max(k, floor((run.x - first) / dt) + 1.0);
        // The even sample at or just before the run's first.
        float even = 2.0 * floor(0.5 * k);
        float probed = texture3D(volume, texFirst + texStep * even + texProbe).r;
        if (even == k && goesOn(k, first + k * dt, run.y, range.y, front.a)) {
            front = behind(front, texture3D(volume, texFirst + texStep * k).r, probed, medium);
            k += 1.0;
        }
        for (int j = 0; j < MAX_SAMPLES; ++j) {
            if (!goesOn(k, first + k * dt, run.y, range.y, front.a))
                break;
            vec3 odd = texFirst + texStep * k;
            vec3 next = texFirst + texStep * (k + 1.0);
            float ahead = texture3D(volume, next + texProbe).r;
            front = behind(front, texture3D(volume, odd).r, 0.5 * (probed + ahead), medium);
            bool second = goesOn(k + 1.0, first + (k + 1.0) * dt, run.y, range.y, front.a);
            if (second)
                front = behind(front, texture3D(volume, next).r, ahead, medium);
            probed = ahead;
            k += second ? 2.0 : 1.0;
        }
        if (run.y >= range.y || front.a >= OPAQUE || k >= float(MAX_SAMPLES))
            break;
    }
    if (front.a <= 0.0)
        discard;
    // Opaque over the black clear colour: the glow itself is the picture.
    return vec4(min(front.rgb * albedo, vec3(1.0)), 1.0);
}
#endif

void main()
{
    // Without a volume file the range is unset; a flat one shows nothing either.
    if (volumeRange.y <= volumeRange.x)
        discard;
    vec3 ray = normalize(toPixel);
    vec2 range = span(ray);
    if (range.x >= range.y)
        discard;
    gl_FragColor = render(ray, range);
}
