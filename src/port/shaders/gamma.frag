// gamma.frag -- the EFB through the user's gamma curve, always opaque.
uniform sampler2D uEFB;
uniform vec4 uGamma;
in vec2 vUV;
out vec4 oColor;

void main() {
    oColor = vec4(pow(texture(uEFB, vUV).rgb, vec3(uGamma.x)), 1.0);
}
