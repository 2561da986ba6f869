#version 110
// Emission and absorption of the band: the part of the field between
// "level" and "level1" glows as a lit, semi-transparent medium; the rest of
// the box is empty. Same field as the default pair: f = 10^(A + B·g), g a
// gyroid with |grad g| <= sqrt(3)·K.
uniform vec3 pos;
uniform vec3 box1;
uniform vec3 box2;
uniform vec3 lightDir;
uniform vec3 color_s;
uniform float level;
uniform float level1;
uniform float step_length;

varying vec3 worldPos;

const float K = 4.0;
const vec3 SHIFT = vec3(0.7, 1.9, 0.3);
const float A = -0.588;
const float B = 1.176;
const float LIPSCHITZ = 6.93;
const float SOFT = 0.12;       // the band fades out over this much of g
const float DENSITY = 9.0;     // extinction per world unit inside the band
const int MAX_SAMPLES = 512;

// The gyroid and its gradient from one set of sines and cosines.
float field(vec3 p, out vec3 gradient)
{
    vec3 q = K * p + SHIFT;
    vec3 s = sin(q);
    vec3 c = cos(q);
    gradient = K * (c * c.yzx - s.zxy * s);
    return dot(s, c.yzx);
}

void main()
{
    vec3 lo = min(box1, box2);
    vec3 hi = max(box1, box2);
    vec3 ray = normalize(worldPos - pos);
    vec3 safe = sign(ray) * max(abs(ray), vec3(1e-7)) + vec3(equal(ray, vec3(0.0))) * 1e-7;
    vec3 t0 = (lo - pos) / safe;
    vec3 t1 = (hi - pos) / safe;
    vec3 tn = min(t0, t1);
    vec3 tf = max(t0, t1);
    float enter = max(max(tn.x, tn.y), max(tn.z, 0.0));
    float leave = min(min(tf.x, tf.y), tf.z);
    if (enter >= leave)
        discard;

    vec2 band = (log(vec2(level, level1)) * 0.4342945 - A) / B;
    // The medium is thin, so coarser samples than the surface needs do.
    float dt = 2.0 * max(step_length, 1e-6);
    float stepsPerGap = 1.0 / (LIPSCHITZ * dt);
    vec3 halfway = normalize(lightDir - ray);

    vec3 light = vec3(0.0);
    float clear = 1.0; // transmittance so far
    float t = enter;
    for (int n = 0; n < MAX_SAMPLES; ++n) {
        vec3 g;
        float v = field(pos + ray * t, g);
        float gap = max(band.x - v, v - band.y);
        float density = DENSITY * clamp(1.0 - gap / SOFT, 0.0, 1.0);
        if (density > 0.0) {
            vec3 nrm = g / max(length(g), 1e-6);
            float diffuse = abs(dot(nrm, lightDir));
            float specular = pow(abs(dot(nrm, halfway)), 24.0);
            float w = clamp((v - band.x) / max(band.y - band.x, 1e-3), 0.0, 1.0);
            vec3 tint = color_s * mix(vec3(0.35, 0.55, 1.0), vec3(1.0, 0.6, 0.3), w);
            float absorbed = clear * (1.0 - exp(-density * dt));
            light += absorbed * (tint * (0.25 + 0.75 * diffuse) + vec3(0.25 * specular));
            clear -= absorbed;
            if (clear < 0.02)
                break;
        }
        // Leap over space that cannot reach the soft edge of the band.
        t += dt * max(1.0, floor((gap - SOFT) * stepsPerGap));
        if (t >= leave)
            break;
    }
    float alpha = 1.0 - clear;
    if (alpha < 0.004)
        discard;
    gl_FragColor = vec4(light / alpha, alpha);
}
