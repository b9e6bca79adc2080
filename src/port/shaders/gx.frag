// gx.frag -- the console's pixel pipeline for any setup: up to 16 combiner
// stages, the alpha test and fog, interpreted from the per-draw FSBlock.
// Everything before the tex() function is the declaration part that the
// generated specialised shaders reuse, so it declares and never computes.

#ifdef VULKAN
#define FS_BLOCK layout(std140, set = 3, binding = 0) uniform FSBlock
#define IN(n) layout(location = n) in
#define SAMPLER(n) layout(set = 2, binding = n) uniform sampler2D uTex##n
#else
#define FS_BLOCK layout(std140) uniform FSBlock
#define IN(n) in
#define SAMPLER(n) uniform sampler2D uTex##n
#endif

IN(0) vec4 vClr0;
IN(1) vec4 vClr1;
IN(2) vec3 vTex0;
IN(3) vec3 vTex1;
IN(4) vec3 vTex2;
IN(5) vec3 vTex3;
IN(6) vec3 vTex4;
IN(7) vec3 vTex5;
IN(8) vec3 vTex6;
IN(9) vec3 vTex7;
IN(10) float vViewZ;

layout(location = 0) out vec4 oColor;

SAMPLER(0);
SAMPLER(1);
SAMPLER(2);
SAMPLER(3);
SAMPLER(4);
SAMPLER(5);
SAMPLER(6);
SAMPLER(7);

FS_BLOCK {
    ivec4 uOrder[16];
    ivec4 uCIn[16];
    ivec4 uAIn[16];
    ivec4 uCOp[16];
    ivec4 uAOp[16];
    ivec4 uOut[16];
    vec4 uReg[4];
    ivec4 uAlphaComp;
    ivec4 uMisc;
    vec4 uFogParam;
    vec4 uFogColor;
};

vec4 tex(int map, vec2 uv) {
    if (map == 0) return texture(uTex0, uv);
    if (map == 1) return texture(uTex1, uv);
    if (map == 2) return texture(uTex2, uv);
    if (map == 3) return texture(uTex3, uv);
    if (map == 4) return texture(uTex4, uv);
    if (map == 5) return texture(uTex5, uv);
    if (map == 6) return texture(uTex6, uv);
    return texture(uTex7, uv);
}

vec3 texCoord(int i) {
    if (i == 0) return vTex0;
    if (i == 1) return vTex1;
    if (i == 2) return vTex2;
    if (i == 3) return vTex3;
    if (i == 4) return vTex4;
    if (i == 5) return vTex5;
    if (i == 6) return vTex6;
    return vTex7;
}

vec3 colorIn(int code, vec4 r[4], vec4 t, vec4 ras) {
    if (code >= 0 && code < 8)
        return (code & 1) != 0 ? vec3(r[code / 2].a) : r[code / 2].rgb;
    if (code == 8) return t.rgb;
    if (code == 9) return vec3(t.a);
    if (code == 10) return ras.rgb;
    if (code == 11) return vec3(ras.a);
    if (code == 12) return vec3(1.0);
    if (code == 13) return vec3(0.5);
    return vec3(0.0);
}

float alphaIn(int code, vec4 r[4], vec4 t, vec4 ras) {
    if (code >= 0 && code < 4) return r[code].a;
    if (code == 4) return t.a;
    if (code == 5) return ras.a;
    return 0.0;
}

vec3 biasScale3(vec3 v, ivec4 op) {
    if (op.y == 1) v = v + 0.5;
    else if (op.y == 2) v = v - 0.5;
    if (op.z == 1) v = v * 2.0;
    else if (op.z == 2) v = v * 4.0;
    else if (op.z == 3) v = v * 0.5;
    if (op.w != 0) v = clamp(v, 0.0, 1.0);
    return v;
}

float biasScale1(float v, ivec4 op) {
    if (op.y == 1) v = v + 0.5;
    else if (op.y == 2) v = v - 0.5;
    if (op.z == 1) v = v * 2.0;
    else if (op.z == 2) v = v * 4.0;
    else if (op.z == 3) v = v * 0.5;
    if (op.w != 0) v = clamp(v, 0.0, 1.0);
    return v;
}

