#version 110
// Nested translucent shells: five iso-surfaces spread evenly (in the log of
// the value) from "level" to "level1", each lit and see-through, so the
// inside of the band shows as well as its skin. Same field as the default
// pair: f = 10^(A + B·g), g a gyroid with |grad g| <= sqrt(3)·K.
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
const float SHELLS = 4.0;      // gaps between the five shells
const float OPACITY = 0.45;    // of one shell
const int MAX_SAMPLES = 512;
const int BISECTIONS = 5;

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
    float spacing = max((band.y - band.x) / SHELLS, 1e-5);
    float dt = max(step_length, 1e-6);
    float stepsPerGap = 1.0 / (LIPSCHITZ * dt);
    vec3 halfway = normalize(lightDir - ray);

    vec3 light = vec3(0.0);
    float clear = 1.0;
    float ta = enter;
    float va = field(pos + ray * ta);
    // Which gap between shells a value lies in: 0 below the band, SHELLS + 1 above.
    float layer = clamp(floor((va - band.x) / spacing) + 1.0, 0.0, SHELLS + 1.0);
    for (int n = 0; n < MAX_SAMPLES; ++n) {
        float inside = fract((va - band.x) / spacing);
        float gap = va < band.x ? band.x - va
                  : va > band.y ? va - band.y
                  : spacing * min(inside, 1.0 - inside);
        float tb = min(ta + dt * max(1.0, floor(gap * stepsPerGap)), leave);
        float vb = field(pos + ray * tb);
        float next = clamp(floor((vb - band.x) / spacing) + 1.0, 0.0, SHELLS + 1.0);
        if (next != layer) {
            // The first shell passed on the way from layer to next.
            float shell = band.x + spacing * (min(layer, next));
            shell = min(shell, band.y);
            float sa = ta, sb = tb, ua = va;
            for (int k = 0; k < BISECTIONS; ++k) {
                float tm = 0.5 * (sa + sb);
                float vm = field(pos + ray * tm);
                float same = step(0.0, (vm - shell) * (ua - shell));
                sa = mix(sa, tm, same);
                ua = mix(ua, vm, same);
                sb = mix(tm, sb, same);
            }
            vec3 g = fieldGradient(pos + ray * (0.5 * (sa + sb)));
            vec3 nrm = normalize(g) * -sign(dot(g, ray)); // toward the eye
            float diffuse = max(dot(nrm, lightDir), 0.0);
            float specular = pow(max(dot(nrm, halfway), 0.0), 40.0);
            float w = clamp((shell - band.x) / max(band.y - band.x, 1e-3), 0.0, 1.0);
            vec3 tint = color_s * mix(vec3(0.3, 0.85, 0.75), vec3(0.95, 0.35, 0.55), w);
            float a = clear * OPACITY;
            light += a * (tint * (0.25 + 0.75 * diffuse) + vec3(0.4 * specular));
            clear -= a;
            if (clear < 0.03)
                break;
        }
        if (tb >= leave)
            break;
        ta = tb;
        va = vb;
        layer = next;
    }
    float alpha = 1.0 - clear;
    if (alpha < 0.004)
        discard;
    gl_FragColor = vec4(light / alpha, alpha);
}
