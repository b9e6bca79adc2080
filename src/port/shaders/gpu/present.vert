// present.vert -- a triangle strip over the viewport that samples the EFB
// rectangle uRect (x0, y0, x1, y1 in texture space, row 0 the top); vertex 0
// is the top-left corner.
layout(std140, set = 1, binding = 0) uniform PresentVS {
    vec4 uRect;
};
layout(location = 0) out vec2 vUV;

void main() {
    vec2 c = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
    vUV = mix(uRect.xy, uRect.zw, c);
    gl_Position = vec4(2.0 * c.x - 1.0, 1.0 - 2.0 * c.y, 0.0, 1.0);
}
