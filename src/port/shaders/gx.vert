// gx.vert -- the console's vertex pipeline: position and normal transform,
// two lighting channels and texture-coordinate generation, all driven by the
// per-draw VSBlock. Built with "#version 330 core" in front for OpenGL and
// with VULKAN defined for the SDL GPU drivers.

#ifdef VULKAN
#define VS_BLOCK layout(std140, set = 1, binding = 0) uniform VSBlock
#define OUT(n) layout(location = n) out
#else
#define VS_BLOCK layout(std140) uniform VSBlock
#define OUT(n) out
#endif

layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aNrm;
layout(location = 2) in vec4 aClr0;
layout(location = 3) in vec4 aClr1;
layout(location = 4) in vec2 aTex0;
layout(location = 5) in vec2 aTex1;
layout(location = 6) in vec2 aTex2;
layout(location = 7) in vec2 aTex3;
layout(location = 8) in vec2 aTex4;
layout(location = 9) in vec2 aTex5;
layout(location = 10) in vec2 aTex6;
layout(location = 11) in vec2 aTex7;
layout(location = 12) in float aMtx;

VS_BLOCK {
    vec4 uPosMtx[33];
    vec4 uTexMtx[30];
    vec4 uProj[4];
    ivec4 uTexGen[8];
    ivec4 uChan[4];
    ivec4 uChanFn[4];
    vec4 uAmb[2];
    vec4 uMat[2];
    vec4 uLightPos[8];
    vec4 uLightDir[8];
    vec4 uLightColor[8];
    vec4 uLightA[8];
    vec4 uLightK[8];
    ivec4 uCounts;
};

OUT(0) vec4 vClr0;
OUT(1) vec4 vClr1;
OUT(2) vec3 vTex0;
OUT(3) vec3 vTex1;
OUT(4) vec3 vTex2;
OUT(5) vec3 vTex3;
OUT(6) vec3 vTex4;
OUT(7) vec3 vTex5;
OUT(8) vec3 vTex6;
OUT(9) vec3 vTex7;
OUT(10) float vViewZ;

// One indexed read rather than a chain of tests: software drivers build
// every pipeline's vertex stage anew, and a chain at each use makes that
// several times slower.
vec2 vertexTex(int i) {
    vec2 t[8] = vec2[8](aTex0, aTex1, aTex2, aTex3, aTex4, aTex5, aTex6, aTex7);
    return t[i >= 0 && i < 8 ? i : 7];
}

// One half of a channel: the controls of ctl, the register colours of reg.
vec4 chanPart(int ctl, int reg, vec4 vclr, vec3 pos, vec3 nrm) {
    ivec4 c = uChan[ctl];
    vec4 mat = c.z != 0 ? vclr : uMat[reg];
    if (c.x == 0)
        return mat;
    vec4 lit = c.y != 0 ? vclr : uAmb[reg];
    int diffFn = uChanFn[ctl].x;
    int attnFn = uChanFn[ctl].y;
    // The lights that are on, lowest first. The loop ends after the highest
    // one, so a compiler cannot unroll it into eight copies for each of the
    // four channel halves.
    for (int l = 0, on = c.w & 255; on != 0; l++, on >>= 1) {
        if ((on & 1) == 0)
            continue;
        vec3 d = uLightPos[l].xyz - pos;
        float dist = length(d);
        vec3 dir = dist > 0.0 ? d / dist : vec3(0.0);
        float diffuse = dot(nrm, dir);
        if (diffFn == 2)
            diffuse = max(diffuse, 0.0);
        else if (diffFn == 0)
            diffuse = 1.0;
        float attn = 1.0;
        if (attnFn == 1) {
            float cs = max(dot(dir, -uLightDir[l].xyz), 0.0);
            vec3 A = uLightA[l].xyz;
            vec3 K = uLightK[l].xyz;
            float a = A.x + A.y * cs + A.z * cs * cs;
            float k = K.x + K.y * dist + K.z * dist * dist;
            attn = max(a, 0.0) / max(k, 1e-5);
        }
        lit += uLightColor[l] * diffuse * attn;
    }
    return mat * clamp(lit, 0.0, 1.0);
}

vec4 channel(int ci, int ai, vec4 vclr, vec3 pos, vec3 nrm) {
    return vec4(chanPart(ci, ci, vclr, pos, nrm).rgb, chanPart(ai, ci, vclr, pos, nrm).a);
}

void main() {
    int m = int(aMtx);
    vec4 p = vec4(aPos, 1.0);
    vec4 r0 = uPosMtx[3 * m], r1 = uPosMtx[3 * m + 1], r2 = uPosMtx[3 * m + 2];
    vec3 view = vec3(dot(r0, p), dot(r1, p), dot(r2, p));

    // Normals arrive as bytes over 127; the console kept them in 1/64 steps.
    vec3 sn = aNrm.xyz * (127.0 / 64.0);
    vec4 n4 = vec4(sn, 0.0);
    vec3 nrm = normalize(vec3(dot(r0, n4), dot(r1, n4), dot(r2, n4)) + vec3(0.0, 0.0, 1e-6));

    vec4 v4 = vec4(view, 1.0);
    vec4 clip = vec4(dot(uProj[0], v4), dot(uProj[1], v4), dot(uProj[2], v4), dot(uProj[3], v4));
    // The console's clip depth runs from -w to 0.
#ifdef VULKAN
    clip.z = clip.z + clip.w;
    gl_PointSize = 1.0;
#else
    clip.z = 2.0 * clip.z + clip.w;
#endif
    gl_Position = clip;
    vViewZ = -view.z;

    vClr0 = uCounts.y > 0 ? channel(0, 2, aClr0, view, nrm) : vec4(0.0);
    vClr1 = uCounts.y > 1 ? channel(1, 3, aClr1, view, nrm) : vec4(0.0);

    vec3 gen[8];
    for (int i = 0; i < 8; i++) {
        if (i >= uCounts.x) {
            gen[i] = vec3(0.0, 0.0, 1.0);
            continue;
        }
        ivec4 tg = uTexGen[i];
        int src = tg.y;
        vec4 s;
        if (src == 0)
            s = p;
        else if (src == 1)
            s = vec4(sn, 1.0);
        else if ((src >= 4 && src <= 11) || (src >= 12 && src <= 18 && src - 12 >= i))
            s = vec4(vertexTex(src >= 12 ? src - 12 : src - 4), 1.0, 1.0); // a coordinate not yet made is read as it came
        else if (src >= 12 && src <= 18)
            s = vec4(gen[src - 12].xy, 1.0, 1.0);
        else
            s = vec4(0.0, 0.0, 1.0, 1.0);
        if (tg.z < 0) {
            gen[i] = tg.x == 1 ? vec3(s.xy, 1.0) : s.xyz;
        } else {
            int t = tg.z;
            vec4 m0 = uTexMtx[3 * t], m1 = uTexMtx[3 * t + 1], m2 = uTexMtx[3 * t + 2];
            gen[i] = tg.x == 0 ? vec3(dot(m0, s), dot(m1, s), dot(m2, s)) : vec3(dot(m0, s), dot(m1, s), 1.0);
        }
    }
    vTex0 = gen[0];
    vTex1 = gen[1];
    vTex2 = gen[2];
    vTex3 = gen[3];
    vTex4 = gen[4];
    vTex5 = gen[5];
    vTex6 = gen[6];
    vTex7 = gen[7];
}
