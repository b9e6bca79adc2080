// present.frag -- the EFB through the user's gamma curve, always opaque.
layout(set = 2, binding = 0) uniform sampler2D uEFB;
layout(std140, set = 3, binding = 0) uniform PresentFS {
    vec4 uGamma;
};
layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 oColor;

void main() {
    oColor = vec4(pow(texture(uEFB, vUV).rgb, vec3(uGamma.x)), 1.0);
}