bool alphaCompare(int fn, float a, float ref) {
    if (fn == 0) return false;
    if (fn == 1) return a < ref;
    if (fn == 2) return a == ref;
    if (fn == 3) return a <= ref;
    if (fn == 4) return a > ref;
    if (fn == 5) return a != ref;
    if (fn == 6) return a >= ref;
    return true;
}

void main() {
    if (uMisc.w != 0) {
        oColor = vec4(1.0, 0.0, 1.0, 1.0);
        return;
    }
    vec4 r[4];
    r[0] = uReg[0];
    r[1] = uReg[1];
    r[2] = uReg[2];
    r[3] = uReg[3];
    int n = min(uMisc.x, 16); // the stage arrays hold 16
    for (int s = 0; s < 16; s++) {
        if (s >= n)
            break;
        ivec4 ord = uOrder[s];
        vec4 t = vec4(1.0);
        if (ord.y != 255) {
            vec3 tc = texCoord(ord.x & 7);
            t = tex(ord.y & 7, tc.xy / (tc.z != 0.0 ? tc.z : 1.0));
        }
        vec4 ras = ord.z == 255 ? vec4(0.0) : ((ord.z & 1) != 0 ? vClr1 : vClr0);

        ivec4 ci = uCIn[s];
        ivec4 cop = uCOp[s];
        vec3 cv = mix(colorIn(ci.x, r, t, ras), colorIn(ci.y, r, t, ras), colorIn(ci.z, r, t, ras));
        vec3 cd = colorIn(ci.w, r, t, ras);
        cv = cop.x == 1 ? cd - cv : cd + cv;
        cv = biasScale3(cv, cop);

        ivec4 ai = uAIn[s];
        ivec4 aop = uAOp[s];
        float aa = alphaIn(ai.x, r, t, ras), ab = alphaIn(ai.y, r, t, ras);
        float ac = alphaIn(ai.z, r, t, ras), ad = alphaIn(ai.w, r, t, ras);
        float av;
        if (aop.x == 14)
            av = round(aa * 255.0) > round(ab * 255.0) ? ad + ac : ad;
        else if (aop.x == 15)
            av = round(aa * 255.0) == round(ab * 255.0) ? ad + ac : ad;
        else {
            av = mix(aa, ab, ac);
            av = aop.x == 1 ? ad - av : ad + av;
        }
        av = biasScale1(av, aop);

        r[uOut[s].x & 3].rgb = cv;
        r[uOut[s].y & 3].a = av;
    }
    vec4 o;
    if (n > 0)
        o = vec4(clamp(r[uOut[n - 1].x & 3].rgb, 0.0, 1.0), clamp(r[uOut[n - 1].y & 3].a, 0.0, 1.0));
    else
        o = clamp(r[0], 0.0, 1.0);

    float ref0 = float(uAlphaComp.y) / 255.0;
    float ref1 = float(uMisc.y) / 255.0;
    bool c0 = alphaCompare(uAlphaComp.x, o.a, ref0);
    bool c1 = alphaCompare(uAlphaComp.w, o.a, ref1);
    int op = uAlphaComp.z;
    bool pass = op == 0 ? (c0 && c1) : op == 1 ? (c0 || c1) : op == 2 ? (c0 != c1) : (c0 == c1);
    if (!pass)
        discard;

    if (uMisc.z != 0) {
        float f = clamp((vViewZ - uFogParam.x) / max(uFogParam.y - uFogParam.x, 1e-5), 0.0, 1.0);
        int fog = uMisc.z & 7;
        if (fog == 4) f = 1.0 - exp2(-8.0 * f);
        else if (fog == 5) f = 1.0 - exp2(-8.0 * f * f);
        else if (fog == 6) f = exp2(-8.0 * (1.0 - f));
        else if (fog == 7) f = exp2(-8.0 * (1.0 - f) * (1.0 - f));
        o.rgb = mix(o.rgb, uFogColor.rgb, f);
    }
    oColor = o;
}
